/*
 * Collects the rows of the pending-actions list from the service and carries out the service side
 * of their buttons. The refresh timer, setActive() and setRecord() lead to load(), which opens a
 * numbered Round with three slots; settle() fills a slot, and the last one to settle makes
 * finishRound() move the results into the stored row lists. rows() merges those lists with the
 * record and this computer's cards on each call. retryAgentStep(), deliverPilot() and sendResult()
 * read the service's record again before they act, because the row or result they were handed may
 * be older than it.
 */
#include "services/express_screens/pending_actions_view_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/state_error.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_express.h"
#include "services/api/nolva_api_interviews.h"
#include "services/api/nolva_api_repo.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_screens/pilot_evidence.h"
#include "services/git_sync/git_sync.h"

#include <QPointer>

using namespace PendingActionRows;

namespace {

QString textOf(const QJsonObject &map, const char *key)
{
    return json_read::text(map.value(QLatin1String(key)));
}

// Rethrows the error to learn its type. Anything but an ApiError gives 0, so a caller that
// compares with 409 treats it as some other failure. The pointer must hold an exception:
// rethrowing a null one is undefined.
int httpStatus(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError &e) {
        return e.status();
    } catch (...) {
        return 0;
    }
}

// Takes the getter by address, as in settingsText(&AppSettings::deviceId), so that the check for a
// missing settings instance is written once. Without an instance the text is empty.
QString settingsText(QString (AppSettings::*get)() const)
{
    AppSettings *settings = AppSettings::instance();
    return settings ? (settings->*get)() : QString();
}

// Empty when there is no settings instance; PilotEvidence turns an empty folder into an error for
// the user.
QString folderOf(const QString &projectId)
{
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->syncDir(projectId) : QString();
}

// The row as the pure row functions know it: its source (and command) is
// all the button looks at.
QJsonObject buttonRow(const PendingAction &row)
{
    return QJsonObject{{QStringLiteral("source"), row.source}, {QStringLiteral("command"), row.command}};
}

} // namespace

PendingAction PendingAction::of(const QJsonObject &row)
{
    PendingAction a;
    a.project = textOf(row, "project");
    a.source = textOf(row, "source");
    a.title = textOf(row, "title");
    a.detail = textOf(row, "detail");
    a.command = textOf(row, "command");
    a.version = record_fields::integer(row.value(QLatin1String("version")), 0);
    a.machineId = textOf(row, "machine_id");
    const QJsonValue owner = row.value(QLatin1String("owner_id"));
    // An absent or null owner_id means the row names no owner; an empty string still counts as a
    // named one. ownerId is empty in both cases, so belongsToOther() needs this flag to tell them
    // apart.
    a.ownerKnown = !owner.isUndefined() && !owner.isNull();
    a.ownerId = json_read::text(owner);
    a.ownerName = textOf(row, "owner_name");
    a.attempt = textOf(row, "attempt");
    a.revision = textOf(row, "revision");
    a.sessionId = textOf(row, "session_id");
    a.operationId = textOf(row, "operation_id");
    a.question = json_read::object(row.value(QLatin1String("question")));
    // The record below is built even when the row has no change, then from an empty object. Look
    // at hasChange before using it.
    a.hasChange = row.value(QLatin1String("change")).isObject();
    a.change = ExpressChangeRecord::from(row.value(QLatin1String("change")).toObject());
    return a;
}

// Owner "u1", machine "m1" and source "task/k1" give "u1/m1/task/k1". The version is not part of
// it, so rows that differ only in version share one key and one running mark. answerTask()
// compares this text with PendingActionRows::key() of the raw rows, so the two must keep the same
// format.
QString PendingAction::key() const
{
    return ownerId + QLatin1Char('/') + machineId + QLatin1Char('/') + source;
}

