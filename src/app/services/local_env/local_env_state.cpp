/*
 * Drives the local environment panel: it loads the project's description, probes docker, runs
 * compose commands and turns the result into cards of rows and buttons. open() starts reload(),
 * which fills the description, the docker state and the containers; while docker does not run, a
 * timer repeats the probe. A button starts a coroutine that goes through act() for quiet commands
 * or console() for ones with visible output, and both re-read the containers at the end. Results
 * are kept in members and announced with changed(), after which the cards can be built again.
 * Coroutines outlive close(), so they test _shown after a wait before they publish a result, and
 * use CoGuard where they touch the object again.
 */
#include "services/local_env/local_env_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_data_files.h"
#include "services/api/nolva_api_hosting.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_sync.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A program that did not start is named with the system's reason.
ErrorTextForm wording()
{
    // Only ProcessStartError gets its own wording here. With program "docker" and message "not
    // found" the text is "Не удалось запустить docker: not found".
    return ErrorTextForm().wordedBy(wordingOf<ProcessStartError>([](const ProcessStartError &e) {
        return QStringLiteral("Не удалось запустить ") + e.program() + QStringLiteral(": ") + e.message();
    }));
}

QString nameOf(const QJsonObject &o)
{
    return json_read::text(o.value(QLatin1String("name")));
}

// Components with another "source" use a ready image, so buildsCard() leaves them out.
bool builtFromSources(const QJsonObject &component)
{
    return json_read::text(component.value(QLatin1String("source"))) == QLatin1String("build");
}

} // namespace

LocalEnvState::LocalEnvState(Project project, QObject *parent) : QObject(parent), _project(std::move(project)) {}

LocalEnvState::~LocalEnvState() = default;

// False until watchDocker() has made the timer for the first time.
bool LocalEnvState::polling() const
{
    return _poll && _poll->isActive();
}

// Read from the settings at each call, so a changed sync folder takes effect at the next use.
// Empty when the settings object does not exist.
QString LocalEnvState::folder() const
{
    if (!AppSettings::instance())
        return {};
    return AppSettings::instance()->syncDir(_project.id);
}

// The folder may be set but absent on disk, so both are checked; the disk is asked at each call.
bool LocalEnvState::hasDir() const
{
    const QString f = folder();
    return !f.isEmpty() && QFileInfo(f).isDir();
}

// Relies on the docker state of the last probe, not on a fresh one. _dockerState must therefore be
// stored before this is asked, as reload() and onTick() do.
bool LocalEnvState::canRun() const
{
    return hasDir() && _dockerState == QLatin1String("running");
}

// Built anew for each use and without checking the folder, which may be empty; callers gate on
// hasDir() or canRun() where that matters. A copy captured by an action keeps the folder it was
// made with.
LocalEnv LocalEnvState::env() const
{
    return LocalEnv(_project, folder());
}

void LocalEnvState::open()
{
    // Set before the reload starts, because reload() gives up after its waits when the panel is
    // not shown.
    _shown = true;
    launch(reload(), QStringLiteral("local environment reload"));
}

// Stops the timer only. Tasks already under way run on, see _shown as false after their wait and
// drop their notices and results.
void LocalEnvState::close()
{
    _shown = false;
    stopWatch();
}

void LocalEnvState::launch(QCoro::Task<void> task, const QString &what)
{
    detach(std::move(task), this, what);
}

// For tasks made by console(), whose bool nobody reads once they are detached; the log button is
// such a case.
void LocalEnvState::launch(QCoro::Task<bool> task, const QString &what)
{
    detach(std::move(task), this, what);
}

// Gathers what the askStarter hook needs to put its question: the name, the path ("." when the
// component has none) and the task text for the Dockerfile.
MissingDockerfile MissingDockerfile::of(const QJsonObject &component)
{
    return {json_read::text(component.value(QLatin1String("name"))), LocalEnv::pathOf(component),
            LocalEnv::dockerfileTask(component)};
}

// The single place where a new description is stored, so the run environment and the notes derived
// from it change together with it. reload(), prepareEnv() and up() all pass through here.
void LocalEnvState::setDescription(QJsonObject description)
{
    _description = std::move(description);
    _runEnvironment = RunEnvironment::fromJson(_description);
    _notes = LocalEnv::texts(_description.value(QLatin1String("notes")));
}

