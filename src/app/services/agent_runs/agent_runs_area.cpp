#include "services/agent_runs/agent_runs_area.h"

#include "core/app_settings.h"
#include "core/exit_guard.h"
#include "core/startup.h"
#include "services/agent_runs/agent_jobs.h"
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_runner.h"

void AgentRunsArea::install()
{
    Startup::registerStep(Startup::AgentJobPoller, QStringLiteral("agent job poller"),
                          [] { AgentJobs::instance()->start(); });
    // The coding chats install the delivery hook when they come; until then
    // continuations stay pending.
    Startup::registerStep(Startup::ChatContinuation, QStringLiteral("chat continuation"),
                          [] { AgentResume::instance()->useSettings(AppSettings::instance()); });

    ExitGuard *guard = ExitGuard::instance();
    guard->registerWork(ExitGuard::AgentJobs, [] { return AgentJobs::workingNow(); });
    guard->registerStop(ExitGuard::SuspendAgentResume, []() -> QCoro::Task<void> {
        AgentResume::instance()->suspend();
        co_return;
    });
    guard->registerStop(ExitGuard::StopAgentJobs, []() -> QCoro::Task<void> {
        auto stopping = AgentJobs::stopAll();
        co_await std::move(stopping);
    });
    guard->registerStop(ExitGuard::StopAgentRunner, []() -> QCoro::Task<void> {
        auto stopping = AgentRunner::instance()->stop();
        co_await std::move(stopping);
    });
}
