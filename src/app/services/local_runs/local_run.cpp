/*
 * Recipes become bash text and docker calls here. start() looks up bash and, for a service,
 * docker, then has script() check the backend and device, write the compose override through
 * overrideFile() and return the text that bash runs. running(), stop() and
 * containerMatchesCommit() hold no handle to what was started: they find it again by the name
 * derived from the project's slug, the version and the component. Those derivations must therefore
 * give the same result for the same input, or a started service can no longer be found or stopped.
 * The static functions parse tool output and keep no state between calls.
 */
#include "services/local_runs/local_run.h"

#include "core/async.h"
#include "core/shell_env.h"
#include "core/state_error.h"
#include "models/json_read.h"
#include "services/agents/agent_processes.h"
#include "services/agents/terminal_agent_session.h"
#include "services/local_runs/run_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// A YAML double-quoted scalar of any text: JSON's escapes, and the line
// breaks YAML knows beyond JSON's escaped too.
QString yamlString(const QString &text)
{
    // QJsonDocument holds an array or an object, not a bare string, so the text travels as a
    // one-element array and the outer brackets are cut off: ["a\"b"] becomes "a\"b", with its
    // quotes kept.
    const QByteArray doc = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    QString out = QString::fromUtf8(doc.mid(1, doc.size() - 2));
    out.replace(QChar(0x85), QLatin1String("\\N"));
    out.replace(QChar(0x2028), QLatin1String("\\L"));
    out.replace(QChar(0x2029), QLatin1String("\\P"));
    return out;
}

} // namespace

QString LocalRun::path(const QString &relative) const
{
    // Both spellings of the run folder give dir itself, so no trailing "/" or "/." gets into the
    // script or the working directory.
    if (relative.isEmpty() || relative == QLatin1String("."))
        return dir;
    return dir + QLatin1Char('/') + relative;
}

// Slug "shop", version "1.2" and name "Web API" give "nolva-shop-1.2-web-api". The result holds no
// character special to bash, which lets script() put it into commands unquoted.
QString LocalRun::containerOf(const QString &name) const
{
    QString raw = QStringLiteral("nolva-") + project.slug;
    if (!version.isEmpty())
        raw += QLatin1Char('-') + version;
    raw += QLatin1Char('-') + name;
    static const QRegularExpression other(QStringLiteral("[^a-z0-9_.-]+"));
    return raw.toLower().replace(other, QStringLiteral("-"));
}

// Dots go too, unlike in containerOf(): "nolva-shop-1.2-web" becomes "nolva-shop-1-2-web". A name
// with no Latin letter or digit folds to nothing and ends as "nolva", so such names share one
// project.
QString LocalRun::foldComposeName(const QString &name)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9_-]+"));
    QString folded = name.toLower().replace(other, QStringLiteral("-"));
    // Compose wants a letter or digit first.
    while (!folded.isEmpty() && !folded.at(0).isLetterOrNumber())
        folded.remove(0, 1);
    return folded.isEmpty() ? QStringLiteral("nolva") : folded;
}

QString LocalRun::composeProjectOf(const QString &name) const
{
    return foldComposeName(containerOf(name));
}

QString LocalRun::plainSegment(const QString &name)
{
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_.-]+"));
    QString segment = QString(name).replace(other, QStringLiteral("-"));
    // After the replacement "." and ".." can still be left, since dots are allowed; as path
    // segments they would mean a folder.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        segment = QStringLiteral("component");
    return segment;
}

