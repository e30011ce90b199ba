#pragma once
// Where a recording becomes text: on this computer or on the service's
// dictation endpoint. This build carries no local recognition engine, so
// the local path is never available and every choice lands on the service.
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

enum class SpeechTranscription { local, server };

namespace Speech {

// Whether this computer can recognise speech itself.
bool localAvailable();
// The path for the next transcription: the service when the settings ask
// for it or when this computer cannot recognise speech.
QCoro::Task<SpeechTranscription> select();
// The trimmed transcript of a WAV file in the language of the settings
// ("ru" when unset). Throws ApiError on the service path.
QCoro::Task<QString> transcribe(SpeechTranscription path, QString file, std::function<void(double)> progress);

} // namespace Speech
