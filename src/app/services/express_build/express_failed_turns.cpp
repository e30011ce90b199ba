// Usage-limit continuations of a build's agents: whether a stored
// continuation still belongs to this computer, version, kit revision and
// attempt, and whether its agent may be given it now.
#include "core/clock.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_git.h"
#include "services/express_build/express_lanes.h"
#include "services/express_build/express_team_message.h"
#include "services/express_common/express_build_errors.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/state_error.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/nolva_api_express.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

namespace {

// The map names the checkpoint's revision and attempt.
bool ours(const QJsonObject &map, const QJsonObject &checkpoint)
{
    // Both ids have to agree, so a continuation from an earlier attempt fails even when the
    // revision is unchanged. The same test serves the local receipt, the service's record and the
    // answer of "prepare".
    for (const char *key : {"revision", "attempt_id"}) {
        if (json_read::text(map.value(QLatin1String(key))) != json_read::text(checkpoint.value(QLatin1String(key))))
            return false;
    }
    return true;
}

// Binds the attempt again and starts the tick of a stopped build; none
// when it runs now, else the answer for the continuation.
QCoro::Task<std::optional<ResumeDelivery>> relaunch(QPointer<ExpressBuild> build, ContinuationPtr continuation,
                                                    int version)
{
    const CoGuard guard(build);
    const QJsonObject checkpoint = continuation->checkpoint;
    auto alone = build->lifecycle().ensureAlone();
    co_await guard(alone);
    auto ready = build->launcher().prepared();
    co_await guard(ready);
    auto heading = build->workspaceHead();
    const QString head = co_await guard(heading);
    build->launcher().setSourceSha(head);
    auto preparing = build->launcher().prepare(ExpressLanes::savedAgents(build->dir(), version));
    const QJsonObject answer = co_await guard(preparing);
    // The fresh answer may carry another revision or attempt, or a phase other than building.
    // Leaving here, before install(), keeps a kit the continuation doesn't belong to out of the
    // folder.
    if (!ours(answer, checkpoint) || json_read::text(answer.value(QLatin1String("phase"))) != QLatin1String("building"))
        co_return ResumeDelivery::gone;
    auto installing = build->install(answer);
    co_await guard(installing);
    // A pause or a newer continuation can arrive during the awaits above, so both are tested again
    // just before the ticks start. The kit stays installed in that case; only the start is put
    // off.
    if (build->paused() || !AgentResume::instance()->current(continuation))
        co_return ResumeDelivery::wait;
    build->ticks().markRunning();
    build->ticks().startTicks();
    build->notifyListeners();
    co_return std::nullopt;
}

// Goes from reading to changing: the receipt, the service's record, the folder's status and plan,
// and only then a relaunch. A mismatch with the checkpoint answers gone; a condition that may
// still pass, such as open questions or an unready lane, answers wait.
QCoro::Task<ResumeDelivery> vet(QPointer<ExpressBuild> build, ContinuationPtr continuation, int version)
{
    const CoGuard guard(build);
    const QJsonObject checkpoint = continuation->checkpoint;
    const QString folder = build->dir();
    QJsonObject receipt;
    // A receipt that raises StateError counts as a lost continuation rather than as an error for
    // the caller.
    try {
        receipt = ExpressDelivery(folder, version).state();
    } catch (const StateError &) {
        co_return ResumeDelivery::gone;
    }
    // The phase counts besides the ids: a checkpoint taken in "planning" is gone once the receipt
    // says "building", even under the same attempt.
    if (!ours(receipt, checkpoint)
        || json_read::text(receipt.value(QLatin1String("phase")))
            != json_read::text(checkpoint.value(QLatin1String("phase"))))
        co_return ResumeDelivery::gone;

    // The receipt shows only what this computer last knew, so the service is asked whether the
    // version is still held by this device and still open.
    auto asking = NolvaApi::express(build->project().id);
    const QJsonObject answer = co_await guard(asking);
    const QJsonValue record = answer.value(QLatin1String("version"));
    const QString device = AppSettings::instance() ? AppSettings::instance()->deviceId() : QString();
    if (!record.isObject())
        co_return ResumeDelivery::gone;
    const QJsonObject service = record.toObject();
    const QJsonValue number = service.value(QLatin1String("number"));
    const QString state = json_read::text(service.value(QLatin1String("state")));
    if (!number.isDouble() || number.toDouble() != double(version) || !ours(service, checkpoint)
        || json_read::text(service.value(QLatin1String("device_id"))) != device || state == QLatin1String("ready")
        || state == QLatin1String("fixed"))
        co_return ResumeDelivery::gone;

    // A stopped build may be on another version when it gets here, since the caller refuses a
    // different number only while the build runs. The status and plan are read after the switch.
    build->followVersion(version);
    const QJsonObject status = build->readStatus();
    // A planning turn is worth continuing only while no plan can be parsed for this version. Once
    // one can, the turn has nothing left to do. Neither a relaunch nor a lane is needed on this
    // path.
    if (json_read::text(checkpoint.value(QLatin1String("phase"))) == QLatin1String("planning"))
        co_return ExpressPlan::parsePlan(build->readPlan(), version).isEmpty() ? ResumeDelivery::sent
                                                                               : ResumeDelivery::gone;
    if (json_read::text(status.value(QLatin1String("state"))) == QLatin1String("done"))
        co_return ResumeDelivery::gone;
    const QJsonValue questions = status.value(QLatin1String("questions"));
    if (questions.isArray() && !questions.toArray().isEmpty())
        co_return ResumeDelivery::wait;
    const QString task = json_read::text(checkpoint.value(QLatin1String("task")));
    const QString lane = continuation->lane;
    // The main agent's task must still be the status's "current": a checkpoint for task 3 is gone
    // when the status names task 4. A lane's task is looked up in the lane plan instead, because
    // "current" doesn't speak for lanes. A checkpoint without a task skips both tests.
    if (!task.isEmpty()) {
        if (lane.isEmpty()) {
            if (json_read::text(status.value(QLatin1String("current"))) != task)
                co_return ResumeDelivery::gone;
        } else if (ExpressLanes::closed(ExpressPlan::parseLanePlan(build->readPlan(), version), task)) {
            co_return ResumeDelivery::gone;
        }
    }
    // Relaunching comes after the checks above so that an outdated continuation can't start a
    // stopped build. An empty result means the build runs now and the lane still has to be
    // checked.
    if (!build->running()) {
        auto relaunching = relaunch(build, continuation, version);
        const std::optional<ResumeDelivery> refused = co_await guard(relaunching);
        if (refused)
            co_return *refused;
    }
    if (!lane.isEmpty()) {
        if (!build->lanes())
            co_return ResumeDelivery::wait;
        auto preparing = build->lanes()->readyForContinuation(lane, task);
        const bool ready = co_await guard(preparing);
        if (!ready)
            co_return ResumeDelivery::wait;
    }
    // This is only the verdict that the continuation may go; nothing is handed to the agent in
    // this function.
    co_return ResumeDelivery::sent;
}

} // namespace

