#pragma once
// The steps of an interview recording that the interview tab and a
// meeting's interview bar share: both drive the one recorder and the one
// transcription queue with the same devices, service calls and jobs, so a
// recording started in one place continues and finishes in the other.
// Recorder failures are not thrown here: the recorder keeps them in its
// error(). GUI thread only.
#include "models/interview_state.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace InterviewRecording {

// Starts the full track in the project's media folder on the main input,
// then tells the service, whatever the recorder answered.
QCoro::Task<void> start(Project project);
// Opens an answer segment on the answer input for `question` (none: a
// question that is not listed), which the segment carries to its close
// wherever that happens; the recorder's result is not returned (a refusal
// shows through its error()).
QCoro::Task<void> openAnswer(QString projectId, std::optional<Question> question);
// The question the open answer segment was started for; none when none
// was named or no segment of that project is open.
std::optional<Question> askedFor(const QString &projectId);
// Tells the service, without waiting, that a question still "open" was
// asked; an "asked" one or none is not posted.
void noteAsked(const QString &projectId, const std::optional<Question> &question);
// Closes the answer segment and queues it as the answer to the question it
// was started for, else to `fallback` (the closer's selection; none:
// transcribed and uploaded, no answer sent). False, queueing nothing, when
// the segment held no audio.
QCoro::Task<bool> closeAnswer(QString projectId, std::optional<Question> fallback);
// Stops the recording (an open answer segment is not queued), tells the
// service and queues the full track.
QCoro::Task<void> finish(QString projectId);

} // namespace InterviewRecording
