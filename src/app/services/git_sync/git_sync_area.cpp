/*
 * Connects the project screen's folder hook to the AutoSync singleton through a stateless adapter.
 * Calls go straight through, while the singleton's state for a project is translated into an alert
 * on each query. Installation also ties the hook to AutoSync::changed.
 */
#include "services/git_sync/git_sync_area.h"

#include "core/test_resets.h"
#include "services/git_sync/auto_sync.h"
#include "services/project_events/project_hooks.h"

namespace {

bool installed = false;

// The project screen's view of the automatic synchronisation.
class AutoSyncFolderSync final : public ProjectFolderSync
{
public:
    void watch(const Project &project) override { AutoSync::instance()->watch(project); }
    void unwatch(const QString &projectId) override { AutoSync::instance()->unwatch(projectId); }
    void poke(const QString &projectId) override { AutoSync::instance()->poke(projectId); }
    bool syncing(const QString &projectId) const override { return AutoSync::instance()->syncingFor(projectId); }
    SyncAlert alert(const QString &projectId) const override
    {
        // Only offline and failed carry the stored error text; every other state gives a
        // default-constructed alert.
        switch (AutoSync::instance()->stateFor(projectId)) {
        case SyncState::offline:
            return {SyncAlert::Offline, AutoSync::instance()->errorFor(projectId)};
        case SyncState::failed:
            return {SyncAlert::Failed, AutoSync::instance()->errorFor(projectId)};
        default:
            return {};
        }
    }
};

} // namespace

void GitSyncArea::install()
{
    if (installed)
        return;
    installed = true;
    // The reset clears just the flag, so the next install() creates a fresh adapter and hands it
    // to the hook again.
    TestResets::add(QStringLiteral("git sync area"), [] { installed = false; });
    auto &hook = ProjectHooks::folderSync();
    hook.install(std::make_shared<AutoSyncFolderSync>());
    hook.follow(AutoSync::instance(), &AutoSync::changed);
}
