/*
 * Ties the job poller to the program's life: a start-up step creates the shared object and starts
 * its timer, and the exit guard asks it for running work and awaits its stop.
 */
#include "services/agent_jobs/agent_jobs_area.h"

#include "core/exit_guard.h"
#include "core/startup.h"
#include "services/agent_jobs/agent_jobs.h"

void AgentJobsArea::install()
{
    Startup::registerStep(Startup::AgentJobPoller, QStringLiteral("agent job poller"),
                          [] { AgentJobs::instance()->start(); });
    ExitGuard *guard = ExitGuard::instance();
    guard->registerWork(ExitGuard::AgentJobs, [] { return AgentJobs::workingNow(); });
    guard->registerStop(ExitGuard::StopAgentJobs, []() -> QCoro::Task<void> {
        auto stopping = AgentJobs::stopAll();
        co_await std::move(stopping);
    });
}
