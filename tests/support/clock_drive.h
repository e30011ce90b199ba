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
    auto out = std::make_shared<test_detail::Outcome<T>>();
    auto driver = test_detail::drive<T>(std::move(task), out);
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer sinceStep;
    sinceStep.start();
    while (!out->done && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        if (!out->done && sinceStep.elapsed() >= test_detail::kTickGapMs && ready()) {
            clock.advance(step);
            sinceStep.restart();
        }
    }
    if (!out->done)
        throw std::runtime_error("task did not finish in time");
    if (out->error)
        std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->value);
}