// Loads in two independent steps: a failed description request leaves its text in _error and the
// previous description in place, and docker is still probed afterwards.
QCoro::Task<void> LocalEnvState::reload()
{
    const CoGuard guard(this);
    _error.clear();
    Q_EMIT changed();
    try {
        auto fetching = NolvaApi::devEnvironment(_project.id);
        QJsonObject description = co_await guard(fetching);
        setDescription(std::move(description));
    } catch (const ContextGone &) {
        // Passed on before the general handler, which would write an error text into an object
        // that is gone.
        throw;
    } catch (...) {
        // The request may have failed after the object went away, so this comes before _error is
        // touched.
        guard.check();
        _error = errorText(std::current_exception(), wording());
    }
    // Keeps a tick of a timer that still runs from an earlier load from starting a second probe
    // beside this one.
    _probing = true;
    auto probing = LocalEnv::dockerProbe();
    const DockerProbe probe = co_await guard(probing);
    _probing = false;
    // Stored before canRun() below, which reads it.
    _dockerState = probe.state;
    _dockerDetail = probe.detail;
    if (canRun()) {
        auto reading = env().containers();
        QList<LocalContainer> found = co_await guard(reading);
        _containers = found;
    } else {
        // Without docker or the folder the old list would show containers whose state is no longer
        // known.
        _containers.clear();
    }
    // The panel was closed during the waits. Going on would start the timer that close() has just
    // stopped.
    if (!_shown)
        co_return;
    _loaded = true;
    Q_EMIT changed();
    watchDocker();
    // The workplace check runs by itself only until it has a result; later reloads keep that
    // result, and startCheck() repeats it on demand.
    if (!_checks && !_checking)
        startCheck();
}

void LocalEnvState::stopWatch()
{
    if (_poll)
        _poll->stop();
}

// Polls only while docker is not running. Each call starts the count again, so a reload gives the
// watch its full number of ticks.
void LocalEnvState::watchDocker()
{
    stopWatch();
    if (_dockerState == QLatin1String("running"))
        return;
    // The timer is made once and reused. Connecting again on each call would run onTick() several
    // times per timeout.
    if (!_poll) {
        _poll = new ClockTimer(this);
        _poll->setInterval(pollInterval);
        connect(_poll, &ClockTimer::timeout, this, [this] { launch(onTick(), QStringLiteral("docker watch")); });
    }
    _tick = 0;
    _poll->start();
}

QCoro::Task<void> LocalEnvState::onTick()
{
    const CoGuard guard(this);
    // Counted before the early return below, so ticks skipped because of a running action or probe
    // use up the limit too.
    ++_tick;
    // The tick that passes the limit stops the timer but still goes on to make one last probe.
    if (_tick > pollTicks)
        stopWatch();
    // A probe still running (a hung docker) is not joined by another.
    if (!_busy.isEmpty() || _probing)
        co_return;
    _probing = true;
    auto probing = LocalEnv::dockerProbe();
    const DockerProbe probe = co_await guard(probing);
    _probing = false;
    // _probing is already cleared at this point; otherwise a panel closed during the probe would
    // skip every tick after it is opened again.
    if (!_shown)
        co_return;
    // Must precede refreshContainers(), which asks canRun() and would clear the list if the state
    // still said docker was down.
    _dockerState = probe.state;
    _dockerDetail = probe.detail;
    if (probe.state == QLatin1String("running")) {
        // Stopped before the containers are read, so no further tick arrives during that wait.
        stopWatch();
        auto refreshing = refreshContainers();
        co_await guard(refreshing);
        // Emits changed() itself, hence the return without the emit below.
        setNotice(QStringLiteral("Docker запущен"));
        co_return;
    }
    Q_EMIT changed();
}

// For a message outside act(). Inside an action _notice is set directly, since act() emits
// changed() at its end.
void LocalEnvState::setNotice(const QString &text)
{
    _notice = text;
    Q_EMIT changed();
}

void LocalEnvState::startCheck()
{
    launch(check(), QStringLiteral("workplace check"));
}

// Runs the workplace checks and keeps their result; _checking is announced first so that the panel
// can show the check as running.
QCoro::Task<void> LocalEnvState::check()
{
    const CoGuard guard(this);
    _checking = true;
    Q_EMIT changed();
    auto checking = WorkplaceChecks::check(_project, folder());
    QList<WorkplaceCheck> result = co_await guard(checking);
    // The result is dropped when the panel was closed meanwhile. If there was none before, _checks
    // stays empty and the reload of the next open() starts the check again.
    if (!_shown) {
        _checking = false;
        co_return;
    }
    _checks = result;
    _checking = false;
    Q_EMIT changed();
}

// Reads the list again after a command. The old list stays if the reading throws, because it is
// replaced only after the wait.
QCoro::Task<void> LocalEnvState::refreshContainers()
{
    const CoGuard guard(this);
    if (!canRun()) {
        _containers.clear();
        Q_EMIT changed();
        co_return;
    }
    auto reading = env().containers();
    QList<LocalContainer> found = co_await guard(reading);
    _containers = found;
    Q_EMIT changed();
}

