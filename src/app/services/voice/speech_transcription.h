#pragma once
// Where a recording becomes text: on this computer (Whisper) or on the
// service's dictation endpoint, and the transcription itself.
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

enum class SpeechTranscription { local, server };

namespace Speech {

// Whether this computer can recognise speech itself now (program and model
// found; synchronous, so it may miss what the warm-up has not seen yet).
bool localAvailable();
// The path for the next transcription: the service when the settings ask
// for it, else this computer once Whisper is found, else the service.
QCoro::Task<SpeechTranscription> select();
// The trimmed transcript of a WAV file in the language of the settings
// ("ru" when unset). Throws ApiError on the service path and
// WhisperException on the local one; only the local path reports progress.
QCoro::Task<QString> transcribe(SpeechTranscription path, QString file, std::function<void(double)> progress);

} // namespace Speech
