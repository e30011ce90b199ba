#pragma once
// Where screens get the voice subsystem's dictation button. The voice
// services register a factory; without one no button is offered.
#include <QString>
#include <QWidget>
#include <functional>

class DictationButtons
{
public:
    // onText receives each non-empty transcribed text, trimmed.
    using Factory
        = std::function<QWidget *(QWidget *parent, const QString &label, std::function<void(const QString &)> onText)>;

    static void setFactory(Factory factory);
    static bool available();
    // The button, or null when no factory is registered.
    static QWidget *create(QWidget *parent, const QString &label, std::function<void(const QString &)> onText);
};
