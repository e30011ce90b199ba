/*
 * Runs a program once and returns what it printed, turning a thrown error into an empty result so
 * that callers need no handler.
 */
#include "services/agents/help_probe.h"

#include "core/shell_env.h"
#include "services/agents/agent_launch.h"

QCoro::Task<std::optional<QString>> agentHelpText(QString program, QStringList arguments, QMap<QString, QString> extra)
{
    try {
        auto envTask = ShellEnv::env(std::move(extra));
        const QMap<QString, QString> env = co_await std::move(envTask);
        auto running = runAgent(program, arguments, env, std::chrono::seconds(15));
        const AgentRunResult result = co_await std::move(running);
        // Other exit codes, failures included, still return the text that was printed.
        if (result.exitCode == 124)
            co_return std::nullopt;
        co_return result.standardOutput + QLatin1Char('\n') + result.standardError;
    } catch (...) {
        co_return std::nullopt;
    }
}
