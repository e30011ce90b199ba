/*
 * Keeps one lazily created hook per activity interface and answers the synchronisation's questions
 * through whichever implementation is installed.
 */
#include "services/git_sync/git_sync_hooks.h"

#include "core/test_resets.h"

CodingActivity::~CodingActivity() = default;
ExpressActivity::~ExpressActivity() = default;

namespace GitSyncHooks {

namespace {
template<typename Interface>
ProjectHook<Interface> &hook()
{
    // Each Interface gets its own slot, built on first use together with its reset registration;
    // it is never deleted, so returned references stay valid until exit.
    static auto *slot = [] {
        TestResets::add(QStringLiteral("GitSyncHooks"), [] { GitSyncHooks::resetForTests(); });
        return new ProjectHook<Interface>;
    }();
    return *slot;
}
} // namespace

ProjectHook<CodingActivity> &coding()
{
    return hook<CodingActivity>();
}

ProjectHook<ExpressActivity> &express()
{
    return hook<ExpressActivity>();
}

bool writingFor(const QString &projectId)
{
    // The hook is tested first, so an empty one answers false without being dereferenced.
    return coding() && coding()->writingFor(projectId);
}

bool busyFor(const QString &projectId)
{
    return coding() && coding()->busyFor(projectId);
}

bool expressRunning(const QString &projectId)
{
    return express() && express()->buildRunning(projectId);
}

QSet<qint64> ownProcessesFor(const QString &projectId)
{
    return coding() ? coding()->ownProcessesFor(projectId) : QSet<qint64>();
}

void resetForTests()
{
    coding().remove();
    express().remove();
}

} // namespace GitSyncHooks
