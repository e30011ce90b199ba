#pragma once
// The express build of one project as the "Экспресс" tab reads and drives
// it: what the build shows (version, run, stage, message, status, the
// plan step, the questions, the team's lanes) and the operations the tab
// starts (start, stop, pause, resume, approval, answers, messages to the
// agents, change decisions, retries). One per build, made on first use as
// its child, so it lives exactly as long as the build; changed() follows
// the build's. The screens hold it, never the build. GUI thread only.
#include "models/express_records.h"
#include "models/lane_question.h"
#include "models/project.h"
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_tune.h"
#include "services/express_build/express_lane_records.h"
#include "services/express_build/express_plan.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

class ExpressBuild;

class ExpressBuildViewState : public QObject
{
    Q_OBJECT
public:
    // The view of the project's build, which is made when there is none.
    static ExpressBuildViewState *of(const Project &project);
    static ExpressBuildViewState *of(ExpressBuild *build);

    // ---- What the build shows ----
    const Project &project() const;
    // The version being built, else the one the tab shows.
    int number() const;
    // While no build runs, the build follows the version the tab shows.
    void followVersion(int version);
    bool running() const;
    QString stageText() const;
    QString message() const;
    // The agent's last accepted status.json.
    // The build's status on this computer; empty while it has none.
    ExpressBuildStatus status() const;
    int agents() const;
    AgentTune agentTune() const;
    QString dir() const;
    QString activeRevision() const;
    bool paused() const;
    bool pendingReports() const;
    // A change of the customer waits for the current turn to end.
    bool hasQueuedChange() const;
    QString readPlan() const;
    // The plan text the version had when it was accepted; "" when unknown.
    QString acceptedPlan(const QJsonObject &versionRecord) const;
    // Agent programs of other sessions found working in the folder.
    QList<qint64> foreignAgents() const;
    // Why the service refused "prepare" for an old project, and the commit it was asked with.
    QString reconcileNote() const;
    QString sourceSha() const;
    // The usage-limit continuations of the build, and whether one waits for that lane ("" main).
    QList<ContinuationPtr> continuations() const;
    bool waitingForLimit(const QString &lane = {}) const;
    // This version's build chats of the main agent.
    int sessionNumber() const;

    // ---- The plan step ----
    bool planning() const;
    bool hasPlanningTask() const;
    bool awaitingPlanApproval() const;
    std::optional<ExpressPlanReview> planReview() const;

    // ---- Questions and answers ----
    // The main agent's open questions, in order.
    QList<LaneQuestion> questions() const;
    QString questionScope() const;
    QString questionNote() const;
    bool canAnswer(const QString &question) const;
    bool answering(const QString &question) const;

    // ---- The team ----
    // The build works as a team of lanes.
    bool team() const;
    // The main agent's state ("idle" outside team mode) and line.
    QString teamState() const;
    QString mainLine() const;
    // Why the main agent waits on blocked items; "" when it does not.
    QString blockedReason() const;
    // The main agent or a lane is stuck.
    bool teamStuck() const;
    QList<QPair<QString, LaneWork>> activeItems() const;
    QList<QPair<QString, QString>> readyItems() const;
    // One row per helper lane, in order of first appearance.
    struct LaneRow
    {
        QString id;
        QString title;
        QString state;
        QString line; // the lane's line and, with items of its own, "· сделано N из M"
        QList<LaneQuestion> questions;
    };
    QList<LaneRow> laneRows() const;

    // ---- Operations ----
    QCoro::Task<bool> start(int agentCount, bool grantPermissions, int version, AgentTune tune);
    QCoro::Task<void> stop();
    QCoro::Task<void> setPaused(bool paused);
    QCoro::Task<void> resume(int version);
    QCoro::Task<void> stopForeign();
    QCoro::Task<void> reconcileLegacy();
    QCoro::Task<void> takeOver(int version, QString previousAttempt, QString recoveryCommit);
    QCoro::Task<bool> approvePlan(std::optional<ExpressPlanRepair> repair = std::nullopt);
    QCoro::Task<bool> planPrepared(QString feedback = {});
    QCoro::Task<void> retryReports();
    QCoro::Task<void> retryQueuedChange();
    void cancelQueuedChange();
    QCoro::Task<void> decideChange(QString turnId, QString disposition, QStringList affectedTasks, QString reason,
                                   QString attemptId, QString revision);
    QCoro::Task<void> retryFailedTurn(QJsonObject card);
    QCoro::Task<void> submitClarification(QString text);
    QCoro::Task<void> refreshTaskQuestions();
    QCoro::Task<void> answer(QString question, QString answerText);
    QCoro::Task<bool> say(QString text, QString lane = {});
    // The folder's agent rules allow Docker Compose.
    static bool permissionsGranted(const QString &folder);

Q_SIGNALS:
    void changed();

private:
    explicit ExpressBuildViewState(ExpressBuild *build);

    ExpressBuild *_build;
};
