/*
 * Chooses between local and server speech recognition and runs the chosen one. select() and
 * transcribe() are separate steps, so a caller can keep the choice and act on it later.
 */
#include "services/voice/speech_transcription.h"

#include "core/app_settings.h"
#include "services/api/nolva_api.h"
#include "services/voice/whisper_engine.h"

namespace Speech {

bool localAvailable()
{
    return Whisper::instance()->installed();
}

QCoro::Task<SpeechTranscription> select()
{
    // The setting wins outright: Whisper is not even asked.
    if (AppSettings::instance()->serverTranscription())
        co_return SpeechTranscription::server;
    auto asking = Whisper::instance()->isAvailable();
    const bool local = co_await std::move(asking);
    co_return local ? SpeechTranscription::local : SpeechTranscription::server;
}

QCoro::Task<QString> transcribe(SpeechTranscription path, QString file, std::function<void(double)> progress)
{
    // As stored: "ru" only when never set, empty for automatic detection.
    const QString language = AppSettings::instance()->language();
    if (path == SpeechTranscription::local) {
        auto running = Whisper::instance()->transcribe(file, language, std::move(progress));
        QString text = co_await std::move(running);
        co_return text;
    }
    // The progress callback is not passed on here, so a caller sees no progress on this path.
    auto sending = NolvaApi::transcribeDictation(file, language);
    QString text = co_await std::move(sending);
    co_return text;
}

} // namespace Speech