// A row without a machine belongs to nobody in particular and is never another's. A different
// machine decides at once, whoever owns the row; the owner counts only on this machine. There an
// unnamed owner passes as ours, while a named but empty owner differs from user "u1" and makes the
// row another's.
bool PendingAction::belongsToOther(const QString &deviceId, const QString &userId) const
{
    if (machineId.isEmpty())
        return false;
    if (machineId != deviceId)
        return true;
    return ownerKnown && ownerId != userId;
}

// One load in flight. The facts are copied when it starts, so finishRound() can tell whether the
// record moved on meanwhile. Slot 0 holds the action cards, slot 1 the interview questions, slot 2
// the build questions. In results, nullopt means the read failed, while an empty list is a good
// answer with no rows.
struct PendingActionsViewState::Round
{
    int number = 0;
    int version = 0;
    QString interviewId;
    QString attempt;
    QString revision;
    std::optional<QList<QJsonObject>> results[3];
    bool settled[3] = {false, false, false};
    QString errors[3];
};

PendingActionsViewState::PendingActionsViewState(Project project, QObject *parent)
    : QObject(parent), _project(std::move(project))
{
    _timer = new ClockTimer(this);
    _timer->setInterval(refreshInterval);
    connect(_timer, &ClockTimer::timeout, this, &PendingActionsViewState::load);
    // Single shot, one run per round: load() starts it with readLimit and finishRound() stops it.
    _cut = new ClockTimer(this);
    _cut->setSingleShot(true);
    connect(_cut, &ClockTimer::timeout, this, [this] {
        for (int i = 0; i < 3; ++i)
            settle(_round, i, std::nullopt, QStringLiteral("Сервис не ответил за %1 с.").arg(readLimit.count()));
    });
    // Cards of this computer enter rows() directly from ExpressActions, so a change there is
    // passed on as a change of the list, without a load.
    connect(ExpressActions::instance(), &ExpressActions::changed, this, &PendingActionsViewState::changed);
}

// A round may still be open here; deleting a null pointer is harmless when none is. The destructor
// has to stay in this file, where Round is a complete type.
PendingActionsViewState::~PendingActionsViewState()
{
    delete _current;
}

void PendingActionsViewState::setActive(bool active)
{
    if (active == _active)
        return;
    _active = active;
    // Stopped in both directions, so that a new activation counts its first interval from now.
    // Going inactive does not cancel a round already open: it still settles and its rows are kept.
    _timer->stop();
    if (_active) {
        load();
        _timer->start();
    }
}

// Swaps in a new record and throws away question rows that no longer fit it. Both sets of facts
// are taken before the move below, which empties the argument. The same loadNumber again only
// replaces the record; another number also starts a load.
void PendingActionsViewState::setRecord(QJsonObject express, int loadNumber, bool planAwaitingApproval)
{
    const Facts before = Facts::of(_express);
    const Facts after = Facts::of(express);
    // The first record has to load even if its number is 0, which is also the initial _loadNumber;
    // _haveRecord tells the two apart.
    const bool sameLoad = _haveRecord && loadNumber == _loadNumber;
    // Interview rows hang on the version number and the interview. With no open questions left
    // they go too, without waiting for a read.
    if (before.number != after.number || before.interviewId != after.interviewId || after.openQuestions == 0)
        _interviewRows.clear();
    // Build questions belong to one attempt at one revision, so a new attempt within the same
    // version drops them as well.
    if (before.number != after.number || before.attempt != after.attempt || before.revision() != after.revision()
        || !after.needsTaskQuestions)
        _taskRows.clear();
    _express = std::move(express);
    _loadNumber = loadNumber;
    _planAwaitingApproval = planAwaitingApproval;
    _haveRecord = true;
    Q_EMIT changed();
    if (!sameLoad)
        load();
}