QString LocalRun::quote(const QString &text)
{
    // Inside single quotes bash treats all characters literally except the quote itself, so each
    // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

bool LocalRun::safeBackend(const QString &backend)
{
    // Empty means the recipe has no backend, which is allowed. The pattern below leaves out "?",
    // "&" and "#", so an address with a query or a fragment is refused.
    if (backend.isEmpty())
        return true;
    // Characters that mean nothing to bash outside quotes: the address goes
    // into the command as it is.
    static const QRegularExpression re(QStringLiteral("^https?://[A-Za-z0-9._~:/%@+=,-]+$"));
    return re.match(backend).hasMatch();
}

bool LocalRun::safeDevice(const QString &device)
{
    if (device.isEmpty())
        return true;
    // The first character must be a letter or digit, so an id cannot start with "-" and be read as
    // an option. "emulator-5554" passes.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._:-]*$"));
    return re.match(device).hasMatch();
}

QString LocalRun::readSafe(const QString &file)
{
    QFile f(file);
    // A file that cannot be opened reads as empty text, the same as an empty file; overrideFile()
    // then finds no services and writes nothing.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(f.readAll());
}

// A line scan rather than a YAML parse: it collects the keys that stand alone on their line at the
// first indent under "services:". With "  web:", "    build:" and "  db:" below it, the level is
// two spaces and the result is web, db.
QStringList LocalRun::servicesSection(const QString &composeText)
{
    static const QRegularExpression opens(QStringLiteral("^services:\\s*$"));
    static const QRegularExpression entry(QStringLiteral("^([ \\t]+)([\\w.-]+):\\s*$"));
    QStringList names;
    bool inside = false;
    QString level;
    for (QString line : composeText.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!inside) {
            inside = opens.match(line).hasMatch();
            continue;
        }
        // Blank lines and comments are skipped before the indent is looked at: a comment at column
        // 0 must not end the section, and at(0) below needs a line that is not empty.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        // The next top-level key, such as "volumes:", closes the section.
        if (!line.at(0).isSpace())
            break;
        // The first key under "services:" sets the level of the names.
        if (level.isEmpty()) {
            int i = 0;
            while (i < line.size() && line.at(i).isSpace())
                ++i;
            level = line.left(i);
        }
        const auto m = entry.match(line);
        // The indent must equal the level exactly, as text. Deeper keys such as "environment:"
        // match the pattern too and are dropped here.
        if (m.hasMatch() && m.captured(1) == level)
            names << m.captured(2);
    }
    return names;
}

QString LocalRun::overrideFile(const QString &name, const RunPlan &plan, const QString &commit) const
{
    // With neither variables nor a commit to add, the compose file is used alone.
    if (plan.env.isEmpty() && commit.isEmpty())
        return {};
    const QStringList services = servicesSection(readSafe(path(plan.composeFile)));
    if (services.isEmpty())
        return {};
    const QString folder = path(QStringLiteral(".nolva/dev"));
    if (!QDir().mkpath(folder))
        throw StateError(QStringLiteral("Не удалось создать папку %1.").arg(folder));
    QStringList lines{QStringLiteral("services:")};
    // Each service gets the same label and variables, because the plan does not say which service
    // a variable belongs to.
    for (const QString &service : services) {
        lines << QStringLiteral("  ") + service + QLatin1Char(':');
        if (!commit.isEmpty()) {
            lines << QStringLiteral("    labels:");
            lines << QStringLiteral("      ") + QLatin1String(commitLabel) + QStringLiteral(": ") + yamlString(commit);
        }
        if (!plan.env.isEmpty()) {
            lines << QStringLiteral("    environment:");
            for (const auto &[key, value] : plan.env)
                lines << QStringLiteral("      ") + yamlString(key) + QStringLiteral(": ") + yamlString(value);
        }
    }
    const QString file = folder + QStringLiteral("/run-") + plainSegment(name) + QStringLiteral(".override.yml");
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failed write
    // leaves the earlier override whole.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0
        || !out.commit())
        throw StateError(QStringLiteral("Не удалось записать файл %1.").arg(file));
    return file;
}