// Frame for the quiet operations: marks the panel busy, runs the action, turns its failure into
// _error and re-reads the containers. Failures do not reach the caller, so one that must stop
// after them checks _error, as up() does. The action is taken by value because the lambdas passed
// here are often coroutines: their captures live in the function object, which must last until the
// wait ends.
QCoro::Task<void> LocalEnvState::act(QString name, std::function<QCoro::Task<void>()> action, QString note)
{
    const CoGuard guard(this);
    // While this is set onTick() makes no probe and the cards disable the buttons that depend on
    // idle.
    _busy = name;
    _error.clear();
    _notice.clear();
    Q_EMIT changed();
    try {
        auto running = action();
        co_await guard(running);
        // An empty note leaves alone a notice that the action has set itself, as the dump, the
        // data copy and the starter do.
        if (_shown && !note.isEmpty())
            _notice = note;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        if (_shown)
            _error = errorText(std::current_exception(), wording());
    }
    // Runs after a failure as well, since a command may have changed some containers before it
    // failed. An error of this reading is swallowed, so that it neither replaces the action's own
    // error nor leaves _busy set.
    try {
        auto refreshing = refreshContainers();
        co_await guard(refreshing);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
    }
    guard.check();
    _busy.clear();
    Q_EMIT changed();
}

// Hands the start operation to the console hook and does not call it here. Without a hook nothing
// is started and the result is false, but the containers are read again all the same.
QCoro::Task<bool> LocalEnvState::console(QString title, StartOp start, QString hint)
{
    const CoGuard guard(this);
    bool ok = false;
    if (_hooks.console) {
        auto showing = _hooks.console(std::move(title), std::move(start), std::move(hint));
        ok = co_await guard(showing);
    }
    auto refreshing = refreshContainers();
    co_await guard(refreshing);
    co_return ok;
}

// Runs one compose command to its end and makes a non-zero exit code an exception, which act()
// then shows. The message holds the error output first and the standard output after it.
QCoro::Task<void> LocalEnvState::composeCall(QStringList arguments)
{
    const CoGuard guard(this);
    auto running = env().run(std::move(arguments));
    const ProcessOutcome out = co_await guard(running);
    if (out.exitCode != 0)
        throw LocalEnvError((out.stderrText() + out.stdoutText()).trimmed());
}

// Entries of one list of the description that have a plain name. The others are dropped without a
// message, because names from here become compose arguments and parts of paths; an entry named
// "../db" does not appear in the cards and is not started.
QList<QJsonObject> LocalEnvState::list(const QString &key) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : json_read::objects(_description.value(key)))
        if (LocalEnv::plainName(nameOf(o)))
            out << o;
    return out;
}

// The first container of that service, as a copy that stays valid when _containers is replaced.
// Empty when the service has none.
std::optional<LocalContainer> LocalEnvState::container(const QString &name) const
{
    for (const LocalContainer &c : _containers)
        if (c.service == name)
            return c;
    return std::nullopt;
}

// The localhost port of a component or service, or 0 when it has no container or its port is not
// published. With "port" 5432 and a container that maps 5432 to 49160 the result is 49160.
int LocalEnvState::publishedPort(const QJsonObject &object) const
{
    const auto c = container(nameOf(object));
    if (!c)
        return 0;
    return c->ports.value(LocalEnv::portOf(object), 0);
}

// Writes the environment files and takes over the description that prepare() returns, so the cards
// match it without a reload.
QCoro::Task<void> LocalEnvState::prepareEnv()
{
    const CoGuard guard(this);
    const LocalEnv e = env();
    auto task = act(
        QStringLiteral("prepare"),
        [this, e]() -> QCoro::Task<void> {
            const CoGuard inner(this);
            auto preparing = e.prepare();
            QJsonObject description = co_await inner(preparing);
            setDescription(std::move(description));
        },
        QStringLiteral("Файлы окружения обновлены из манифеста"));
    co_await guard(task);
}

// Prepares the files first, then starts what can be started: components with a Dockerfile and all
// listed services. With "web" that has a Dockerfile, "worker" that has none and a service "db",
// the command is "up -d --build web db" and "worker" is named in the hint as skipped.
QCoro::Task<void> LocalEnvState::up()
{
    const CoGuard guard(this);
    const LocalEnv e = env();
    auto preparing = act(QStringLiteral("prepare"), [this, e]() -> QCoro::Task<void> {
        const CoGuard inner(this);
        auto task = e.prepare();
        QJsonObject description = co_await inner(task);
        setDescription(std::move(description));
    });
    co_await guard(preparing);
    // act() has already turned a failed prepare into _error. Going on would start containers from
    // files that were not brought up to date.
    if (!_shown || !_error.isEmpty())
        co_return;
    QStringList skipped;
    QStringList targets;
    const LocalEnv fresh = env();
    // Read only now, because prepare has replaced the description.
    for (const QJsonObject &c : list(QStringLiteral("components"))) {
        if (fresh.hasDockerfile(c))
            targets << nameOf(c);
        else
            skipped << nameOf(c);
    }
    for (const QJsonObject &s : list(QStringLiteral("services")))
        targets << nameOf(s);
    // The command must not run without names: "docker compose up" would then take every service of
    // the compose file, including the components just skipped.
    if (targets.isEmpty()) {
        _error = QStringLiteral("Поднимать нечего: ни у одного компонента нет Dockerfile (")
            + skipped.join(QStringLiteral(", "))
            + QStringLiteral("). Нажмите «Собрать» у компонента — там задание агенту.");
        Q_EMIT changed();
        co_return;
    }
    const QString hint = skipped.isEmpty()
        ? QString()
        : QStringLiteral("Пропущены — нет Dockerfile: ") + skipped.join(QStringLiteral(", ")) + QLatin1Char('.');
    QStringList arguments{QStringLiteral("up"), QStringLiteral("-d"), QStringLiteral("--build")};
    arguments += targets;
    auto showing = console(
        QStringLiteral("Поднять локальное окружение"),
        [fresh, arguments](QObject *parent) { return fresh.start(arguments, parent); }, hint);
    co_await guard(showing);
    if (_shown && !skipped.isEmpty())
        setNotice(QStringLiteral("Поднято без ") + skipped.join(QStringLiteral(", "))
                  + QStringLiteral(": у них нет Dockerfile"));
}