// Starts a round, or notes that one is wanted when another is open. However many calls arrive
// during a round, they become a single follow-up. A call while inactive is not remembered, since
// setActive(true) loads anyway.
void PendingActionsViewState::load()
{
    if (!_active)
        return;
    if (_loading) {
        _reloadWanted = true;
        return;
    }
    _loading = true;
    // The whole round works from these facts. A listener of changed() may call setRecord() during
    // this function, and the reads must still match what the Round has written down.
    const Facts f = Facts::of(_express);
    delete _current;
    _current = new Round;
    _current->number = ++_round;
    _current->version = f.number;
    _current->interviewId = f.interviewId;
    _current->attempt = f.attempt;
    _current->revision = f.revision();
    const int round = _round;
    const QString projectId = _project.id;
    Q_EMIT changed();
    _cut->start(readLimit);

    // These lambdas are coroutines and capture nothing on purpose. The closure objects end with
    // load(), while a coroutine frame keeps its own copies of the parameters, so whatever is
    // needed after a co_await must come in as a parameter.
    auto cards = [](QString project) -> QCoro::Task<QList<QJsonObject>> {
        try {
            auto read = NolvaApi::expressActions(project);
            co_return co_await std::move(read);
        } catch (const ApiError &e) {
            // Status 404 counts as "no cards": the slot succeeds with an empty list, clears
            // earlier service rows and shows no error. Other failures go on to run(), which turns
            // them into an error text.
            if (e.status() == 404)
                co_return QList<QJsonObject>();
            throw;
        }
    };
    auto interview = [](QString project, QString session, int version) -> QCoro::Task<QList<QJsonObject>> {
        auto read = NolvaApi::interview(project, session);
        const InterviewState state = co_await std::move(read);
        // An answer about another session gives no rows, so its questions are not listed under the
        // session that was asked for.
        if (state.sessionId != session)
            co_return QList<QJsonObject>();
        QList<QJsonObject> pending;
        for (const Question &q : state.pending())
            pending << QJsonObject{{QStringLiteral("id"), q.id}, {QStringLiteral("text"), q.text}};
        co_return interviewRows(project, version, pending);
    };
    auto tasks = [](QString project, int version) -> QCoro::Task<QList<QJsonObject>> {
        auto read = NolvaApi::expressTaskQuestions(project, version);
        const QList<QJsonObject> questions = co_await std::move(read);
        co_return taskRows(project, version, questions);
    };
    // Awaits one read and reports it to its slot. Errors are caught here rather than passed to
    // detach(), because a slot that is not settled would hold the round open until the cut. On an
    // error rows stays nullopt.
    auto run = [](PendingActionsViewState *self, int round, int index,
                  QCoro::Task<QList<QJsonObject>> read) -> QCoro::Task<void> {
        const CoGuard guard(self);
        std::optional<QList<QJsonObject>> rows;
        QString error;
        try {
            rows = co_await guard(read);
        } catch (...) {
            error = errorText(std::current_exception());
        }
        // The view state may have ended during the await, so self is used only while the guard
        // holds.
        if (guard)
            self->settle(round, index, std::move(rows), error);
    };
    detach(run(this, round, 0, cards(projectId)), this, QStringLiteral("action cards"));
    // A slot with nothing to read is settled at once with an empty list and no error, so
    // finishRound() can wait for three slots in every case. With no open questions and no build
    // questions, the action cards alone decide when the round ends.
    if (f.openQuestions > 0)
        detach(run(this, round, 1, interview(projectId, f.interviewId, f.number)), this,
               QStringLiteral("interview questions"));
    else
        settle(round, 1, QList<QJsonObject>(), QString());
    if (f.needsTaskQuestions)
        detach(run(this, round, 2, tasks(projectId, f.number)), this, QStringLiteral("build questions"));
    else
        settle(round, 2, QList<QJsonObject>(), QString());
}

