#include "services/project_events/project_hooks.h"

#include "core/test_resets.h"
#include "services/project_events/project_events.h"

#include <QHash>

namespace {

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

void meetingInstalled(const std::shared_ptr<ProjectMeetings> &meeting)
{
    std::weak_ptr<ProjectMeetings> weak = meeting;
    meeting->setOutgoing([weak](const QJsonObject &message) {
        if (const auto m = weak.lock())
            ProjectEvents::sendMeetingMessage(m->projectId(), message);
    });
}

void viewerInstalled(const std::shared_ptr<ProjectPrototypeViewer> &viewer)
{
    std::weak_ptr<ProjectPrototypeViewer> weak = viewer;
    viewer->setPointerHook([weak](const QJsonObject &pointer) {
        if (const auto v = weak.lock())
            ProjectEvents::sendPointer(v->servedProject(), pointer);
    });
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

ProjectHook<ProjectMeetings> &meetings()
{
    return hook<ProjectMeetings>(meetingInstalled);
}

ProjectHook<ProjectPrototypeViewer> &prototypeViewer()
{
    return hook<ProjectPrototypeViewer>(viewerInstalled);
}

ProjectHook<ProjectAccount> &account()
{
    return hook<ProjectAccount>();
}

ProjectHook<ProjectWork> &work(WorkSource source)
{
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
    QList<ProjectHookSignal *> out{&folderSync(), &codingChats(), &meetings(), &prototypeViewer(), &account()};
    for (WorkSource s :
         {WorkSource::ExpressBuild, WorkSource::PrototypeBuild, WorkSource::DesignBuild, WorkSource::PromoBuild,
          WorkSource::Transcription, WorkSource::KelraCall})
        out << &work(s);
    return out;
}

void resetForTests()
{
    folderSync().remove();
    codingChats().remove();
    meetings().remove();
    prototypeViewer().remove();
    account().remove();
    for (WorkSource s :
         {WorkSource::ExpressBuild, WorkSource::PrototypeBuild, WorkSource::DesignBuild, WorkSource::PromoBuild,
          WorkSource::Transcription, WorkSource::KelraCall})
        work(s).remove();
}

} // namespace ProjectHooks
