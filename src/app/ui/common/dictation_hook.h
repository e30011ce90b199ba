#pragma once
// Where screens get the voice subsystem's dictation button: from the
// VoiceViews port. Without the port no button is offered.
#include <QString>
#include <QWidget>
#include <functional>

class DictationButtons
{
public:
    static bool available();
    // The button, or null when voice is absent. onText receives each
    // non-empty transcribed text, trimmed.
    static QWidget *create(QWidget *parent, const QString &label, std::function<void(const QString &)> onText);
};
