/*
 * Finds out whether this computer can run an agent on a project, mostly by starting programs and
 * reading what they print. check() gets the tool list, runs a tool() coroutine for each entry,
 * then asks the service for the account and tests the folder. tool() picks the command, probe()
 * runs it, and versionOf() with atLeast() judge the output. A tool list that cannot be fetched is
 * replaced by the built-in one, and a failed account request becomes a failed row. install() plugs
 * check() and agentLogin() into WorkplaceChecks.
 */
#include "services/workplace/workplace.h"
#include "services/workplace/workplace_area.h"

#include "core/app_settings.h"
#include "core/child_process.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agents/agent_launch.h"
#include "services/agents/terminal_agent_session.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_account.h"
#include "services/api/nolva_api_hosting.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <vector>

namespace {

// A configured path counts only while it names an existing file. A stale or blank path, or
// settings that do not exist yet, gives the fallback name instead.
QString programSetting(SettingKey key, const QString &fallback)
{
    const QString path = AppSettings::instance() ? AppSettings::instance()->text(key).trimmed() : QString();
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : fallback;
}

// Works on its own copy of the entry: key, why and required survive, the rest is replaced. The
// minimum version and install hint are blanked because they were given for the program being
// replaced; with an empty minimum atLeast() accepts every version.
QJsonObject versionEntry(QJsonObject entry, const QString &label, const QString &program)
{
    entry.insert(QStringLiteral("label"), label);
    entry.insert(QStringLiteral("command"), QJsonArray{program, QStringLiteral("--version")});
    entry.insert(QStringLiteral("min_version"), QString());
    entry.insert(QStringLiteral("install"), QJsonObject());
    return entry;
}

// Only an explicit boolean false makes a tool optional. A missing value, null or the string
// "false" still counts as required.
bool requiredOf(const QJsonObject &entry)
{
    const QJsonValue v = entry.value(QLatin1String("required"));
    return !(v.isBool() && !v.toBool());
}

} // namespace

// Neither entry has a "required" value, so requiredOf() treats both as required. The agent has no
// minimum, so any version of it passes.
QList<QJsonObject> Workplace::builtInTools()
{
    return {
        QJsonObject{
            {"key", "git"}, {"label", "git"}, {"command", QJsonArray{"git", "--version"}}, {"min_version", "2.25"}},
        QJsonObject{{"key", "agent"}, {"label", "Агент разработки"}, {"command", QJsonArray{"claude", "--version"}}},
    };
}

// Engines not matched here keep the entry as it came, and so does "cli" while viaCli() is false.
QJsonObject Workplace::forEngine(const QJsonObject &entry)
{
    const QString engine = AgentEngines::engine();
    if (engine == QLatin1String("kimi"))
        return versionEntry(entry, QStringLiteral("Агент: Kimi"), programSetting(SettingKey::KimiPath, "kimi"));
    if (engine == QLatin1String("codex"))
        return versionEntry(entry, QStringLiteral("Агент: Codex"), programSetting(SettingKey::CodexPath, "codex"));
    if (engine == QLatin1String("cli") && AgentEngines::viaCli()) {
        // The setting is a whole command line, but only its first word is probed for a version. A
        // blank line gives an empty program name, which probe() answers with none, so the row
        // fails.
        const QStringList words
            = TerminalAgentSession::splitCommand(AppSettings::instance()->text(SettingKey::AgentCli));
        const QString first = words.value(0);
        return versionEntry(entry, QStringLiteral("Агент: ") + first, first);
    }
    return entry;
}

// Distinguishes three endings: none when there is no program or it could not start, the code
// timedOut with empty output when the limit passed, and otherwise the real exit code with the
// output. Callers must test for none before reading the code.
QCoro::Task<std::optional<Workplace::Probe>> Workplace::probe(QStringList command, std::chrono::milliseconds limit)
{
    if (command.isEmpty() || command.first().isEmpty())
        co_return std::nullopt;
    auto resolving = TerminalAgentSession::resolveExecutable(command.first());
    const QString program = co_await std::move(resolving);
    auto environment = ShellEnv::processEnvironment();
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = command.mid(1);
    spec.environment = co_await std::move(environment);
    // A program that does not answer is ended at the limit, never left running.
    spec.timeout = limit;
    spec.killGrace = std::chrono::milliseconds(1000);
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome out = co_await std::move(running);
    switch (out.kind) {
    case ProcessOutcome::StartFailed:
        co_return std::nullopt;
    case ProcessOutcome::TimedOut:
        co_return Probe{timedOut, QString()};
    default:
        // Both streams are kept because some programs print their version to standard error.
        // Standard output comes first, so versionOf() prefers a version found there.
        co_return Probe{out.exitCode, out.stdoutText() + QLatin1Char('\n') + out.stderrText()};
    }
}

