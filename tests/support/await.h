#pragma once
// Drives a task to completion on the test's event loop. Unlike
// QCoro::waitFor it rethrows the task's exception and gives up after a
// time-out instead of hanging.
#include "support/event_wait.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace test_detail {
// Shared with the driving coroutine, which may outlive a timed-out wait.
template<typename T>
struct Outcome
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
};

template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value.emplace(true);
        } else {
            auto value = co_await std::move(task);
            out->value.emplace(std::move(value));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

inline bool spinUntilDone(const bool &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < timeoutMs)
        waitForEvents(20);
    return done;
}
} // namespace test_detail

template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    auto out = std::make_shared<test_detail::Outcome<T>>();
    auto driver = test_detail::drive<T>(std::move(task), out);
    if (!test_detail::spinUntilDone(out->done, timeoutMs))
        throw std::runtime_error("task did not finish in time");
    if (out->error)
        std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->value);
}
