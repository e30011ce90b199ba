#pragma once
// Drives a task while a manual clock ticks, but moves the clock only while
// `ready()` holds: a test lets real processes get to the point it means
// (a pause armed, a child started) before the clock's limits come due, so a
// slow machine cannot make a limit fire first.
#include "support/manual_clock.h"

#include <functional>

template<typename T>
T awaitTickingWhen(QCoro::Task<T> task, ManualClock &clock, std::chrono::milliseconds step,
                   const std::function<bool()> &ready, int timeoutMs = 60000)
{
    return test_detail::tick(std::move(task), clock, step, ready, timeoutMs);
}
