#pragma once
// The warning strip shown while a recording receives only silence, with a
// button that opens the system's sound settings. Its host decides when it
// shows.
#include <QFrame>

class MicSilentBar : public QFrame
{
    Q_OBJECT
public:
    explicit MicSilentBar(QWidget *parent = nullptr);

    static QString text();
};
