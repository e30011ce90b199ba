#pragma once
// Raises the soft limit of open files at start-up: agents, watchers and local
// runs keep many files and pipes open at once.
#include <QtGlobal>
#include <functional>
#include <optional>

// The limit to aim for given the current soft and hard limits (signed; the
// largest value or a negative one means unlimited), or none to leave it.
std::optional<qint64> chooseFdTarget(qint64 soft, qint64 hard);

// Raises the soft limit to at most 8192, halving the target until the system
// accepts it. Returns the limit in force afterwards, none when it could not
// be read. Never throws.
std::optional<qint64> raiseFileLimit();

// The same over given limit calls (0 = success), for tests.
struct FdLimitCalls
{
    std::function<int(qint64 *soft, qint64 *hard)> get;
    std::function<int(qint64 soft, qint64 hard)> set;
};
std::optional<qint64> raiseFileLimitWith(const FdLimitCalls &calls);
