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

int ExpressBuild::_savedAgents(const QString &folder, int version)
{
    return ExpressLanes::savedAgents(folder, version);
}

QCoro::Task<void> ExpressBuild::_stopLanes()
{
    if (!lanes)
        co_return;
    auto stopping = lanes->stopAll();
    co_await std::move(stopping);
}

QCoro::Task<void> ExpressBuild::stop()
{
    const CoGuard guard(this);
    ++generation;
    onDelivered = nullptr;
    _stopTicks();
    if (ExpressAgent *agent = coding()) {
        auto stopping = agent->stop(false);
        co_await std::move(stopping);
        guard.check();
    }
    auto stoppingLanes = _stopLanes();
    co_await std::move(stoppingLanes);
    guard.check();
    notifyListeners();
}

QCoro::Task<void> ExpressBuild::setPaused(bool pause)
{
    if (pauseChanging)
        co_return;
    const CoGuard guard(this);
    pauseChanging = true;
    pauseRequested = pause;
    if (pause)
        notifyListeners();
    std::exception_ptr failure;
    try {
        if (AppSettings *settings = AppSettings::instance()) {
            auto writing = settings->setDevelopmentPaused(project.id, pause);
            co_await std::move(writing);
            guard.check();
        }
        if (pause) {
            if (ExpressAgent *agent = coding())
                agent->stopAuto();
            auto stopping = stop();
            co_await std::move(stopping);
            guard.check();
            auto stoppingLanes = _stopLanes();
            co_await std::move(stoppingLanes);
            guard.check();
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    pauseRequested = false;
    pauseChanging = false;
    notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ExpressBuild::stopForeign()
{
    // Only processes that still work in the folder now, and are still the
    // processes found then (a pid may have been reused since).
    const QString folder = dir();
    QSet<qint64> own;
    if (const ExpressAgent *agent = coding()) {
        if (const auto pid = agent->sessionPid())
            own.insert(*pid);
    }
    const QList<qint64> listed = folder.isEmpty() ? QList<qint64>() : AgentProcesses::agentsIn(folder, own);
    for (const qint64 pid : std::as_const(foreignAgents)) {
        if (!listed.contains(pid))
            continue;
        const quint64 started = AgentProcesses::startTimeOf(pid);
        const auto found = _foreignStarts.constFind(pid);
        if (started == 0 || (found != _foreignStarts.cend() && *found != started))
            continue;
        AgentProcesses::killTree(pid);
    }
    foreignAgents.clear();
    _foreignStarts.clear();
    message.clear();
    notifyListeners();
    co_return;
}

QCoro::Task<void> ExpressBuild::reconcileLegacy()
{
    const CoGuard guard(this);
    if (reconcileNote.isEmpty() || running || _agentBusy())
        co_return;
    auto alone = _ensureAlone();
    co_await std::move(alone);
    guard.check();
    auto heading = workspaceHead();
    const QString head = co_await std::move(heading);
    guard.check();
    if (sourceSha.isEmpty() || head != sourceSha)
        throw ExpressBuildException(QStringLiteral("Рабочий коммит изменился. Повторите сверку старого проекта."));
    auto preparing = _prepare(_savedAgents(dir(), number), true);
    const QJsonObject answer = co_await std::move(preparing);
    guard.check();
    auto installing = install(answer);
    co_await std::move(installing);
    guard.check();
    ExpressErrors::requirePhase(answer);
    if (json_read::text(answer.value(QLatin1String("phase"))) == QLatin1String("building")) {
        auto launching = _launch();
        co_await std::move(launching);
        guard.check();
        co_return;
    }
    auto planningTask = planPrepared();
    const bool asked = co_await std::move(planningTask);
    guard.check();
    if (!asked)
        throw ExpressBuildException(message);
}

QCoro::Task<void> ExpressBuild::takeOver(int version, QString previousAttempt, QString recoveryCommit)
{
    const CoGuard guard(this);
    const QString folder = dir();
    if (_agentBusy() || running || recoveryCommit.isEmpty() || folder.isEmpty())
        throw ExpressBuildException(QStringLiteral("Получите опубликованную точку восстановления в свободную папку."));
    auto alone = _ensureAlone();
    co_await std::move(alone);
    guard.check();
    auto heading = workspaceHead();
    const QString head = co_await std::move(heading);
    guard.check();
    if (head != recoveryCommit)
        throw ExpressBuildException(QStringLiteral("В разделе «Файлы» разверните коммит ") + recoveryCommit + u'.');
    AppSettings *settings = AppSettings::instance();
    const QJsonObject body{{QStringLiteral("device_id"), settings ? settings->deviceId() : QString()},
                           {QStringLiteral("takeover_attempt_id"), previousAttempt},
                           {QStringLiteral("source_sha"), head},
                           {QStringLiteral("agents"), 0}};
    auto asking = NolvaApi::expressOperation(project.id, version, QStringLiteral("prepare"), body);
    const QJsonObject answer = co_await std::move(asking);
    guard.check();
    number = version;
    auto installing = install(answer);
    co_await std::move(installing);
    guard.check();
    ExpressErrors::requirePhase(answer);
    if (json_read::text(answer.value(QLatin1String("phase"))) == QLatin1String("building")) {
        auto launching = _launch();
        co_await std::move(launching);
        guard.check();
    } else if (!awaitingPlanApproval()) {
        auto planningTask = planPrepared();
        const bool asked = co_await std::move(planningTask);
        guard.check();
        if (!asked)
            throw ExpressBuildException(message);
    }
    notifyListeners();
}
