/*
 * Takes the one recorder through an interview and turns its closed files into transcription jobs.
 * The question named when an answer segment opens is kept in a process-wide record, so whichever
 * view closes the segment finds it; closing and finishing both clear that record. Events for the
 * service are detached, so the recording steps do not wait for them.
 */
#include "services/interviews/interview_recording.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/local_store.h"
#include "core/test_resets.h"
#include "services/api/nolva_api_interviews.h"
#include "services/api/nolva_api_projects.h"
#include "services/voice/interview_recorder.h"
#include "services/voice/transcribe_queue.h"

#include <chrono>

namespace {

// A setting that matches no device gives an empty id.
QString deviceOf(const QString &setting)
{
    const std::optional<InputDevice> device = InterviewRecorder::deviceById(setting);
    return device ? device->id : QString();
}

int wholeSeconds(std::chrono::milliseconds elapsed)
{
    // The cast drops the fraction: 1999 ms gives 1.
    return int(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// The question the open answer segment was started for: the one recorder
// serves the interview tab and every meeting's bar.
struct Asked
{
    QString projectId;
    std::optional<Question> question;
};

Asked &asked()
{
    static Asked a;
    // The static initialiser runs once, on first use, so the reset hook is added a single time.
    static const bool registered = [] {
        TestResets::add(QStringLiteral("InterviewRecording::asked"), [] { a = {}; });
        return true;
    }();
    (void)registered;
    return a;
}

} // namespace

namespace InterviewRecording {

QCoro::Task<void> start(Project project)
{
    // An exception from the folder lookup ends the attempt before the recorder is reached; the
    // event below is still posted.
    try {
        auto folder = LocalStore::mediaDir(project.id, project.slug);
        const QString media = co_await std::move(folder);
        auto starting
            = InterviewRecorder::instance()->start(media, deviceOf(AppSettings::instance()->mainDevice()), project.id);
        co_await std::move(starting);
    } catch (...) {
    }
    detach(NolvaApi::appEvent(project.id, QStringLiteral("app.interview.start")), nullptr,
           QStringLiteral("interview app event"));
}

QCoro::Task<void> openAnswer(QString projectId, std::optional<Question> question)
{
    // Set before the wait, so a close that comes while the segment is still opening already finds
    // its question.
    asked() = {std::move(projectId), std::move(question)};
    auto opening = InterviewRecorder::instance()->beginAnswer(deviceOf(AppSettings::instance()->answerDevice()));
    co_await std::move(opening);
}

void noteAsked(const QString &projectId, const std::optional<Question> &question)
{
    if (question && question->status == QLatin1String("open"))
        detach(NolvaApi::askQuestion(projectId, question->id), nullptr, QStringLiteral("interview ask"));
}

std::optional<Question> askedFor(const QString &projectId)
{
    return asked().projectId == projectId ? asked().question : std::nullopt;
}

QCoro::Task<bool> closeAnswer(QString projectId, std::optional<Question> fallback)
{
    std::optional<Question> question = askedFor(projectId);
    if (!question)
        question = std::move(fallback);
    // Cleared before the wait: an empty segment forgets its question too, and a question noted
    // during the wait is not wiped.
    asked() = {};
    InterviewRecorder *recorder = InterviewRecorder::instance();
    auto ending = recorder->endAnswer();
    const std::optional<QString> file = co_await std::move(ending);
    if (!file)
        co_return false;
    TranscribeJob job;
    job.projectId = projectId;
    job.kind = JobKind::answer;
    job.file = *file;
    // Without a question both fields stay empty and the job is queued all the same.
    job.questionId = question ? question->id : QString();
    job.questionText = question ? question->text : QString();
    job.durationS = wholeSeconds(recorder->answerElapsed());
    TranscribeQueue::instance()->enqueue(std::move(job));
    co_return true;
}

QCoro::Task<void> finish(QString projectId)
{
    asked() = {};
    InterviewRecorder *recorder = InterviewRecorder::instance();
    // Read before stop(), so the job's length does not depend on what the recorder keeps after
    // stopping.
    const int duration = wholeSeconds(recorder->fullElapsed());
    auto stopping = recorder->stop();
    const std::optional<QString> file = co_await std::move(stopping);
    detach(NolvaApi::appEvent(projectId, QStringLiteral("app.interview.stop")), nullptr,
           QStringLiteral("interview app event"));
    if (!file)
        co_return;
    TranscribeJob job;
    job.projectId = projectId;
    job.kind = JobKind::full;
    job.file = *file;
    job.durationS = duration;
    TranscribeQueue::instance()->enqueue(std::move(job));
}

} // namespace InterviewRecording
