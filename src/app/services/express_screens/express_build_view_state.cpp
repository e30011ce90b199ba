/*
 * Gives the screens one object through which to read and drive an express build. Most methods
 * forward to the build at the moment of the call and keep nothing, so a reader has to ask again
 * after changed(). The rest convert raw JSON into typed records or derive team facts from the
 * build's lanes, where a null lanes pointer means there is no team. The operations hand back the
 * build's own tasks, so results and failures reach the caller as the build produces them.
 */
#include "services/express_screens/express_build_view_state.h"

#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"

// The build is also the QObject parent: it deletes this view with itself, and of() finds the view
// among its children. Callers must not delete it.
ExpressBuildViewState::ExpressBuildViewState(ExpressBuild *build) : QObject(build), _build(build)
{
    // Signal connected to signal: each change of the build is passed on with no slot between.
    connect(build, &ExpressBuild::changed, this, &ExpressBuildViewState::changed);
}

// Gives null when there is no build for the project, as the overload below does for a null build.
ExpressBuildViewState *ExpressBuildViewState::of(const Project &project)
{
    return of(ExpressBuild::of(project));
}

ExpressBuildViewState *ExpressBuildViewState::of(ExpressBuild *build)
{
    if (!build)
        return nullptr;
    // The child list serves as the registry, so a second call for the same build returns the same
    // view. Only direct children are searched, which keeps views deeper in the object tree out.
    if (auto *view = build->findChild<ExpressBuildViewState *>(QString(), Qt::FindDirectChildrenOnly))
        return view;
    return new ExpressBuildViewState(build);
}

// ---- What the build shows ----

const Project &ExpressBuildViewState::project() const
{
    return _build->project();
}

int ExpressBuildViewState::number() const
{
    return _build->number();
}

void ExpressBuildViewState::followVersion(int version)
{
    _build->followVersion(version);
}

bool ExpressBuildViewState::running() const
{
    return _build->running();
}

QString ExpressBuildViewState::stageText() const
{
    return _build->stageText();
}

QString ExpressBuildViewState::message() const
{
    return _build->message();
}

ExpressBuildStatus ExpressBuildViewState::status() const
{
    // Parsed anew on each call; the result is a snapshot that does not follow later changes.
    return ExpressBuildStatus::fromJson(_build->status());
}

int ExpressBuildViewState::agents() const
{
    return _build->agents();
}

AgentTune ExpressBuildViewState::agentTune() const
{
    return _build->agentTune();
}

QString ExpressBuildViewState::dir() const
{
    return _build->dir();
}

QString ExpressBuildViewState::activeRevision() const
{
    return _build->activeRevision();
}

bool ExpressBuildViewState::paused() const
{
    return _build->paused();
}

bool ExpressBuildViewState::pendingReports() const
{
    return _build->pendingReports();
}

bool ExpressBuildViewState::hasQueuedChange() const
{
    // Tells only that a change is queued; its content stays with the build.
    return _build->queuedChange().has_value();
}

QString ExpressBuildViewState::readPlan() const
{
    return _build->readPlan();
}

QString ExpressBuildViewState::acceptedPlan(const QJsonObject &versionRecord) const
{
    return _build->acceptedPlan(versionRecord);
}

QList<qint64> ExpressBuildViewState::foreignAgents() const
{
    return _build->foreignAgents();
}

QString ExpressBuildViewState::reconcileNote() const
{
    return _build->reconcileNote();
}

QString ExpressBuildViewState::sourceSha() const
{
    return _build->sourceSha();
}

QList<ContinuationPtr> ExpressBuildViewState::continuations() const
{
    return _build->continuations();
}

bool ExpressBuildViewState::waitingForLimit(const QString &lane) const
{
    // The lane id is passed on unchanged, so the empty default reaches the build as the main
    // agent.
    return _build->waitingForLimit(lane);
}

int ExpressBuildViewState::sessionNumber() const
{
    return _build->sessionNumber();
}

// ---- The plan step ----

bool ExpressBuildViewState::planning() const
{
    return _build->planning();
}

bool ExpressBuildViewState::hasPlanningTask() const
{
    return _build->hasPlanningTask();
}

bool ExpressBuildViewState::awaitingPlanApproval() const
{
    return _build->awaitingPlanApproval();
}

std::optional<ExpressPlanReview> ExpressBuildViewState::planReview() const
{
    return _build->planReview();
}

// ---- Questions and answers ----

QList<LaneQuestion> ExpressBuildViewState::questions() const
{
    // Converted by the same function as the lanes' questions in laneRows(), so both kinds reach
    // the screens in one form.
    return LaneQuestion::listFrom(_build->questions());
}

QString ExpressBuildViewState::questionScope() const
{
    return _build->questionScope();
}

QString ExpressBuildViewState::questionNote() const
{
    return _build->questionNote();
}

bool ExpressBuildViewState::canAnswer(const QString &question) const
{
    return _build->canAnswer(question);
}

bool ExpressBuildViewState::answering(const QString &question) const
{
    return _build->answering(question);
}

// ---- The team ----

bool ExpressBuildViewState::team() const
{
    // The other team methods test this same pointer and fall back to an empty or idle answer, so
    // screens may call them without asking team() first.
    return _build->lanes() != nullptr;
}

QString ExpressBuildViewState::teamState() const
{
    const ExpressLanes *lanes = _build->lanes();
    return lanes ? lanes->state : QStringLiteral("idle");
}

QString ExpressBuildViewState::mainLine() const
{
    const ExpressLanes *lanes = _build->lanes();
    return lanes ? lanes->mainLine() : QString();
}

