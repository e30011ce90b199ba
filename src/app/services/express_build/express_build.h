#pragma once
// The build of one version of a project's product from the service's task
// kit on this computer: one object per project in the process-wide
// ExpressRegistry (of), made on first use and never removed. It installs
// the verified kit, has the agent write the plan and the service check it,
// and while it runs checks the agent's status file and the folder's head
// tick by tick, hands changes to the report queue and wakes, rotates or
// stops the agent.
//
// It is the facade of its parts; each part owns its state and shows it
// through calls: the tick loop (ExpressTicks: the tick timer, the wakes,
// the turn-end signals, the queued change being applied), the report side
// (ExpressReports), stop, pause, foreign agents and take-over
// (ExpressLifecycle), start, plan approval, launch, resume and the folder
// preparation (ExpressLaunch), the plan request and its service check
// (ExpressPlanning), the agent's questions and the user's answers
// (ExpressAnswers), the final local check (ExpressFinalCheck) and the
// messages to its agents with the retries of failed turns
// (ExpressTeamMessages); the team's lanes are ExpressLanes. The facade keeps
// what every part reports into: the project and version, the team mode, the
// agent's last accepted status and report, the stage text and the message.
// It has no public field; only its parts (friends) change that state, and
// every change they show is followed by notifyListeners() (changed(), then
// the process-wide activity counter).
// User-facing failures are ExpressBuildException, file failures
// ExpressFileError. GUI thread only.
// Forwarders with defaulted std::optional or QStringLiteral arguments are
// defined out of line: GCC 12 inlining them into a coroutine trips
// -Wmaybe-uninitialized.
#include "models/project.h"
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_tune.h"
#include "services/express_build/completion.h"
#include "services/express_build/express_agent.h"
#include "services/express_build/express_answers.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_final_check.h"
#include "services/express_build/express_git.h"
#include "services/express_build/express_launch.h"
#include "services/express_build/express_lifecycle.h"
#include "services/express_build/express_plan.h"
#include "services/express_build/express_planning.h"
#include "services/express_build/express_registry.h"
#include "services/express_build/express_reports.h"
#include "services/express_build/express_team_message.h"
#include "services/express_build/express_ticks.h"
#include "services/local_runs/local_acceptance.h"
#include "services/local_runs/local_run.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class ExpressLanes;

// The process-wide change counter of every build.
class ExpressPulse : public QObject
{
    Q_OBJECT
public:
    quint64 value() const { return _value; }
    void raise()
    {
        ++_value;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    quint64 _value = 0;
};

class ExpressBuild : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds idle{600};
    static constexpr std::chrono::seconds apiTickPause{2};
    static constexpr std::chrono::seconds stall{1800};
    static constexpr std::chrono::seconds interruptWait{60};
    static constexpr std::chrono::milliseconds interruptPoll{500};
    static constexpr std::chrono::seconds tickInterval{15};
    static constexpr std::chrono::seconds planCheckWait{12};

    // Made by ExpressRegistry alone.
    ExpressBuild(ExpressRegistry::Key, const Project &project);

    // ---- Registry (ExpressRegistry) ----
    static ExpressBuild *of(const Project &project);
    // Without making one; null when the project has none.
    static ExpressBuild *find(const QString &projectId);
    static QList<ExpressBuild *> all();
    static ExpressPulse *activity();
    static void resetForTests();
    // Exit guard: stops every build's tick and report timers (agents are not
    // told), then the apps of every local run.
    static QCoro::Task<void> stopAll();
    // Exit guard: "Экспресс «<project>»: сборка v<N>" per running build.
    static QStringList workingNow();
    // The project tabs' one-line status; "" without a build.
    static QString statusFor(const QString &projectId);

    ~ExpressBuild() override;
    void notifyListeners();

