#pragma once
// The widgets voice contributes to other screens: the dictation button that
// records from the microphone and hands over what was said. GUI thread only.
#include "core/ports.h"

#include <QString>
#include <QWidget>

#include <functional>

class VoiceViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // A dictation button labelled `label`; onText receives each non-empty
    // transcribed text, trimmed. Short recordings and failures are shown
    // inside the button and call nothing.
    virtual QWidget *dictationButton(QWidget *parent, const QString &label,
                                     std::function<void(const QString &text)> onText)
        = 0;
};
