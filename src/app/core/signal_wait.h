#pragma once
// Waits for one emission of a signal, at most a given time on the clock
// (core/clock.h). The waiting coroutine resumes on the next turn of the
// event loop, never inside the sender's own emission, so it may delete the
// sender.
#include "core/clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <memory>

namespace signal_wait_detail {

struct State
{
    std::coroutine_handle<> handle;
    bool done = false;
    bool fired = false;
    QMetaObject::Connection signal;
    QMetaObject::Connection destroyed;
    QPointer<ClockTimer> timer;
};

struct Awaiter
{
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->handle = handle; }
    bool await_resume() const noexcept { return state->fired; }
};

inline void finish(const std::shared_ptr<State> &state, bool fired)
{
    if (state->done)
        return;
    state->done = true;
    state->fired = fired;
    QObject::disconnect(state->signal);
    QObject::disconnect(state->destroyed);
    if (state->timer) {
        state->timer->stop();
        state->timer->deleteLater();
    }
    if (state->handle) {
        std::coroutine_handle<> handle = state->handle;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle]() { handle.resume(); }, Qt::QueuedConnection);
    }
}

// Resumes its coroutine on the next turn of the event loop.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle]() { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace signal_wait_detail

// True when the signal came in time, false on time-out or when the sender
// went away first.
template<typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender *sender, Signal signal, std::chrono::milliseconds limit)
{
    using namespace signal_wait_detail;
    auto state = std::make_shared<State>();
    if (!sender)
        co_return false;
    state->signal = QObject::connect(sender, signal, QCoreApplication::instance(), [state]() { finish(state, true); });
    state->destroyed = QObject::connect(sender, &QObject::destroyed, QCoreApplication::instance(),
                                        [state]() { finish(state, false); });
    auto *timer = new ClockTimer;
    timer->setSingleShot(true);
    state->timer = timer;
    QObject::connect(timer, &ClockTimer::timeout, QCoreApplication::instance(), [state]() { finish(state, false); });
    timer->start(limit);
    Awaiter awaiter{state};
    const bool fired = co_await awaiter;
    co_return fired;
}

// Completes on the next turn of the event loop: work queued meanwhile
// (posted events, other resumed coroutines) goes first. Not a timer.
inline QCoro::Task<void> nextTurn()
{
    co_await signal_wait_detail::NextTurn{};
}