// Takes the first outcome of a slot and ignores later ones. If the cut has settled slot 0 of round
// 4, the cards that arrive afterwards find no round, a round 5, or a slot already settled, and
// change nothing.
void PendingActionsViewState::settle(int round, int index, std::optional<QList<QJsonObject>> rows, const QString &error)
{
    if (!_current || _current->number != round || _current->settled[index])
        return;
    _current->settled[index] = true;
    _current->results[index] = std::move(rows);
    _current->errors[index] = error;
    if (_current->settled[0] && _current->settled[1] && _current->settled[2])
        finishRound(round);
}

// Moves the results of a complete round into the row lists and closes it. The facts are computed
// from the present record, not the one the round began with.
void PendingActionsViewState::finishRound(int round)
{
    if (!_current || _current->number != round)
        return;
    _cut->stop();
    const Facts f = Facts::of(_express);
    const Round &r = *_current;
    // A failed read leaves the earlier rows in place; the error text tells that they may be old.
    // Cards are not compared with the record's facts, unlike the question rows below.
    if (r.results[0])
        _serviceRows = *r.results[0];
    // If the round began for version 3 and setRecord() has since brought version 4, the numbers
    // differ and the answer is dropped. The test for open questions covers a record whose last
    // question was closed while the read ran.
    if (f.number == r.version && f.interviewId == r.interviewId && f.openQuestions > 0 && r.results[1])
        _interviewRows = *r.results[1];
    if (f.number == r.version && f.attempt == r.attempt && f.revision() == r.revision && f.needsTaskQuestions
        && r.results[2])
        _taskRows = *r.results[2];
    _loadError.clear();
    // Only the first error in slot order is kept, so a failed card read hides a failed question
    // read of the same round.
    for (const QString &error : r.errors)
        if (_loadError.isEmpty() && !error.isEmpty())
            _loadError = error;
    // The reference r ends here. The round is closed before the signals go out, so a listener that
    // calls load() starts a new one instead of asking for a follow-up.
    delete _current;
    _current = nullptr;
    _loading = false;
    Q_EMIT changed();
    Q_EMIT loaded();
    if (_reloadWanted) {
        _reloadWanted = false;
        load();
    }
}

// Builds the list anew from the record, the loaded rows, the local cards and the settings. The
// step rows come first because they are an input of the merge, which decides what is visible and
// in which order.
QList<PendingAction> PendingActionsViewState::rows() const
{
    StepInputs step;
    step.projectId = _project.id;
    step.express = _express;
    if (const ExpressBuild *build = ExpressBuild::find(_project.id))
        step.gitResultPending = build->gitResultPending(Facts::of(_express).version);
    // Read once and given to both the step rows and the merge, so that they work from the same
    // cards.
    const QList<QJsonObject> local = ExpressActions::instance()->local();
    step.localCards = local;
    step.interviewRowsEmpty = _interviewRows.isEmpty();
    MergeInputs merge;
    merge.projectId = _project.id;
    merge.express = _express;
    merge.deviceId = settingsText(&AppSettings::deviceId);
    merge.userId = settingsText(&AppSettings::userId);
    merge.planAwaitingApproval = _planAwaitingApproval;
    merge.stepRows = stepRows(step);
    merge.interviewRows = _interviewRows;
    merge.taskRows = _taskRows;
    merge.serviceRows = _serviceRows;
    merge.localCards = local;
    QList<PendingAction> out;
    for (const QJsonObject &row : visibleRows(merge))
        out << PendingAction::of(row);
    return out;
}

bool PendingActionsViewState::canSaveResult(const PendingAction &row) const
{
    return PendingActionRows::canSaveResult(row.source, Facts::of(_express));
}

Button PendingActionsViewState::button(const PendingAction &row, bool scopeReviewReady) const
{
    const bool other = row.belongsToOther(settingsText(&AppSettings::deviceId), settingsText(&AppSettings::userId));
    return PendingActionRows::button(buttonRow(row), isRunning(row), other, canSaveResult(row), scopeReviewReady);
}