QString ExpressBuildViewState::blockedReason() const
{
    const ExpressLanes *lanes = _build->lanes();
    return lanes ? lanes->blockedReason() : QString();
}

// False without a team. The main agent's state is checked first, then the helpers; one stuck lane
// is enough, even while the main agent works on.
bool ExpressBuildViewState::teamStuck() const
{
    const ExpressLanes *lanes = _build->lanes();
    if (!lanes)
        return false;
    if (lanes->state == QLatin1String("stuck"))
        return true;
    for (const auto &lane : lanes->laneAgents)
        if (lane->state == QLatin1String("stuck"))
            return true;
    return false;
}

// An empty list means either no team or no active work; team() tells the two apart.
QList<QPair<QString, LaneWork>> ExpressBuildViewState::activeItems() const
{
    const ExpressLanes *lanes = _build->lanes();
    return lanes ? lanes->activeItems() : QList<QPair<QString, LaneWork>>();
}

QList<QPair<QString, QString>> ExpressBuildViewState::readyItems() const
{
    const ExpressLanes *lanes = _build->lanes();
    return lanes ? lanes->readyItems() : QList<QPair<QString, QString>>();
}

// Builds the rows from the current lanes on each call, in the order of laneAgents. The rows are
// values, so they stay valid when the lanes change or go away.
QList<ExpressBuildViewState::LaneRow> ExpressBuildViewState::laneRows() const
{
    QList<LaneRow> rows;
    const ExpressLanes *lanes = _build->lanes();
    if (!lanes)
        return rows;
    for (const auto &lane : lanes->laneAgents) {
        QString line = lanes->laneLine(*lane);
        // The items are looked up in the shared plan by the lane's id.
        const QList<LaneItem> items = ExpressLanes::itemsOf(lanes->plan, lane->id);
        if (!items.isEmpty()) {
            int done = 0;
            for (const LaneItem &item : items)
                if (item.state != QLatin1String("todo") || lane->done.contains(item.id))
                    ++done;
            line += QStringLiteral(" · сделано %1 из %2").arg(QString::number(done), QString::number(items.size()));
        }
        // A lane without items of its own gets its plain line, with no "0 из 0" behind it.
        rows.append(LaneRow{lane->id, lane->title, lane->state, line, LaneQuestion::listFrom(lane->questions)});
    }
    return rows;
}

// ---- Operations ----

QCoro::Task<bool> ExpressBuildViewState::start(int agentCount, bool grantPermissions, int version, AgentTune tune)
{
    // Returned, not awaited: the caller awaits the build's task directly. The same holds for the
    // operations below, which take their strings and records by value and move them on.
    return _build->start(agentCount, grantPermissions, version, std::move(tune));
}

QCoro::Task<void> ExpressBuildViewState::stop()
{
    return _build->stop();
}

QCoro::Task<void> ExpressBuildViewState::setPaused(bool paused)
{
    return _build->setPaused(paused);
}

QCoro::Task<void> ExpressBuildViewState::resume(int version)
{
    return _build->resume(version);
}

QCoro::Task<void> ExpressBuildViewState::stopForeign()
{
    return _build->stopForeign();
}

QCoro::Task<void> ExpressBuildViewState::reconcileLegacy()
{
    return _build->reconcileLegacy();
}

QCoro::Task<void> ExpressBuildViewState::takeOver(int version, QString previousAttempt, QString recoveryCommit)
{
    return _build->takeOver(version, std::move(previousAttempt), std::move(recoveryCommit));
}

QCoro::Task<bool> ExpressBuildViewState::approvePlan(std::optional<ExpressPlanRepair> repair)
{
    // Without a repair the build receives nullopt, which is distinct from a repair with empty
    // fields.
    return _build->approvePlan(std::move(repair));
}

QCoro::Task<bool> ExpressBuildViewState::planPrepared(QString feedback)
{
    return _build->planPrepared(std::move(feedback));
}

QCoro::Task<void> ExpressBuildViewState::retryReports()
{
    return _build->retryReports();
}

QCoro::Task<void> ExpressBuildViewState::retryQueuedChange()
{
    return _build->retryQueuedChange();
}

void ExpressBuildViewState::cancelQueuedChange()
{
    // Takes effect within the call; there is no task to await, unlike retryQueuedChange().
    _build->cancelQueuedChange();
}

QCoro::Task<void> ExpressBuildViewState::decideChange(QString turnId, QString disposition, QStringList affectedTasks,
                                                      QString reason, QString attemptId, QString revision)
{
    // Four of the six arguments are plain strings, so the compiler does not notice a swapped pair;
    // keep the order of the declaration.
    return _build->decideChange(std::move(turnId), std::move(disposition), std::move(affectedTasks), std::move(reason),
                                std::move(attemptId), std::move(revision));
}

QCoro::Task<void> ExpressBuildViewState::retryFailedTurn(QJsonObject card)
{
    return _build->retryFailedTurn(std::move(card));
}

QCoro::Task<void> ExpressBuildViewState::submitClarification(QString text)
{
    return _build->submitClarification(std::move(text));
}

QCoro::Task<void> ExpressBuildViewState::refreshTaskQuestions()
{
    return _build->refreshTaskQuestions();
}

QCoro::Task<void> ExpressBuildViewState::answer(QString question, QString answerText)
{
    return _build->answer(std::move(question), std::move(answerText));
}

QCoro::Task<bool> ExpressBuildViewState::say(QString text, QString lane)
{
    return _build->say(std::move(text), std::move(lane));
}

bool ExpressBuildViewState::permissionsGranted(const QString &folder)
{
    // Asked by folder alone, so it can be answered before a build or a view exists.
    return ExpressBuild::permissionsGranted(folder);
}
