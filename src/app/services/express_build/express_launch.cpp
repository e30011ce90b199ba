#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_error_text.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/git_sync/git_sync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

QCoro::Task<void> ExpressBuild::_kickLanes(bool retryBlocked)
{
    if (!lanes)
        co_return;
    auto kicking = lanes->kick(retryBlocked);
    co_await std::move(kicking);
}

QCoro::Task<void> ExpressBuild::_deliverPending()
{
    auto delivering = retryReports();
    co_await std::move(delivering);
}

QCoro::Task<void> ExpressBuild::_launch()
{
    const CoGuard guard(this);
    const QString folder = dir();
    auto preparing = GitSync::prepareExpressGit(folder);
    co_await std::move(preparing);
    guard.check();
    auto taking = _chat();
    const ExpressAgent::Chat chat = co_await std::move(taking);
    guard.check();
    QPointer<ExpressAgent> agent(coding());
    if (agent) {
        auto switching = agent->switchTo(chat.id);
        co_await std::move(switching);
        guard.check();
    }
    wakeBlocked = false;
    wakeCount = 0;
    lastActivity = Clock::instance()->now();
    if (!confirmed() && !onDelivered)
        co_return;
    running = true;
    notifyListeners();
    if (lanes) {
        auto kicking = _kickLanes(false);
        co_await std::move(kicking);
        guard.check();
    } else if (agent) {
        auto sending = agent->send(_nextMessage(false), chatTitle(), QString(), onDelivered);
        co_await std::move(sending);
        guard.check();
    }
    if (agent && !agent->notice().isEmpty()) {
        message = agent->notice();
        notifyListeners();
    }
    _startTicks();
}

QCoro::Task<void> ExpressBuild::resume(int version)
{
    const CoGuard guard(this);
    if (approving || paused())
        co_return;
    if (running && !(version == number && confirmed())) {
        if (version == number && _ackPending()) {
            auto delivering = _deliverPending();
            co_await std::move(delivering);
            guard.check();
        }
        co_return;
    }
    number = version;
    message.clear();
    if (queuedChange()) {
        auto applying = _applyQueuedChange();
        co_await std::move(applying);
        guard.check();
        co_return;
    }
    const QString folder = dir();
    if (!folder.isEmpty()) {
        const QJsonValue rejected = delivery().state().value(QLatin1String("rejected_result"));
        const QJsonObject agentStatus = readStatus();
        const QJsonValue questions = agentStatus.value(QLatin1String("questions"));
        if (!rejected.isUndefined() && !rejected.isNull()
            && agentStatus.value(QLatin1String("state")) == QLatin1String("blocked")
            && (questions.isUndefined() || questions.isNull() || questions.toArray().isEmpty())) {
            QJsonObject building = agentStatus;
            building.insert(QStringLiteral("state"), QStringLiteral("building"));
            ExpressFiles::writeAtomic(ExpressPaths::path(folder, QStringLiteral("status.json")),
                                      QJsonDocument(building).toJson(QJsonDocument::Indented));
        }
    }
    if (ExpressAgent *agent = coding())
        agent->clearHalt();

    if (running) {
        auto owning = _verifyManualOwner();
        const bool owner = co_await std::move(owning);
        guard.check();
        if (!owner)
            co_return;
        wakeCount = 0;
        lastActivity = Clock::instance()->now();
        if (lanes) {
            auto kicking = _kickLanes(true);
            co_await std::move(kicking);
        } else {
            auto waking = wake();
            co_await std::move(waking);
        }
        guard.check();
        co_return;
    }

    try {
        auto alone = _ensureAlone();
        co_await std::move(alone);
        guard.check();
        auto ready = _prepared();
        co_await std::move(ready);
        guard.check();
    } catch (const ExpressBuildException &error) {
        guard.check();
        message = error.message();
        notifyListeners();
        co_return;
    }
    try {
        if (_ackPending()) {
            auto delivering = _deliverPending();
            co_await std::move(delivering);
            guard.check();
            if (_ackPending()) {
                notifyListeners();
                co_return;
            }
        }
        auto heading = workspaceHead();
        sourceSha = co_await std::move(heading);
        guard.check();
        auto preparing = _prepare(ExpressLanes::savedAgents(folder, version));
        const QJsonObject answer = co_await std::move(preparing);
        guard.check();
        auto installing = install(answer);
        co_await std::move(installing);
        guard.check();
        ExpressErrors::requirePhase(answer);
        if (json_read::text(answer.value(QLatin1String("phase"))) != QLatin1String("building")) {
            if (!awaitingPlanApproval()) {
                auto planningTask = planPrepared();
                co_await std::move(planningTask);
                guard.check();
            }
            notifyListeners();
            co_return;
        }
        auto launching = _launch();
        co_await std::move(launching);
        guard.check();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        message = errorText(std::current_exception(), ExpressErrors::wording());
        notifyListeners();
    }
}