// Takes the first two or three numbers joined by dots: "git version 2.39.1.windows.1" gives
// "2.39.1" and "v20.1" gives "20.1". A lone "7" does not match and gives an empty string.
QString Workplace::versionOf(const QString &output)
{
    static const QRegularExpression re(QStringLiteral("(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
    const auto m = re.match(output);
    return m.hasMatch() ? m.captured(0) : QString();
}

// Compares three parts as numbers, not as text, so 2.9 is below 2.25. Missing or unreadable parts
// count as 0: "2.25" satisfies "2.25.0", and an empty version fails any minimum above zero.
bool Workplace::atLeast(const QString &version, const QString &min)
{
    if (min.isEmpty())
        return true;
    auto numbers = [](const QString &text) {
        QList<qint64> out;
        for (const QString &part : text.split(QLatin1Char('.'))) {
            bool ok = false;
            const qint64 n = part.toLongLong(&ok);
            out << (ok ? n : 0);
        }
        // The padding guarantees that indexes 0 to 2 exist for the loop below, even for a single
        // part: "2" becomes 2, 0, 0, 0.
        out << 0 << 0 << 0;
        return out;
    };
    const QList<qint64> a = numbers(version);
    const QList<qint64> b = numbers(min);
    for (int i = 0; i < 3; ++i) {
        if (a[i] > b[i])
            return true;
        if (a[i] < b[i])
            return false;
    }
    return true;
}

// The entry is taken by value so that it stays valid across the awaits. Key, why and required are
// read from the raw entry; label, command, minimum and install hint come from the entry after
// forEngine().
QCoro::Task<WorkplaceCheck> Workplace::tool(QJsonObject rawEntry)
{
    const QString key = json_read::text(rawEntry.value(QLatin1String("key")));
    const bool required = requiredOf(rawEntry);
    const QString why = json_read::text(rawEntry.value(QLatin1String("why")));
    // A remote model has no local program to start, so the row depends on the settings alone and
    // no probe runs.
    if (key == QLatin1String("agent") && AgentEngines::engine() == QLatin1String("remote")) {
        const QString model = AppSettings::instance() ? AppSettings::instance()->mockupApiModel() : QString();
        WorkplaceCheck c;
        c.key = QStringLiteral("agent");
        c.label = QStringLiteral("Агент: удалённая модель") + (model.isEmpty() ? QString() : QLatin1Char(' ') + model);
        c.ok = AgentEngines::remoteReady();
        c.version = model;
        c.problem = c.ok ? QString() : QStringLiteral("не заданы адрес API и модель: «Настройки» → «Работа с ИИ»");
        c.why = why;
        c.required = required;
        co_return c;
    }
    const QJsonObject entry = key == QLatin1String("agent") ? forEngine(rawEntry) : rawEntry;
    QStringList command;
    // A command that is not an array leaves the list empty. No probe runs then, and the row reads
    // as not installed.
    if (entry.value(QLatin1String("command")).isArray())
        for (const QJsonValue &v : entry.value(QLatin1String("command")).toArray())
            command << json_read::text(v);
    std::optional<Probe> result;
    if (!command.isEmpty()) {
        auto probing = probe(command);
        result = co_await std::move(probing);
    }
    const QString min = json_read::text(entry.value(QLatin1String("min_version")));
    const bool hung = result && result->code == timedOut;
    const QString version = (!result || hung) ? QString() : versionOf(result->output);
    // A program that started but was ended at the limit still passes, with its version left empty.
    // That case must be tested before the exit code, because timedOut is itself not zero. A git
    // 2.20 that exits with 0 against a minimum of 2.25 fails in the last branch.
    bool ok = false;
    if (!result)
        ok = false;
    else if (hung)
        ok = true;
    else if (result->code != 0)
        ok = false;
    else
        ok = atLeast(version, min);
    // A hung program gets a problem text although its row is ok, so a filled problem does not mean
    // a failed row. The 60 seconds in the text repeat versionTimeout, the default limit used
    // above; change both together.
    QString problem;
    if (hung)
        problem = QStringLiteral("найден, но не ответил за 60 с — версию не проверили");
    else if (!result || result->code != 0)
        problem = QStringLiteral("не установлен");
    else if (!ok)
        problem = QStringLiteral("версия ") + version + QStringLiteral(", нужна не ниже ") + min;
    WorkplaceCheck c;
    c.key = key;
    c.label = json_read::text(entry.value(QLatin1String("label")));
    c.ok = ok;
    c.version = version;
    c.problem = problem;
    c.why = why;
    c.fix = json_read::text(json_read::object(entry.value(QLatin1String("install"))).value(QLatin1String("linux")));
    c.required = required;
    co_return c;
}

WorkplaceCheck Workplace::platformPassed()
{
    WorkplaceCheck c;
    c.key = QStringLiteral("platform");
    c.label = QStringLiteral("Доступ к платформе");
    c.ok = true;
    c.why = QStringLiteral("токен Helper принят");
    c.required = true;
    return c;
}

WorkplaceCheck Workplace::platformFailed(const QString &problem)
{
    WorkplaceCheck c;
    c.key = QStringLiteral("platform");
    c.label = QStringLiteral("Доступ к платформе");
    c.ok = false;
    c.problem = problem;
    c.why = QStringLiteral("агент ходит к платформе через MCP токеном Helper");
    c.fix = QStringLiteral("Перезайдите в Nolva Helper");
    c.required = true;
    return c;
}

// The account request starts only after every tool row is in, and the folder test, which writes a
// file, comes last.
QCoro::Task<QList<WorkplaceCheck>> Workplace::check(Project project, QString folderPath)
{
    QList<QJsonObject> tools;
    try {
        auto fetching = NolvaApi::toolchain(project.id);
        tools = co_await std::move(fetching);
    } catch (...) {
        // Whatever the failure was, git and the agent are still checked from the built-in list.
        tools = builtInTools();
    }
    // All probes at once; their rows keep the list's order.
    std::vector<QCoro::Task<WorkplaceCheck>> running;
    running.reserve(std::size_t(tools.size()));
    for (const QJsonObject &entry : std::as_const(tools))
        running.push_back(tool(entry));
    QList<WorkplaceCheck> out;
    // The tasks already run when they are put in the vector, so awaiting them in order costs about
    // as long as the slowest probe, not the sum of all.
    for (auto &task : running) {
        WorkplaceCheck c = co_await std::move(task);
        out << c;
    }
    try {
        auto asking = NolvaApi::me();
        // The reply itself is not used: finishing without an exception is what counts as an
        // accepted token.
        co_await std::move(asking);
        out << platformPassed();
    } catch (const std::exception &) {
        out << platformFailed(errorText(std::current_exception()));
    }
    out << folder(folderPath, true);
    co_return out;
}

// Sends a one-turn prompt, since a version call would not show whether the agent is logged in.
// Unlike in tool(), a timeout fails here, because timedOut is a nonzero code.
QCoro::Task<WorkplaceCheck> Workplace::agentLogin()
{
    // The configured Claude Code when there is one.
    auto probing = probe({programSetting(SettingKey::AgentPath, QStringLiteral("claude")), QStringLiteral("-p"),
                          QStringLiteral("Ответь одним словом: готов"), QStringLiteral("--max-turns"),
                          QStringLiteral("1"), QStringLiteral("--strict-mcp-config")},
                         loginTimeout);
    const std::optional<Probe> result = co_await std::move(probing);
    bool failed = !result || result->code != 0;
    if (!failed) {
        // A zero exit code is not enough: a login message in either stream also fails the row. The
        // marks are lower case to match the lowered output.
        const QString lower = result->output.toLower();
        for (const char *mark : {"invalid api key", "/login", "not logged in", "please run"})
            if (lower.contains(QLatin1String(mark)))
                failed = true;
    }
    WorkplaceCheck c;
    c.key = QStringLiteral("agent-login");
    c.label = QStringLiteral("Агент вошёл в аккаунт");
    c.ok = !failed;
    c.problem = failed ? QStringLiteral("агент не отвечает: войдите в аккаунт") : QString();
    c.why = QStringLiteral("без входа агент не работает");
    c.fix = QStringLiteral("claude   (в терминале — затем /login)");
    c.required = true;
    co_return c;
}

bool Workplace::openTerminal(const QString &folderPath)
{
    return WorkplaceChecks::openTerminal(folderPath);
}

namespace WorkplaceArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Clearing the flag lets the next install() register the provider again after a test has reset
    // WorkplaceChecks.
    TestResets::add(QStringLiteral("WorkplaceArea"), [] {
        installed = false;
        WorkplaceChecks::resetForTests();
    });
    WorkplaceChecks::Provider provider;
    provider.check = [](Project project, QString folder) { return Workplace::check(std::move(project), folder); };
    provider.agentLogin = [] { return Workplace::agentLogin(); };
    WorkplaceChecks::setProvider(std::move(provider));
}

} // namespace WorkplaceArea