QString LocalRun::script(const QString &name, const RunPlan &plan, const QString &backend, const QString &commit,
                         const QString &composeProject) const
{
    // Both checks come before any line is built or the override file is written, because
    // fillCommand() receives these values for text that bash will interpret.
    if (!safeBackend(backend))
        throw LocalRunError(
            QStringLiteral("Адрес бэкенда «%1» не похож на адрес http(s) — запуск отменён.").arg(backend));
    if (!safeDevice(plan.device))
        throw LocalRunError(
            QStringLiteral("Недопустимый идентификатор устройства «%1» — запуск отменён.").arg(plan.device));
    // Stops the script at the first failing line, so a failed prepare step or build does not lead
    // on to the start.
    QStringList lines{QStringLiteral("set -e")};
    const QString docker = dockerProgram.isEmpty() ? QStringLiteral("docker") : quote(dockerProgram);
    const auto prepareLines = [&](bool fill) {
        for (const QString &step : plan.prepare) {
            const QString text = fill ? fillCommand(step, backend, plan.device) : step;
            // The parentheses run the step in a subshell: its cd does not move the lines that
            // follow, and each step begins in dir.
            lines << QStringLiteral("(cd ") + quote(dir) + QStringLiteral(" && ") + text + QLatin1Char(')');
        }
    };
    if (plan.kind == QLatin1String("compose")) {
        QString files = QStringLiteral("-f ") + quote(path(plan.composeFile));
        // The override comes second because Compose lets later -f files add to or replace what
        // earlier ones set.
        const QString extra = overrideFile(name, plan, commit);
        if (!extra.isEmpty())
            files += QStringLiteral(" -f ") + quote(extra);
        // A project name handed in by the caller is folded and used in place of the derived one.
        // running() and stop() ask for the derived name.
        files += QStringLiteral(" -p ")
            + (composeProject.isEmpty() ? composeProjectOf(name) : quote(foldComposeName(composeProject)));
        // Service steps go in as written; the process branch below fills in the backend and device
        // first.
        prepareLines(false);
        lines << docker + QStringLiteral(" compose ") + files + QStringLiteral(" up -d --build");
        lines << docker + QStringLiteral(" compose ") + files + QStringLiteral(" ps");
    } else if (plan.kind == QLatin1String("dockerfile")) {
        const QString n = containerOf(name);
        QStringList envArgs;
        for (const auto &[key, value] : plan.env)
            envArgs << QStringLiteral("-e ") + quote(key + QLatin1Char('=') + value);
        prepareLines(false);
        lines << QStringLiteral("cd ") + quote(dir);
        lines << docker + QStringLiteral(" build -f ") + quote(path(plan.dockerfile)) + QStringLiteral(" -t ") + n
                + QStringLiteral(":local ") + quote(path(plan.context));
        // Docker refuses a second container with the same name, so the previous one is removed
        // first. "|| true" keeps "set -e" from ending the script when there is none.
        lines << docker + QStringLiteral(" rm -f ") + n + QStringLiteral(" >/dev/null 2>&1 || true");
        QString runLine = docker + QStringLiteral(" run -d --name ") + n;
        if (!commit.isEmpty())
            runLine += QStringLiteral(" --label ") + QLatin1String(commitLabel) + QLatin1Char('=') + quote(commit);
        // The same number serves on the host and in the container: port 8080 gives "-p 8080:8080".
        // A port below 1 publishes nothing.
        if (plan.port >= 1)
            runLine += QStringLiteral(" -p %1:%1").arg(plan.port);
        runLine += QLatin1Char(' ') + envArgs.join(QLatin1Char(' ')) + QLatin1Char(' ') + n + QStringLiteral(":local");
        lines << runLine;
        QString report = QStringLiteral("echo \"== запущен: ") + n;
        if (plan.port >= 1)
            report += QStringLiteral(" → http://127.0.0.1:%1").arg(plan.port);
        lines << report + QLatin1Char('"');
    } else {
        prepareLines(true);
        lines << QStringLiteral("cd ") + quote(path(plan.cwd));
        // The run command comes last, so its exit status becomes that of the script.
        lines << fillCommand(plan.run, backend, plan.device);
    }
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<ChildProcess *> LocalRun::start(QString name, RunPlan plan, QString backend, QObject *parent,
                                            QString commit, QString composeProject) const
{
    // The caller's object may go while the programs are looked up: the
    // coroutine works on its own copy.
    LocalRun located = *this;
    // Becomes null if the parent is destroyed during one of the awaits below; it is checked right
    // before the process is started.
    const QPointer<QObject> owner(parent);
    auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("bash"));
    const QString bash = co_await std::move(resolving);
    if (plan.isService()) {
        auto dockerResolving = TerminalAgentSession::resolveExecutable(QStringLiteral("docker"));
        located.dockerProgram = co_await std::move(dockerResolving);
    }
    const QString text = located.script(name, plan, backend, commit, composeProject);
    QMap<QString, QString> extra;
    if (plan.kind == QLatin1String("android") && !plan.device.isEmpty())
        extra.insert(QStringLiteral("ANDROID_SERIAL"), plan.device);
    // A service gets its variables through the override file or "-e", so they stay out of bash's
    // own environment. For other kinds they are inserted after ANDROID_SERIAL, and a plan variable
    // of that name wins.
    if (!plan.isService())
        for (const auto &[key, value] : plan.env)
            extra.insert(key, value);
    auto envTask = ShellEnv::processEnvironment(extra);
    const QProcessEnvironment env = co_await std::move(envTask);
    ProcessSpec spec;
    spec.program = bash;
    spec.arguments = {QStringLiteral("-c"), text};
    spec.workingDirectory = located.path(plan.cwd);
    spec.environment = env;
    // Recorded like agents: what a crash leaves running is reaped at the next start.
    spec.started = [bash, dir = spec.workingDirectory](qint64 pid, const QByteArray &mark) {
        AgentProcesses::started(pid, bash, dir, mark);
    };
    spec.ended = [](qint64 pid) { AgentProcesses::exited(pid); };
    if (!owner)
        throw ContextGone();
    auto starting = ChildProcess::start(std::move(spec), owner.data());
    ChildProcess *process = co_await std::move(starting);
    co_return process;
}

