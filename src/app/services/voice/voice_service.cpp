#include "services/voice/voice_service.h"

#include "services/voice/speech_transcription.h"
#include "services/voice/wav_tools.h"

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