    // ---- State (read by the screens) ----
    const Project &project() const { return _project; }
    // The version being built, else the one the express tab shows.
    int number() const { return _number; }
    QString branch() const { return _branch; }
    int agents() const { return _agents; }
    QString lanePrompt() const { return _lanePrompt; }
    // The team's lanes; null outside team mode.
    ExpressLanes *lanes() const { return _lanes.get(); }
    // The tick runs.
    bool running() const { return _ticks.running(); }
    QString stageText() const { return _stageText; }
    // The last failure or refusal for the user; "" when none.
    QString message() const { return _message; }
    // The agent's last accepted status.json, and REPORT.md once it is done.
    QJsonObject status() const { return _status; }
    QString report() const { return _report; }
    // Raised by every new attempt and every stop: work started before it gives up.
    int generation() const { return _generation; }
    // While no build runs, the build follows the version the express tab shows.
    void followVersion(int version);
    // While no build runs, takes the folder's status of the shown version (none
    // of another version).
    void takeFolderStatus(int version);

    // ---- Derived values ----
    // The project folder (read on every use); empty when none is set.
    QString dir() const;
    ExpressDelivery delivery() const;
    QString chatTitle() const;
    // Tokens of context after which the build chat is rotated.
    qint64 contextLimit() const;
    bool paused() const;
    // The folder is set, the version known and the receipt in phase "building".
    bool confirmed() const;
    // The receipt's "revision" as text; empty without a folder.
    QString activeRevision() const;
    QString receiptText(const QString &key) const;
    // A status of another version number.
    bool foreignStatus(const QJsonObject &status) const;
    // The receipt's "queued_change", or none.
    std::optional<QJsonObject> queuedChange() const;
    bool waitingForChange() const;
    bool pendingReports() const;
    // Agents may be given messages now.
    bool canDispatch() const;
    // The tune stored in the receipt at start, else the default of the build work.
    AgentTune agentTune() const;
    // The build's agent programs are given every tick by this program.
    bool usesHelperTicks() const;

    // ---- Agents ----
    // The main agent's coding chats; null while the coding area gives none.
    ExpressAgent *coding() const;
    ExpressAgent *laneCoding(const QString &lane) const;
    // The coding chats of kind "express" of this version: "Сборка vN" and "Сборка vN · k".
    QList<ExpressAgent::Chat> versionChats() const;

    // ---- Files of the express folder ----
    // status.json parsed; empty when missing or broken.
    QJsonObject readStatus() const;
    QString readStatusText() const;
    QString readPlan() const;
    QString readReport() const;
    QCoro::Task<QString> workspaceHead() const;

    // ---- Kit install and layout ----
    // Installs the verified kit of a task, lays out the express folder,
    // switches team mode and records the attempt in the receipt. A refused
    // kit changes nothing.
    QCoro::Task<void> install(QJsonObject task);
    // BUILD.md, a stale status reset to planning, ports.json when missing.
    QCoro::Task<void> layout(QJsonObject task);
    void setMode(int agents, QString lanePrompt);
    static QCoro::Task<QList<QPair<QString, int>>> freePorts(QStringList names = {});
    // The folder's agent rules allow Docker Compose.
    static bool permissionsGranted(const QString &folder);
    // Adds the build's allowed and denied tool rules to the folder's agent rules.
    static void writePermissions(const QString &folder, bool lane = false);

    // ---- Plan (ExpressPlanning) ----
    ExpressPlanning &planner() { return _planning; }
    const ExpressPlanning &planner() const { return _planning; }
    // The agent is asked for the plan and has not ended that turn.
    bool planning() const { return _planning.planning(); }
    std::optional<PlanDraft> planDraft() const { return _planning.planDraft(); }
    bool hasPlanningTask() const { return _planning.hasPlanningTask(); }
    bool awaitingPlanApproval() const { return _planning.awaitingPlanApproval(); }
    // The stored review while the current draft is the one reviewed.
    std::optional<ExpressPlanReview> planReview() const { return _planning.planReview(); }
    // Has the service check the current draft once.
    QCoro::Task<void> reviewPlan();
    QCoro::Task<std::optional<ExpressPlanReview>> checkDraft(PlanDraft draft);
    // Asks the agent to write the plan; true when the request went out
    // without an error.
    QCoro::Task<bool> planPrepared(QString feedback = {});
    // Finishes a plan attempt once the plan step is over.
    void recordPlanResult(std::optional<qint64> attempt, int version) { _planning.recordPlanResult(attempt, version); }

