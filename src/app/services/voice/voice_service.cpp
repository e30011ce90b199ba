#include "services/voice/voice_service.h"

#include "services/voice/interview_recorder.h"
#include "services/voice/speech_transcription.h"
#include "services/voice/transcribe_queue.h"
#include "services/voice/wav_tools.h"

VoiceService::VoiceService(QObject *parent) : Voice(parent)
{
    // The quit question learns when an interview starts or ends.
    connect(InterviewRecorder::instance(), &InterviewRecorder::changed, this, [this] {
        if (recordingInterview() != _recordingSeen) {
            _recordingSeen = recordingInterview();
            Q_EMIT changed();
        }
    });
    connect(TranscribeQueue::instance(), &TranscribeQueue::changed, this, &Voice::changed);
}

bool VoiceService::transcriptionPending(const QString &projectId) const
{
    return TranscribeQueue::instance()->pendingFor(projectId);
}

bool VoiceService::transcribing() const
{
    return TranscribeQueue::instance()->busy();
}

bool VoiceService::recordingInterview() const
{
    return InterviewRecorder::instance()->recording();
}

QCoro::Task<QString> VoiceService::transcribe(QString file, std::function<void(double)> progress)
{
    const SpeechTranscription path = co_await Speech::select();
    QString text = co_await Speech::transcribe(path, file, std::move(progress));
    co_return text;
}

void VoiceService::repairRecording(const QString &file)
{
    Wav::repairMislabeledWav(file);
}