// "down" without "-v" removes the containers but keeps the named volumes. No guard is needed here,
// as nothing of the object is used after the wait.
QCoro::Task<void> LocalEnvState::stopAll()
{
    auto task = act(
        QStringLiteral("down"), [this]() { return composeCall({QStringLiteral("down")}); },
        QStringLiteral("Окружение остановлено; данные баз сохранены"));
    co_await std::move(task);
}

void LocalEnvState::openTerminal()
{
    WorkplaceChecks::openTerminal(folder());
}

// Decided by the target's name alone. An empty answer means that the target can be built here, and
// buildsCard() enables its button on that.
QString LocalEnvState::builtElsewhere(const QString &target)
{
    if (target == QLatin1String("windows"))
        return QStringLiteral("собирается на Windows");
    if (target == QLatin1String("macos") || target == QLatin1String("ios"))
        return QStringLiteral("собирается на macOS");
    return {};
}

// The card enables the button without regard to the Dockerfile, so its absence is handled here by
// offering a starter instead of a build that must fail.
QCoro::Task<void> LocalEnvState::buildComponent(QJsonObject component)
{
    const CoGuard guard(this);
    const LocalEnv e = env();
    if (!e.hasDockerfile(component)) {
        auto asking = noDockerfile(component);
        co_await guard(asking);
        co_return;
    }
    const QString name = nameOf(component);
    auto showing = console(QStringLiteral("Сборка ") + name, [e, name](QObject *parent) {
        return e.start({QStringLiteral("build"), name}, parent);
    });
    co_await guard(showing);
}

// "--build" makes the image anew before the start, so changed sources get into the container.
QCoro::Task<void> LocalEnvState::startComponent(QJsonObject component)
{
    const CoGuard guard(this);
    const LocalEnv e = env();
    if (!e.hasDockerfile(component)) {
        auto asking = noDockerfile(component);
        co_await guard(asking);
        co_return;
    }
    const QString name = nameOf(component);
    auto showing = console(QStringLiteral("Запуск ") + name, [e, name](QObject *parent) {
        return e.start({QStringLiteral("up"), QStringLiteral("-d"), QStringLiteral("--build"), name}, parent);
    });
    co_await guard(showing);
}

// Asks whether to create a starter Dockerfile. It ends there even after consent: the build or
// start that led here has to be chosen again, once the file has been adapted.
QCoro::Task<void> LocalEnvState::noDockerfile(QJsonObject component)
{
    const CoGuard guard(this);
    if (!_hooks.askStarter)
        co_return;
    auto asking = _hooks.askStarter(MissingDockerfile::of(component));
    const bool consent = co_await guard(asking);
    if (consent && _shown) {
        auto creating = createStarter(component);
        co_await guard(creating);
    }
}

