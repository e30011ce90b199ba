/*
 * Stops, pauses and moves builds, and keeps two agents from working in one project folder.
 * ensureAlone() is the gate: it records foreign agent processes with their start times and throws
 * if there are any, and stopForeign() later uses that record to end exactly those processes.
 * reconcileLegacy() and takeOver() both pass this gate, compare the folder's HEAD with an expected
 * commit, ask for "prepare", install the answer and then either launch or start planning. Unlike a
 * resume, they report refusals by throwing to the caller.
 */
#include "services/express_build/express_lifecycle.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "models/json_read.h"
#include "services/agents/agent_processes.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_error_text.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"

#include <QPointer>

namespace {

QString joinIds(const QList<qint64> &ids)
{
    QStringList parts;
    for (const qint64 id : ids)
        parts << QString::number(id);
    return parts.join(QStringLiteral(", "));
}

} // namespace

QCoro::Task<void> ExpressLifecycle::_stopLanes()
{
    if (!_build.lanes())
        co_return;
    auto stopping = _build.lanes()->stopAll();
    co_await std::move(stopping);
}

// Everything that could start new work is switched off before the first wait: the delivery
// callback is dropped, so a later launch() no longer counts as part of an approval, and the ticks
// stop. Only then are the coding agent and the lanes stopped, one after the other.
QCoro::Task<void> ExpressLifecycle::stop()
{
    const CoGuard guard(&_build);
    _build.raiseGeneration();
    _build.launcher().dropDelivered();
    _build.ticks().stopTicks();
    if (ExpressAgent *agent = _build.coding()) {
        auto stopping = agent->stop(false);
        co_await guard(stopping);
    }
    auto stoppingLanes = _stopLanes();
    co_await guard(stoppingLanes);
    _build.notifyListeners();
}

