#pragma once
// A one-shot wake-up for coroutines that wait for whichever of several
// signals comes first (a process's end or a clock timer).
#include <QObject>

class MeetingWake : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void fire()
    {
        if (_fired)
            return;
        _fired = true;
        Q_EMIT woke();
    }
    bool fired() const { return _fired; }

Q_SIGNALS:
    void woke();

private:
    bool _fired = false;
};
