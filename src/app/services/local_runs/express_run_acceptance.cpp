// The final test's start of a run: confirmation at a commit and the
// restart of what is stale.
#include "services/local_runs/express_run.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/state_error.h"
#include "services/local_runs/run_devices.h"

#include <memory>

namespace {

// Used only when devices are picked for stale components; what a device needs from the plan is
// decided by needsDevice() alone.
bool deviceKind(const RunPlan &plan)
{
    return plan.needsDevice();
}

// Shared between prepareAcceptance and the restart step it hands to startAllShared. Both hold a
// shared_ptr, so the data outlives whichever coroutine ends first. The compose map has its own
// shared_ptr because startAllShared must look into the very map that the restart step fills.
struct AcceptanceState
{
    // Names to stop and start again. The set still grows while the dependency walk runs, so it is
    // complete only after the last visit.
    QSet<QString> stale;
    // Dependencies stand before their dependents. It is walked forwards to pick devices and
    // backwards to stop components.
    QList<ExpressComponent> order;
    std::shared_ptr<QMap<QString, QString>> composeProjects = std::make_shared<QMap<QString, QString>>();
};

} // namespace

// Goes from the cheapest check to the dearest: the recorded state, then what Docker really runs,
// then one probe of the address. The first failure decides the text, so a stopped stack is
// reported as stopped and not as an address that does not answer.
QCoro::Task<QString> ExpressRun::acceptanceProblem(ExpressComponent component, QString commit)
{
    const QString name = component.name;
    // A component without a record has an empty state and fails here. So does one that is still
    // "starting" at the right commit, which is why prepareAcceptance sorts that case out before it
    // calls this method.
    if (_commits.value(name) != commit || _states.value(name) != QLatin1String("running"))
        co_return QStringLiteral("«%1» не подтверждён на проверяемом коммите.").arg(name);
    const CoGuard guard(this);
    // The recorded state can be out of date, since containers may be stopped or replaced outside
    // this program. The list is therefore read again from the compose file and compared with the
    // commit.
    if (component.plan.kind == QLatin1String("compose")) {
        auto listing = PortConflicts::runningIn(dir(), component.plan.composeFile);
        const QList<ComposeContainer> containers = co_await guard(listing);
        auto matching = PortConflicts::matchesRevision(containers, commit);
        if (!co_await guard(matching))
            co_return QStringLiteral("Стек «%1» остановлен или изменился.").arg(name);
    } else if (component.plan.kind == QLatin1String("dockerfile")) {
        auto matching = local().containerMatchesCommit(component.key, commit);
        if (!co_await guard(matching))
            co_return QStringLiteral("Контейнер «%1» остановлен или принадлежит другой сборке.").arg(name);
    }
    // The empty text returned here means that the run is gone, not that the component is
    // confirmed. prepareAcceptance calls gone() before it reads the result for this reason.
    if (!guard)
        co_return QString();
    // A plan without a local address skips the probe and is confirmed by the checks above alone.
    const QString address = localRunUrl(component.plan);
    if (!address.isEmpty()) {
        auto probing = respondsAt(address);
        if (!co_await guard(probing))
            co_return QStringLiteral("«%1» не отвечает по %2.").arg(name, address);
    }
    co_return QString();
}

// Components are checked one after another and the first problem throws, so a caller gets either a
// map with every component or no map at all.
QCoro::Task<QMap<QString, QString>> ExpressRun::verifyStarted(QList<ExpressComponent> components, QString commit)
{
    const CoGuard guard(this);
    if (components.isEmpty())
        throw StateError(QStringLiteral("В рецепте нет запускаемых компонентов."));
    QMap<QString, QString> confirmed;
    for (const ExpressComponent &c : components) {
        auto checking = acceptanceProblem(c, commit);
        const QString problem = co_await guard(checking);
        if (!problem.isEmpty())
            throw StateError(problem
                             + QStringLiteral(" Повторите финальный тест, чтобы Helper проверил запуск снова."));
        confirmed.insert(c.name, commit);
    }
    co_return confirmed;
}

