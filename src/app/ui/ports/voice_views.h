#pragma once
// The widgets voice contributes to other screens: the dictation button that
// records from the microphone and hands over what was said, the player of
// an interview answer and the silent-microphone strip. GUI thread only.
#include "core/ports.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

class VoiceViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;
    using AudioFileHandler = std::function<QCoro::Task<void>(QString file)>;

    // A dictation button labelled `label`; onText receives each non-empty
    // transcribed text, trimmed. Short recordings and failures are shown
    // inside the button and call nothing. With onAudioFile given and the
    // service chosen to transcribe, the recorded file goes there instead
    // (and is deleted once it completes). onBusy(true) when a recording or
    // a retry starts, onBusy(false) when its transcription has ended.
    virtual QWidget *dictationButton(QWidget *parent, const QString &label,
                                     std::function<void(const QString &text)> onText, AudioFileHandler onAudioFile = {},
                                     std::function<void(bool busy)> onBusy = {})
        = 0;
    // The player of the recorded answer to a question (compact: in a list).
    virtual QWidget *answerPlayer(QWidget *parent, const QString &projectId, const QString &questionId, bool compact)
    {
        Q_UNUSED(parent);
        Q_UNUSED(projectId);
        Q_UNUSED(questionId);
        Q_UNUSED(compact);
        return nullptr;
    }
    // The warning strip for a recording that hears only silence.
    virtual QWidget *micSilentBar(QWidget *parent)
    {
        Q_UNUSED(parent);
        return nullptr;
    }
};
