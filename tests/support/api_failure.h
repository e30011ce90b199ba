#pragma once
// The ApiError a task ends with, for tests of failures.
#include "services/api/api_error.h"
#include "support/await.h"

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
