/*
 * Runs an external tool in two preparatory steps, resolving the program and fetching the
 * environment, before handing everything to ChildProcess and returning its outcome unchanged.
 */
#include "services/local_runs/run_tool.h"

#include "core/shell_env.h"
#include "services/agents/terminal_agent_session.h"

namespace LocalRunTools {

QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                QString workingDirectory)
{
    auto resolving = TerminalAgentSession::resolveExecutable(program);
    const QString resolved = co_await std::move(resolving);
    auto envTask = ShellEnv::processEnvironment();
    const QProcessEnvironment env = co_await std::move(envTask);
    ProcessSpec spec;
    spec.program = resolved;
    spec.arguments = arguments;
    spec.workingDirectory = workingDirectory;
    spec.environment = env;
    // The limit applies to the tool's own process; the time spent on the two lookups above is not
    // counted.
    spec.timeout = limit;
    auto running = ChildProcess::run(std::move(spec));
    ProcessOutcome outcome = co_await std::move(running);
    co_return outcome;
}

} // namespace LocalRunTools