QCoro::Task<ResumeDelivery> ExpressTeamMessages::prepareLimitContinuation(ContinuationPtr continuation)
{
    if (!continuation)
        co_return ResumeDelivery::gone;
    const QString folder = _build.dir();
    // These are passing states, hence wait and not gone. There is no co_await between this test
    // and setting _continuing, so two continuations on the same thread can't both get through and
    // relaunch the build twice.
    if (_continuing || _build.planning() || _build.launcher().approving() || _build.paused() || folder.isEmpty()
        || !QFileInfo(folder).isDir())
        co_return ResumeDelivery::wait;
    const QJsonObject checkpoint = continuation->checkpoint;
    const int version = record_fields::integer(checkpoint.value(QLatin1String("version")), 0);
    const QString device = AppSettings::instance() ? AppSettings::instance()->deviceId() : QString();
    // A running build is never switched to suit a continuation: with version 3 running, a
    // checkpoint of version 2 is gone. When the build is stopped, vet() moves it to the
    // checkpoint's version.
    if (json_read::text(checkpoint.value(QLatin1String("device"))) != device
        || (_build.running() && _build.number() != version))
        co_return ResumeDelivery::gone;
    const CoGuard guard(&_build);
    _continuing = true;
    try {
        auto vetting = vet(&_build, continuation, version);
        const ResumeDelivery answer = co_await guard(vetting);
        if (guard)
            _continuing = false;
        co_return answer;
    } catch (...) {
        // Without this reset after a failure every later continuation would be answered wait. The
        // guard is tested first because the build may have gone during the await.
        if (guard)
            _continuing = false;
        throw;
    }
}

