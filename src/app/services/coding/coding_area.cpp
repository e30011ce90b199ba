/*
 * Connects CodingService to the rest of the program by handing adapters and callbacks to shared
 * registries, so those registries need not know the service. The two adapter classes hold no state
 * and forward to the static functions of CodingService, looked up by project id on each call. One
 * pulse object, CodingService::activity(), drives both the project hooks and the activity probe,
 * so a single change signal reaches both. Installation runs once per process, or once more after a
 * test reset.
 */
#include "services/coding/coding_area.h"

#include "core/async.h"
#include "core/exit_guard.h"
#include "core/project_activity.h"
#include "core/project_paths.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_resume.h"
#include "services/coding/coding_service.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/project_events/project_hooks.h"

namespace {

bool installed = false;

class CodingChatsImpl : public ProjectCodingChats
{
public:
    void refreshFlow(const QString &projectId) override
    {
        detach(CodingService::refreshFlow(projectId), CodingService::activity(), QStringLiteral("coding flow"));
    }
    int unread(const QString &projectId) const override { return CodingService::unreadFor(projectId); }
    QString status(const QString &projectId) const override { return CodingService::statusFor(projectId); }
};

class CodingActivityImpl : public CodingActivity
{
public:
    bool writingFor(const QString &projectId) const override { return CodingService::writingFor(projectId); }
    bool busyFor(const QString &projectId) const override { return CodingService::busyFor(projectId); }
    QSet<qint64> ownProcessesFor(const QString &projectId) const override
    {
        // Holds at most one process id: the set stays empty when the project has no service or its
        // session has no pid.
        QSet<qint64> out;
        if (CodingService *main = CodingService::find(projectId))
            if (const std::optional<qint64> pid = main->sessionPid())
                out.insert(*pid);
        return out;
    }
};

} // namespace

void CodingArea::install()
{
    // A second call does nothing. The test reset clears the flag, so the next call registers
    // everything again.
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("coding area"), [] { installed = false; });

    auto &chats = ProjectHooks::codingChats();
    chats.install(std::make_shared<CodingChatsImpl>());
    chats.follow(CodingService::activity(), &CodingPulse::changed);
    GitSyncHooks::coding().install(std::make_shared<CodingActivityImpl>());

    ProjectActivity *activity = ProjectActivity::instance();
    activity->setStatusProbe(ProjectActivity::Status::Coding,
                             [](const QString &projectId) { return CodingService::statusFor(projectId); });
    activity->listenTo(CodingService::activity(), &CodingPulse::changed);

    // The handle is static and is not cleared by the test reset, so a repeated installation
    // removes its earlier check before adding the new one.
    static int busyCheck = -1;
    if (busyCheck >= 0)
        ProjectPaths::removeBusyCheck(busyCheck);
    busyCheck = ProjectPaths::addBusyCheck([](const QString &projectId) { return CodingService::busyFor(projectId); });

    ExitGuard *guard = ExitGuard::instance();
    guard->registerWork(ExitGuard::CodingChats, [] { return CodingService::workingNow(); });
    guard->registerStop(ExitGuard::StopCodingChats, []() -> QCoro::Task<void> {
        auto stopping = CodingService::stopAll();
        co_await std::move(stopping);
    });

    Startup::registerStep(Startup::CodingDelivery, QStringLiteral("coding continuation delivery"), [] {
        AgentResume::instance()->setDeliver(
            [](ContinuationPtr continuation) { return CodingService::deliverLimit(std::move(continuation)); });
    });
}
