/*
 * Holds the process-wide hooks through which project screens reach other areas, each made on first
 * use and kept at the same address, so connections to its changed() survive installs and resets.
 */
#include "services/project_events/project_hooks.h"

#include "core/test_resets.h"

#include <QHash>

namespace {

// The static slot exists once per Interface type, so onInstall counts only in the call that
// creates it.
template<typename Interface>
ProjectHook<Interface> &hook(typename ProjectHook<Interface>::OnInstall onInstall = {})
{
    // One per interface, made on first use and never deleted.
    static auto *slot = [&] {
        TestResets::add(QStringLiteral("ProjectHooks"), &ProjectHooks::resetForTests);
        return new ProjectHook<Interface>(std::move(onInstall));
    }();
    return *slot;
}

} // namespace

namespace ProjectHooks {

ProjectHook<ProjectFolderSync> &folderSync()
{
    return hook<ProjectFolderSync>();
}

ProjectHook<ProjectCodingChats> &codingChats()
{
    return hook<ProjectCodingChats>();
}

ProjectHook<ProjectAccount> &account()
{
    return hook<ProjectAccount>();
}

ProjectHook<ProjectWork> &work(WorkSource source)
{
    // Work sources share one interface type, so hook<ProjectWork>() would give them all the same
    // slot; the map keeps one per source.
    static QHash<int, ProjectHook<ProjectWork> *> bySource;
    ProjectHook<ProjectWork> *&slot = bySource[int(source)];
    if (!slot) {
        TestResets::add(QStringLiteral("ProjectHooks"), &ProjectHooks::resetForTests);
        slot = new ProjectHook<ProjectWork>;
    }
    return *slot;
}

QList<ProjectHookSignal *> all()
{
    QList<ProjectHookSignal *> out{&folderSync(), &codingChats(), &account()};
    // A new WorkSource has to be added to this list and to the one in resetForTests().
    for (WorkSource s : {WorkSource::ExpressBuild})
        out << &work(s);
    return out;
}

void resetForTests()
{
    // A hook with nothing installed or followed returns from remove() without emitting changed().
    folderSync().remove();
    codingChats().remove();
    account().remove();
    for (WorkSource s : {WorkSource::ExpressBuild})
        work(s).remove();
}

} // namespace ProjectHooks
