// Starting the components of a run, their readiness, the port holders'
// ways out and the reset after a Docker restart.
#include "services/local_runs/express_run.h"

#include "services/express_common/free_ports.h"

#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/signal_wait.h"
#include "core/state_error.h"
#include "services/demo_tunnels/demo_tunnels.h"
#include "services/local_runs/express_environment.h"
#include "services/local_runs/run_devices.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <csignal>
#include <unistd.h>

namespace {

// How long a program holding a component's port may take to end after
// SIGTERM before it gets SIGKILL.
constexpr std::chrono::seconds kHolderGrace{2};

// One check for all runs, created at the first call, so it does not depend on the order in which
// static objects of other source files are built. It stays empty until setEnvironmentCheck fills
// it.
ExpressRun::EnvironmentCheck &environmentCheck()
{
    static ExpressRun::EnvironmentCheck check;
    return check;
}

ExpressRun::EnvironmentReport &environmentReport()
{
    static ExpressRun::EnvironmentReport report;
    return report;
}

// A component that was not started yet has an empty state and does not count as failed, so
// startOne refuses only after a dependency that really failed, was stopped or waits for a device.
bool failedLike(const QString &state)
{
    return state == QLatin1String("failed") || state == QLatin1String("needs_device")
        || state == QLatin1String("stopped");
}

// In these states startVisit leaves a component as it is.
bool upLike(const QString &state)
{
    return state == QLatin1String("running") || state == QLatin1String("starting");
}

} // namespace

// An empty function brings back the check of ExpressEnvironment, which startAllShared uses when
// nothing is set.
void ExpressRun::setEnvironmentCheck(EnvironmentCheck check)
{
    environmentCheck() = std::move(check);
}

void ExpressRun::setEnvironmentReport(EnvironmentReport report)
{
    environmentReport() = std::move(report);
}

// Gives a copy, which stays valid across an await even if _components is changed meanwhile.
std::optional<ExpressComponent> ExpressRun::byName(const QString &name) const
{
    for (const ExpressComponent &c : _components)
        if (c.name == name)
            return c;
    return std::nullopt;
}

// Records the choice and starts nothing. startVisit passes the recorded device on only when the
// start has a beforeStart step; launch takes its device as an argument.
void ExpressRun::setDevice(const QString &name, const QString &device)
{
    _devices[name] = device;
    Q_EMIT changed();
}

// The text shows progress during a start; startVisit and launch remove it when their start ends,
// also after an error.
void ExpressRun::step(const QString &name, const QString &text)
{
    _steps[name] = text;
    Q_EMIT changed();
}

// Joins the names in after with those entries of requires that are components; the other entries
// are programs and go through toolsOf. If nothing is named, an app depends on every other service
// and a service on nothing. With services db and api, an app that names nothing gets both, while
// one with after = [api] gets api alone.
QList<ExpressComponent> ExpressRun::depsOf(const ExpressComponent &component) const
{
    QSet<QString> names(component.after.begin(), component.after.end());
    for (const QString &required : component.plan.requires_)
        if (byName(required))
            names.insert(required);
    QList<ExpressComponent> out;
    // Tests the names as written, so even a name that matches no component switches the default
    // off.
    if (names.isEmpty()) {
        if (component.plan.isService())
            return out;
        for (const ExpressComponent &c : _components)
            if (c.plan.isService() && c.name != component.name)
                out << c;
        return out;
    }
    // The result follows the order of the run file's components and not the order of naming. A
    // component that names itself is skipped, which would otherwise look like a cycle.
    for (const ExpressComponent &c : _components)
        if (names.contains(c.name) && c.name != component.name)
            out << c;
    return out;
}

// Tries three sources in turn: the backend named in the plan, the first dependency that is a
// service with an address, the first such service of the whole run. Without a component only the
// last one applies, which is how launch asks for a general backend.
std::optional<ExpressComponent> ExpressRun::backendComponent(const std::optional<ExpressComponent> &component) const
{
    if (component && !component->plan.backendOf.isEmpty()) {
        for (const ExpressComponent &c : _components)
            if (c.plan.isService() && (c.name == component->plan.backendOf || c.key == component->plan.backendOf))
                return c;
        // A named backend that does not exist gives nothing instead of falling back, so an app is
        // not tied to some other service by chance.
        return std::nullopt;
    }
    if (component)
        for (const ExpressComponent &c : depsOf(*component))
            if (c.plan.isService() && !componentUrl(c.plan).isEmpty())
                return c;
    for (const ExpressComponent &c : _components)
        if (c.plan.isService() && !componentUrl(c.plan).isEmpty())
            return c;
    return std::nullopt;
}

// The online address of the backend's tunnel goes before its local one. _backendUrl serves only
// when no backend component is found.
QString ExpressRun::backendForApps(const ExpressComponent &component) const
{
    const std::optional<ExpressComponent> backend = backendComponent(component);
    if (!backend)
        return _backendUrl;
    const QString online = DemoTunnels::of(_project)->onlineUrl(demoKey(*backend), _version);
    return online.isEmpty() ? componentUrl(backend->plan) : online;
}