// Works in stages: refresh the states, find what is stale, put it in dependency order, settle the
// devices, restart through startAllShared, wait for readiness. Devices come before the restart on
// purpose: a cancelled choice throws while the restart step has not yet stopped anything.
QCoro::Task<void> ExpressRun::prepareAcceptance(QList<ExpressComponent> components, QString commit,
                                                ChooseDevice chooseDevice, Progress progress)
{
    if (components.isEmpty())
        throw StateError(QStringLiteral("В рецепте нет запускаемых компонентов."));
    // A start in progress changes the same states and processes that are compared and restarted
    // below.
    if (!_busy.isEmpty())
        throw StateError(QStringLiteral("Дождитесь завершения текущего запуска и повторите финальный тест."));
    const CoGuard guard(this);
    const auto tell = [&progress](const QString &stage) {
        if (progress)
            progress(stage);
    };
    // Must follow each await before a member is read, because the run can be destroyed while this
    // coroutine is suspended. It turns that case into an error the caller can show.
    const auto gone = [&guard]() {
        if (!guard)
            throw StateError(QStringLiteral("Запуск закрыт."));
    };
    tell(QStringLiteral("Сверяю запущенные компоненты с коммитом…"));
    auto refreshing = refresh();
    co_await guard(refreshing);
    gone();

    auto state = std::make_shared<AcceptanceState>();
    for (const ExpressComponent &c : components) {
        // Already starting from the right commit, so a restart would only throw its progress away.
        // The readiness loop at the end waits for it instead.
        if (_commits.value(c.name) == commit && _states.value(c.name) == QLatin1String("starting"))
            continue;
        auto checking = acceptanceProblem(c, commit);
        const QString problem = co_await guard(checking);
        gone();
        if (!problem.isEmpty())
            state->stale.insert(c.name);
    }

    if (!state->stale.isEmpty()) {
        // Dependency order; a stale dependency makes its dependents stale.
        QSet<QString> visited;
        // A name is on the path while its dependencies are being visited and in visited once it is
        // placed. With a after b and b after a, the walk goes a, b, a, finds a still on the path
        // and throws; without this check it would recurse without end.
        QSet<QString> onPath;
        std::function<void(const ExpressComponent &)> visit = [&](const ExpressComponent &c) {
            if (visited.contains(c.name))
                return;
            if (onPath.contains(c.name))
                throw StateError(QStringLiteral("В рецепте запуска цикл зависимостей: %1.").arg(c.name));
            onPath.insert(c.name);
            for (const ExpressComponent &dep : depsOf(c)) {
                if (dep.plan.kind == QLatin1String("library"))
                    continue;
                visit(dep);
                // Checked after the visit, so staleness climbs the whole chain. If app needs api,
                // api needs db and only db is stale, db marks api, api then marks app, and the
                // order becomes db, api, app.
                if (state->stale.contains(dep.name))
                    state->stale.insert(c.name);
            }
            onPath.remove(c.name);
            visited.insert(c.name);
            state->order << c;
        };
        for (const ExpressComponent &c : components)
            visit(c);

        for (const ExpressComponent &c : std::as_const(state->order)) {
            // A device fixed in the plan needs no choice, and a component that stays up keeps the
            // device it has.
            if (!state->stale.contains(c.name) || !deviceKind(c.plan) || !c.plan.device.isEmpty())
                continue;
            auto listing = RunDevices::devicesFor(dir(), c.plan);
            const QList<RunDevice> devices = co_await guard(listing);
            gone();
            if (devices.isEmpty())
                throw StateError(QStringLiteral("Нет доступного устройства для «%1».").arg(c.name));
            const QString current = _devices.value(c.name);
            // An earlier choice is kept as long as that device is still listed, so a repeated test
            // does not ask again.
            if (std::any_of(devices.begin(), devices.end(), [&](const RunDevice &d) { return d.id == current; }))
                continue;
            if (devices.size() == 1) {
                _devices[c.name] = devices.first().id;
                continue;
            }
            std::optional<QString> chosen;
            if (chooseDevice) {
                auto asking = chooseDevice(c.name, devices);
                chosen = co_await guard(asking);
                gone();
            }
            // No chooser, a cancelled dialog and an empty id all end the same way.
            if (!chosen || chosen->isEmpty())
                throw StateError(QStringLiteral("Выбор устройства отменён. Можно повторить приёмку."));
            _devices[c.name] = *chosen;
        }

        tell(QStringLiteral("Запускаю нужные компоненты из проверяемого коммита…"));
        const QPointer<ExpressRun> run(this);
        // The outer lambda only passes its captures on as arguments. Captures live in the lambda
        // object and not in the coroutine frame, so a capturing coroutine could read them after
        // the object is gone; parameters are copied into the frame.
        BeforeStart restart = [run, state, commit]() -> QCoro::Task<void> {
            return [](QPointer<ExpressRun> run, std::shared_ptr<AcceptanceState> state,
                      QString commit) -> QCoro::Task<void> {
                if (!run)
                    co_return;
                auto working = workingCommit(run->dir());
                const QString now = co_await std::move(working);
                // Asked again because the folder may have moved to another commit during the
                // environment check or while the user chose a device. It stands before the first
                // stop, so a mismatch leaves the components up.
                if (now != commit)
                    throw StateError(QStringLiteral("Рабочий коммит изменился. Повторите финальный тест."));
                QList<ExpressComponent> reversed = state->order;
                std::reverse(reversed.begin(), reversed.end());
                // Dependents stop before what they rely on: the order db, api, app is stopped as
                // app, api, db.
                for (const ExpressComponent &c : reversed) {
                    if (!run || !state->stale.contains(c.name))
                        continue;
                    const bool compose = c.plan.kind == QLatin1String("compose");
                    if (compose) {
                        auto listing = PortConflicts::runningIn(run->dir(), c.plan.composeFile);
                        const QList<ComposeContainer> containers = co_await std::move(listing);
                        QStringList projects;
                        QStringList ids;
                        for (const ComposeContainer &container : containers) {
                            if (!projects.contains(container.project))
                                projects << container.project;
                            ids << container.id;
                        }
                        // Only one project name can be carried over to the new start. Two
                        // containers of one project give one name and two ids and pass; containers
                        // of two projects do not.
                        if (projects.size() > 1)
                            throw StateError(QStringLiteral("Для «%1» работают несколько стеков. Остановите лишние в "
                                                            "Docker и повторите тест.")
                                                 .arg(c.name));
                        if (!ids.isEmpty()) {
                            auto stopping = PortConflicts::stopContainers(ids);
                            if (!co_await std::move(stopping))
                                throw StateError(QStringLiteral("Не удалось остановить «%1». Проверьте Docker и "
                                                                "повторите тест.")
                                                     .arg(c.name));
                            // startVisit reads this name and starts the stack under the same
                            // project, so startOne does not take it for a foreign one.
                            state->composeProjects->insert(c.name, projects.first());
                        }
                        if (run)
                            run->_stackProjects.remove(c.name);
                    }
                    if (!run)
                        co_return;
                    // The second argument is false for compose, whose containers were stopped by
                    // id above.
                    auto stopping = run->stopComponent(c, !compose);
                    co_await std::move(stopping);
                }
            }(run, state, commit);
        };
        // The restart fills the compose projects before the first start;
        // startAll reads them through this map.
        auto starting = startAllShared(restart, state->composeProjects);
        // Components that are not stale stay up, since startVisit leaves running and starting ones
        // alone.
        co_await guard(starting);
        gone();
        // A missing run file or a failed environment check is left in _error and not thrown, so it
        // has to be looked at here.
        if (!_error.isEmpty())
            throw StateError(
                _error + QStringLiteral(" Откройте блок локального запуска, устраните причину и повторите тест."));
    }

    tell(QStringLiteral("Жду готовности компонентов…"));
    const Stopwatch watch;
    for (;;) {
        bool starting = false;
        bool stop = false;
        for (const ExpressComponent &c : components) {
            const QString s = _states.value(c.name);
            starting = starting || s == QLatin1String("starting");
            stop = stop || s == QLatin1String("failed") || s == QLatin1String("needs_device");
        }
        // Ends when nothing is starting, when one component has failed or needs a device, or after
        // 300 s. One failure is enough, since the test cannot pass any more. The loop below picks
        // the text, and a component still "starting" after the time limit is reported there too.
        if (!starting || stop || watch.elapsed() >= readinessWait)
            break;
        auto pause = Clock::sleep(pollStep);
        co_await guard(pause);
        gone();
    }
    for (const ExpressComponent &c : components) {
        const QString s = _states.value(c.name);
        if (s == QLatin1String("needs_device"))
            throw StateError(QStringLiteral("Выберите устройство для «%1» в блоке локального запуска и повторите тест.")
                                 .arg(c.name));
        if (s != QLatin1String("running")) {
            // The note explains the failure best; without one the last output line is shown, and
            // without output only the general advice.
            QString detail = _notes.value(c.name);
            if (detail.isEmpty() && !_logs.value(c.name).isEmpty())
                detail = _logs.value(c.name).last();
            throw StateError(QStringLiteral("Не дождались готовности «%1». ").arg(c.name)
                             + (detail.isEmpty() ? QString() : detail + QLatin1Char('\n'))
                             + QStringLiteral("Проверьте состояние и журнал в блоке локального запуска, затем "
                                              "повторите финальный тест."));
        }
    }
}
