#include "services/agents/agents_area.h"

#include "core/child_process.h"
#include "core/exit_guard.h"
#include "core/startup.h"
#include "services/agents/agent_processes.h"
#include "services/agents/agent_registry.h"

void AgentsArea::install()
{
    ProcessTree::becomeSubreaper();
    Startup::registerAsyncStep(Startup::ReapAgentProcesses, QStringLiteral("reap agent processes"),
                               []() -> QCoro::Task<void> {
                                   auto reaping = AgentProcesses::reapOrphans();
                                   co_await std::move(reaping);
                               });
    ExitGuard *guard = ExitGuard::instance();
    guard->registerWork(ExitGuard::RunningAgents, [] { return AgentRegistry::instance()->workLines(); });
    guard->registerStop(ExitGuard::StopRunningAgents, []() -> QCoro::Task<void> {
        auto stopping = AgentRegistry::instance()->stopAll();
        co_await std::move(stopping);
    });
}
