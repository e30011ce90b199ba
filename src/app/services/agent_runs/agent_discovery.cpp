// Where the agent programs are: the paths chosen in the settings, else the
// first folder of the login shell's search path that holds the program.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/shell_env.h"
#include "services/account/account.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_launch.h"
#include "services/ai_routing/ai_routing.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace {

// Takes the getter as a member pointer, so one place handles absent settings and stray blanks:
// both come out as an empty string, which callers read as "not set".
QString setting(QString (AppSettings::*getter)() const)
{
    const AppSettings *s = AppSettings::instance();
    return s ? (s->*getter)().trimmed() : QString();
}

bool executableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

// The first match wins, so folder order decides between two installed copies. Empty entries are
// skipped: for "codex" in "/a::/b" it tries /a/codex, then /b/codex. An empty result means not
// found.
QString AgentRunner::searchFolders(const QString &name, const QString &searchPath)
{
    for (const QString &raw : searchPath.split(QLatin1Char(':'))) {
        const QString folder = raw.trimmed();
        if (folder.isEmpty())
            continue;
        const QString candidate = folder + QLatin1Char('/') + name;
        if (executableFile(candidate))
            return candidate;
    }
    return {};
}

// Cheap to call from every lookup: one search runs at a time, and after it has ended only
// recheck() starts another. _searching is set before detaching, so a nested call does not start a
// second search.
void AgentRunner::warm()
{
    if (_searching || _searched)
        return;
    _searching = true;
    detach(warmUp(), this, QStringLiteral("agent program search"));
}

// A failed path lookup still ends as searched. Otherwise searchingBinary() would stay true and
// missingFor() would never report a missing program.
QCoro::Task<void> AgentRunner::warmUp()
{
    const CoGuard guard(this);
    try {
        auto path = ShellEnv::path();
        co_await guard(path);
    } catch (...) {
    }
    guard.check();
    _searching = false;
    _searched = true;
    Q_EMIT changed();
}

// Does not wait for the search it starts: it uses the path cached so far, so an empty answer
// before _searched is set is only provisional. A name other than codex or kimi is looked up as
// claude.
QString AgentRunner::autoPath(const QString &agent)
{
    warm();
    const QString name = agent == QLatin1String("codex") ? QStringLiteral("codex")
        : agent == QLatin1String("kimi")                 ? QStringLiteral("kimi")
                                                         : QStringLiteral("claude");
    QString found = searchFolders(name, ShellEnv::cached());
    const QString home = qEnvironmentVariable("HOME");
    // The known tool folders are looked at now as well: the search path
    // keeps only the folders that existed when it was computed, and an
    // installer may make one (~/.local/bin) while the program runs.
    if (found.isEmpty())
        found = searchFolders(
            name, ShellEnv::knownDirs(home, QProcessEnvironment::systemEnvironment()).join(QLatin1Char(':')));
    // Only kimi has one more place to look, its own folder under the home directory.
    if (!found.isEmpty() || name != QLatin1String("kimi") || home.isEmpty())
        return found;
    const QString own = home + QStringLiteral("/.kimi-code/bin/kimi");
    return executableFile(own) ? own : QString();
}

// A configured path that no longer names a file is passed over in favour of the search, so a
// removed program does not hide an installed one.
QString AgentRunner::pick(const QString &configured, const QString &agent)
{
    warm();
    if (!configured.isEmpty() && QFileInfo(configured).isFile())
        return configured;
    return autoPath(agent);
}

QString AgentRunner::binaryPath()
{
    return pick(setting(&AppSettings::agentPath), QStringLiteral("claude"));
}

QString AgentRunner::codexPath()
{
    return pick(setting(&AppSettings::codexPath), QStringLiteral("codex"));
}

QString AgentRunner::kimiPath()
{
    return pick(setting(&AppSettings::kimiPath), QStringLiteral("kimi"));
}

