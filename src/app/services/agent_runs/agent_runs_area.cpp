/*
 * Ties the agent runs into start-up and exit: one start-up step binds the shared AgentResume to
 * the settings, and two exit stops suspend it and stop the shared AgentRunner.
 */
#include "services/agent_runs/agent_runs_area.h"

#include "core/app_settings.h"
#include "core/exit_guard.h"
#include "core/startup.h"
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_runner.h"

void AgentRunsArea::install()
{
    // The coding chats install the delivery hook when they come; until then
    // continuations stay pending.
    Startup::registerStep(Startup::ChatContinuation, QStringLiteral("chat continuation"),
                          [] { AgentResume::instance()->useSettings(AppSettings::instance()); });

    ExitGuard *guard = ExitGuard::instance();
    guard->registerStop(ExitGuard::SuspendAgentResume, []() -> QCoro::Task<void> {
        AgentResume::instance()->suspend();
        co_return;
    });
    // Unlike the suspend stop, this one awaits, so it completes only after the runner's own stop
    // task.
    guard->registerStop(ExitGuard::StopAgentRunner, []() -> QCoro::Task<void> {
        auto stopping = AgentRunner::instance()->stop();
        co_await std::move(stopping);
    });
}