// Docker prints one line per match, so empty output means nothing is up. A call that does not end
// well also counts as not running.
QCoro::Task<bool> LocalRun::running(QString name, RunPlan plan) const
{
    if (!plan.isService())
        co_return false;
    QStringList args;
    if (plan.kind == QLatin1String("compose"))
        args = {QStringLiteral("compose"), QStringLiteral("-f"), path(plan.composeFile), QStringLiteral("-p"),
                composeProjectOf(name),    QStringLiteral("ps"), QStringLiteral("-q")};
    else
        args = {QStringLiteral("ps"), QStringLiteral("--filter"),
                QStringLiteral("name=^") + containerOf(name) + QLatin1Char('$'), QStringLiteral("--format"),
                QStringLiteral("{{.Names}}")};
    auto task = LocalRunTools::run(QStringLiteral("docker"), args, runningLimit);
    const ProcessOutcome outcome = co_await std::move(task);
    co_return outcome.ok() && !outcome.stdoutText().trimmed().isEmpty();
}

QCoro::Task<ProcessOutcome> LocalRun::stop(QString name, RunPlan plan) const
{
    QStringList args;
    if (plan.kind == QLatin1String("compose"))
        args = {QStringLiteral("compose"), QStringLiteral("-f"),   path(plan.composeFile),
                QStringLiteral("-p"),      composeProjectOf(name), QStringLiteral("down")};
    else
        args = {QStringLiteral("rm"), QStringLiteral("-f"), containerOf(name)};
    auto task = LocalRunTools::run(QStringLiteral("docker"), args, stopLimit);
    ProcessOutcome outcome = co_await std::move(task);
    // Only a docker that could not be started throws. Other failures, such as a non-zero exit,
    // come back in the outcome for the caller to judge.
    if (outcome.kind == ProcessOutcome::StartFailed)
        throw ProcessStartError(QStringLiteral("docker"), outcome.startError, outcome.startErrorNumber);
    co_return outcome;
}

// For commit "3fa9c1" the expected output is "true 3fa9c1". A stopped container prints "false"
// first, and one without the label prints no commit, so neither matches. The label is spelled out
// in the format and must stay equal to commitLabel.
QCoro::Task<bool> LocalRun::containerMatchesCommit(QString name, QString commit) const
{
    auto task = LocalRunTools::run(QStringLiteral("docker"),
                                   {QStringLiteral("inspect"), QStringLiteral("--format"),
                                    QStringLiteral("{{.State.Running}} {{index .Config.Labels \"io.nolva.commit\"}}"),
                                    containerOf(name)},
                                   runningLimit);
    const ProcessOutcome outcome = co_await std::move(task);
    if (!outcome.ok())
        co_return false;
    co_return outcome.stdoutText().trimmed() == QStringLiteral("true ") + commit;
}

