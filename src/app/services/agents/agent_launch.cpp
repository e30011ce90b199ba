/*
 * Turns a program, its arguments and an environment map into a process specification, and builds
 * that environment, the arguments and the failure texts from the stored settings. Both ways to
 * launch go through agentSpec: startAgent hands back the live process, while runAgent waits for
 * the end and returns the collected output. Environment maps are overlays, so a variable they omit
 * keeps the value it has in the application's own environment. The engine choice is worked out
 * anew at each call, and a routing callback held in one static slot can override the stored one.
 */
#include "services/agents/agent_launch.h"

#include "core/test_resets.h"
#include "services/agents/agent_processes.h"
#include "services/agents/agent_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <cerrno>

namespace {

// Being local to the function, the slot is built at the first call, whatever the order of static
// initialisation elsewhere.
AgentEngines::NolvaRoute &routeHook()
{
    static AgentEngines::NolvaRoute route;
    // Runs once, together with the first use of the slot. The registered action empties the
    // callback, so a route set in one test does not reach the next.
    static const bool registered = [] {
        TestResets::add(QStringLiteral("AgentEngines route"), [] { routeHook() = {}; });
        return true;
    }();
    (void)registered;
    return route;
}

QString trailingSlashesRemoved(QString s)
{
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

QString serverBase()
{
    QString base = AgentSettings::text(SettingKey::AgentServerUrl).trimmed();
    if (base.isEmpty())
        base = QStringLiteral("http://localhost:1234");
    return trailingSlashesRemoved(base);
}

// The map laid over the application's own environment.
QProcessEnvironment environmentFor(const QMap<QString, QString> &env)
{
    // insert() replaces, so the map wins where both sides have a name. An entry with an empty
    // value is still inserted, which is not the same as leaving it out.
    QProcessEnvironment e = ChildProcess::ownEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        e.insert(it.key(), it.value());
    return e;
}

ProcessSpec agentSpec(const QString &program, const QStringList &arguments, const QMap<QString, QString> &env,
                      const std::optional<QString> &folder)
{
    const AgentLaunch launch = agentLaunch(program);
    ProcessSpec spec;
    spec.program = launch.program;
    spec.arguments = launch.prefix + arguments;
    spec.environment = environmentFor(env);
    // No folder and an empty folder are treated alike: the specification keeps its default.
    if (folder && !folder->isEmpty())
        spec.workingDirectory = *folder;
    return spec;
}

} // namespace

AgentLaunch agentLaunch(const QString &program)
{
    return {program, {}};
}

// The parameters are taken by value because the coroutine may suspend: its frame then owns them,
// and a caller's temporaries may go meanwhile.
QCoro::Task<ChildProcess *> startAgent(QString program, QStringList arguments, QMap<QString, QString> env,
                                       std::optional<QString> folder, QObject *parent, bool recorded)
{
    ProcessSpec spec = agentSpec(program, arguments, env, folder);
    if (recorded) {
        const QString dir = folder.value_or(QString());
        // The callbacks capture copies, not references to the coroutine's frame, as the process
        // can end long after this coroutine has returned.
        spec.started
            = [program, dir](qint64 pid, const QByteArray &mark) { AgentProcesses::started(pid, program, dir, mark); };
        spec.ended = [](qint64 pid) { AgentProcesses::exited(pid); };
    }
    ChildProcess *process = nullptr;
    try {
        auto starting = ChildProcess::start(std::move(spec), parent);
        process = co_await std::move(starting);
    } catch (const ProcessStartError &e) {
        // Wrapped again to carry the program as the caller gave it, which agentStartFailure needs
        // for its text. Exceptions of unrelated types pass through unchanged.
        throw AgentStartError(program, e.message(), e.errorNumber());
    }
    co_return process;
}

QCoro::Task<AgentRunResult> runAgent(QString program, QStringList arguments, QMap<QString, QString> env,
                                     std::chrono::milliseconds timeout)
{
    ProcessSpec spec = agentSpec(program, arguments, env, std::nullopt);
    spec.timeout = timeout;
    spec.killGrace = std::chrono::milliseconds(500);
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await std::move(running);
    // Here a failed start arrives as a kind of outcome and not as an exception, so it is turned
    // into the same AgentStartError that startAgent throws.
    if (outcome.kind == ProcessOutcome::StartFailed)
        throw AgentStartError(program, outcome.startError, outcome.startErrorNumber);
    AgentRunResult result;
    // A timed-out run reports 124 whatever exit code the outcome holds. A non-zero code does not
    // throw, so callers must check it; the output collected is passed on in either case.
    result.exitCode = outcome.kind == ProcessOutcome::TimedOut ? 124 : outcome.exitCode;
    result.standardOutput = QString::fromUtf8(outcome.standardOutput);
    result.standardError = QString::fromUtf8(outcome.standardError);
    co_return result;
}

QStringList agentNames(const QString &program)
{
    return {program};
}

// Gives the first line that is not blank: "\r\n/usr/bin/claude\r\n/opt/claude" yields
// "/usr/bin/claude". Without such a line the result is empty.
QString pickWhere(const QString &whichOutput)
{
    const QStringList lines = whichOutput.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

QMap<QString, QString> agentPlatformEnv(std::optional<bool> claudeServer, std::optional<QString> selectedModel)
{
    QMap<QString, QString> env;
    const QString token = AgentSettings::text(SettingKey::Token).trimmed();
    // A blank token or address is left out and not inserted empty, so it does not hide a value
    // inherited from the application's environment.
    if (!token.isEmpty())
        env.insert(QStringLiteral("NOLVA_TOKEN"), token);
    const QString url = AgentSettings::text(SettingKey::ServerUrl).trimmed();
    if (!url.isEmpty())
        env.insert(QStringLiteral("NOLVA_URL"), url);
    const auto server = AgentEngines::claudeServerEnv(claudeServer, selectedModel);
    // Laid on last, so the server's values win should a name occur twice.
    for (auto it = server.cbegin(); it != server.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

// Picks one of three texts: open files exhausted, present but failing to start, or not found. The
// program is quoted in each of them.
QString agentStartFailure(const AgentStartError &error)
{
    const QString program = error.program();
    const QFileInfo info(program);
    // QFileInfo follows links, so a link to a program counts as present, while a dangling link or
    // a folder does not.
    const bool existing = !program.isEmpty() && info.exists() && info.isFile();
    if (existing && (error.errorNumber() == EMFILE || error.errorNumber() == ENFILE))
        return QStringLiteral(
                   "Не удалось запустить агента: у приложения кончились открытые файлы. Закройте лишние вкладки "
                   "проектов или перезапустите Nolva Helper.\n(")
            + program + QLatin1Char(')');
    if (existing) {
        QString text = QStringLiteral("Не удалось запустить агента.\n(") + program + QLatin1Char(')');
        const QString message = error.message().trimmed();
        if (!message.isEmpty())
            text += QLatin1Char('\n') + message;
        return text;
    }
    // Name the program that was looked for, not always claude.
    QString name = info.fileName();
    // The file name is empty for an empty path or one ending in a slash.
    if (name.isEmpty())
        name = QStringLiteral("claude");
    return QStringLiteral("Программа агента не найдена. Проверьте путь к ") + name + QStringLiteral(" в настройках.\n(")
        + program + QLatin1Char(')');
}

QStringList claudeMcpArgs(const QString &folder)
{
    QStringList args{QStringLiteral("--strict-mcp-config")};
    // The file is looked up in the folder but passed by its bare name, so the agent must be
    // started with that folder as its working directory.
    if (QFileInfo(QDir(folder).filePath(QStringLiteral(".mcp.json"))).exists())
        args << QStringLiteral("--mcp-config") << QStringLiteral(".mcp.json");
    return args;
}

void AgentEngines::setNolvaRoute(NolvaRoute route)
{
    routeHook() = std::move(route);
}

bool AgentEngines::routedToNolva(const QString &work)
{
    // The slot is tested first because calling an empty std::function throws.
    return routeHook() && routeHook()(work);
}

// The route for "coding" beats the stored choice: with "codex" stored and a route that answers
// true this gives "remote", so viaCodex() is false and viaRemote() true.
QString AgentEngines::engine()
{
    if (routedToNolva(QStringLiteral("coding")))
        return QStringLiteral("remote");
    const auto stored = AgentSettings::value(SettingKey::CodingEngine);
    if (!stored || stored->isEmpty())
        return QStringLiteral("claude");
    return *stored;
}

// Needs a command as well as the choice. With "cli" stored and a blank command, engine() still
// says "cli" but none of the via checks holds.
bool AgentEngines::viaCli()
{
    return engine() == QLatin1String("cli") && !AgentSettings::text(SettingKey::AgentCli).trimmed().isEmpty();
}
bool AgentEngines::viaCodex()
{
    return engine() == QLatin1String("codex");
}
bool AgentEngines::viaKimi()
{
    return engine() == QLatin1String("kimi");
}
bool AgentEngines::viaRemote()
{
    return engine() == QLatin1String("remote");
}
bool AgentEngines::viaServer()
{
    return engine() == QLatin1String("claude-server");
}

// A coding route needs no settings of its own. Otherwise the model name must be set; a blank
// address is covered by the local default.
bool AgentEngines::remoteReady()
{
    if (routedToNolva(QStringLiteral("coding")))
        return true;
    QString base = AgentSettings::text(SettingKey::MockupApiBase).trimmed();
    if (base.isEmpty())
        base = QStringLiteral("http://localhost:1234/v1");
    return !base.isEmpty() && !AgentSettings::text(SettingKey::MockupApiModel).trimmed().isEmpty();
}

QString AgentEngines::label(const QString &id)
{
    static const QMap<QString, QString> labels{
        {QStringLiteral("claude"), QStringLiteral("Claude Code")},
        {QStringLiteral("claude-server"), QStringLiteral("Claude Code со своей моделью")},
        {QStringLiteral("codex"), QStringLiteral("Codex")},
        {QStringLiteral("kimi"), QStringLiteral("Kimi")},
        {QStringLiteral("cli"), QStringLiteral("своя программа-агент")},
        {QStringLiteral("remote"), QStringLiteral("своя удалённая модель")},
        {QStringLiteral("nolva"), QStringLiteral("модель Nolva")},
    };
    return labels.value(id, QStringLiteral("агент"));
}

QString AgentEngines::emptyTokenPlaceholder()
{
    return QStringLiteral("local-model");
}

QMap<QString, QString> AgentEngines::claudeServerEnv(std::optional<bool> claudeServer,
                                                     std::optional<QString> selectedModel)
{
    // An explicit argument outranks the engine: true yields the variables even while "codex" is
    // stored.
    const bool active = claudeServer ? *claudeServer : engine() == QLatin1String("claude-server");
    if (!active || !AgentSettings::loaded())
        return {};
    // A selected model that is empty does not fall back to the setting; the model variables are
    // then left out.
    const QString model = selectedModel ? *selectedModel : AgentSettings::text(SettingKey::AgentServerModel);
    QString token = AgentSettings::text(SettingKey::AgentServerToken);
    if (token.isEmpty())
        token = emptyTokenPlaceholder();
    QMap<QString, QString> env;
    env.insert(QStringLiteral("ANTHROPIC_BASE_URL"), serverBase());
    env.insert(QStringLiteral("ANTHROPIC_AUTH_TOKEN"), token);
    // Present in the map so that it replaces a key inherited from the application's environment.
    env.insert(QStringLiteral("ANTHROPIC_API_KEY"), QString());
    // Every model name the agent may look up is pointed at the same model, so no request asks the
    // server for another one.
    if (!model.isEmpty())
        for (const char *key : {"ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
                                "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL"})
            env.insert(QLatin1String(key), model);
    env.insert(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1"));
    return env;
}

// With model "m1" and message "hi", the arguments "-m", "{model}", "-p={prompt}" become "-m",
// "m1", "-p=hi". Before the settings are loaded the other placeholders are replaced by nothing.
QStringList AgentEngines::expand(const QStringList &arguments, const QString &message)
{
    const bool loaded = AgentSettings::loaded();
    const QString model = loaded ? AgentSettings::text(SettingKey::AgentServerModel) : QString();
    const QString base = loaded ? serverBase() : QString();
    const QString token = loaded ? AgentSettings::text(SettingKey::AgentServerToken) : QString();
    QStringList out;
    bool hadPrompt = false;
    for (const QString &arg : arguments) {
        if (arg == QLatin1String("{prompt}")) {
            out << message;
            hadPrompt = true;
            continue;
        }
        if (arg.contains(QLatin1String("{prompt}")))
            hadPrompt = true;
        // Fill the placeholders piecewise so the message is never searched.
        const QStringList pieces = arg.split(QStringLiteral("{prompt}"));
        QStringList filled;
        for (QString piece : pieces) {
            piece.replace(QStringLiteral("{model}"), model);
            piece.replace(QStringLiteral("{base}"), base);
            piece.replace(QStringLiteral("{token}"), token);
            filled << piece;
        }
        out << filled.join(message);
    }
    // A template that never mentions the message gets it as its last argument, so it is not lost.
    if (!hadPrompt)
        out << message;
    return out;
}

QUrl AgentEngines::modelsUri(const QString &baseText)
{
    QString base = trailingSlashesRemoved(baseText.trimmed());
    base += base.endsWith(QLatin1String("/v1")) ? QStringLiteral("/models") : QStringLiteral("/v1/models");
    return QUrl(base);
}
