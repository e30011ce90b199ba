/*
 * Picks a new soft limit for open files and applies it through a replaceable pair of limit calls.
 * The real calls wrap getrlimit and setrlimit, and the raising logic sees only signed numbers.
 */
#include "core/fd_limit.h"

#include <limits>
#include <sys/resource.h>

namespace {
constexpr qint64 kTarget = 8192;
constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();
} // namespace

std::optional<qint64> chooseFdTarget(qint64 soft, qint64 hard)
{
    if (soft < 0 || soft == kUnlimited || soft >= kTarget)
        return std::nullopt;
    if (hard < 0 || hard == kUnlimited)
        return kTarget;
    // With soft 1024, a hard limit of 4096 gives 4096 and one of 65536 gives 8192.
    if (soft < hard)
        return std::min(hard, kTarget);
    return std::nullopt;
}

std::optional<qint64> raiseFileLimitWith(const FdLimitCalls &calls)
{
    try {
        if (!calls.get || !calls.set)
            return std::nullopt;
        qint64 soft = 0;
        qint64 hard = 0;
        if (calls.get(&soft, &hard) != 0)
            return std::nullopt;
        const auto chosen = chooseFdTarget(soft, hard);
        if (!chosen)
            return soft;
        // From 8192 with soft 1024 the tries are 8192, 4096 and 2048; the loop ends at 1024, so
        // the limit is never lowered.
        for (qint64 target = *chosen; target > soft; target /= 2) {
            if (calls.set(target, hard) == 0)
                return target;
        }
        return soft;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<qint64> raiseFileLimit()
{
    FdLimitCalls calls;
    calls.get = [](qint64 *soft, qint64 *hard) {
        rlimit lim{};
        const int rc = ::getrlimit(RLIMIT_NOFILE, &lim);
        // Read as signed: RLIM_INFINITY becomes negative, which means unlimited.
        *soft = qint64(lim.rlim_cur);
        *hard = qint64(lim.rlim_max);
        return rc;
    };
    calls.set = [](qint64 soft, qint64 hard) {
        rlimit lim{};
        lim.rlim_cur = rlim_t(soft);
        // The hard limit goes back as it was read, since setrlimit sets both.
        lim.rlim_max = rlim_t(hard);
        return ::setrlimit(RLIMIT_NOFILE, &lim);
    };
    return raiseFileLimitWith(calls);
}