// Each true answer needs an end() with a row of the same key, otherwise the action stays marked as
// running and cannot begin again.
bool PendingActionsViewState::begin(const PendingAction &row)
{
    const bool other = row.belongsToOther(settingsText(&AppSettings::deviceId), settingsText(&AppSettings::userId));
    // The source run/scenario may begin here even when the row is another's. A second begin() on
    // the same key is refused for every source.
    if ((other && row.source != QLatin1String("run/scenario")) || _running.contains(row.key()))
        return false;
    _running.insert(row.key());
    _actionError.clear();
    Q_EMIT changed();
    return true;
}

// An empty error does not clear an earlier one: if one action fails and another then ends well,
// the message stays until the next begin().
void PendingActionsViewState::end(const PendingAction &row, const QString &error)
{
    if (!error.isEmpty())
        _actionError = error;
    _running.remove(row.key());
    Q_EMIT changed();
}

// Compares the row with a fresh record and posts only if the same failure is still there;
// otherwise it ends quietly without a post. Every source other than brief-retry is handled as an
// interview step. The row comes by value because the coroutine can outlive the caller's copy.
QCoro::Task<void> PendingActionsViewState::retryAgentStep(PendingAction row)
{
    const CoGuard guard(this);
    const QString projectId = _project.id;
    auto read = guarded(this, NolvaApi::express(projectId));
    const QJsonObject fresh = co_await guard(read);
    const Facts f = Facts::of(fresh);
    if (row.source == QLatin1String("brief-retry")) {
        const QJsonObject brief = json_read::object(f.version.value(QLatin1String("brief_operation")));
        // The operation id matters besides the state: a brief that was retried elsewhere and
        // failed again is a different failure from the one the row shows.
        if (f.number == row.version && textOf(brief, "state") == QLatin1String("failed")
            && textOf(brief, "operation_id") == row.operationId) {
            auto post = guarded(this, NolvaApi::expressBrief(projectId));
            co_await guard(post);
        }
    } else {
        const QJsonObject agent = json_read::object(f.interview.value(QLatin1String("agent")));
        // The interview step has no operation id to compare, so the session and the failed state
        // identify it.
        if (f.interviewId == row.sessionId && textOf(agent, "state") == QLatin1String("failed")) {
            auto post = guarded(this, NolvaApi::retryInterviewStep(projectId, f.interviewId));
            co_await guard(post);
        }
    }
}

QCoro::Task<bool> PendingActionsViewState::answerTask(PendingAction row, QString answer)
{
    const CoGuard guard(this);
    const QString projectId = _project.id;
    bool refused = false;
    try {
        auto send = NolvaApi::answerExpressTask(projectId, row.version, row.question, answer);
        co_await guard(send);
    } catch (...) {
        // Only a 409 becomes a plain false; other errors go to the caller unchanged.
        if (httpStatus(std::current_exception()) != 409)
            throw;
        refused = true; // the service no longer takes this answer: show what it has now
    }
    guard.check();
    if (refused)
        co_return false;
    // Looked up after the await, since a build may have started or ended during it. The check is
    // detached, so the answer does not wait for it.
    if (ExpressBuild *build = ExpressBuild::find(projectId); build && build->running())
        detach(build->check(), build, QStringLiteral("express check"));
    const QString k = row.key();
    // Takes the answered question out of both lists by key, so that the row disappears at once and
    // not only with the next load.
    auto drop = [&](QList<QJsonObject> &list) {
        list.removeIf([&](const QJsonObject &r) { return PendingActionRows::key(r) == k; });
    };
    drop(_interviewRows);
    drop(_taskRows);
    Q_EMIT changed();
    co_return true;
}