// Answers for the engine now selected, while hasAgent() answers for a named agent. An engine not
// listed here is judged by the claude program.
bool AgentRunner::available()
{
    const QString engine = AgentEngines::engine();
    if (engine == QLatin1String("remote"))
        return AgentEngines::remoteReady();
    if (engine == QLatin1String("cli"))
        return AgentEngines::viaCli();
    if (engine == QLatin1String("kimi"))
        return !kimiPath().isEmpty();
    if (engine == QLatin1String("codex"))
        return !codexPath().isEmpty();
    return !binaryPath().isEmpty();
}

// An unknown name counts as present, so missingFor() does not report an agent it cannot check.
bool AgentRunner::hasAgent(const QString &agent)
{
    if (agent == QLatin1String("claude") || agent == QLatin1String("claude-server"))
        return !binaryPath().isEmpty();
    if (agent == QLatin1String("codex"))
        return !codexPath().isEmpty();
    if (agent == QLatin1String("kimi"))
        return !kimiPath().isEmpty();
    if (agent == QLatin1String("cli"))
        return !setting(&AppSettings::agentCli).isEmpty();
    if (agent == QLatin1String("remote")) {
        QString base = setting(&AppSettings::mockupApiBaseSet);
        // Without a base address of the user's own the default one counts; the model has no such
        // fallback and must be set.
        if (base.isEmpty())
            base = AppSettings::defaultMockupApiBase();
        return !base.trimmed().isEmpty() && !setting(&AppSettings::mockupApiModel).isEmpty();
    }
    return true;
}

// Waits for the search path first, so that binaryPath() does not answer from a cache still being
// filled. If the path cannot be read, the lookup goes on with what there is.
QCoro::Task<bool> AgentRunner::claudeFound()
{
    const CoGuard guard(this);
    try {
        auto path = ShellEnv::path();
        co_await guard(path);
    } catch (...) {
    }
    guard.check();
    co_return !binaryPath().isEmpty();
}

QCoro::Task<bool> AgentRunner::agentFound(QString agent)
{
    const CoGuard guard(this);
    if (agent == QLatin1String("claude") || agent == QLatin1String("claude-server")) {
        auto found = claudeFound();
        co_return co_await guard(found);
    }
    try {
        auto path = ShellEnv::path();
        co_await guard(path);
    } catch (...) {
    }
    guard.check();
    co_return hasAgent(agent);
}

// Tells "not found yet" from "not found". The remote and cli engines need no program search, so
// they are never reported as searching.
bool AgentRunner::searchingBinary()
{
    const QString engine = AgentEngines::engine();
    warm();
    return engine != QLatin1String("remote") && engine != QLatin1String("cli") && !_searched;
}

// _searching goes up before changed() is emitted: listeners that look up a path call warm(), which
// must not start a search beside this one.
QCoro::Task<void> AgentRunner::recheck()
{
    const CoGuard guard(this);
    _searching = true;
    _searched = false;
    Q_EMIT changed();
    try {
        auto refreshing = ShellEnv::refresh();
        co_await guard(refreshing);
    } catch (...) {
    }
    guard.check();
    _searching = false;
    _searched = true;
    Q_EMIT changed();
}

// Returns the first missing agent among the works, or an empty string. Works outside helperKeys()
// or routed to nolva are passed over. Agents that are found by searching are not called missing
// until the search has ended, which avoids a false warning at start-up.
QString AgentRunner::missingFor(const QStringList &works)
{
    if (!Account::instance()->express())
        return {};
    const QStringList folderWorks = AiRouting::helperKeys();
    for (const QString &work : works) {
        if (!folderWorks.contains(work) || AiRouting::nolva(work))
            continue;
        const QString agent = AiRouting::agentFor(work);
        if (hasAgent(agent))
            continue;
        if ((agent == QLatin1String("claude") || agent == QLatin1String("claude-server")
             || agent == QLatin1String("codex") || agent == QLatin1String("kimi"))
            && !_searched)
            continue;
        return agent;
    }
    return {};
}