    // ---- Tick (ExpressTicks) ----
    ExpressTicks &ticks() { return _ticks; }
    const ExpressTicks &ticks() const { return _ticks; }
    QCoro::Task<void> check() { return _ticks.check(); }
    void codexTurnDone(const QString &chatId, const QString &lane = {}) { _ticks.codexTurnDone(chatId, lane); }
    QCoro::Task<void> wake(QString reason = QStringLiteral("вручную"));
    static std::optional<WakeReason> wakeReason(const WakeInputs &in) { return ExpressTicks::wakeReason(in); }
    // The kit revision, else the digest of BUILD.md, else "".
    QString revision() const;

    // ---- Checkpoints, rotation and queued changes ----
    QJsonObject retryCheckpoint(const QString &lane = {}) const;
    QJsonObject limitCheckpoint(const QString &lane = {}) const;
    // The project's usage-limit continuations of a build.
    QList<ContinuationPtr> continuations() const;
    bool waitingForLimit(const QString &lane = {}) const;
    QCoro::Task<void> rotate() { return _ticks.rotate(); }

    // ---- Reports (ExpressReports) ----
    ExpressReports &reports() { return _reports; }
    QCoro::Task<bool> post(std::optional<QString> head = std::nullopt, std::optional<QString> previous = std::nullopt);
    QCoro::Task<bool> matchesBuildResult(QString head, int version, QJsonObject status, QString report,
                                         QString planSection, QString planPath)
    {
        return _reports.matchesBuildResult(std::move(head), version, std::move(status), std::move(report),
                                           std::move(planSection), std::move(planPath));
    }
    QCoro::Task<void> checkPublication(QString commit) { return _reports.checkPublication(std::move(commit)); }
    QCoro::Task<void> postLocalCheckpoint(QString head) { return _reports.postLocalCheckpoint(std::move(head)); }
    QCoro::Task<void> retryReports() { return _reports.retryReports(); }
    static QString gitDenial(const std::optional<QJsonObject> &status) { return ExpressReports::gitDenial(status); }
    void checkResultOwner(const QJsonObject &versionRecord) const { _reports.checkResultOwner(versionRecord); }
    QCoro::Task<void> resultPublished(QJsonObject versionRecord, QString savedCommit)
    {
        return _reports.resultPublished(std::move(versionRecord), std::move(savedCommit));
    }
    bool gitResultPending(const QJsonObject &versionRecord) const { return _reports.gitResultPending(versionRecord); }

    // ---- Questions and answers (ExpressAnswers) ----
    ExpressAnswers &answers() { return _questions; }
    const ExpressAnswers &answers() const { return _questions; }
    // The open questions of the current status, minus those answered in
    // the current question scope.
    QList<QJsonObject> questions() const { return _questions.questions(); }
    QString questionScope() const { return _questions.questionScope(); }
    // The service's and the program's key of a question asked at a tick.
    static QString taskQuestionKey(const QString &revision, const QJsonObject &status, const QString &question)
    {
        return ExpressAnswers::taskQuestionKey(revision, status, question);
    }
    // Brings the open answer-delivery records in step with the service;
    // never throws (failures become the question notice).
    QCoro::Task<void> refreshTaskQuestions() { return _questions.refreshTaskQuestions(); }
    // The question card may offer its answer field.
    bool canAnswer(const QString &question) const { return _questions.canAnswer(question); }
    // An answer to that question is being sent in the current scope.
    bool answering(const QString &question) const { return _questions.answering(question); }
    // Sends an answer; a 409 refreshes instead. Other failures pass on.
    QCoro::Task<void> answer(QString question, QString answerText)
    {
        return _questions.answer(std::move(question), std::move(answerText));
    }
    // The question card's notice ("" when answers can be given).
    QString questionNote() const { return _questions.questionNote(); }
    // A free message to the build agent; false (with `message`) when refused.
    QCoro::Task<bool> askAgent(QString text, QString label)
    {
        return _questions.askAgent(std::move(text), std::move(label));
    }
    // Adds a clarification to the version's interview; throws ExpressBuildException.
    QCoro::Task<void> submitClarification(QString text) { return _questions.submitClarification(std::move(text)); }
    // The answers file of the express folder.
    QString answersFile() const { return _questions.answersFile(); }

