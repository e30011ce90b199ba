#pragma once
// Where screens get the voice subsystem's dictation button: from the
// VoiceViews port. Without the port no button is offered.
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>

class DictationButtons
{
public:
    using AudioFileHandler = std::function<QCoro::Task<void>(QString file)>;

    static bool available();
    // The button, or null when voice is absent. onText receives each
    // non-empty transcribed text, trimmed; onAudioFile, when given, takes
    // the recording instead when the service transcribes; onBusy follows a
    // recording and its transcription.
    static QWidget *create(QWidget *parent, const QString &label, std::function<void(const QString &)> onText,
                           AudioFileHandler onAudioFile = {}, std::function<void(bool)> onBusy = {});
};
