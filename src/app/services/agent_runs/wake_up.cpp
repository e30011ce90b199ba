#include "services/agent_runs/wake_up.h"

#include "core/clock.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

WakeUp::WakeUp(const QObject *context)
{
    if (context)
        connect(context, &QObject::destroyed, this, [this] {
            _contextGone = true;
            wake();
        });
}

QCoro::Task<bool> WakeUp::until(std::function<bool()> condition, std::optional<std::chrono::milliseconds> limit)
{
    const Stopwatch watch;
    ClockTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &ClockTimer::timeout, this, &WakeUp::wake);
    while (!condition()) {
        if (_contextGone)
            co_return false;
        if (limit) {
            const auto left = *limit - watch.elapsed();
            if (left <= std::chrono::milliseconds(0))
                co_return condition();
            timer.start(left);
        }
        auto waiting = qCoro(this, &WakeUp::woke);
        co_await std::move(waiting);
    }
    co_return true;
}