    // ---- Lifecycle: stop, pause, foreign agents, reconcile, take-over ----
    ExpressLifecycle &lifecycle() { return _lifecycle; }
    const ExpressLifecycle &lifecycle() const { return _lifecycle; }
    QCoro::Task<void> stop() { return _lifecycle.stop(); }
    QCoro::Task<void> setPaused(bool paused) { return _lifecycle.setPaused(paused); }
    QCoro::Task<void> stopForeign() { return _lifecycle.stopForeign(); }
    QCoro::Task<void> reconcileLegacy() { return _lifecycle.reconcileLegacy(); }
    QCoro::Task<void> takeOver(int version, QString previousAttempt, QString recoveryCommit)
    {
        return _lifecycle.takeOver(version, std::move(previousAttempt), std::move(recoveryCommit));
    }
    // Agent programs of other sessions found working in the folder.
    QList<qint64> foreignAgents() const { return _lifecycle.foreignAgents(); }

    // ---- Start and its guards (ExpressLaunch) ----
    ExpressLaunch &launcher() { return _launcher; }
    const ExpressLaunch &launcher() const { return _launcher; }
    // True when launched, planning or awaiting approval; false with the
    // reason in message (empty message: nothing was started).
    QCoro::Task<bool> start(int agentCount, bool grantPermissions, int version, AgentTune tune);
    // Deletes the pinned-documents file when it belongs to this version.
    void releaseInputs();
    // Why the service refused "prepare" for an old project ("" when it did not).
    QString reconcileNote() const { return _launcher.reconcileNote(); }
    // The folder's HEAD the last "prepare" was asked with.
    QString sourceSha() const { return _launcher.sourceSha(); }

    // ---- Plan approval ----
    // Checks the environment and build access, repairs and commits the
    // plan, starts the version and hands the plan to the agent. True when
    // the version is building.
    QCoro::Task<bool> approvePlan(std::optional<ExpressPlanRepair> repair = std::nullopt);

    // ---- Launch and resume ----
    // Wakes a running build or binds the attempt again and relaunches;
    // failures end in message.
    QCoro::Task<void> resume(int version);

    // ---- Express folder preparation ----
    // "" when the folder and the lane worktrees are ready, else why not yet;
    // one preparation shared by all callers.
    QCoro::Task<QString> prepareFolder();

    // ---- Change decisions ----
    // Throws ExpressBuildException; "apply" is queued and applied between turns.
    QCoro::Task<void> decideChange(QString turnId, QString disposition, QStringList affectedTasks, QString reason,
                                   QString attemptId, QString revision);
    void cancelQueuedChange();
    // Throws ExpressBuildException with `message` while the change stays queued with its card.
    QCoro::Task<void> retryQueuedChange();
    // The plan text the version had when it was accepted; "" when unknown.
    QString acceptedPlan(const QJsonObject &versionRecord) const;