// The attempt begins before the files are read, so that a missing procedure or a link in the path
// is recorded as a failed attempt too. On success it stays open, and the caller has to close it
// through cancelPilot() or deliverPilot(). The previous bytes go back to PilotEvidence::save(),
// which uses them to notice a change in between.
PendingActionsViewState::Pilot PendingActionsViewState::startPilot(const PendingAction &row)
{
    Pilot pilot;
    pilot.attempt = ExpressActions::instance()->beginAttempt(
        _project.id, row.version, QStringLiteral("submit_evidence"), QStringLiteral("evidence"));
    try {
        pilot.folder = folderOf(_project.id);
        pilot.procedure = PilotEvidence::instructions(pilot.folder);
        pilot.previous = PilotEvidence::existing(pilot.folder);
    } catch (...) {
        ExpressActions::instance()->finishAttempt(pilot.attempt, QStringLiteral("failed"), QStringLiteral("evidence"),
                                                  ExpressAttemptEnd{QStringLiteral("evidence_failed")});
        throw;
    }
    return pilot;
}

void PendingActionsViewState::cancelPilot(const Pilot &pilot)
{
    ExpressActions::instance()->finishAttempt(pilot.attempt, QStringLiteral("cancelled"), QStringLiteral("evidence"),
                                              ExpressAttemptEnd{});
}

// Checks the build, saves the file, then tells the agent, in that order, so the agent is not sent
// to a protocol that is not there. Each way out calls finish() once, and the attempt does not stay
// open.
QCoro::Task<void> PendingActionsViewState::deliverPilot(PendingAction row, Pilot pilot, QString chosen)
{
    const CoGuard guard(this);
    const QString projectId = _project.id;
    const Project project = _project;
    const int version = row.version;
    const QString folder = pilot.folder;
    ExpressActions *actions = ExpressActions::instance();
    // Uses only the singleton and values kept in the coroutine frame, not this object, so it can
    // still close the attempt after the view state has ended.
    auto finish = [&](const QString &outcome, const QString &reason = {}) {
        actions->finishAttempt(pilot.attempt, outcome, QStringLiteral("evidence"), ExpressAttemptEnd{reason});
    };
    bool saved = false;
    try {
        auto read = NolvaApi::express(projectId);
        // Awaited with outlive() so that control returns here even if the view state is gone and
        // the attempt can be finished as cancelled.
        const QJsonObject fresh = co_await guard.outlive(read);
        if (!guard) {
            finish(QStringLiteral("cancelled"));
            co_return;
        }
        const Facts f = Facts::of(fresh);
        const QString state = f.state();
        // Everything the row was shown for must still hold: version, revision, attempt, building
        // machine, a state other than ready or fixed, a build that asks for the protocol, and the
        // same folder. Nothing has been written yet when this fails.
        const bool same = f.number == version && textOf(f.version, "revision") == row.revision
            && f.attempt == row.attempt && textOf(f.version, "device_id") == row.machineId
            && state != QLatin1String("ready") && state != QLatin1String("fixed")
            && PilotEvidence::requested(json_read::object(f.version.value(QLatin1String("build"))))
            && folderOf(projectId) == folder;
        if (!same)
            throw StateError(QStringLiteral("Сборка изменилась. Обновите список действий."));
        PilotEvidence::save(folder, chosen, pilot.previous);
        // From here on a failure is reported as one of delivery. The file stays, and repeating the
        // action with the same file passes save() without a write, so only the hand-over is
        // repeated.
        saved = true;

        std::optional<QJsonObject> question;
        if (!row.attempt.isEmpty()) {
            auto questions = NolvaApi::expressTaskQuestions(projectId, version);
            const QList<QJsonObject> asked = co_await guard(questions);
            // Picks the first question that has no answer yet and names the protocol's path. If
            // none does, or the row has no attempt, the agent gets a message instead.
            for (const QJsonObject &q : asked)
                if (!question && textOf(q, "answer").isEmpty()
                    && textOf(q, "text").contains(QLatin1String(PilotEvidence::protocolPath)))
                    question = q;
        }
        const QString message = QStringLiteral("Протокол управляющего приложен в docs/express/evidence/pilot.json. "
                                               "Проверьте его по docs/express/pilot.md и продолжите приёмку.");
        ExpressBuild *build = ExpressBuild::of(project);
        build->followVersion(version);
        if (!question) {
            // The build may be destroyed while the message is under way; its own explanation is
            // added only if it is still there.
            QPointer<ExpressBuild> alive(build);
            auto say = build->askAgent(message, QStringLiteral("Протокол пилота"));
            const bool delivered = co_await guard(say);
            if (!delivered)
                throw StateError(QStringLiteral("Протокол сохранён. Для передачи агенту повторите действие. ")
                                 + (alive ? alive->message() : QString()));
        } else {
            auto send = NolvaApi::answerExpressTask(projectId, version, *question, message);
            co_await guard(send);
            if (ExpressBuild *now = ExpressBuild::find(projectId); now && now->running())
                detach(now->check(), now, QStringLiteral("express check"));
        }
    } catch (...) {
        finish(QStringLiteral("failed"),
               saved ? QStringLiteral("evidence_delivery_failed") : QStringLiteral("evidence_failed"));
        throw;
    }
    finish(QStringLiteral("succeeded"));
}

