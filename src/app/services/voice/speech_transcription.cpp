#include "services/voice/speech_transcription.h"

#include "core/app_settings.h"
#include "services/api/nolva_api.h"

#include <stdexcept>

namespace Speech {

bool localAvailable()
{
    return false;
}

QCoro::Task<SpeechTranscription> select()
{
    if (AppSettings::instance()->serverTranscription())
        co_return SpeechTranscription::server;
    co_return localAvailable() ? SpeechTranscription::local : SpeechTranscription::server;
}

QCoro::Task<QString> transcribe(SpeechTranscription path, QString file, std::function<void(double)> progress)
{
    Q_UNUSED(progress); // the service reports no progress
    QString language = AppSettings::instance()->language();
    if (language.isEmpty())
        language = QStringLiteral("ru");
    if (path == SpeechTranscription::local)
        throw std::runtime_error("Локальное распознавание речи не установлено");
    QString text = co_await NolvaApi::transcribeDictation(file, language);
    co_return text;
}

} // namespace Speech