    // ---- Final local check and version tag ----
    using ChooseDevice = ExpressFinalCheck::ChooseDevice;
    using PhaseReport = ExpressFinalCheck::PhaseReport;
    using StageReport = ExpressFinalCheck::StageReport;
    using VersionTag = ExpressFinalCheck::VersionTag;
    ExpressFinalCheck &finalCheck() { return _finalCheck; }
    QCoro::Task<LocalAcceptance> acceptanceRecipe(QString commit) { return _finalCheck.acceptanceRecipe(commit); }
    QCoro::Task<QJsonObject> verifyLocal(LocalAcceptance recipe, ChooseDevice chooseDevice, QString commit = {},
                                         QString expectedRevision = {}, bool isolated = false, PhaseReport onPhase = {},
                                         StageReport onStage = {})
    {
        return _finalCheck.verifyLocal(std::move(recipe), std::move(chooseDevice), std::move(commit),
                                       std::move(expectedRevision), isolated, std::move(onPhase), std::move(onStage));
    }
    QCoro::Task<VersionTag> tagVersion(int version, QString revision = {})
    {
        return _finalCheck.tagVersion(version, std::move(revision));
    }

    // ---- Team mode: instructions, failed turns and limit continuations ----
    ExpressTeamMessages &messages() { return _messages; }
    const ExpressTeamMessages &messages() const { return _messages; }
    QCoro::Task<bool> instruct(QString text, QString label)
    {
        return _messages.instruct(std::move(text), std::move(label));
    }
    int sessionNumber() const { return _messages.sessionNumber(); }
    // The failed turn of that lane ("" = main) is being retried.
    bool retryingLane(const QString &lane) const { return _messages.retryingLane(lane); }
    // Vets a usage-limit continuation: sent, wait or gone. A stopped build
    // of that attempt is relaunched first.
    QCoro::Task<ResumeDelivery> prepareLimitContinuation(ContinuationPtr continuation)
    {
        return _messages.prepareLimitContinuation(std::move(continuation));
    }
    // Retries an agent's failed turn from its action card: the failed stage
    // again, the card closed when the work is done, or a continue
    // instruction. Throws ExpressBuildException with the user message.
    QCoro::Task<void> retryFailedTurn(QJsonObject card) { return _messages.retryFailedTurn(std::move(card)); }
    QCoro::Task<bool> say(QString text, QString lane = {});

Q_SIGNALS:
    void changed();

private:
    friend class ExpressBuildProbe;
    friend class ExpressFinalCheck;
    friend class ExpressLanes;
    friend class ExpressLaunch;
    friend class ExpressLifecycle;
    friend class ExpressPlanning;
    friend class ExpressAnswers;
    friend class ExpressReports;
    friend class ExpressTeamMessages;
    friend class ExpressTicks;

    // ---- What the parts report into ----
    void setNumber(int version) { _number = version; }
    void setBranch(const QString &branch) { _branch = branch; }
    void setMessage(const QString &message) { _message = message; }
    void setStageText(const QString &text) { _stageText = text; }
    void setStatus(const QJsonObject &status) { _status = status; }
    void setReport(const QString &report) { _report = report; }
    void raiseGeneration() { ++_generation; }
    // Raises or resolves the build's action card of that source.
    void card(const QString &source, const QString &command, const QString &detail, const QString &title,
              const QJsonObject &checkpoint = {});
    void resolve(const QString &source);
    bool agentBusy() const;
    void notice(const QString &kind, const QString &title, const QString &text, bool error);
    // The agent's notice, when it has one, becomes the build's message.
    void copyNotice();
    // The first build chat of the version, made when there is none.
    QCoro::Task<ExpressAgent::Chat> buildChat();

    Project _project;
    int _number = 0;
    QString _branch = QStringLiteral("local");
    int _agents = 1;
    QString _lanePrompt;
    std::unique_ptr<ExpressLanes> _lanes;
    QString _stageText;
    QString _message;
    QJsonObject _status;
    QString _report;
    int _generation = 0;

    ExpressFinalCheck _finalCheck{*this};
    ExpressReports _reports{*this};
    ExpressTicks _ticks{*this};
    ExpressLifecycle _lifecycle{*this};
    ExpressTeamMessages _messages{*this};
    ExpressLaunch _launcher{*this};
    ExpressPlanning _planning{*this};
    ExpressAnswers _questions{*this};
};
