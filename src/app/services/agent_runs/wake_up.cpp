/*
 * Suspends a coroutine until its condition holds, the limit runs out or the context dies. until()
 * parks its handle in _waiter; the timer, the context's deletion and outside callers all go
 * through wake(), which queues one resume. The condition is tested before each suspension, so a
 * wake() with nobody waiting loses nothing.
 */
#include "services/agent_runs/wake_up.h"
#include "core/async.h"

#include "core/clock.h"

#include <QPointer>
#include <utility>

WakeUp::WakeUp(const QObject *context)
{
    if (context)
        connect(context, &QObject::destroyed, this, [this] {
            _contextGone = true;
            wake();
        });
}

WakeUp::~WakeUp() = default;

void WakeUp::wake()
{
    if (!_waiter || _scheduled)
        return;
    _scheduled = true;
    // Queued with this as its context: dropped if this is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _scheduled = false;
            // Both fields are cleared before resuming, because the coroutine may park itself again
            // inside resume().
            const std::coroutine_handle<> waiter = std::exchange(_waiter, {});
            if (waiter)
                waiter.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> WakeUp::until(std::function<bool()> condition, std::optional<std::chrono::milliseconds> limit)
{
    const CoGuard guard(this);
    const Stopwatch watch;
    ClockTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &ClockTimer::timeout, this, &WakeUp::wake);
    while (!condition()) {
        if (_contextGone)
            co_return false;
        if (limit) {
            // With a 500 ms limit and 320 ms gone, the timer restarts for 180 ms.
            const auto left = *limit - watch.elapsed();
            if (left <= std::chrono::milliseconds(0))
                co_return condition();
            timer.start(left);
        }
        Awaiter waiting{this};
        co_await guard(waiting);
    }
    co_return true;
}