QCoro::Task<void> ExpressTeamMessages::retryFailedTurn(QJsonObject card)
{
    const CoGuard guard(&_build);
    const QString source = json_read::text(card.value(QLatin1String("source")));
    // Drops a six-character prefix of the source. A rest of "main" becomes the empty lane, which
    // stands for the main agent throughout the retry; a rest of "ui" stays the lane "ui".
    QString lane = source.mid(6);
    if (lane == QLatin1String("main"))
        lane.clear();
    std::optional<QJsonObject> open;
    for (const QJsonObject &kept : ExpressActions::instance()->local()) {
        if (json_read::text(kept.value(QLatin1String("project"))) == _build.project().id
            && json_read::text(kept.value(QLatin1String("source"))) == source) {
            open = kept;
            break;
        }
    }
    // The card passed in may be older than the stored one. With sequence 4 on the card and 5 in
    // the store, or no stored card at all, the retry ends silently.
    if (!open
        || json_read::integer(open->value(QLatin1String("sequence")))
            != json_read::integer(card.value(QLatin1String("sequence"))))
        co_return;
    // A second request for a lane already being retried does nothing, while other lanes can be
    // retried alongside. The entry is removed on success and on failure, or the lane could not be
    // retried again.
    if (_retryingLanes.contains(lane))
        co_return;
    _retryingLanes.insert(lane);
    try {
        auto retrying = _retryTurn(card, lane);
        co_await guard(retrying);
    } catch (...) {
        if (guard)
            _retryingLanes.remove(lane);
        throw;
    }
    if (guard)
        _retryingLanes.remove(lane);
}

