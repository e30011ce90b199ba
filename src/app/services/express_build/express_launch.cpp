/*
 * Takes a build from a stopped or waiting state to working agents. resume() sorts out the state
 * first: it may only retry an owed acknowledgement, apply a queued change, wake a build that
 * already runs, or go the long way through the checks, "prepare" and install to launch(). launch()
 * then makes the chat current and hands over the first message, to the lanes in team mode and
 * otherwise to the single coding agent. Waits go through a guard on the build, and error handlers
 * check it again before they touch the build.
 */
#include "services/express_build/express_launch.h"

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

QCoro::Task<void> ExpressLaunch::_kickLanes(bool retryBlocked)
{
    if (!_build.lanes())
        co_return;
    auto kicking = _build.lanes()->kick(retryBlocked);
    co_await std::move(kicking);
}

// Gives no result: callers look at ackPending() afterwards to learn whether the acknowledgement is
// still owed.
QCoro::Task<void> ExpressLaunch::_deliverPending()
{
    auto delivering = _build.retryReports();
    co_await std::move(delivering);
}

QCoro::Task<void> ExpressLaunch::launch()
{
    const CoGuard guard(&_build);
    const QString folder = _build.dir();
    auto preparing = GitSync::prepareExpressGit(folder);
    co_await guard(preparing);
    auto taking = _build.buildChat();
    const ExpressAgent::Chat chat = co_await guard(taking);
    // The agent may be destroyed during one of the waits below, so it is held weakly and tested
    // again before each use.
    QPointer<ExpressAgent> agent(_build.coding());
    if (agent) {
        auto switching = agent->switchTo(chat.id);
        co_await guard(switching);
    }
    _build.ticks().restartWakes();
    // _onDelivered is set only during an approval. Without it and without a confirmed build, the
    // chat is ready but no message goes out and the build is not marked as running.
    if (!_build.confirmed() && !_onDelivered)
        co_return;
    _build.ticks().markRunning();
    _build.notifyListeners();
    // In team mode the lanes decide what each agent is told. A single agent gets the next message
    // directly, with _onDelivered as its delivery callback.
    if (_build.lanes()) {
        auto kicking = _kickLanes(false);
        co_await guard(kicking);
    } else if (agent) {
        auto sending = agent->send(_build.ticks().nextMessage(false), _build.chatTitle(), QString(), _onDelivered);
        co_await guard(sending);
    }
    if (agent && !agent->notice().isEmpty()) {
        _build.setMessage(agent->notice());
        _build.notifyListeners();
    }
    // Comes last, so the timer does not start while the first message is still being handed over.
    _build.ticks().startTicks();
}

QCoro::Task<void> ExpressLaunch::resume(int version)
{
    const CoGuard guard(&_build);
    if (_approving || _build.paused())
        co_return;
    // While version 4 runs, resume(5) does nothing, and resume(4) on an unconfirmed build only
    // retries an owed acknowledgement. Only a confirmed build of the same version gets past this
    // point while running.
    if (_build.running() && !(version == _build.number() && _build.confirmed())) {
        if (version == _build.number() && ackPending()) {
            auto delivering = _deliverPending();
            co_await guard(delivering);
        }
        co_return;
    }
    _build.setNumber(version);
    _build.setMessage({});
    // A queued change takes the place of the resume: it is applied and nothing below runs.
    if (_build.queuedChange()) {
        auto applying = _build.ticks().applyQueuedChange();
        co_await guard(applying);
        co_return;
    }
    const QString folder = _build.dir();
    if (!folder.isEmpty()) {
        const QJsonValue rejected = _build.delivery().state().value(QLatin1String("rejected_result"));
        const QJsonObject agentStatus = _build.readStatus();
        const QJsonValue questions = agentStatus.value(QLatin1String("questions"));
        // After a rejected result the agent's "blocked" status is turned back to "building", but
        // only if no question is open. A missing, null or empty "questions" counts as none; with
        // one question in the list the status stays blocked.
        if (!rejected.isUndefined() && !rejected.isNull()
            && agentStatus.value(QLatin1String("state")) == QLatin1String("blocked")
            && (questions.isUndefined() || questions.isNull() || questions.toArray().isEmpty())) {
            QJsonObject building = agentStatus;
            building.insert(QStringLiteral("state"), QStringLiteral("building"));
            ExpressFiles::writeAtomic(ExpressPaths::path(folder, QStringLiteral("status.json")),
                                      QJsonDocument(building).toJson(QJsonDocument::Indented));
        }
    }
    if (ExpressAgent *agent = _build.coding())
        agent->clearHalt();

    if (_build.running()) {
        auto owning = verifyManualOwner();
        // On false the reason is already in the build's message, so there is nothing to add here.
        const bool owner = co_await guard(owning);
        if (!owner)
            co_return;
        _build.ticks().noteActivity();
        if (_build.lanes()) {
            auto kicking = _kickLanes(true);
            co_await guard(kicking);
        } else {
            auto waking = _build.wake();
            co_await guard(waking);
        }
        guard.check();
        co_return;
    }

    try {
        // Comes before prepared(), so the folder is not prepared while another agent works in it.
        auto alone = _build.lifecycle().ensureAlone();
        co_await guard(alone);
        auto ready = prepared();
        co_await guard(ready);
    } catch (const ExpressBuildException &error) {
        guard.check();
        _build.setMessage(error.message());
        _build.notifyListeners();
        co_return;
    }
    try {
        if (ackPending()) {
            auto delivering = _deliverPending();
            co_await guard(delivering);
            // Still owed after the attempt: stop here rather than ask for a new "prepare".
            if (ackPending()) {
                _build.notifyListeners();
                co_return;
            }
        }
        auto heading = _build.workspaceHead();
        // Remembered before "prepare" is asked, because reconcileLegacy() later compares the
        // folder's HEAD with it.
        _sourceSha = co_await guard(heading);
        auto preparing = prepare(ExpressLanes::savedAgents(folder, version));
        const QJsonObject answer = co_await guard(preparing);
        auto installing = _build.install(answer);
        co_await guard(installing);
        ExpressErrors::requirePhase(answer);
        if (json_read::text(answer.value(QLatin1String("phase"))) != QLatin1String("building")) {
            // A plan that already waits for approval is not requested a second time.
            if (!_build.awaitingPlanApproval()) {
                auto planningTask = _build.planPrepared();
                co_await guard(planningTask);
            }
            _build.notifyListeners();
            co_return;
        }
        auto launching = launch();
        co_await guard(launching);
    } catch (const ContextGone &) {
        // The build no longer exists, so the general handler below, which writes to it, must not
        // run.
        throw;
    } catch (...) {
        guard.check();
        _build.setMessage(errorText(std::current_exception(), ExpressErrors::wording()));
        _build.notifyListeners();
    }
}
