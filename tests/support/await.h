#pragma once
// Drives a task to completion on the test's event loop. Unlike
// QCoro::waitFor it rethrows the task's exception and gives up after a
// time-out instead of hanging.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace test_detail {
template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T> *out, std::exception_ptr *error, bool *done)
{
    try {
        auto value = co_await std::move(task);
        out->emplace(std::move(value));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, std::exception_ptr *error, bool *done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

inline bool spinUntilDone(const bool &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done;
}
} // namespace test_detail

template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    bool done = false;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto driver = test_detail::driveVoid(std::move(task), &error, &done);
        if (!test_detail::spinUntilDone(done, timeoutMs))
            throw std::runtime_error("task did not finish in time");
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> out;
        auto driver = test_detail::drive<T>(std::move(task), &out, &error, &done);
        if (!test_detail::spinUntilDone(done, timeoutMs))
            throw std::runtime_error("task did not finish in time");
        if (error)
            std::rethrow_exception(error);
        return std::move(*out);
    }
}