// Asks the platform for a starter Dockerfile, then takes the files from the main branch into the
// project folder. Runs inside act(), so what is thrown here ends up in _error.
QCoro::Task<void> LocalEnvState::createStarter(QJsonObject component)
{
    auto task = act(QStringLiteral("starter"), [this, component]() -> QCoro::Task<void> {
        const QString path = LocalEnv::pathOf(component);
        // Checked before the request, so a path that leaves the project changes neither the
        // repository nor the folder.
        if (!LocalEnv::relativePath(path))
            throw LocalEnvError(QStringLiteral("Путь компонента «") + path
                                + QStringLiteral("» выходит за папку проекта"));
        const CoGuard guard(this);
        const QStringList files = LocalEnv::starterFiles(component);
        const QString folder = env().dir();
        // The first starter file is always taken. The second is taken only when the folder has
        // none, so that a local one stays as it is.
        QStringList take{files.value(0)};
        if (!QFileInfo::exists(folder + QLatin1Char('/') + files.value(1)))
            take << files.value(1);
        QJsonObject answer;
        // The answer "already exists" is only noted in the handler, because co_await is not
        // allowed inside a catch block; the files are taken after it.
        bool exists = false;
        try {
            auto asking = NolvaApi::starterDockerfile(_project.id, nameOf(component));
            answer = co_await guard(asking);
        } catch (const ApiError &error) {
            // This code is not a failure: the repository already has a Dockerfile and it only has
            // to be fetched. Other API errors go on to act().
            if (error.code() != QLatin1String("DOCKERFILE_EXISTS"))
                throw;
            exists = true;
        }
        // The path through the handler has waited too, so the object is checked before it is used
        // again.
        guard.check();
        if (exists) {
            // Only the first file is taken, since no starter was created in this case.
            auto taking = GitSync::takeFromMain(folder, {files.value(0)});
            co_await guard(taking);
            if (_shown)
                _notice = QStringLiteral("Dockerfile уже был в репозитории — взял его в папку");
            co_return;
        }
        auto taking = GitSync::takeFromMain(folder, take);
        co_await guard(taking);
        if (_shown)
            _notice = QStringLiteral("Заготовка Dockerfile (") + json_read::text(answer.value(QLatin1String("label")))
                + QStringLiteral(") — в репозитории и в папке: ") + json_read::text(answer.value(QLatin1String("path")))
                + QStringLiteral(". Поправьте под проект и соберите.");
    });
    co_await std::move(task);
}

// Passes the whole list of platform builds along with the chosen one, because buildTarget() takes
// both. The list is copied now, so a later description does not change a build already under way.
QCoro::Task<void> LocalEnvState::buildPlatform(QJsonObject build, QString target)
{
    const LocalEnv e = env();
    const QString name = nameOf(build);
    const QList<QJsonObject> all = list(QStringLiteral("platform_builds"));
    auto showing = console(
        QStringLiteral("Сборка ") + name + QStringLiteral(" · ") + target,
        [e, build, target, all](QObject *parent) { return e.buildTarget(build, target, all, parent); },
        QStringLiteral("Результат — ") + e.distOf(build, target));
    co_await std::move(showing);
}

