/*
 * Turns a git command into one ExpressGitResult, so that callers test ok and read the texts rather
 * than catch exceptions. run finds git, builds the environment, waits for the process and folds
 * the ways it can fail into that result; blob is one cat-file call on top of it. The limit comes
 * from timeout, which a test can replace for the whole process.
 */
#include "services/express_build/express_git.h"

#include "core/child_process.h"
#include "core/shell_env.h"
#include "services/agents/terminal_agent_session.h"

using namespace std::chrono_literals;

namespace {
// Empty means the built-in 180 s. It is read when a command starts, so a change does not touch
// commands already running.
std::optional<std::chrono::milliseconds> g_limit;
}

namespace ExpressGit {

std::chrono::milliseconds timeout()
{
    return g_limit.value_or(std::chrono::milliseconds(180s));
}

void setTimeoutForTests(std::optional<std::chrono::milliseconds> limit)
{
    g_limit = limit;
}

QCoro::Task<ExpressGitResult> run(QString folder, QStringList args)
{
    ExpressGitResult result;
    try {
        auto resolve = TerminalAgentSession::resolveExecutable(QStringLiteral("git"));
        const QString git = co_await std::move(resolve);
        auto environment = ShellEnv::processEnvironment({{QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
                                                         {QStringLiteral("LC_ALL"), QStringLiteral("C")}});
        ProcessSpec spec;
        spec.program = git;
        spec.arguments = QStringList{QStringLiteral("-C"), folder} + args;
        spec.environment = co_await std::move(environment);
        // Callers read git's English words; its catalogue would translate them.
        spec.environment->remove(QStringLiteral("LANGUAGE"));
        spec.timeout = timeout();
        auto running = ChildProcess::run(spec);
        const ProcessOutcome outcome = co_await std::move(running);
        result.output = outcome.standardOutput;
        result.out = outcome.stdoutText().trimmed();
        // ok keeps its false default here; started alone tells a time-out from a git that did not
        // start.
        if (outcome.kind == ProcessOutcome::StartFailed || outcome.kind == ProcessOutcome::TimedOut) {
            result.started = outcome.kind != ProcessOutcome::StartFailed;
            result.err = outcome.message;
            result.errors = outcome.message;
            co_return result;
        }
        result.ok = outcome.ok();
        result.errors = outcome.stderrText().trimmed();
        result.err = result.errors.section(u'\n', 0, 0).trimmed();
    } catch (const std::exception &error) {
        // A failed search for git or a failed environment ends here as well, so it looks like a
        // start failure.
        result.ok = false;
        result.started = false;
        result.out.clear();
        result.err = QString::fromUtf8(error.what());
        result.errors = result.err;
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> blob(QString folder, QString commit, QString path)
{
    auto read = run(folder, {QStringLiteral("cat-file"), QStringLiteral("blob"), commit + u':' + path});
    const ExpressGitResult result = co_await std::move(read);
    if (!result.ok)
        co_return std::nullopt;
    // Reads the raw output because out is trimmed and would lose blank lines at the file's ends.
    co_return QString::fromUtf8(result.output).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace ExpressGit
