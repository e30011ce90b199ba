#include "services/interviews/interviews_service.h"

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
}

bool InterviewsService::recording(const QString &projectId) const
{
    const InterviewRecorder *recorder = InterviewRecorder::instance();
    return !projectId.isEmpty() && recorder->recording() && recorder->projectId() == projectId;
}

bool InterviewsService::kelraCall(const QString &projectId) const
{
    Q_UNUSED(projectId);
    return false;
}
