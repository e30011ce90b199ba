#pragma once
// The ApiError a task ends with, for tests of failures, and tasks left
// running while a test moves a ManualClock.
#include "services/api/api_error.h"
#include "support/await.h"

#include <memory>
#include <type_traits>

template<typename T>
ApiError apiFailureOf(QCoro::Task<T> task, int timeoutMs = 30000)
{
    try {
        if constexpr (std::is_void_v<T>)
            awaitTask(std::move(task), timeoutMs);
        else
            (void)awaitTask(std::move(task), timeoutMs);
    } catch (const ApiError &error) {
        return error;
    }
    return ApiError(-1, QStringLiteral("no failure"));
}

// A task that runs on by itself; `done`, the value and the error tell how it ended.
template<typename T>
using Running = std::shared_ptr<test_detail::Outcome<T>>;

template<typename T>
Running<T> startTask(QCoro::Task<T> task)
{
    auto out = std::make_shared<test_detail::Outcome<T>>();
    auto driver = test_detail::drive<T>(std::move(task), out);
    (void)driver; // the driver runs on; `out` outlives it
    return out;
}

// The ApiError a finished task ended with; status -1 when it ended otherwise.
template<typename T>
ApiError apiFailureIn(const Running<T> &running)
{
    try {
        if (running->error)
            std::rethrow_exception(running->error);
    } catch (const ApiError &error) {
        return error;
    } catch (...) {
    }
    return ApiError(-1, QStringLiteral("no failure"));
}