QCoro::Task<void> ExpressLifecycle::setPaused(bool pause)
{
    // A second call while one is under way is dropped, even if it asks for the opposite.
    if (_pauseChanging)
        co_return;
    const CoGuard guard(&_build);
    _pauseChanging = true;
    _pauseRequested = pause;
    // Lets listeners show the requested pause at once, before the setting is written and the
    // agents have stopped.
    if (pause)
        _build.notifyListeners();
    // The error is kept until the flags below are reset. Rethrown at once, it would leave
    // _pauseChanging set and every later call would return at the top.
    std::exception_ptr failure;
    try {
        if (AppSettings *settings = AppSettings::instance()) {
            // The setting is written before anything is stopped, so if writing fails the agents
            // keep running and the caller gets the error. Ending a pause only writes the setting;
            // it starts no agent.
            auto writing = settings->setDevelopmentPaused(_build.project().id, pause);
            co_await guard(writing);
        }
        if (pause) {
            if (ExpressAgent *agent = _build.coding())
                agent->stopAuto();
            auto stopping = stop();
            co_await guard(stopping);
            auto stoppingLanes = _stopLanes();
            co_await guard(stoppingLanes);
        }
    } catch (const ContextGone &) {
        // The build is gone, so the flags and listeners below must not be touched.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    _pauseRequested = false;
    _pauseChanging = false;
    _build.notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

// The build's own coding session is left out of the search, otherwise a live session would count
// as foreign. Without a project folder nothing is searched and the check passes.
QCoro::Task<void> ExpressLifecycle::ensureAlone()
{
    QSet<qint64> own;
    if (const ExpressAgent *agent = _build.coding()) {
        if (const auto pid = agent->sessionPid())
            own.insert(*pid);
    }
    const QString folder = _build.dir();
    _foreignAgents = folder.isEmpty() ? QList<qint64>() : AgentProcesses::agentsIn(folder, own);
    _foreignStarts.clear();
    // A pid alone does not identify a process for long, since the system reuses it. The start time
    // lets stopForeign() tell the process found now from a later one with the same number.
    for (const qint64 pid : std::as_const(_foreignAgents))
        _foreignStarts.insert(pid, AgentProcesses::startTimeOf(pid));
    if (_foreignAgents.isEmpty())
        co_return;
    // Told before the throw, so listeners learn of the change even though the caller only gets an
    // exception.
    _build.notifyListeners();
    throw ExpressBuildException(QStringLiteral("В папке проекта уже работает агент (процесс ") + joinIds(_foreignAgents)
                                + QStringLiteral("): две сессии в одной папке перепишут друг другу файлы и коммиты. "
                                                 "Остановите его кнопкой «Остановить агента в папке» или закройте "
                                                 "программу, которая его запустила."));
}

QCoro::Task<void> ExpressLifecycle::stopForeign()
{
    // Only processes that still work in the folder now, and are still the
    // processes found then (a pid may have been reused since).
    const QString folder = _build.dir();
    QSet<qint64> own;
    if (const ExpressAgent *agent = _build.coding()) {
        if (const auto pid = agent->sessionPid())
            own.insert(*pid);
    }
    const QList<qint64> listed = folder.isEmpty() ? QList<qint64>() : AgentProcesses::agentsIn(folder, own);
    for (const qint64 pid : std::as_const(_foreignAgents)) {
        if (!listed.contains(pid))
            continue;
        const quint64 started = AgentProcesses::startTimeOf(pid);
        const auto found = _foreignStarts.constFind(pid);
        // Recorded 500 and now 500 is the same process and is ended; now 900 means the pid was
        // reused, so it is skipped. A start time of 0 now is skipped as well.
        if (started == 0 || (found != _foreignStarts.cend() && *found != started))
            continue;
        AgentProcesses::killTree(pid);
    }
    // Cleared even if some processes were skipped; the next ensureAlone() builds the list anew.
    _foreignAgents.clear();
    _foreignStarts.clear();
    _build.setMessage({});
    _build.notifyListeners();
    co_return;
}

QCoro::Task<void> ExpressLifecycle::reconcileLegacy()
{
    const CoGuard guard(&_build);
    // Does something only after the service refused "prepare" and left a note, and only while
    // neither the build nor its agent is working.
    if (_build.reconcileNote().isEmpty() || _build.running() || _build.agentBusy())
        co_return;
    auto alone = ensureAlone();
    co_await guard(alone);
    auto heading = _build.workspaceHead();
    const QString head = co_await guard(heading);
    // The reconciliation must concern the same commit that the last "prepare" was asked with. An
    // empty stored commit counts as changed, because there is nothing to compare.
    if (_build.sourceSha().isEmpty() || head != _build.sourceSha())
        throw ExpressBuildException(QStringLiteral("Рабочий коммит изменился. Повторите сверку старого проекта."));
    // Asks with the agent count saved for this version and with the reconciled flag set, which the
    // ordinary resume leaves false.
    auto preparing = _build.launcher().prepare(ExpressLanes::savedAgents(_build.dir(), _build.number()), true);
    const QJsonObject answer = co_await guard(preparing);
    auto installing = _build.install(answer);
    co_await guard(installing);
    ExpressErrors::requirePhase(answer);
    if (json_read::text(answer.value(QLatin1String("phase"))) == QLatin1String("building")) {
        auto launching = _build.launcher().launch();
        co_await guard(launching);
        co_return;
    }
    auto planningTask = _build.planPrepared();
    const bool asked = co_await guard(planningTask);
    // planPrepared() returned false, so the build's message is passed on as the error.
    if (!asked)
        throw ExpressBuildException(_build.message());
}

// The strings are taken by value because the coroutine still needs them after its waits, when the
// caller's own may be gone. All refusals, including the foreign agent and commit checks, come
// before the request to the service, so a refused takeover leaves the build's version as it was.
QCoro::Task<void> ExpressLifecycle::takeOver(int version, QString previousAttempt, QString recoveryCommit)
{
    const CoGuard guard(&_build);
    const QString folder = _build.dir();
    // Each refusal says what the user does next.
    if (recoveryCommit.isEmpty())
        throw ExpressBuildException(QStringLiteral("Прежняя машина ещё не опубликовала точку восстановления: сохраните "
                                                   "и опубликуйте изменения на ней, затем повторите."));
    if (folder.isEmpty())
        throw ExpressBuildException(QStringLiteral("У проекта нет папки на этой машине: выберите её во «Файлах», "
                                                   "разверните в ней коммит ")
                                    + recoveryCommit + QStringLiteral(" и снова нажмите «Продолжить на этой машине»."));
    if (_build.running())
        throw ExpressBuildException(QStringLiteral("Сборка уже идёт на этой машине: остановите её, прежде чем "
                                                   "передавать исполнение."));
    if (_build.agentBusy())
        throw ExpressBuildException(QStringLiteral("Агент на этой машине ещё выполняет ход в папке проекта: "
                                                   "дождитесь его конца или остановите его, затем повторите."));
    auto alone = ensureAlone();
    co_await guard(alone);
    auto heading = _build.workspaceHead();
    const QString head = co_await guard(heading);
    // The folder must stand exactly on the commit the previous machine published; work would
    // otherwise continue from a different state.
    if (head != recoveryCommit)
        throw ExpressBuildException(QStringLiteral("В разделе «Файлы» разверните коммит ") + recoveryCommit + u'.');
    AppSettings *settings = AppSettings::instance();
    const QJsonObject body{{QStringLiteral("device_id"), settings ? settings->deviceId() : QString()},
                           {QStringLiteral("takeover_attempt_id"), previousAttempt},
                           {QStringLiteral("source_sha"), head},
                           {QStringLiteral("agents"), 0}};
    // Asked directly rather than through the launcher's prepare(), since this body also names the
    // attempt being taken over. HEAD goes along as the source commit, and the device id is empty
    // when there are no settings.
    auto asking = NolvaApi::expressOperation(_build.project().id, version, QStringLiteral("prepare"), body);
    const QJsonObject answer = co_await guard(asking);
    // Set only once the service has answered: if the request throws, the build keeps its current
    // version.
    _build.setNumber(version);
    auto installing = _build.install(answer);
    co_await guard(installing);
    ExpressErrors::requirePhase(answer);
    if (json_read::text(answer.value(QLatin1String("phase"))) == QLatin1String("building")) {
        auto launching = _build.launcher().launch();
        co_await guard(launching);
    } else if (!_build.awaitingPlanApproval()) {
        // If the installed answer already leaves a plan awaiting approval, no new planning is
        // started.
        auto planningTask = _build.planPrepared();
        const bool asked = co_await guard(planningTask);
        if (!asked)
            throw ExpressBuildException(_build.message());
    }
    _build.notifyListeners();
}