// An entry that is a component or contains other characters is dropped. With a component db, the
// entries "docker", "db" and "Android SDK" leave just "docker": db is a component and the last one
// has spaces.
QStringList ExpressRun::toolsOf(const QStringList &requires_, const QSet<QString> &componentNames)
{
    static const QRegularExpression program(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    QStringList out;
    for (const QString &entry : requires_)
        if (!componentNames.contains(entry) && program.match(entry).hasMatch())
            out << entry;
    return out;
}

// An unknown program gives an empty text, and startOne then leaves out the part about where to get
// it.
QString ExpressRun::toolHint(const QString &program)
{
    static const QMap<QString, QString> hints{
        {QStringLiteral("docker"), QStringLiteral("https://docs.docker.com/engine/install/")},
        {QStringLiteral("flutter"), QStringLiteral("https://docs.flutter.dev/get-started/install/linux")},
        {QStringLiteral("cargo"),
         QStringLiteral("https://rustup.rs — curl --proto '=https' --tlsv1.2 -sSf "
                        "https://sh.rustup.rs | sh")},
        {QStringLiteral("node"), QStringLiteral("https://nodejs.org")},
        {QStringLiteral("npm"), QStringLiteral("https://nodejs.org (ставится вместе с node)")},
        {QStringLiteral("java"), QStringLiteral("JDK 17: https://adoptium.net")},
        {QStringLiteral("adb"), QStringLiteral("Android Studio → SDK Manager → Android SDK Platform-Tools")},
        {QStringLiteral("xcodebuild"), QStringLiteral("Xcode из App Store, затем xcode-select --install")},
        {QStringLiteral("xcrun"), QStringLiteral("Xcode из App Store")},
        {QStringLiteral("dotnet"), QStringLiteral("https://dotnet.microsoft.com/download")},
    };
    return hints.value(program);
}

// Copies the caller's map, so later changes to it have no effect here. prepareAcceptance calls
// startAllShared directly because it needs the opposite.
QCoro::Task<void> ExpressRun::startAll(BeforeStart beforeStart, QMap<QString, QString> composeProjects)
{
    auto task = startAllShared(std::move(beforeStart), std::make_shared<QMap<QString, QString>>(composeProjects));
    co_await std::move(task);
}

// The order matters: the run file, the environment check, beforeStart, the backend address, then
// the components. beforeStart may stop running components, so it waits until the environment is
// known to work. A missing file and a failed check end up in _error; a dependency cycle is thrown.
QCoro::Task<void> ExpressRun::startAllShared(BeforeStart beforeStart, SharedProjects composeProjects)
{
    const CoGuard guard(this);
    // Clears what the last attempt reported. States and processes stay, because startVisit uses
    // them to leave running components alone.
    _error.clear();
    _recovery.reset();
    _holders.clear();
    _notes.clear();
    load();
    const QList<ExpressComponent> list = runnable();
    if (list.isEmpty()) {
        _error = QStringLiteral("В папке нет .nolva/express/run.json — агент сборки описывает запуск в конце сборки");
        Q_EMIT changed();
        co_return;
    }
    {
        // Docker is asked for only if a service is among the components, so a run of apps alone
        // starts without it.
        const bool needsDocker
            = std::any_of(list.begin(), list.end(), [](const ExpressComponent &c) { return c.plan.isService(); });
        QString problem;
        std::optional<DockerDesktopRecovery> recovery;
        try {
            if (environmentCheck()) {
                auto checking = environmentCheck()(dir(), needsDocker);
                co_await guard(checking);
            } else {
                auto checking = ExpressEnvironment::checkExpressEnvironment(dir(), true, needsDocker);
                co_await guard(checking);
            }
        } catch (const DockerEngineUnavailable &error) {
            // Only this error carries a recovery offer. The other handlers keep just the text, and
            // the last one takes whatever else derives from std::exception.
            problem = error.message();
            recovery = error.recovery();
        } catch (const ExpressEnvironmentError &error) {
            problem = error.message();
        } catch (const EnvironmentFormatError &error) {
            problem = error.message();
        } catch (const StateError &error) {
            problem = error.message();
        } catch (const std::exception &error) {
            problem = QString::fromUtf8(error.what());
        }
        // The run may have been destroyed during the check, and everything below touches its
        // members.
        if (!guard)
            co_return;
        // Assigned on success too, where it is empty.
        _recovery = recovery;
        if (!problem.isEmpty()) {
            _error = QStringLiteral("Среда для запуска ещё не готова: ") + problem;
            if (environmentReport())
                environmentReport()(_project, _error);
            Q_EMIT changed();
            co_return;
        }
        // The empty text tells the listener that an earlier environment problem is over.
        if (environmentReport())
            environmentReport()(_project, {});
    }
    if (beforeStart) {
        auto before = beforeStart();
        co_await guard(before);
        if (!guard)
            co_return;
    }
    _backendUrl.clear();
    for (const ExpressComponent &c : list) {
        if (!c.plan.isService())
            continue;
        QString address = c.plan.url;
        if (address.isEmpty() && c.plan.port >= 1)
            address = QStringLiteral("http://127.0.0.1:%1").arg(c.plan.port);
        if (!address.isEmpty()) {
            _backendUrl = address;
            break;
        }
    }
    // Both sets are shared by pointer with every nested visit. They live in this coroutine's
    // frame, which is fine because each visit is awaited before the next begins.
    QSet<QString> done;
    QSet<QString> onPath;
    // Two passes over the same list, services first. A service that depends on an app still pulls
    // that app forward through its own visit.
    for (bool services : {true, false}) {
        for (const ExpressComponent &c : list) {
            if (c.plan.isService() != services)
                continue;
            auto visiting = startVisit(c, &done, &onPath, beforeStart, composeProjects);
            co_await guard(visiting);
            if (!guard)
                co_return;
        }
    }
}

// Walks depth first: all dependencies are visited before the component itself starts. With app
// after api and api after db, a visit of app starts db, then api, then app, and later visits of
// api or db return at once.
QCoro::Task<void> ExpressRun::startVisit(ExpressComponent component, QSet<QString> *done, QSet<QString> *onPath,
                                         BeforeStart beforeStart, SharedProjects composeProjects)
{
    if (done->contains(component.name))
        co_return;
    // The name is still on the path, so the walk came back to a component whose dependencies are
    // not finished. Without the throw two components waiting for each other would recurse
    // endlessly.
    if (onPath->contains(component.name))
        throw StateError(QStringLiteral("В рецепте запуска цикл зависимостей: %1.").arg(component.name));
    const CoGuard guard(this);
    onPath->insert(component.name);
    for (const ExpressComponent &dep : depsOf(component)) {
        if (dep.plan.kind == QLatin1String("library"))
            continue;
        auto visiting = startVisit(dep, done, onPath, beforeStart, composeProjects);
        co_await guard(visiting);
        if (!guard)
            co_return;
    }
    onPath->remove(component.name);
    // Marked before the start, so a component that fails is not tried again in the same pass for
    // its next dependent. That dependent finds the failed state in startOne and stops there.
    done->insert(component.name);
    // Busy covers a component that launch is starting at the same moment, before its state has
    // become "starting".
    if (upLike(_states.value(component.name)) || _busy.contains(component.name))
        co_return;
    // Recorded as failed and not skipped, so that dependents stop with a note naming this
    // component.
    if (!component.plan.runnableHere()) {
        _states[component.name] = QStringLiteral("failed");
        _notes[component.name] = QStringLiteral("Компонент рассчитан на другую ОС.");
        Q_EMIT changed();
        co_return;
    }
    // Held for the whole of startOne. While it is set, launch ignores the component and
    // prepareAcceptance refuses to begin, so it has to go again on every way out.
    _busy.insert(component.name);
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        // The recorded device is used only with a beforeStart step, where prepareAcceptance has
        // just settled it; otherwise startOne looks for one itself. A name missing from the map
        // gives an empty project, and startOne then uses the run's own.
        auto starting = startOne(component, beforeStart ? _devices.value(component.name) : QString(),
                                 composeProjects->value(component.name));
        co_await guard(starting);
    } catch (...) {
        // Kept until the busy mark and the step text are removed, then thrown on to the caller.
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    _busy.remove(component.name);
    _steps.remove(component.name);
    Q_EMIT changed();
    if (failure)
        std::rethrow_exception(failure);
}

// Starts one component after those of its direct dependencies that are not running. It works
// without the environment check and beforeStart of a full start.
QCoro::Task<void> ExpressRun::launch(ExpressComponent component, QString device)
{
    // A second request during a start is ignored without an error.
    if (_busy.contains(component.name))
        co_return;
    const CoGuard guard(this);
    _error.clear();
    _busy.insert(component.name);
    Q_EMIT changed();
    // An address already known is kept; otherwise the first service with one supplies it, as no
    // full start may have run yet.
    if (_backendUrl.isEmpty()) {
        const std::optional<ExpressComponent> backend = backendComponent(std::nullopt);
        _backendUrl = backend ? componentUrl(backend->plan) : QString();
    }
    std::exception_ptr failure;
    try {
        for (const ExpressComponent &dep : depsOf(component)) {
            if (_states.value(dep.name) == QLatin1String("running"))
                continue;
            step(component.name,
                 QStringLiteral("поднимаю «%1» — без него «%2» не работает").arg(dep.name, component.name));
            _busy.insert(dep.name);
            std::exception_ptr depFailure;
            try {
                auto starting = startOne(dep);
                co_await guard(starting);
            } catch (...) {
                depFailure = std::current_exception();
            }
            if (!guard)
                co_return;
            _busy.remove(dep.name);
            _steps.remove(dep.name);
            // Reached only for errors startOne does not handle itself. A dependency that fails in
            // the usual way just gets the state "failed", and the startOne below then notes which
            // one is missing.
            if (depFailure)
                std::rethrow_exception(depFailure);
        }
        auto starting = startOne(component, device);
        co_await guard(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    _busy.remove(component.name);
    _steps.remove(component.name);
    Q_EMIT changed();
    if (failure)
        std::rethrow_exception(failure);
}

// Checks dependencies and programs, takes over or refuses a stack that already runs, settles the
// device, then starts the process and waits until it is ready. Expected failures end as a state
// with a note or an output line and not as an exception, so callers read the state to learn the
// result.
QCoro::Task<void> ExpressRun::startOne(ExpressComponent component, QString device, QString composeProject)
{
    const CoGuard guard(this);
    const QString name = component.name;
    // Removes the findings of the last attempt, so an old port holder or device list is not
    // offered for the new one.
    _holders.remove(name);
    _notes.remove(name);
    _deviceChoices.remove(name);
    // Nothing to start; the state stays as it was, and dependents are not held up by it.
    if (component.plan.kind == QLatin1String("library"))
        co_return;
    for (const ExpressComponent &dep : depsOf(component)) {
        if (failedLike(_states.value(dep.name))) {
            _states[name] = QStringLiteral("failed");
            _notes[name] = QStringLiteral("ждёт «%1» — он не запустился").arg(dep.name);
            Q_EMIT changed();
            co_return;
        }
    }
    step(name, QStringLiteral("проверяю, что на компьютере есть всё нужное"));
    QSet<QString> componentNames;
    for (const ExpressComponent &c : _components)
        componentNames.insert(c.name);
    // A copy with the programs only. The component names in requires would otherwise be looked up
    // as programs and reported missing.
    RunPlan tools = component.plan;
    tools.requires_ = toolsOf(component.plan.requires_, componentNames);
    auto checking = LocalRun::missingTools(tools);
    const QStringList missing = co_await guard(checking);
    if (!guard)
        co_return;
    if (!missing.isEmpty()) {
        QStringList lines;
        // Every missing program gets its own line, so the user can install them all in one go.
        for (const QString &program : missing) {
            QString text
                = QStringLiteral("на компьютере нет программы «%1» — без неё «%2» не запустить").arg(program, name);
            if (!toolHint(program).isEmpty())
                text += QStringLiteral(". Где взять: ") + toolHint(program);
            lines << text;
        }
        _states[name] = QStringLiteral("failed");
        _notes[name] = lines.join(QLatin1Char('\n'));
        Q_EMIT changed();
        co_return;
    }
    const LocalRun runner = local();
    // The same compose file may already be up under another project name, for example from the
    // build. A second stack beside it would compete for the same ports, so this is settled before
    // the start.
    if (component.plan.kind == QLatin1String("compose")) {
        auto listing = PortConflicts::runningIn(dir(), component.plan.composeFile);
        const QList<ComposeContainer> containers = co_await guard(listing);
        if (!guard)
            co_return;
        // Folded so that it can be compared with the project names of the containers. A project
        // handed in by the caller counts as own, which lets a restarted stack keep its name.
        const QString own
            = LocalRun::foldComposeName(composeProject.isEmpty() ? runner.containerOf(component.key) : composeProject);
        QList<ComposeContainer> foreign;
        for (const ComposeContainer &c : containers)
            if (c.project != own)
                foreign << c;
        if (!foreign.isEmpty()) {
            auto working = workingCommit(dir());
            const QString commit = co_await guard(working);
            if (!guard)
                co_return;
            auto matching = PortConflicts::matchesRevision(foreign, commit);
            const bool matches = co_await guard(matching);
            if (!guard)
                co_return;
            QStringList names;
            for (const ComposeContainer &c : foreign)
                names << c.name;
            // At the working commit the stack is adopted and nothing is started. Any other content
            // is refused, because the user would otherwise test a different version from the one
            // in the folder.
            if (matches) {
                auto leftovers = PortConflicts::leftoverProjects(dir(), component.plan.composeFile);
                const QStringList stale = co_await guard(leftovers);
                // What leftoverProjects reports for this file is removed before the running stack
                // is recorded as this component's.
                for (const QString &project : stale) {
                    auto removing = PortConflicts::removeProject(project);
                    co_await guard(removing);
                }
                if (!guard)
                    co_return;
                _states[name] = QStringLiteral("running");
                _commits[name] = commit;
                _stackProjects[name] = foreign.first().project;
                _notes[name] = QStringLiteral("уже работают — их поднял агент сборки (Docker, проект «%1»: %2)")
                                   .arg(foreign.first().project, names.join(QStringLiteral(", ")));
            } else {
                _states[name] = QStringLiteral("failed");
                // The entry is what restartFresh and useRunning need to act at all. It has no pid,
                // and its kind makes freeAndRetry neither stop containers nor end a process.
                _holders[name] = PortHolder{
                    component.plan.port, HolderKind::sameProject, names, foreign.first().project, 0, {}, 0};
                _notes[name] = QStringLiteral(
                    "Запущен другой или непроверенный состав сервисов. Перезапустите стек с сохранением томов.");
            }
            Q_EMIT changed();
            co_return;
        }
    }
    RunPlan plan = component.plan;
    if (plan.needsDevice()) {
        // The argument goes before the plan's device; a search follows only when both are empty.
        QString chosen = device.isEmpty() ? plan.device : device;
        if (chosen.isEmpty()) {
            step(name, QStringLiteral("ищу, где запустить: телефоны, эмуляторы, этот компьютер"));
            auto listing = RunDevices::devicesFor(dir(), plan);
            const QList<RunDevice> found = co_await guard(listing);
            if (!guard)
                co_return;
            // With none or several the user has to decide, so the list is kept for the choice and
            // the start ends here. Exactly one is taken without asking.
            if (found.size() != 1) {
                _states[name] = QStringLiteral("needs_device");
                _deviceChoices[name] = found;
                Q_EMIT changed();
                co_return;
            }
            chosen = found.first().id;
        }
        // Changes the local copy of the plan; the component keeps its plan without a device, so
        // the next start can choose again.
        plan = RunDevices::withDevice(plan, chosen);
        _devices[name] = chosen;
        if (RunDevices::isAndroidDevice(chosen)) {
            QList<int> ports;
            for (const ExpressComponent &c : _components)
                if (c.plan.isService() && c.plan.port >= 1)
                    ports << c.plan.port;
            auto reversing = RunDevices::reversePorts(chosen, ports);
            co_await guard(reversing);
            if (!guard)
                co_return;
        }
    }
    // Has to be set before the wait, because waitForLocalUrl goes on only while the state is
    // "starting". The old output goes too, since diagnose searches it for busy ports and would
    // find those of the last attempt.
    _states[name] = QStringLiteral("starting");
    _logs.remove(name);
    Q_EMIT changed();
    std::optional<QString> timedOut;
    try {
        auto working = workingCommit(dir());
        // Read before the process starts, so it describes the folder as the start found it. With
        // uncommitted changes it is empty and then does not match a commit under test.
        const QString commit = co_await guard(working);
        if (!guard)
            co_return;
        auto starting = runner.start(component.key, plan, backendForApps(component), this, commit, composeProject);
        ChildProcess *started = co_await guard(starting);
        if (!guard)
            co_return;
        QPointer<ChildProcess> process(started);
        if (!composeProject.isEmpty())
            _stackProjects[name] = composeProject;
        _commits[name] = commit;
        dropProcess(name);
        // Registered before watchOutput, whose handlers drop output from any process that is not
        // the current one.
        _processes[name] = process;
        watchOutput(name, started);
        if (plan.isService()) {
            // A process that has already ended would not send finished again, so the wait is only
            // for one still running.
            if (process && process->running()) {
                auto ending = waitForSignal(process.data(), &ChildProcess::finished, serviceStartLimit);
                co_await guard(ending);
                if (!guard)
                    co_return;
            }
            // Stopped or replaced during the wait; the state now belongs to whoever did that.
            if (_processes.value(name) != process)
                co_return;
            // A start script ends once its service is up, so the exit code is the result. A
            // missing process or exit code counts as -1 and takes the failure branch.
            const int code = process ? process->exitCode().value_or(-1) : -1;
            if (code == 0) {
                auto waiting = waitForLocalUrl(component, process);
                co_await guard(waiting);
                if (!guard || _processes.value(name) != process)
                    co_return;
                _states[name] = QStringLiteral("running");
            } else {
                _states[name] = QStringLiteral("failed");
                // Searches the output for a busy port, so that the user is offered a way out
                // beside the failure.
                auto diagnosing = diagnose(component);
                co_await guard(diagnosing);
                if (!guard)
                    co_return;
            }
        } else {
            // An app's process is the app itself and stays alive, so its end is handled whenever
            // it comes and not awaited here.
            connect(started, &ChildProcess::finished, this,
                    [this, name, process](int code) { onAppEnded(name, process.data(), code); });
            // The process may have ended before the connection was made, and that signal is lost.
            // Its end is then handled by hand.
            if (!process->running() && process->exitCode())
                onAppEnded(name, process.data(), *process->exitCode());
            // An app on a device is not probed at a local address; its state is left as it is
            // here.
            if (!plan.needsDevice()) {
                auto waiting = waitForLocalUrl(component, process);
                co_await guard(waiting);
                if (!guard)
                    co_return;
                // The state is read again because the wait also returns when the app ended
                // meanwhile. If it crashes after two seconds, onAppEnded has set "failed", and
                // that must not turn into "running".
                if (_processes.value(name) == process && _states.value(name) == QLatin1String("starting"))
                    _states[name] = QStringLiteral("running");
            }
        }
    } catch (const ReadinessTimeout &error) {
        // Only the text is kept: C++ does not allow co_await inside a handler, and the cleanup
        // below has to wait for the stop.
        timedOut = error.message();
    } catch (const ContextGone &) {
        // The run itself is gone, so no member may be touched.
        co_return;
    } catch (const LocalRunError &error) {
        _states[name] = QStringLiteral("failed");
        line(name, error.message());
    } catch (const ProcessStartError &error) {
        _states[name] = QStringLiteral("failed");
        line(name, QStringLiteral("Не удалось запустить %1: %2").arg(error.program(), error.message()));
    } catch (const StateError &error) {
        _states[name] = QStringLiteral("failed");
        line(name, error.message());
    }
    if (!guard)
        co_return;
    if (timedOut) {
        // What was started for the component goes before it is marked failed.
        auto stopping = stopComponent(component, true);
        co_await guard(stopping);
        if (!guard)
            co_return;
        // Set after the stop, so the component ends as failed and not in whatever state the stop
        // left. The line is added last for the same reason: it should be the final output the user
        // sees.
        _states[name] = QStringLiteral("failed");
        line(name, *timedOut);
    }
    Q_EMIT changed();
}

// Both handlers compare with the current process, so late output of a stopped or replaced one does
// not mix into the new output. Stream 1 is standard output and 2 the error output.
void ExpressRun::watchOutput(const QString &name, ChildProcess *process)
{
    QPointer<ChildProcess> guard(process);
    connect(process, &ChildProcess::output, this, [this, name, guard](const QByteArray &bytes) {
        if (guard && _processes.value(name) == guard)
            appendOutput(name, bytes, 1);
    });
    connect(process, &ChildProcess::errorOutput, this, [this, name, guard](const QByteArray &bytes) {
        if (guard && _processes.value(name) == guard)
            appendOutput(name, bytes, 2);
    });
}

namespace {

// An ended launcher's group or run mark still has live members: it started
// its server in the background (nohup … &, setsid).
bool leftBehind(const ChildProcess *process)
{
    // The group is asked first. A server started through setsid has left that group and is found
    // by its mark only; an empty mark identifies nothing and is skipped.
    return ProcessTree::groupAlive(process->pid())
        || (!process->mark().isEmpty() && !ProcessTree::marked(process->mark()).isEmpty());
}

} // namespace

// Called by the finished signal and directly by startOne. Code 0 with processes left behind means
// that a launcher put its server in the background, so the component runs; code 0 without them
// means stopped; any other code means failed and starts the search for a busy port.
void ExpressRun::onAppEnded(const QString &name, ChildProcess *process, int code)
{
    // The end of a process that was replaced or dropped says nothing about the one running now.
    if (!process || _processes.value(name) != process)
        return;
    if (code == 0) {
        if (leftBehind(process)) {
            _states[name] = QStringLiteral("running");
            Q_EMIT changed();
            // Detached because this method is an ordinary slot and cannot await; the coroutine
            // then watches for the real end.
            detach(followLeftovers(name, process), this, QStringLiteral("local run leftovers"));
            return;
        }
        _states[name] = QStringLiteral("stopped");
        Q_EMIT changed();
        return;
    }
    _states[name] = QStringLiteral("failed");
    Q_EMIT changed();
    // The component is looked up again, since only its name came with the signal.
    if (const std::optional<ExpressComponent> component = byName(name))
        detach(diagnose(*component), this, "local run diagnosis");
}

// Asks once a second, because the processes left behind are not children of this program and send
// no signal when they end.
QCoro::Task<void> ExpressRun::followLeftovers(QString name, QPointer<ChildProcess> process)
{
    const CoGuard guard(this);
    for (;;) {
        auto pause = Clock::sleep(std::chrono::seconds(1));
        co_await guard(pause);
        if (!process || _processes.value(name) != process)
            co_return; // stopped, restarted or dropped meanwhile
        if (!leftBehind(process))
            break;
    }
    _states[name] = QStringLiteral("stopped");
    Q_EMIT changed();
}

// Returns quietly in three cases: there is no address, it answered, or the component is no longer
// starting under this process. Only a timeout throws. A caller must therefore check process and
// state itself before it calls the component running.
QCoro::Task<void> ExpressRun::waitForLocalUrl(ExpressComponent component, QPointer<ChildProcess> process)
{
    const QString address = localRunUrl(component.plan);
    if (address.isEmpty())
        co_return;
    const CoGuard guard(this);
    const QString name = component.name;
    step(name, QStringLiteral("жду ответа по ") + address);
    const Stopwatch watch;
    // The guard comes first, so that members are not read once the run is gone.
    const auto current = [&] {
        return guard && _processes.value(name) == process && _states.value(name) == QLatin1String("starting");
    };
    // The limit is tested between probes and does not cut one short. A probe begun at 29.9 s may
    // take its full 2 s, so the timeout can come at about 32 s.
    while (watch.elapsed() < addressWait && current()) {
        auto probing = respondsAt(address);
        const bool answered = co_await guard(probing);
        if (answered || !guard)
            co_return;
        auto pause = Clock::sleep(pollStep);
        co_await guard(pause);
    }
    // Tested once more, so a component the user stopped during the last pause is not reported as a
    // timeout.
    if (current())
        throw ReadinessTimeout(QStringLiteral("Не дождались ответа по %1. Проверьте вывод запуска.").arg(address));
}

// Works from the component's output alone: without a busy port in it no holder is recorded and no
// way out is offered. If several ports are named, only the first is looked up.
QCoro::Task<void> ExpressRun::diagnose(ExpressComponent component)
{
    const QList<int> ports = busyPorts(_logs.value(component.name).join(QLatin1Char('\n')));
    if (ports.isEmpty())
        co_return;
    const CoGuard guard(this);
    auto asking = PortConflicts::whoHolds(ports.first(), dir());
    const PortHolder holder = co_await guard(asking);
    if (!guard)
        co_return;
    _holders[component.name] = holder;
    Q_EMIT changed();
}

bool ExpressRun::mayKillHolder(const PortHolder &holder)
{
    // Without a start time a reused pid could not be told from the process that was found, so the
    // answer is no.
    if (holder.pid <= 1 || holder.startTime == 0)
        return false;
    // Climbs from this program through its parents. If it has pid 500, started by 300, started by
    // 1, then 500 and 300 are both refused; ending 300 could take this program down with it.
    for (qint64 pid = QCoreApplication::applicationPid(); pid > 0; pid = ProcessTree::parentOf(pid)) {
        if (pid == holder.pid)
            return false;
        if (pid == 1)
            break;
    }
    // Time has passed since the diagnosis, and the pid may now belong to another program. Pid,
    // command and start time must all agree with a fresh look at the port.
    const PortListener now = PortConflicts::listenerOf(holder.port);
    return now.pid == holder.pid && now.command == holder.command && now.startTime == holder.startTime
        && ProcessTree::startTimeOf(holder.pid) == holder.startTime;
}

QString ExpressRun::holderDescription(const PortHolder &holder)
{
    switch (holder.kind) {
    case HolderKind::windowsReserved:
        return QStringLiteral("номер зарезервирован Windows");
    case HolderKind::docker:
        return QStringLiteral("контейнер ") + holder.containerNames.join(QStringLiteral(", "))
            + QStringLiteral(" проекта «") + holder.composeProject + QStringLiteral("»");
    case HolderKind::process:
        return QStringLiteral("программа ") + holder.command + QStringLiteral(" (процесс ")
            + QString::number(holder.pid) + QLatin1Char(')');
    default:
        return QStringLiteral("неизвестная программа");
    }
}

// Picks a free port, writes the task and leaves the change to the agent; nothing is restarted
// here. The component keeps its state until the user starts the product again.
QCoro::Task<QString> ExpressRun::moveToFreePort(QString name, AgentTask askAgent)
{
    const std::optional<ExpressComponent> component = byName(name);
    if (!component || !_holders.contains(name) || !askAgent)
        co_return QString();
    const CoGuard guard(this);
    const PortHolder holder = _holders.value(name);
    auto taking = ExpressPorts::availableExpressPorts(1);
    const QList<int> free = co_await guard(taking);
    if (!guard)
        co_return QString();
    const QString oldPort = QString::number(holder.port);
    const QString newPort = QString::number(free.value(0));
    const QString text
        = QStringLiteral("При запуске продукта компонент «%1» не поднялся: порт %2 на этой машине занят (%3) и он нам "
                         "не принадлежит. Перенеси «%1» с порта %2 на свободный %4: docker-compose.yml, .env и "
                         ".env.example, .nolva/express/ports.json, .nolva/express/run.json, адреса сервера в клиентах, "
                         "README.md и .nolva/express/REPORT.md. Проверь, что всё поднимается с нуля по "
                         ".nolva/express/run.json, закоммить и отправь в ветку local. Ответь одной строкой, что "
                         "поменял.")
              .arg(name, oldPort, holderDescription(holder), newPort);
    auto asking = askAgent(text, QStringLiteral("Запуск: порт ") + oldPort + QStringLiteral(" занят"));
    const QString refused = co_await guard(asking);
    if (!guard)
        co_return refused;
    // The holder stays recorded, so the user can try again or choose another way out.
    if (!refused.isEmpty())
        co_return refused;
    // Removed only after the build took the task. The note then tells the user what to wait for.
    _holders.remove(name);
    _notes[name] = QStringLiteral("агент переносит «") + name + QStringLiteral("» на порт ") + newPort
        + QStringLiteral(" — когда закончит, нажмите «Запустить продукт»");
    Q_EMIT changed();
    co_return QString();
}

// Clears the port according to who holds it, removes what is left of the component's own compose
// project and starts the component again. Other kinds of holder go straight to the last two steps.
QCoro::Task<void> ExpressRun::freeAndRetry(QString name)
{
    const std::optional<ExpressComponent> component = byName(name);
    if (!component || !_holders.contains(name))
        co_return;
    const CoGuard guard(this);
    const PortHolder holder = _holders.value(name);
    if (holder.kind == HolderKind::docker) {
        // The holder was found from outside, so the containers are stopped by the names recorded
        // in it.
        auto stopping = PortConflicts::stopContainers(holder.containerNames);
        co_await guard(stopping);
    } else if (holder.kind == HolderKind::process && holder.pid > 0) {
        if (mayKillHolder(holder)) {
            // The port is free once nothing listens on it any more: a
            // program may take its time to end after SIGTERM, and gets
            // SIGKILL after the grace time.
            ProcessTree::kill(holder.pid, SIGTERM, kHolderGrace);
            // The 2 s grace before SIGKILL plus 3 s for the port to be released make 5 s at most.
            // The loop looks at the port and not at the pid, because a free port is what the start
            // needs. After the limit the start is tried all the same.
            const auto until = Clock::instance()->steady() + kHolderGrace + std::chrono::seconds(3);
            while (!PortConflicts::listeningInodes(holder.port).isEmpty() && Clock::instance()->steady() < until) {
                auto pause = Clock::sleep(std::chrono::milliseconds(100));
                co_await guard(pause);
            }
        } else if (guard) {
            line(name, QStringLiteral("Порт %1 занял уже другой процесс — его не трогаю.").arg(holder.port));
        }
    }
    if (!guard)
        co_return;
    auto removing = PortConflicts::removeProject(local().composeProjectOf(component->key));
    co_await guard(removing);
    if (!guard)
        co_return;
    // startOne drops the recorded holder at its beginning, so a port that is still busy is
    // diagnosed afresh.
    auto starting = startOne(*component);
    co_await guard(starting);
}

// Removes the project that holds the stack and the run's own one, then starts under the run's own
// name. Both have to go, or startOne could find the foreign containers again and refuse as before.
QCoro::Task<void> ExpressRun::restartFresh(QString name)
{
    const std::optional<ExpressComponent> component = byName(name);
    if (!component || !_holders.contains(name))
        co_return;
    const CoGuard guard(this);
    // The project name is read now because startOne removes the holder that carries it.
    auto first = PortConflicts::removeProject(_holders.value(name).composeProject);
    co_await guard(first);
    if (!guard)
        co_return;
    auto second = PortConflicts::removeProject(local().composeProjectOf(component->key));
    co_await guard(second);
    if (!guard)
        co_return;
    auto starting = startOne(*component);
    co_await guard(starting);
}

// Adopts the stack that already runs if it matches the working commit, without starting anything.
// The containers are listed again, as they may have changed since the holder was recorded.
QCoro::Task<void> ExpressRun::useRunning(QString name)
{
    const std::optional<ExpressComponent> component = byName(name);
    if (!component || !_holders.contains(name))
        co_return;
    const CoGuard guard(this);
    auto listing = PortConflicts::runningIn(dir(), component->plan.composeFile);
    const QList<ComposeContainer> containers = co_await guard(listing);
    if (!guard)
        co_return;
    auto working = workingCommit(dir());
    const QString commit = co_await guard(working);
    if (!guard)
        co_return;
    auto matching = PortConflicts::matchesRevision(containers, commit);
    const bool matches = co_await guard(matching);
    if (!guard)
        co_return;
    if (matches) {
        // Takes the holder out and keeps its project name for the note. If the stack does not
        // match, the holder stays, so restartFresh can still be used.
        const QString project = _holders.take(name).composeProject;
        auto leftovers = PortConflicts::leftoverProjects(dir(), component->plan.composeFile);
        const QStringList stale = co_await guard(leftovers);
        for (const QString &p : stale) {
            auto removing = PortConflicts::removeProject(p);
            co_await guard(removing);
        }
        if (!guard)
            co_return;
        // With the commit recorded, acceptanceProblem can confirm this component just like one
        // started here.
        _commits[name] = commit;
        _states[name] = QStringLiteral("running");
        _notes[name] = QStringLiteral("работают сервисы, что поднял агент сборки (Docker, проект «%1»)").arg(project);
    } else {
        _notes[name] = QStringLiteral("Для запуска текущей версии перезапустите стек с сохранением томов.");
    }
    Q_EMIT changed();
}

// Resets in every run the services that were recorded as running, since their containers went down
// with Docker. Apps are not touched.
void ExpressRun::dockerRestarted()
{
    const QList<ExpressRun *> runs = all();
    for (ExpressRun *run : runs) {
        for (const ExpressComponent &c : std::as_const(run->_components)) {
            if (!c.plan.isService() || run->_states.value(c.name) != QLatin1String("running"))
                continue;
            run->_states[c.name] = QStringLiteral("stopped");
            // Without its commit the component counts as stale at the next final test, and a new
            // start does not rely on the old project.
            run->_commits.remove(c.name);
            run->_stackProjects.remove(c.name);
            run->_notes[c.name] = QStringLiteral("Docker перезапущен. Запустите или проверьте этот компонент снова.");
        }
    }
    // Sent after all runs are updated, so a listener that looks at several runs does not see some
    // of them still in the old state.
    for (ExpressRun *run : runs)
        Q_EMIT run->changed();
}

QCoro::Task<void> ExpressRun::stopShow(ExpressComponent component)
{
    DemoTunnels *tunnels = DemoTunnels::of(_project);
    // stop() below takes only the component's key and not the version. Without this test, stopping
    // a component in one version copy could end the show of another version.
    if (!tunnels->showing(demoKey(component), _version))
        co_return;
    // Nothing of the run is used after this await, so no guard is needed.
    auto stopping = tunnels->stop(demoKey(component));
    co_await std::move(stopping);
}