QCoro::Task<void> LocalEnvState::resetService(QString name)
{
    const CoGuard guard(this);
    if (_hooks.confirmReset) {
        auto asking = _hooks.confirmReset(name);
        const bool consent = co_await guard(asking);
        if (!consent)
            co_return;
    }
    auto task = act(
        QStringLiteral("reset"),
        [this, name]() -> QCoro::Task<void> {
            const CoGuard inner(this);
            // "-s" stops a running container first, and "-f" removes it without the question
            // docker would otherwise ask on the terminal.
            auto removing = composeCall(
                {QStringLiteral("rm"), QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-v"), name});
            // A failed removal throws, so the service is not started again over the old container.
            co_await inner(removing);
            auto starting = composeCall({QStringLiteral("up"), QStringLiteral("-d"), name});
            co_await inner(starting);
        },
        name + QStringLiteral(" поднята заново, пустой"));
    co_await guard(task);
}

QCoro::Task<void> LocalEnvState::dumpService(QJsonObject service)
{
    const CoGuard guard(this);
    auto task = act(QStringLiteral("dump"), [this, service]() -> QCoro::Task<void> {
        const CoGuard inner(this);
        auto dumping = env().dump(service);
        const QString file = co_await inner(dumping);
        // Set before the folder is opened, so the path of the finished dump stays visible even if
        // opening fails.
        if (_shown)
            _notice = QStringLiteral("Дамп: ") + file;
        // The folder is opened, not the file: for "/p/dumps/db.sql" that is "/p/dumps".
        auto revealing = LocalEnv::reveal(QFileInfo(file).absolutePath());
        co_await inner(revealing);
    });
    co_await guard(task);
}

QCoro::Task<void> LocalEnvState::copyFiles(QString name)
{
    auto task = act(QStringLiteral("files"), [this, name]() -> QCoro::Task<void> {
        const CoGuard inner(this);
        auto copying = env().copyData(name);
        const QString path = co_await inner(copying);
        if (_shown)
            _notice = QStringLiteral("Выгружено: ") + path;
        // Here the path is opened as it is, unlike for a dump.
        auto revealing = LocalEnv::reveal(path);
        co_await inner(revealing);
    });
    co_await std::move(task);
}

QCoro::Task<void> LocalEnvState::runJob(QJsonObject job)
{
    const LocalEnv e = env();
    const QString name = nameOf(job);
    const QString component = json_read::text(job.value(QLatin1String("component")));
    // list() has checked only the job's own name. The component is a separate text from the
    // description and becomes a compose argument, so it gets the same check.
    if (!LocalEnv::plainName(component)) {
        _error = QStringLiteral("Компонент задачи «") + component + QStringLiteral("» не подходит");
        Q_EMIT changed();
        co_return;
    }
    // For component "web" and command ["npm", "run", "migrate"] the call is "run --rm web npm run
    // migrate". Each entry stays one argument, even with spaces in it, and "--rm" removes the
    // container when the job ends.
    QStringList arguments{QStringLiteral("run"), QStringLiteral("--rm"), component};
    arguments += LocalEnv::texts(job.value(QLatin1String("command")));
    auto showing = console(QStringLiteral("Задача ") + name + QStringLiteral(" · локально"),
                           [e, arguments](QObject *parent) { return e.start(arguments, parent); });
    co_await std::move(showing);
}

void LocalEnvState::copyUrl(const QString &url)
{
    if (_hooks.copy)
        _hooks.copy(url);
    if (_shown)
        setNotice(QStringLiteral("Строка подключения скопирована"));
}

// An action that, when chosen, starts a task of the state while the state
// still lives.
template<typename Make>
EnvAction LocalEnvState::launching(QString text, QString id, QString icon, bool enabled, bool danger, QString what,
                                   Make make)
{
    // The task is made at the click, not with the card, so one action can be chosen several times.
    // Values captured in make, such as the LocalEnv, date from the building of the card. The guard
    // is tested before the pointer is used, because a card may outlive the state.
    return EnvAction{
        std::move(text), std::move(id), std::move(icon), enabled, danger, [guard = CoGuard(this), this, what, make] {
            if (guard)
                launch(make(this), what);
        }};
}

// Rows for component images and for each target of the platform builds. Images need running docker
// and prepared files; a platform target needs only the folder, as canRun() is not asked for it.
EnvCard LocalEnvState::buildsCard()
{
    EnvCard card;
    card.id = QStringLiteral("builds");
    card.title = QStringLiteral("Сборки · локально");
    card.description = QStringLiteral("Образы компонентов — тем же Dockerfile, что в CI; приложения и библиотеки — "
                                      "скриптами scripts/ci/ репозитория, результат в dist/.");
    card.empty = QStringLiteral("Собирать нечего: компоненты берутся готовыми образами");
    const LocalEnv e = env();
    const bool dir = hasDir();
    const bool ready = canRun() && e.prepared();
    for (const QJsonObject &c : list(QStringLiteral("components"))) {
        if (!builtFromSources(c))
            continue;
        EnvRow row;
        row.icon = QStringLiteral("inventory_2");
        row.title = nameOf(c);
        const QString path = LocalEnv::pathOf(c);
        if (dir && e.hasDockerfile(c)) {
            const QString label = e.starterOf(c);
            // A Dockerfile with a starter label is still the platform's draft, and the row says
            // so; otherwise it names the path. Without the project folder nothing can be said
            // about the Dockerfile, so the last branch names only the path.
            row.subtitle = label.isEmpty() ? QStringLiteral("образ из ") + path
                                           : QStringLiteral("заготовка Dockerfile от платформы (") + label
                    + QStringLiteral(") — поправьте под проект");
        } else if (dir) {
            row.subtitle
                = QStringLiteral("нет Dockerfile в ") + path + QStringLiteral(" — «Собрать» предложит заготовку");
        } else {
            row.subtitle = QStringLiteral("образ из ") + path;
        }
        row.actions << launching(QStringLiteral("Собрать"), QStringLiteral("local.component.build"),
                                 QStringLiteral("build"), ready, false, QStringLiteral("component build"),
                                 [c](LocalEnvState *state) { return state->buildComponent(c); });
        card.rows << row;
    }
    const QList<QJsonObject> builds = list(QStringLiteral("platform_builds"));
    for (const QJsonObject &b : builds) {
        for (const QString &target : LocalEnv::texts(b.value(QLatin1String("targets")))) {
            // Targets come from the description and go into paths and the script name, so one that
            // is not a plain segment gets no row.
            if (!LocalEnv::plainName(target))
                continue;
            EnvRow row;
            row.icon = QStringLiteral("apps");
            row.title = nameOf(b) + QStringLiteral(" · ") + target;
            const QString elsewhere = builtElsewhere(target);
            const QString dist = dir ? e.distOf(b, target) : QString();
            // Says only that the result folder exists, not that the last build succeeded.
            const bool built = !dist.isEmpty() && QFileInfo(dist).isDir();
            // The hint about another system goes before "built". For target "linux" without a
            // result the text is "scripts/ci/build-linux.sh".
            if (!elsewhere.isEmpty())
                row.subtitle = elsewhere;
            else if (built)
                row.subtitle = QStringLiteral("собрано: dist/") + target;
            else
                row.subtitle = QStringLiteral("scripts/ci/build-") + target + QStringLiteral(".sh");
            // Offered for any target whose folder is there, also for one that is built on another
            // system.
            if (built)
                row.actions << launching(QStringLiteral("dist"), QStringLiteral("local.dist.reveal"),
                                         QStringLiteral("folder_open"), true, false, QStringLiteral("reveal"),
                                         [dist](LocalEnvState *) { return LocalEnv::reveal(dist); });
            row.actions << launching(QStringLiteral("Собрать"), QStringLiteral("local.build.run"),
                                     QStringLiteral("build"), elsewhere.isEmpty() && dir && !dist.isEmpty(), false,
                                     QStringLiteral("platform build"),
                                     [b, target](LocalEnvState *state) { return state->buildPlatform(b, target); });
            card.rows << row;
        }
    }
    return card;
}

// One row for each component with its address, container status and controls. The container is
// copied into the row, so the row shows the state of the last reading.
EnvCard LocalEnvState::componentsCard()
{
    EnvCard card;
    card.id = QStringLiteral("components");
    card.title = QStringLiteral("Компоненты · локально");
    card.description = QStringLiteral("Сайты и воркеры проекта в контейнерах этой машины; веб — на localhost, базы и "
                                      "Redis — по тем же переменным, что в кластере.");
    card.empty = QStringLiteral("Компонентов нет — добавьте их в dev/prod");
    const LocalEnv e = env();
    const bool dir = hasDir();
    const bool idle = _busy.isEmpty();
    const bool ready = canRun() && e.prepared();
    for (const QJsonObject &c : list(QStringLiteral("components"))) {
        const QString name = nameOf(c);
        EnvRow row;
        row.live = true;
        row.container = container(name);
        row.icon = json_read::text(c.value(QLatin1String("kind"))) == QLatin1String("worker")
            ? QStringLiteral("memory")
            : QStringLiteral("public");
        row.title = name;
        QStringList parts;
        const int port = publishedPort(c);
        // A link appears only for a published port; a worker without one shows just its status.
        if (port > 0) {
            row.link = QStringLiteral("http://localhost:") + QString::number(port);
            parts << row.link;
        }
        if (row.container && !row.container->status.isEmpty())
            parts << row.container->status;
        // Said only when there is no container, since an existing one can be running without the
        // file being there now.
        if (!row.container && dir && !e.hasDockerfile(c))
            parts << QStringLiteral("нет Dockerfile — не запустить");
        row.subtitle = parts.join(QStringLiteral(" · "));
        // Needs a container but not a running one, so the output of one that has exited can still
        // be read. "--no-color" keeps colour codes out of the text, and "-f" follows the log until
        // the process is ended.
        row.actions << launching(QStringLiteral("Логи"), QStringLiteral("local.logs"), QStringLiteral("article"),
                                 bool(row.container), false, QStringLiteral("logs"), [e, name](LocalEnvState *state) {
                                     return state->console(QStringLiteral("Логи ") + name, [e, name](QObject *parent) {
                                         return e.start({QStringLiteral("logs"), QStringLiteral("-f"),
                                                         QStringLiteral("--tail"), QStringLiteral("200"),
                                                         QStringLiteral("--no-color"), name},
                                                        parent);
                                     });
                                 });
        // A container that exists but does not run gets the start button, like a missing one.
        if (row.container && row.container->running()) {
            // Restart and stop need only a free panel, not prepared files as the start does.
            row.actions << launching(QStringLiteral("Перезапустить"), QStringLiteral("local.restart"),
                                     QStringLiteral("restart_alt"), idle, false, QStringLiteral("restart"),
                                     [name](LocalEnvState *state) {
                                         return state->act(
                                             QStringLiteral("restart"),
                                             [state, name] {
                                                 return state->composeCall({QStringLiteral("restart"), name});
                                             },
                                             name + QStringLiteral(" перезапущен"));
                                     });
            row.actions << launching(QStringLiteral("Остановить"), QStringLiteral("local.stop"), QStringLiteral("stop"),
                                     idle, false, QStringLiteral("stop"), [name](LocalEnvState *state) {
                                         return state->act(
                                             QStringLiteral("stop"),
                                             [state, name] {
                                                 return state->composeCall({QStringLiteral("stop"), name});
                                             },
                                             name + QStringLiteral(" остановлен"));
                                     });
        } else {
            row.actions << launching(QStringLiteral("Запустить"), QStringLiteral("local.component.start"),
                                     QStringLiteral("play_arrow"), ready, false, QStringLiteral("component start"),
                                     [c](LocalEnvState *state) { return state->startComponent(c); });
        }
        card.rows << row;
    }
    return card;
}

// One row for each job of the description; the button runs it in a new container of its component.
EnvCard LocalEnvState::jobsCard()
{
    EnvCard card;
    card.id = QStringLiteral("jobs");
    card.title = QStringLiteral("Разовые задачи · локально");
    card.description = QStringLiteral("Тот же белый список, что в кластере: миграции, импорт, перепарсинг — в "
                                      "контейнере компонента рядом с локальными базами.");
    card.empty = QStringLiteral("Задач не объявлено");
    const bool ready = canRun() && env().prepared();
    for (const QJsonObject &job : list(QStringLiteral("jobs"))) {
        EnvRow row;
        row.icon = QStringLiteral("play_circle");
        row.title = nameOf(job);
        row.subtitle = QStringLiteral("компонент ") + json_read::text(job.value(QLatin1String("component")));
        // Joined with spaces for display only; runJob() passes the entries separately.
        const QString command = LocalEnv::texts(job.value(QLatin1String("command"))).join(QLatin1Char(' '));
        if (!command.trimmed().isEmpty())
            row.subtitle += QStringLiteral(" · ") + command;
        row.actions << launching(QStringLiteral("Запустить"), QStringLiteral("local.task.run"),
                                 QStringLiteral("play_arrow"), ready, false, QStringLiteral("job"),
                                 [job](LocalEnvState *state) { return state->runJob(job); });
        card.rows << row;
    }
    return card;
}

// One row for each service. Every kind other than "postgres" is shown as Redis.
EnvCard LocalEnvState::servicesCard()
{
    EnvCard card;
    card.id = QStringLiteral("services");
    card.title = QStringLiteral("Базы и хранилища · локально");
    card.description
        = QStringLiteral("PostgreSQL и Redis из манифеста — свои на этой машине, с данными в томах docker. "
                         "Код получает их адреса теми же переменными, что в кластере.");
    card.empty = QStringLiteral("Баз нет — их заказывают в dev/prod");
    const bool idle = _busy.isEmpty();
    for (const QJsonObject &s : list(QStringLiteral("services"))) {
        const QString name = nameOf(s);
        const bool postgres = json_read::text(s.value(QLatin1String("kind"))) == QLatin1String("postgres");
        EnvRow row;
        row.live = true;
        row.container = container(name);
        row.icon = postgres ? QStringLiteral("storage") : QStringLiteral("bolt");
        row.title = name + QStringLiteral(" · ") + (postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("Redis"));
        const int port = publishedPort(s);
        // The full address goes only into the copy action; the row shows the masked one. Both need
        // a published port, otherwise the service counts as not started.
        const QString url = port > 0 ? LocalEnv::connectionUrl(s, port) : QString();
        row.subtitle = port > 0 ? LocalEnv::maskedUrl(s, port) : QStringLiteral("не поднята");
        // Built without launching(), because copying is a plain call and not a task; the guard is
        // tested here in the same way.
        if (!url.isEmpty())
            row.actions << EnvAction{QStringLiteral("Скопировать"),
                                     QStringLiteral("local.url.copy"),
                                     QStringLiteral("content_copy"),
                                     true,
                                     false,
                                     [guard = CoGuard(this), this, url] {
                                         if (guard)
                                             copyUrl(url);
                                     }};
        // A dump needs the database to be running, while the reset below is offered for a stopped
        // container too.
        if (postgres && row.container && row.container->running())
            row.actions << launching(QStringLiteral("Снять дамп"), QStringLiteral("local.db.dump"),
                                     QStringLiteral("download"), idle, false, QStringLiteral("dump"),
                                     [s](LocalEnvState *state) { return state->dumpService(s); });
        if (row.container)
            row.actions << launching(QStringLiteral("Сбросить"), QStringLiteral("local.db.reset"),
                                     QStringLiteral("delete_sweep"), idle, true, QStringLiteral("reset"),
                                     [name](LocalEnvState *state) { return state->resetService(name); });
        card.rows << row;
    }
    return card;
}

// Exports the /data folder of each component. The button needs a container, running or not, and no
// other action under way.
EnvCard LocalEnvState::filesCard()
{
    EnvCard card;
    card.id = QStringLiteral("files");
    card.title = QStringLiteral("Файлы тома данных · локально");
    card.description = QStringLiteral("То, что компоненты положили в /data на этой машине: выгрузка — копией в "
                                      ".nolva/dev/data/<компонент>.");
    card.empty = QStringLiteral("Компонентов нет");
    const bool idle = _busy.isEmpty();
    for (const QJsonObject &c : list(QStringLiteral("components"))) {
        const QString name = nameOf(c);
        EnvRow row;
        row.live = true;
        row.container = container(name);
        row.icon = QStringLiteral("folder");
        row.title = name + QStringLiteral(":/data");
        row.actions << launching(QStringLiteral("Выгрузить"), QStringLiteral("local.db.files"),
                                 QStringLiteral("file_download"), bool(row.container) && idle, false,
                                 QStringLiteral("copy data"),
                                 [name](LocalEnvState *state) { return state->copyFiles(name); });
        card.rows << row;
    }
    return card;
}

// Builds all cards anew from the current description, containers and busy mark, and looks at the
// disk while doing so. Cards obtained earlier do not follow later changes, so they are to be
// fetched again after changed().
QList<EnvCard> LocalEnvState::resourceCards()
{
    return {buildsCard(), componentsCard(), jobsCard(), servicesCard(), filesCard()};
}