// Refusals are thrown with the text to show. After the checks the receipt's phase picks the way:
// planning asks for the plan again, launching approves it, and otherwise the agent is told to go
// on or the stopped build is resumed.
QCoro::Task<void> ExpressTeamMessages::_retryTurn(QJsonObject card, QString lane)
{
    const CoGuard guard(&_build);
    const QString device = AppSettings::instance() ? AppSettings::instance()->deviceId() : QString();
    if (json_read::text(card.value(QLatin1String("machine_id"))) != device
        || json_read::integer(card.value(QLatin1String("version"))) != _build.number())
        throw ExpressBuildException(QStringLiteral("Откройте исходную версию на машине исполнителя"));

    auto asking = NolvaApi::express(_build.project().id);
    const QJsonObject answer = co_await guard(asking);
    const QJsonObject record = answer.value(QLatin1String("version")).toObject();
    const QJsonObject checkpoint = card.value(QLatin1String("checkpoint")).toObject();
    const QJsonObject receipt = _build.delivery().state();
    const QString changed = QStringLiteral("Задание сменило редакцию или исполнителя. Откройте текущую карточку.");
    const QJsonValue recordNumber = record.value(QLatin1String("number"));
    if (!recordNumber.isDouble() || recordNumber.toDouble() != double(_build.number())
        || json_read::text(record.value(QLatin1String("state"))) == QLatin1String("fixed"))
        throw ExpressBuildException(changed);
    // The service's record is held against both the card's checkpoint and the local receipt. If
    // the service has moved to a new attempt, either one lagging behind is enough to refuse.
    for (const char *key : {"revision", "attempt_id"}) {
        const QString held = json_read::text(record.value(QLatin1String(key)));
        if (held != json_read::text(checkpoint.value(QLatin1String(key)))
            || held != json_read::text(receipt.value(QLatin1String(key))))
            throw ExpressBuildException(changed);
    }
    const QString executor = json_read::text(record.value(QLatin1String("device_id")));
    // A record that names no device is accepted here, whereas vet() requires an exact match.
    if (!executor.isEmpty() && executor != device)
        throw ExpressBuildException(changed);

    // The agent may be null, and it is used again after several awaits, so it is held by a
    // QPointer and tested before each use.
    QPointer<ExpressAgent> agent(lane.isEmpty() ? _build.coding() : _build.laneCoding(lane));
    std::optional<QDateTime> retryAt = agent ? agent->retryAfter() : std::nullopt;
    // The agent's own retry time wins; the checkpoint's is used when there is no agent or no valid
    // time. If that text can't be parsed either, no time limit applies.
    if (!retryAt || !retryAt->isValid()) {
        const QDateTime parsed
            = QDateTime::fromString(json_read::text(checkpoint.value(QLatin1String("retry_after"))), Qt::ISODateWithMs);
        retryAt = parsed.isValid() ? std::optional<QDateTime>(parsed) : std::nullopt;
    }
    if (agent && agent->busy())
        throw ExpressBuildException(QStringLiteral("Агент выполняет ход"));
    if (retryAt && *retryAt > Clock::instance()->now())
        throw ExpressBuildException(QStringLiteral("Провайдер указал время повтора: ")
                                    + retryAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));

    const QString phase = json_read::text(receipt.value(QLatin1String("phase")));
    if (phase == QLatin1String("planning")) {
        auto asked = _build.planPrepared();
        const bool ok = co_await guard(asked);
        if (ok)
            co_return;
        throw ExpressBuildException(_build.message());
    }
    if (phase == QLatin1String("launching")) {
        // With "launch_ack" in the receipt, approving doesn't end the retry and the interrupted
        // turn is continued below. Without it, the approval is the whole retry.
        const bool ackPending = receipt.contains(QLatin1String("launch_ack"));
        auto approving = _build.approvePlan();
        const bool approved = co_await guard(approving);
        if (!approved)
            throw ExpressBuildException(_build.message());
        if (!ackPending)
            co_return;
    }

    const QJsonObject agentStatus = _build.readStatus();
    const QString task = json_read::text(checkpoint.value(QLatin1String("task")));
    const bool laneDone = !lane.isEmpty() && !task.isEmpty()
        && ExpressLanes::closed(ExpressPlan::parseLanePlan(_build.readPlan(), _build.number()), task);
    const bool mainMoved
        = lane.isEmpty() && !task.isEmpty() && json_read::text(agentStatus.value(QLatin1String("current"))) != task;
    // The interrupted work is already finished or the main agent has moved on, so the card is
    // closed and the limit cleared instead of asking for the task again. check() then lets the
    // build take its next step.
    if (json_read::text(agentStatus.value(QLatin1String("state"))) == QLatin1String("done") || laneDone || mainMoved) {
        ExpressActions::instance()->resolve(_build.project().id, json_read::text(card.value(QLatin1String("source"))));
        if (agent)
            agent->clearLimit();
        auto checking = _build.check();
        co_await guard(checking);
        co_return;
    }

    if (_build.running()) {
        QString folder = _build.dir();
        if (!lane.isEmpty()) {
            if (!_build.lanes())
                throw ExpressBuildException(QStringLiteral("Дорожка недоступна в этой сборке"));
            folder = _build.lanes()->laneDir(lane);
        }
        // HEAD is read in the lane's own folder when there is a lane, because the message tells
        // the agent which commit to compare its work with.
        auto reading = ExpressGit::run(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        const ExpressGitResult head = co_await guard(reading);
        if (!head.ok)
            throw ExpressBuildException(QStringLiteral("Сначала восстановите рабочую копию Git"));
        const QString text = QStringLiteral("Продолжи прерванное поручение ") + task + QStringLiteral(". Сверь HEAD ")
            + head.out.trimmed()
            + QStringLiteral(", статус, уже сделанные изменения и критерий задачи. Выполни только оставшуюся работу.");
        auto saying = say(text, lane);
        const bool said = co_await guard(saying);
        if (!said)
            throw ExpressBuildException(_build.message().isEmpty() ? QStringLiteral("Не удалось передать поручение")
                                                                   : _build.message());
        co_return;
    }
    auto resuming = _build.resume(_build.number());
    co_await guard(resuming);
    // resume() reports a refusal through the build's message, so an empty message is taken as
    // success.
    if (!_build.message().isEmpty())
        throw ExpressBuildException(_build.message());
}
