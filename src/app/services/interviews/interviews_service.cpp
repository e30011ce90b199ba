#include "services/interviews/interviews_service.h"

#include "services/interviews/kelra_interview.h"
#include "services/voice/interview_recorder.h"

InterviewsService::InterviewsService()
{
    InterviewRecorder *recorder = InterviewRecorder::instance();
    _recording = recorder->recording();
    _projectId = recorder->projectId();
    connect(recorder, &InterviewRecorder::changed, this, [this, recorder] {
        // The recorder ticks every second; only a change of what is recorded counts.
        if (recorder->recording() == _recording && recorder->projectId() == _projectId)
            return;
        _recording = recorder->recording();
        _projectId = recorder->projectId();
        Q_EMIT changed();
    });
    watchCall();
}

void InterviewsService::watchCall()
{
    KelraInterviewCall *call = KelraInterviewCall::instance();
    _callActive = call->active();
    _callProject = call->projectId();
    _callWatch = connect(call, &KelraInterviewCall::changed, this, [this, call] {
        // The call notifies on every poll; only a change of who talks counts.
        if (call->active() == _callActive && call->projectId() == _callProject)
            return;
        _callActive = call->active();
        _callProject = call->projectId();
        Q_EMIT changed();
    });
    // A call made anew (tests) is watched again.
    connect(call, &QObject::destroyed, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { watchCall(); }, Qt::QueuedConnection);
    });
}

bool InterviewsService::recording(const QString &projectId) const
{
    const InterviewRecorder *recorder = InterviewRecorder::instance();
    return !projectId.isEmpty() && recorder->recording() && recorder->projectId() == projectId;
}

bool InterviewsService::kelraCall(const QString &projectId) const
{
    return KelraInterviewCall::instance()->activeFor(projectId);
}
