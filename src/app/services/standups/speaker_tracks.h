#pragma once
// A meeting's speaker tracks: the tracks by id, the slice of a transcript
// line to listen to, the local cache of fetched WAV audio and the save of
// a whole track as Ogg. The cache is "nolva-tracks/<meeting>/" in the
// user's private runtime folder (0700); a file appears there only whole
// (written aside and renamed), so a cut download caches nothing.
#include "models/standup_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

struct PhraseSlice
{
    QString track;
    double start = 0;
    double end = 0;
};

namespace SpeakerTracks {

// The slice of line `index`: from 0.2 s before its time in its track (not
// below 0) for its length (its duration, else up to the next line, else
// 8 s) plus 0.6 s, held within 2 … 30 s.
PhraseSlice slice(const QList<StandupLine> &lines, int index);
// The cache folder of a meeting; empty when no private folder can be had.
QString cacheFolder(const QString &meetingId);
// Whether a file's path is one of the track cache's.
bool inCache(const QString &path);
// "<track>.wav", or "<track>-<start>-<end>.wav" with one decimal each.
QString fileName(const QString &trackId, std::optional<double> start = {}, std::optional<double> end = {});
// The cached WAV of a track or slice, fetched when missing. Throws the
// service's error or a StateError when the file cannot be written.
QCoro::Task<QString> fetch(QString meetingId, QString trackId, std::optional<double> start = {},
                           std::optional<double> end = {});
// "<speaker> <first 10 characters of the start>.ogg" ("Дорожка" without a speaker).
QString suggestedName(const StandupMeeting &meeting, const SpeakerTrack &track);
// The file an Ogg track chosen as `path` is written to: the path itself
// when it ends in ".ogg" (any case), else the path with ".ogg" added, so a
// name typed with another extension never holds Ogg data under it.
QString oggPath(const QString &path);
// Writes the whole track as Ogg to oggPath(`path`), replacing a file there
// only once all is written; the path written.
QCoro::Task<QString> save(QString meetingId, QString trackId, QString path);

} // namespace SpeakerTracks