// Gathers what the user confirms before sendResult(). The version is a copy of the record as it is
// now, so a setRecord() during the awaits does not alter what is later compared.
QCoro::Task<PendingActionsViewState::Result> PendingActionsViewState::prepareResult()
{
    const CoGuard guard(this);
    Result result;
    result.version = Facts::of(_express).version;
    ExpressBuild *build = ExpressBuild::of(_project);
    build->followVersion(record_fields::integer(result.version.value(QLatin1String("number")), 0));
    build->checkResultOwner(result.version);
    result.folder = folderOf(_project.id);
    auto head = build->workspaceHead();
    result.commit = co_await guard(head);
    auto listing = GitSync::expressResultFiles(result.folder);
    result.files = co_await guard(listing);
    co_return result;
}

// Repeats the checks of the moment before committing, since time passes between prepareResult()
// and the user's confirmation. Nullopt means that no build was found and nothing was committed.
QCoro::Task<std::optional<QString>> PendingActionsViewState::sendResult(Result result)
{
    const QJsonObject version = result.version;
    const QString folder = result.folder;
    const CoGuard guard(this);
    const QString projectId = _project.id;
    auto repoRead = NolvaApi::repo(projectId);
    const QJsonObject repo = co_await guard(repoRead);
    auto expressRead = NolvaApi::express(projectId);
    const QJsonObject fresh = co_await guard(expressRead);
    const QJsonObject now = json_read::object(fresh.value(QLatin1String("version")));
    // The three fields together tie the result to one attempt of one version; a difference in any
    // of them stops here, before GitSync is called.
    for (const char *k : {"revision", "attempt_id", "number"})
        if (json_read::text(now.value(QLatin1String(k))) != json_read::text(version.value(QLatin1String(k))))
            throw StateError(QStringLiteral("Рабочая папка или сборка изменились. Откройте действие заново."));
    // The folder is a setting and can change without any change in the record, so it is compared
    // separately.
    if (folderOf(projectId) != folder)
        throw StateError(QStringLiteral("Рабочая папка или сборка изменились. Откройте действие заново."));
    QPointer<ExpressBuild> alive(ExpressBuild::find(projectId));
    if (!alive)
        co_return std::nullopt;
    alive->checkResultOwner(now);
    auto saving = GitSync::saveExpressResult(folder, repo, result.commit, result.files,
                                             record_fields::integer(now.value(QLatin1String("number")), 0));
    const QString saved = co_await guard(saving);
    // The commit exists by now. If the build has gone or the folder changed during the save, only
    // the notice to the build is left out.
    if (alive && folderOf(projectId) == folder) {
        auto published = alive->resultPublished(version, saved);
        co_await guard(published);
    }
    guard.check();
    co_return QString(saved);
}
