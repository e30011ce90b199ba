/*
 * Turns a track or a slice of one into a WAV file on disk and saves a whole track as Ogg. Ids pass
 * through segment() before they become folder or file names. fetch() builds its path from
 * cacheFolder() and fileName() and asks the service only when no file is there yet; save() goes
 * past the cache. Both write through writeWhole().
 */
#include "services/standups/speaker_tracks.h"

#include "core/local_folders.h"
#include "core/state_error.h"
#include "services/api/nolva_api_standups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace {

// An id as one plain path segment: letters, digits, "_" and "-" as they
// are, anything else percent-encoded.
QString segment(const QString &id)
{
    // QUrl leaves "." and "~" unencoded, so the next two lines do it by hand: an id of ".."
    // becomes "%2E%2E" and cannot climb out of its folder.
    QString out = QString::fromLatin1(QUrl::toPercentEncoding(id, "-_"));
    out.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    out.replace(QLatin1Char('~'), QStringLiteral("%7E"));
    return out.isEmpty() ? QStringLiteral("_") : out;
}

void writeWhole(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and renames it in commit(). After a failed open or a
    // short write commit() is not reached, so a file already at the path stays.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw StateError(QStringLiteral("Не удалось записать файл %1: %2").arg(path, file.errorString()));
}

} // namespace

namespace SpeakerTracks {

PhraseSlice slice(const QList<StandupLine> &lines, int index)
{
    const StandupLine line = lines.value(index);
    const double start = std::max(0.0, line.trackAt - 0.2);
    double duration = 8;
    if (line.duration)
        duration = *line.duration;
    else if (index + 1 < lines.size())
        if (const std::optional<double> next = lines.at(index + 1).at)
            duration = *next - line.at.value_or(0.0);
    // With trackAt 10 and a duration of 1, the 1.6 is raised to 2 and the slice runs from 9.8 to
    // 11.8. A next line with an earlier time gives a negative duration, which the lower bound
    // lifts to 2 as well.
    const double length = std::clamp(duration + 0.6, 2.0, 30.0);
    return {line.trackId, start, start + length};
}

QString cacheFolder(const QString &meetingId)
{
    // The runtime folder is the user's own (0700), unlike the shared /tmp.
    const QString runtime = LocalFolders::writable(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QString folder = runtime + QStringLiteral("/nolva-tracks/") + segment(meetingId);
    if (!QDir().mkpath(folder))
        return {};
    return folder;
}

bool inCache(const QString &path)
{
    return path.contains(QLatin1String("nolva-tracks"));
}

QString fileName(const QString &trackId, std::optional<double> start, std::optional<double> end)
{
    if (!start)
        return segment(trackId) + QStringLiteral(".wav");
    // arg() with several strings fills the markers in one pass, so a "%2E" that came from
    // segment() is not taken for the marker %2.
    return QStringLiteral("%1-%2-%3.wav")
        .arg(segment(trackId), QString::number(*start, 'f', 1), QString::number(end.value_or(*start), 'f', 1));
}

QCoro::Task<QString> fetch(QString meetingId, QString trackId, std::optional<double> start, std::optional<double> end)
{
    const QString folder = cacheFolder(meetingId);
    if (folder.isEmpty())
        throw StateError(QStringLiteral("Нет личной папки для звука дорожек"));
    const QString path = folder + QLatin1Char('/') + fileName(trackId, start, end);
    // A file under this name is returned as it is, without asking the service or checking its age.
    if (QFileInfo(path).isFile())
        co_return path;
    TrackAudioOptions options;
    options.format = QStringLiteral("wav");
    options.start = start;
    options.end = end;
    auto asking = NolvaApi::standupTrackAudio(meetingId, trackId, options);
    const QByteArray bytes = co_await std::move(asking);
    writeWhole(path, bytes);
    co_return path;
}

QString suggestedName(const StandupMeeting &meeting, const SpeakerTrack &track)
{
    const QString date = meeting.start();
    const QString speaker = track.speaker.isEmpty() ? QStringLiteral("Дорожка") : track.speaker;
    return speaker + QLatin1Char(' ') + (date.size() >= 10 ? date.left(10) : QString()) + QStringLiteral(".ogg");
}

QString oggPath(const QString &path)
{
    return path.toLower().endsWith(QLatin1String(".ogg")) ? path : path + QStringLiteral(".ogg");
}

QCoro::Task<QString> save(QString meetingId, QString trackId, QString path)
{
    const QString target = oggPath(path);
    auto asking = NolvaApi::standupTrackAudio(meetingId, trackId);
    const QByteArray bytes = co_await std::move(asking);
    writeWhole(target, bytes);
    co_return target;
}

} // namespace SpeakerTracks
