/*
 * Reads a project's run.json into components and keeps, by component name, their processes,
 * states, notes and log lines. Runs live in one shared registry, a single object per project or
 * per project version. load() fills the component list, refresh() also adopts compose containers
 * that are already up, and appendOutput() turns raw process bytes into log lines that can move an
 * app from "starting" to "running". The stop methods take the process out, kill it and reset the
 * entries. Because a run can be deleted while a coroutine is suspended, its members are touched
 * after a guarded wait only if the guard still holds.
 */
#include "services/local_runs/express_run.h"

#include "services/local_runs/http_probe.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agents/terminal_agent_session.h"
#include "services/demo_tunnels/demo_tunnels.h"
#include "services/express_common/express_paths.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>

#include <memory>

Q_LOGGING_CATEGORY(lcExpressRun, "nolva.local_runs")

namespace {

// Holds the runs by raw pointer: a project's own run under its id, a version's run under
// "id#version". Whoever takes an entry out must also delete the object, as forget() and
// resetForTests() do.
QHash<QString, ExpressRun *> &registry()
{
    static QHash<QString, ExpressRun *> runs;
    return runs;
}

// The static flag lets of() and forVersion() call this each time while the reset hook is added
// just once per process.
void registerReset()
{
    static bool added = false;
    if (added)
        return;
    added = true;
    TestResets::add(QStringLiteral("ExpressRun"), [] { ExpressRun::resetForTests(); });
}

// Runs of characters outside a-z and 0-9 become one dash, and dashes at the ends are cut:
// "Apps/Web_UI/" gives "apps-web-ui". Text with no Latin letters or digits shrinks to "-" and then
// to an empty string, which componentKey() treats as no match.
QString slugOf(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
    QString out = text.toLower().replace(other, QStringLiteral("-"));
    while (out.startsWith(QLatin1Char('-')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('-')))
        out.chop(1);
    return out;
}

// Single-quotes for a POSIX shell. A quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
QString quoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

QString decodeLine(const QByteArray &bytes)
{
    QString line = QString::fromUtf8(bytes); // bad sequences become U+FFFD
    // Input is split at "\n" alone, so CRLF output still carries its "\r" here.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // The limit counts UTF-16 units, and the ellipsis comes on top, so a cut line is logLineLimit
    // + 1 long.
    if (line.size() > ExpressRun::logLineLimit)
        line = line.left(ExpressRun::logLineLimit) + QStringLiteral("…");
    return line;
}

QCoro::Task<ProcessOutcome> git(QStringList args)
{
    auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("git"));
    const QString program = co_await std::move(resolving);
    // With the prompt off, git fails when it needs credentials instead of waiting for someone to
    // type them.
    auto envTask = ShellEnv::processEnvironment({{QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")}});
    const QProcessEnvironment env = co_await std::move(envTask);
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = args;
    spec.environment = env;
    spec.timeout = std::chrono::seconds(180);
    auto running = ChildProcess::run(std::move(spec));
    ProcessOutcome outcome = co_await std::move(running);
    co_return outcome;
}

} // namespace

ExpressRun::ExpressRun(Project project, QString version, QString dirOverride)
    : _project(std::move(project)), _version(std::move(version)), _dirOverride(std::move(dirOverride))
{}

ExpressRun *ExpressRun::of(const Project &project)
{
    registerReset();
    // The reference is to the registry slot itself, so the assignment below also registers the new
    // run. For an id already present, the stored run comes back and the project passed in is not
    // read further.
    ExpressRun *&run = registry()[project.id];
    if (!run)
        run = new ExpressRun(project, {}, {});
    return run;
}

ExpressRun *ExpressRun::forVersion(const Project &project, const QString &version, const QString &dir)
{
    registerReset();
    ExpressRun *&run = registry()[project.id + QLatin1Char('#') + version];
    if (!run)
        run = new ExpressRun(project, version, dir);
    // Set on every call, so a run that already exists follows a version whose folder has moved.
    run->_dirOverride = dir;
    return run;
}

void ExpressRun::forget(const Project &project, const QString &version)
{
    // The entry leaves the registry at once, so the next forVersion() builds a fresh run, while
    // the old object lives until the event loop deletes it.
    if (ExpressRun *run = registry().take(project.id + QLatin1Char('#') + version))
        run->deleteLater();
}

QList<ExpressRun *> ExpressRun::all()
{
    return registry().values();
}

QCoro::Task<void> ExpressRun::stopAppsEverywhere()
{
    const QList<ExpressRun *> runs = all();
    for (ExpressRun *run : runs) {
        QPointer<ExpressRun> guard(run);
        if (!guard)
            continue;
        auto task = run->stopApps();
        co_await std::move(task);
    }
}

void ExpressRun::resetForTests()
{
    for (ExpressRun *run : std::as_const(registry()))
        delete run;
    registry().clear();
}

QString ExpressRun::dir() const
{
    // An override wins over the settings. The result is empty when there is neither an override
    // nor a settings object; load() then yields no components and refresh() stops early.
    if (!_dirOverride.isEmpty())
        return _dirOverride;
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->syncDir(_project.id) : QString();
}

LocalRun ExpressRun::local() const
{
    return LocalRun{_project, dir(), _version, {}};
}

QList<ExpressComponent> ExpressRun::runnable() const
{
    QList<ExpressComponent> out;
    for (const ExpressComponent &c : _components)
        if (c.plan.isService() || c.plan.isApp())
            out << c;
    return out;
}

// "starting" counts too, so a run is reported as running before its first component is ready.
bool ExpressRun::running() const
{
    for (const QString &state : _states)
        if (state == QLatin1String("running") || state == QLatin1String("starting"))
            return true;
    return false;
}

std::optional<PortHolder> ExpressRun::holder(const QString &name) const
{
    const auto it = _holders.constFind(name);
    if (it == _holders.cend())
        return std::nullopt;
    return *it;
}

// The first of path, cwd and name that leaves a non-empty slug wins. If none does, the position is
// used, counted from one: the entry at index 0 gets "c1". The key is therefore never empty.
QString ExpressRun::componentKey(const QJsonObject &entry, int index)
{
    for (const char *member : {"path", "cwd", "name"}) {
        const QString slug = slugOf(json_read::text(entry.value(QLatin1String(member))));
        if (!slug.isEmpty())
            return slug;
    }
    return QStringLiteral("c%1").arg(index + 1);
}

// Puts a change of directory before each prepare step: with cwd "./apps/web/", the step "npm ci"
// becomes "cd 'apps/web' && npm ci". A cwd of "", "." or "./" means the root and leaves the plan
// as it is. The cwd field itself is not altered.
RunPlan ExpressRun::inComponentDir(const RunPlan &plan)
{
    QString cwd = plan.cwd.trimmed();
    if (cwd.startsWith(QLatin1String("./")))
        cwd.remove(0, 2);
    while (cwd.endsWith(QLatin1Char('/')))
        cwd.chop(1);
    if (cwd.isEmpty() || cwd == QLatin1String("."))
        return plan;
    RunPlan out = plan;
    for (QString &step : out.prepare) {
        QString lead = step;
        while (!lead.isEmpty() && lead.at(0).isSpace())
            lead.remove(0, 1);
        // A step that already starts with its own cd, leading spaces aside, keeps its own choice
        // of directory.
        if (!lead.startsWith(QLatin1String("cd ")))
            step = QStringLiteral("cd ") + quoted(cwd) + QStringLiteral(" && ") + step;
    }
    return out;
}

// Gives an empty list, not an error, for text that is not valid JSON or has no component array.
// Entries that are not objects are skipped singly, but a wrongly typed "after" or plan field
// rejects the whole file, including components already read.
QList<ExpressComponent> ExpressRun::parseRunFile(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    // Both forms are accepted: an object with a "components" array, or the array on its own.
    QJsonValue list = doc.isObject() ? doc.object().value(QLatin1String("components")) : QJsonValue(doc.array());
    if (list.isUndefined() || list.isNull())
        return {};
    if (!list.isArray())
        return {};
    QList<ExpressComponent> out;
    QStringList names;
    QStringList reported;
    const QJsonArray items = list.toArray();
    try {
        for (int i = 0; i < items.size(); ++i) {
            // A skipped entry still uses up its index, so position-based names and keys follow the
            // place in the file, not the place in the result.
            if (!items.at(i).isObject())
                continue;
            const QJsonObject entry = items.at(i).toObject();
            ExpressComponent c;
            c.name = json_read::text(entry.value(QLatin1String("name")), QStringLiteral("component-%1").arg(i + 1));
            c.plan = inComponentDir(RunPlan::fromJson(entry, QStringLiteral("express")));
            c.key = componentKey(entry, i);
            const QJsonValue after = entry.value(QLatin1String("after"));
            if (!after.isUndefined() && !after.isNull()) {
                if (!after.isArray())
                    return {};
                for (const QJsonValue &item : after.toArray())
                    c.after << json_read::text(item);
            }
            // Every field of the run is keyed by name: a second component
            // of a name would share the first one's state.
            if (names.contains(c.name)) {
                // The first component of a name is kept, and the warning appears once per name
                // even if a third or fourth follows.
                if (!reported.contains(c.name)) {
                    reported << c.name;
                    qCWarning(lcExpressRun) << "run.json: a second component named" << c.name << "is skipped";
                }
                continue;
            }
            names << c.name;
            out << c;
        }
    } catch (const RunPlanTypeError &) {
        return {};
    }
    return out;
}

QString ExpressRun::demoKey(const ExpressComponent &component)
{
    return component.key.isEmpty() ? component.name : component.key;
}

QList<ExpressComponent> ExpressRun::load()
{
    // Cleared before reading, so a missing or malformed file leaves no components from the
    // previous load. States and logs are keyed by name and outlive the reload.
    _components.clear();
    const QString folder = dir();
    if (!folder.isEmpty()) {
        QFile f(ExpressPaths::existing(folder, QStringLiteral("run.json")));
        if (f.open(QIODevice::ReadOnly))
            _components = parseRunFile(QString::fromUtf8(f.readAll()));
    }
    Q_EMIT changed();
    return _components;
}

// Names a commit only when the folder matches it exactly: a changed or untracked file, or a
// failing git command, gives an empty string. Files ignored by git do not count as changes.
QCoro::Task<QString> ExpressRun::workingCommit(QString folder)
{
    auto status = git({QStringLiteral("-C"), folder, QStringLiteral("status"), QStringLiteral("--porcelain"),
                       QStringLiteral("--untracked-files=normal")});
    const ProcessOutcome clean = co_await std::move(status);
    if (!clean.ok() || !clean.stdoutText().trimmed().isEmpty())
        co_return QString();
    // With --verify, a repository that has no commit yet makes the command fail, and the result is
    // empty instead of the literal word HEAD.
    auto head = git({QStringLiteral("-C"), folder, QStringLiteral("rev-parse"), QStringLiteral("--verify"),
                     QStringLiteral("HEAD")});
    const ProcessOutcome rev = co_await std::move(head);
    co_return rev.ok() ? rev.stdoutText().trimmed() : QString();
}

QCoro::Task<void> ExpressRun::refresh()
{
    const CoGuard guard(this);
    const QString folder = dir();
    if (folder.isEmpty())
        co_return;
    // A copy of the list: another load() during one of the waits below may replace _components
    // without disturbing this loop.
    const QList<ExpressComponent> list = load();
    if (list.isEmpty())
        co_return;
    for (const ExpressComponent &c : list) {
        if (c.plan.kind != QLatin1String("compose"))
            continue;
        const QString state = _states.value(c.name);
        // A component this run already tracks keeps its state and note; only stacks it does not
        // count as up are looked for in Docker.
        if (state == QLatin1String("running") || state == QLatin1String("starting"))
            continue;
        auto listing = PortConflicts::runningIn(folder, c.plan.composeFile);
        const QList<ComposeContainer> containers = co_await guard(listing);
        if (!guard)
            co_return;
        auto working = workingCommit(folder);
        const QString commit = co_await guard(working);
        if (!guard)
            co_return;
        if (containers.isEmpty())
            continue;
        auto matching = PortConflicts::matchesRevision(containers, commit);
        const bool matches = co_await guard(matching);
        if (!guard)
            co_return;
        // Containers that do not match the working commit are left alone, so the component is not
        // shown as running on different code.
        if (!matches)
            continue;
        QStringList names;
        for (const ComposeContainer &container : containers)
            names << container.name;
        _commits[c.name] = commit;
        _states[c.name] = QStringLiteral("running");
        // Remembering the Docker project here makes stopComponent() stop that very stack by name,
        // instead of going through local().
        _stackProjects[c.name] = containers.first().project;
        _notes[c.name] = QStringLiteral("работает (Docker, проект «%1»: %2)")
                             .arg(containers.first().project, names.join(QStringLiteral(", ")));
    }
    // The first service with an address is the backend of apps without one.
    _backendUrl.clear();
    for (const ExpressComponent &c : _components) {
        if (c.plan.isService() && !componentUrl(c.plan).isEmpty()) {
            _backendUrl = componentUrl(c.plan);
            break;
        }
    }
    Q_EMIT changed();
    // The customer addresses of the components that have a local port.
    QStringList keys;
    // Only components with a usable port get a demo address; componentDemoPort() returns 0 for
    // those that need a device.
    for (const ExpressComponent &c : std::as_const(_components))
        if (componentDemoPort(c.plan) >= 1)
            keys << demoKey(c);
    // Started without waiting, so refresh() finishes before the addresses are known.
    if (!keys.isEmpty())
        detach(DemoTunnels::of(_project)->addresses(keys, folder), this, QStringLiteral("demo addresses"));
}

void ExpressRun::dropProcess(const QString &name)
{
    const QPointer<ChildProcess> process = _processes.take(name);
    // An ended launcher may have left its server running (nohup … &).
    if (process)
        process->kill();
}

// Kills the component's process, waits for its end, then stops the service behind it if asked, and
// clears what was shown about it. Works for a component with no process as well: the first block
// then does nothing.
QCoro::Task<void> ExpressRun::stopComponent(ExpressComponent component, bool stopService)
{
    const CoGuard guard(this);
    {
        const QPointer<ChildProcess> process = _processes.take(component.name);
        // Also when the launcher has ended: what it left in the background
        // (its group, its mark) holds the port still.
        if (process)
            process->kill();
        if (process && process->running()) {
            // The wait ends after ten seconds at the latest.
            auto ended = waitForSignal(process.data(), &ChildProcess::finished, std::chrono::seconds(10));
            co_await guard(ended);
            if (!guard)
                co_return;
        }
    }
    if (stopService && component.plan.isService()) {
        // The name is taken out of the map, so an adopted stack is stopped by project name once; a
        // later stop goes through local().
        const QString stack = _stackProjects.take(component.name);
        if (!stack.isEmpty()) {
            // Not caught here, unlike the branch below: an exception leaves the method before the
            // state is set to "stopped", and stopOne() passes it on after its own cleanup.
            auto stopping = PortConflicts::stopProject(stack);
            co_await guard(stopping);
        } else {
            try {
                auto stopping = local().stop(component.key, component.plan);
                co_await guard(stopping);
            } catch (...) {
                // The component counts as stopped all the same.
            }
        }
        if (!guard)
            co_return;
    }
    _states[component.name] = QStringLiteral("stopped");
    _deviceChoices.remove(component.name);
    _notes.remove(component.name);
    Q_EMIT changed();
}

// A second call for the same component while the first is under way returns at once. The name goes
// into _busy before the first wait, so two calls cannot both get past the check.
QCoro::Task<void> ExpressRun::stopOne(ExpressComponent component)
{
    if (_busy.contains(component.name))
        co_return;
    const CoGuard guard(this);
    _busy.insert(component.name);
    _steps[component.name] = QStringLiteral("останавливаю");
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        auto stopping = stopComponent(component, true);
        co_await guard(stopping);
        if (guard) {
            auto hiding = stopShow(component);
            co_await guard(hiding);
        }
    } catch (...) {
        // Kept instead of thrown on, so that the busy mark and the step text are removed first;
        // otherwise the component would stay busy and refuse further stops.
        failure = std::current_exception();
    }
    if (guard) {
        _busy.remove(component.name);
        _steps.remove(component.name);
        Q_EMIT changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ExpressRun::stopAll()
{
    const CoGuard guard(this);
    QList<ExpressComponent> list = runnable();
    // Last in the file stops first: for db, api, web the order is web, api, db, so components
    // listed later go down before those they may rely on.
    std::reverse(list.begin(), list.end());
    for (const ExpressComponent &c : list) {
        auto stopping = stopComponent(c, true);
        co_await guard(stopping);
        if (!guard)
            co_return;
        auto hiding = stopShow(c);
        co_await guard(hiding);
        if (!guard)
            co_return;
    }
    Q_EMIT changed();
}

// Leaves services up and only kills the others, without waiting for their exit. With no suspension
// inside, it can loop over _components directly and needs no guard.
QCoro::Task<void> ExpressRun::stopApps()
{
    for (const ExpressComponent &c : std::as_const(_components)) {
        if (c.plan.isService())
            continue;
        dropProcess(c.name);
        _states[c.name] = QStringLiteral("stopped");
    }
    co_return;
}

void ExpressRun::appendOutput(const QString &name, const QByteArray &bytes, int stream)
{
    // Each stream has its own buffer, so half a line from one is never joined to text from the
    // other. The separator character keeps the stream number apart from the name.
    QByteArray &partial = _partial[name + QLatin1Char('\x1f') + QString::number(stream)];
    partial += bytes;
    QStringList found;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = partial.indexOf('\n', start);
        if (end < 0)
            break;
        found << decodeLine(partial.mid(start, end - start));
        start = end + 1;
    }
    // Only the bytes after the last line end stay, to be completed by the next chunk.
    partial.remove(0, start);
    // A line without an end is cut where it is and goes on as a new line.
    const qsizetype bound = qsizetype(logLineLimit) * 4;
    qsizetype taken = 0;
    while (partial.size() - taken > bound) {
        found << decodeLine(partial.mid(taken, bound));
        taken += bound;
        // Trimmed while cutting, so one huge chunk without line ends cannot pile up more than
        // about 2 * logLines pieces.
        if (found.size() > 2 * logLines)
            found.erase(found.begin(), found.begin() + logLines);
    }
    partial.remove(0, taken);
    // line() keeps only the last logLines entries, so older ones would be pushed out anyway.
    if (found.size() > logLines)
        found.erase(found.begin(), found.begin() + (found.size() - logLines));
    for (const QString &text : std::as_const(found))
        line(name, text);
    if (found.isEmpty())
        return;
    if (!_outputTimer) {
        _outputTimer = new ClockTimer(this);
        _outputTimer->setSingleShot(true);
        // When the window closes with output pending, one signal goes out and a new window opens;
        // with none pending the timer rests, and the next output is announced at once. Output at
        // 0, 0.2 and 0.5 of a window thus gives two signals: at 0 and at 1.
        connect(_outputTimer, &ClockTimer::timeout, this, [this] {
            if (!_outputPending)
                return;
            _outputPending = false;
            _outputTimer->start(outputWindow);
            Q_EMIT changed();
        });
    }
    if (_outputTimer->isActive()) {
        _outputPending = true;
        return;
    }
    _outputTimer->start(outputWindow);
    Q_EMIT changed();
}

void ExpressRun::line(const QString &name, const QString &text)
{
    QStringList &lines = _logs[name];
    lines << text;
    if (lines.size() > logLines)
        lines.erase(lines.begin(), lines.begin() + (lines.size() - logLines));
    // Only "starting" can advance, so a late ready message does not revive a stopped component. No
    // signal is sent here; appendOutput() announces the whole batch.
    if (_states.value(name) == QLatin1String("starting") && appReady(text))
        _states[name] = QStringLiteral("running");
}

void ExpressRun::setState(const QString &name, const QString &state)
{
    _states[name] = state;
    Q_EMIT changed();
}

void ExpressRun::setNote(const QString &name, const QString &note)
{
    _notes[name] = note;
    Q_EMIT changed();
}

void ExpressRun::setProcess(const QString &name, ChildProcess *process)
{
    _processes[name] = process;
}

QString ExpressRun::componentUrl(const RunPlan &plan)
{
    QString text = plan.url.trimmed();
    if (text.isEmpty())
        return plan.port >= 1 ? QStringLiteral("http://127.0.0.1:%1").arg(plan.port) : QString();
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return text;
    const QString host = url.host();
    if (host == QLatin1String("0.0.0.0") || host == QLatin1String("::") || host.startsWith(QLatin1String("169.254."))) {
        url.setHost(QStringLiteral("127.0.0.1"));
        return url.toString();
    }
    return text;
}

int ExpressRun::componentDemoPort(const RunPlan &plan)
{
    if (plan.needsDevice())
        return 0;
    if (plan.port >= 1)
        return plan.port;
    const QUrl url(componentUrl(plan), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return 0;
    if (url.port() >= 1)
        return url.port();
    if (url.scheme() == QLatin1String("http"))
        return 80;
    if (url.scheme() == QLatin1String("https"))
        return 443;
    return 0;
}

// Matches fixed phrases of the tool's console output, so a change in their wording would leave an
// app in "starting".
bool ExpressRun::appReady(const QString &line)
{
    return line.contains(QLatin1String("Flutter run key commands")) || line.contains(QLatin1String("is available at:"))
        || line.contains(QLatin1String("Syncing files to device"));
}

QString ExpressRun::localRunUrl(const RunPlan &plan)
{
    if (componentDemoPort(plan) < 1)
        return {};
    const QString address = componentUrl(plan);
    const QUrl url(address, QUrl::StrictMode);
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return {};
    const QString host = url.host();
    // Checked by name because QHostAddress parses only numeric addresses and does no lookup.
    if (host == QLatin1String("localhost"))
        return address;
    QHostAddress ip;
    if (!ip.setAddress(host) || !ip.isLoopback())
        return {};
    return address;
}

QCoro::Task<bool> ExpressRun::respondsAt(QString address)
{
    auto probing = HttpProbe::get(address, probeStep, probeStep);
    const HttpProbe probe = co_await std::move(probing);
    // Any answer below 500 proves that a server is listening: 404 or 401 counts as up, while 503
    // or no answer does not.
    co_return probe.kind == HttpProbe::Answered &&probe.status >= 100 && probe.status < 500;
}
