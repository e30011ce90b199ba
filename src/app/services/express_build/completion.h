#pragma once
// A completion that any number of coroutines can await, and a race of a
// task against a deadline on the clock.
//
// A Completion is a shared handle: copies refer to the same state. Waiters
// resume on a later turn of the event loop, never inside complete(). A task
// given to Completion::of runs on by itself; awaiting the completion
// rethrows the task's failure to every waiter.
#include "core/async.h"
#include "core/clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class Completion
{
public:
    // A pending completion.
    Completion() : _state(std::make_shared<State>()) {}

    static Completion done()
    {
        Completion c;
        c.complete();
        return c;
    }

    // Runs the task and completes when it ends (with its failure, if any).
    static Completion of(QCoro::Task<void> task)
    {
        Completion c;
        detach(run(std::move(task), c), nullptr, QStringLiteral("completion"));
        return c;
    }

    bool isDone() const { return _state->done; }

    void complete(std::exception_ptr failure = {})
    {
        if (_state->done)
            return;
        _state->done = true;
        _state->failure = failure;
        for (const std::coroutine_handle<> waiter : std::exchange(_state->waiters, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    // Completes when the completion does; rethrows its failure.
    QCoro::Task<void> wait() const
    {
        const auto state = _state;
        co_await Awaiter{state.get()};
        if (state->failure)
            std::rethrow_exception(state->failure);
    }

    bool operator==(const Completion &other) const { return _state == other._state; }

private:
    struct State
    {
        bool done = false;
        std::exception_ptr failure;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct Awaiter
    {
        State *state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> waiter) const { state->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<void> run(QCoro::Task<void> task, Completion completion)
    {
        try {
            co_await std::move(task);
        } catch (...) {
            completion.complete(std::current_exception());
            co_return;
        }
        completion.complete();
    }

    std::shared_ptr<State> _state;
};

// The time ran out before the awaited task ended; the task runs on and its
// late result is dropped.
class WaitExpired : public std::runtime_error
{
public:
    WaitExpired() : std::runtime_error("the wait ran out") {}
};

// The task's result, or WaitExpired once `limit` passed on the clock first.
template<typename T>
QCoro::Task<T> waitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    struct Race
    {
        std::optional<T> value;
        Completion settled;
        ClockTimer deadline;
    };
    auto race = std::make_shared<Race>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<Race> r) -> QCoro::Task<void> {
        try {
            r->value.emplace(co_await std::move(inner));
        } catch (...) {
            r->settled.complete(std::current_exception());
            co_return;
        }
        r->settled.complete();
    };
    race->deadline.setSingleShot(true);
    QObject::connect(&race->deadline, &ClockTimer::timeout, &race->deadline,
                     [r = race.get()] { r->settled.complete(std::make_exception_ptr(WaitExpired())); });
    race->deadline.start(limit);
    detach(runner(std::move(task), race), nullptr, QStringLiteral("bounded wait"));
    auto settled = race->settled.wait();
    co_await std::move(settled);
    race->deadline.stop();
    if (!race->value)
        throw WaitExpired();
    co_return std::move(*race->value);
}
