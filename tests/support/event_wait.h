#pragma once
// Waiting on the event loop without keeping a processor busy.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

// Handles the events that arrive within `maxMs`, sleeping until the first.
// Qt's processEvents(flags, maxtime) drops WaitForMoreEvents and returns at
// once when nothing is pending, so a loop around it spins a whole core;
// here a timer bounds the wait instead.
inline void waitForEvents(int maxMs)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(std::max(maxMs, 0));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
