#pragma once
// A clock that moves only when the test moves it. Installed for its
// lifetime; timers started meanwhile fire from advance(), in time order,
// with the event loop run after each so that queued work and coroutines
// resumed by a timer go on before the next one fires.
#include "core/clock.h"

#include <map>
#include <utility>

class ManualClock final : public Clock
{
public:
    // Starts at `start` (default: 2026-01-15 12:00 local time).
    explicit ManualClock(QDateTime start = {});
    ~ManualClock() override;

    QDateTime now() const override { return _wall; }
    std::chrono::milliseconds steady() const override { return _steady; }

    // Moves time forward by `by`, firing every timer that falls due.
    void advance(std::chrono::milliseconds by);
    // Moves time forward to the next armed timer and fires it; false when none is armed.
    bool advanceToNext();
    // Sets the wall clock (a jump, as after sleep or a clock change); timers are not fired.
    void setNow(const QDateTime &wall) { _wall = wall; }
    // Armed timers right now.
    int armedCount() const { return int(_armed.size()); }
    // Time until the next armed timer; -1 ms when none.
    std::chrono::milliseconds nextDue() const;
    // Whether an armed timer falls due exactly `in` from now.
    bool dueIn(std::chrono::milliseconds in) const
    {
        for (const auto &entry : _armed)
            if (entry.first.first - _steady.count() == in.count())
                return true;
        return false;
    }

protected:
    void arm(ClockTimer *timer, std::chrono::milliseconds delay) override;
    void disarm(ClockTimer *timer) override;
    std::chrono::milliseconds remaining(const ClockTimer *timer) const override;

private:
    void runEvents();

    QDateTime _wall;
    std::chrono::milliseconds _steady{1'000'000};
    // (due time, arming order) -> timer
    std::map<std::pair<qint64, quint64>, ClockTimer *> _armed;
    quint64 _sequence = 0;
    Clock *_previous = nullptr;
};

#include "support/await.h"

namespace test_detail {
// The real time between two steps of a ticking clock: a step of the clock
// stands for at most ten times the real time that passed, however many
// events a busy loop turns over meanwhile.
inline constexpr qint64 kTickGapMs = 10;

// Runs the task while the clock moves by `step` every kTickGapMs of real
// time in which `ready()` holds.
template<typename T, typename Ready>
T tick(QCoro::Task<T> task, ManualClock &clock, std::chrono::milliseconds step, const Ready &ready, int timeoutMs)
{
    auto out = std::make_shared<Outcome<T>>();
    auto driver = drive<T>(std::move(task), out);
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer sinceStep;
    sinceStep.start();
    while (!out->done && timer.elapsed() < timeoutMs) {
        waitForEvents(int(kTickGapMs));
        if (!out->done && sinceStep.elapsed() >= kTickGapMs && ready()) {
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
} // namespace test_detail

// Drives a task while the manual clock ticks: every 10 ms of real time that
// leaves the task unfinished moves the clock by `step`, so retries and
// delays on the clock come due without the test naming each one. Loopback
// answers arrive long before a limit of the clock's ticks (ten times real time).
template<typename T>
T awaitTicking(QCoro::Task<T> task, ManualClock &clock, std::chrono::milliseconds step = std::chrono::milliseconds(100),
               int timeoutMs = 30000)
{
    return test_detail::tick(
        std::move(task), clock, step, [] { return true; }, timeoutMs);
}