QList<RunDevice> LocalRun::parseFlutterDevices(const QString &output)
{
    // Text printed ahead of the JSON is skipped by starting at the first "[". Output that does not
    // parse as an array from there gives an empty list.
    const qsizetype at = output.indexOf(QLatin1Char('['));
    if (at < 0)
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(output.mid(at).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    QList<RunDevice> out;
    for (const QJsonObject &item : json_read::objects(doc.array())) {
        const QString id = json_read::text(item.value(QLatin1String("id")));
        const QString platform = json_read::text(item.value(QLatin1String("targetPlatform")), id);
        out << RunDevice{id,
                         json_read::text(item.value(QLatin1String("name"))) + QStringLiteral(" (") + platform
                             + QLatin1Char(')')};
    }
    return out;
}

QList<RunDevice> LocalRun::parseAdbDevices(const QString &output)
{
    static const QRegularExpression model(QStringLiteral("model:(\\S+)"));
    QList<RunDevice> out;
    const QStringList lines = output.split(QLatin1Char('\n'));
    // Starts at 1 because adb prints a heading line first.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = QString(lines.at(i)).remove(QLatin1Char('\r'));
        // The state column must read "device"; lines marked "offline" or "unauthorized" are passed
        // over. The spaces around the word keep a "device:" field from matching.
        if (!line.contains(QLatin1String(" device ")))
            continue;
        const QString id = line.simplified().section(QLatin1Char(' '), 0, 0);
        const auto m = model.match(line);
        // "emulator-5554  device model:Pixel_7" gives that id with the label "Pixel_7"; without a
        // model the id is the label.
        out << RunDevice{id, m.hasMatch() ? m.captured(1) : line.section(QLatin1Char(' '), 0, 0)};
    }
    return out;
}

// A failed or missing tool gives an empty list, just as when no device is connected.
QCoro::Task<QList<RunDevice>> LocalRun::devices(QString kind)
{
    if (kind == QLatin1String("flutter")) {
        auto task = LocalRunTools::run(QStringLiteral("flutter"),
                                       {QStringLiteral("devices"), QStringLiteral("--machine")}, devicesLimit);
        const ProcessOutcome outcome = co_await std::move(task);
        co_return outcome.ok() ? parseFlutterDevices(outcome.stdoutText()) : QList<RunDevice>{};
    }
    if (kind == QLatin1String("android") || kind == QLatin1String("react-native")) {
        auto task = LocalRunTools::run(QStringLiteral("adb"), {QStringLiteral("devices"), QStringLiteral("-l")},
                                       devicesLimit);
        const ProcessOutcome outcome = co_await std::move(task);
        co_return outcome.ok() ? parseAdbDevices(outcome.stdoutText()) : QList<RunDevice>{};
    }
    // No iOS simulator on this system.
    co_return QList<RunDevice>{};
}

QCoro::Task<bool> LocalRun::toolFound(QString program)
{
    auto resolving = TerminalAgentSession::resolveExecutable(program);
    const QString resolved = co_await std::move(resolving);
    // A result with a separator is a path and must name an existing file. A bare name that comes
    // back unchanged counts as not found.
    if (resolved.contains(QLatin1Char('/')) || resolved.contains(QLatin1Char('\\')))
        co_return QFileInfo(resolved).isFile();
    co_return resolved != program;
}

QCoro::Task<QStringList> LocalRun::missingTools(RunPlan plan)
{
    // Tools are looked up one after another, so the result keeps the order of requires_.
    QStringList missing;
    for (const QString &tool : plan.requires_) {
        auto task = toolFound(tool);
        if (!co_await std::move(task))
            missing << tool;
    }
    co_return missing;
}

QString LocalRun::backendUrl(const RunPlan &backend, const RunPlan &app)
{
    // An explicit url wins over the port. With neither, the address stays empty, which
    // safeBackend() accepts.
    QString address = backend.url;
    if (address.isEmpty() && backend.port >= 1)
        address = QStringLiteral("http://127.0.0.1:%1").arg(backend.port);
    if (app.kind == QLatin1String("android")
        || (app.kind == QLatin1String("flutter") && app.device.startsWith(QLatin1String("emulator")))) {
        address.replace(QLatin1String("127.0.0.1"), QLatin1String("10.0.2.2"));
        address.replace(QLatin1String("localhost"), QLatin1String("10.0.2.2"));
    }
    return address;
}
