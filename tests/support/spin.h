/*
 * Polls a condition, or passes a stretch of time, while events keep being handled.
 */
#pragma once
// Event-loop helpers for tests: wait for a condition without fixed sleeps.
#include "support/event_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

inline bool spinUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // Past the limit the condition gets one last look, so a change made during the final wait
        // still counts.
        if (timer.elapsed() > timeoutMs)
            return condition();
        waitForEvents(20);
    }
    return true;
}

inline void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        waitForEvents(int(std::min<qint64>(10, ms - timer.elapsed())));
}
