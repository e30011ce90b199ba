#pragma once
// The build of one version of a project's product from the service's task
// kit on this computer: one object per project in the process-wide
// ExpressRegistry (of), made on first use and never removed. It installs
// the verified kit, has the agent write the plan and the service check it,
// and while it runs checks the agent's status file and the folder's head
// tick by tick, hands changes to the report queue and wakes, rotates or
// stops the agent.
//
// Its state is a set of public fields that the express screen, the project
// tabs and the exit guard read; every change they show is followed by
// notifyListeners() (changed(), then the process-wide activity counter).
// It is the facade of its parts, each owned here and holding a reference
// back: the tick loop (ExpressTicks), the report side (ExpressReports),
// stop, pause and take-over (ExpressLifecycle), start, plan approval,
// launch, resume and the folder preparation (ExpressLaunch), the final
// local check (ExpressFinalCheck) and the messages to its agents
// (ExpressTeamMessages); the team's lanes are ExpressLanes.
// User-facing failures are ExpressBuildException, file failures
// ExpressFileError. GUI thread only.
#include "models/project.h"
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_tune.h"
#include "services/express_build/completion.h"
#include "services/express_build/express_agent.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_final_check.h"
#include "services/express_build/express_git.h"
#include "services/express_build/express_launch.h"
#include "services/express_build/express_lifecycle.h"
#include "services/express_build/express_plan.h"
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

// What a blocked or question notice was posted for, so each is posted once.
struct BlockedNoticeKey
{
    int version = 0;
    QString revision;
    QString current;
    std::optional<QString> question;
    bool operator==(const BlockedNoticeKey &) const = default;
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
    Project project;
    int number = 0;
    QString branch = QStringLiteral("local");
    int agents = 1;
    QString lanePrompt;
    std::unique_ptr<ExpressLanes> lanes;
    bool running = false;
    QString stageText;
    QString message;
    QJsonObject status;
    QString report;
    int wakeCount = 0;
    QList<qint64> foreignAgents;
    QDateTime lastActivity;
    QString lastStatusText;
    QString lastHead;
    ClockTimer *tickTimer = nullptr;
    bool planning = false;
    std::optional<PlanDraft> reviewedDraft;
    std::optional<ExpressPlanReview> review;
    QString reconcileNote;
    QString sourceSha;
    bool applyingChange = false;
    bool approving = false;
    int generation = 0;
    std::function<void()> onDelivered;
    bool pauseRequested = false;
    bool pauseChanging = false;
    bool continuing = false;
    QSet<QString> retryingLanes;
    bool checking = false;
    bool wakeBlocked = false;
    std::optional<QString> signalledChat;
    bool recheck = false;
    QString lastRevisionSent;
    QString lastHeadSent;
    std::optional<BlockedNoticeKey> lastBlockedNotice;
    QString answeredScope;
    QSet<QString> answeredQuestions;
    QMap<QString, QJsonObject> taskAnswers;
    QString taskAnswersScope;
    std::optional<Completion> taskQuestionsLoad;
    QSet<QString> answeringKeys;
    QString taskQuestionsError;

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
    QList<ExpressAgent::Chat> _versionChats() const;
    // The first build chat of the version, made when there is none.
    QCoro::Task<ExpressAgent::Chat> _chat();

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

    // ---- Plan ----
    std::optional<PlanDraft> planDraft() const;
    bool hasPlanningTask() const;
    bool awaitingPlanApproval() const;
    // The stored review while the current draft is the one reviewed.
    std::optional<ExpressPlanReview> planReview() const;
    // Has the service check the current draft once.
    QCoro::Task<void> reviewPlan();
    QCoro::Task<std::optional<ExpressPlanReview>> checkDraft(PlanDraft draft);

    // Asks the agent to write the plan; true when the request went out
    // without an error.
    QCoro::Task<bool> planPrepared(QString feedback = {});

    // ---- Tick ----
    ExpressTicks &ticks() { return _ticks; }
    QCoro::Task<void> check() { return _ticks.check(); }
    void codexTurnDone(const QString &chatId, const QString &lane = {}) { _ticks.codexTurnDone(chatId, lane); }
    QCoro::Task<void> wake(QString reason = QStringLiteral("вручную"));
    QString _nextMessage(bool resume) { return _ticks.nextMessage(resume); }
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
    QCoro::Task<void> _applyQueuedChange() { return _ticks.applyQueuedChange(); }

    // ---- Reports ----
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

    // ---- Questions ----
    // The open questions of the current status, minus those answered in
    // the current question scope.
    QList<QJsonObject> questions() const;
    QString questionScope() const;

    // ---- Lifecycle: stop, pause, foreign agents, reconcile, take-over ----
    ExpressLifecycle &lifecycle() { return _lifecycle; }
    QCoro::Task<void> stop() { return _lifecycle.stop(); }
    QCoro::Task<void> setPaused(bool paused) { return _lifecycle.setPaused(paused); }
    QCoro::Task<void> stopForeign() { return _lifecycle.stopForeign(); }
    QCoro::Task<void> reconcileLegacy() { return _lifecycle.reconcileLegacy(); }
    QCoro::Task<void> takeOver(int version, QString previousAttempt, QString recoveryCommit)
    {
        return _lifecycle.takeOver(version, std::move(previousAttempt), std::move(recoveryCommit));
    }

    // ---- Start and its guards (ExpressLaunch) ----
    ExpressLaunch &launcher() { return _launcher; }
    // True when launched, planning or awaiting approval; false with the
    // reason in message (empty message: nothing was started).
    QCoro::Task<bool> start(int agentCount, bool grantPermissions, int version, AgentTune tune);
    // The operation "prepare"; keeps reconcileNote.
    QCoro::Task<QJsonObject> _prepare(int agentCount, bool reconciled = false);
    // The express folders are ready; throws ExpressBuildException.
    QCoro::Task<void> _prepared();
    QCoro::Task<void> _ensureAlone() { return _lifecycle.ensureAlone(); }
    // This computer still owns the attempt; false with the reason in message.
    QCoro::Task<bool> _verifyManualOwner(bool allowReady = false);
    // Deletes the pinned-documents file when it belongs to this version.
    void releaseInputs();

    // ---- Plan approval ----
    // Checks the environment and build access, repairs and commits the
    // plan, starts the version and hands the plan to the agent. True when
    // the version is building.
    QCoro::Task<bool> approvePlan(std::optional<ExpressPlanRepair> repair = std::nullopt);
    // Replaces PLAN.md by the repaired text while it still holds the
    // expected one. Throws ExpressBuildException.
    static void _applyPlanRepair(const QString &folder, const QString &expected, const QString &repaired);

    // ---- Launch and resume ----
    // Git made safe, the build chat current, the first message handed over
    // and the tick timer started (only when confirmed or approving).
    QCoro::Task<void> _launch();
    // Wakes a running build or binds the attempt again and relaunches;
    // failures end in message.
    QCoro::Task<void> resume(int version);

    // ---- Express folder preparation ----
    // "" when the folder and the lane worktrees are ready, else why not yet;
    // one preparation shared by all callers.
    QCoro::Task<QString> prepareFolder();
    // Why no agent-free move may happen now; "" when none.
    QString _agentWorking() const;
    QStringList _laneDirs() const;
    // ---- Task questions and answers ----
    // The service's and the program's key of a question asked at a tick.
    static QString taskQuestionKey(const QString &revision, const QJsonObject &status, const QString &question);
    // Brings the open answer-delivery records in step with the service;
    // never throws (failures become the question notice).
    QCoro::Task<void> refreshTaskQuestions();
    // The question card may offer its answer field.
    bool canAnswer(const QString &question) const;
    // An answer to that question is being sent in the current scope.
    bool answering(const QString &question) const;
    // Sends an answer; a 409 refreshes instead. Other failures pass on.
    QCoro::Task<void> answer(QString question, QString answerText);
    // The question card's notice ("" when answers can be given).
    QString questionNote() const { return taskQuestionsError; }
    // A free message to the build agent; false (with `message`) when refused.
    QCoro::Task<bool> askAgent(QString text, QString label);
    // Adds a clarification to the version's interview; throws ExpressBuildException.
    QCoro::Task<void> submitClarification(QString text);
    // The answers file of the express folder.
    QString answersFile() const;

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

    // ---- Attempts ----
    // Finishes a plan attempt once the plan step is over.
    void recordPlanResult(std::optional<qint64> attempt, int version);

    // ---- Team mode: instructions, failed turns and limit continuations ----
    ExpressTeamMessages &messages() { return _messages; }
    QCoro::Task<bool> instruct(QString text, QString label)
    {
        return _messages.instruct(std::move(text), std::move(label));
    }
    int sessionNumber() const { return _messages.sessionNumber(); }
    // The failed turn of that lane ("" = main) is being retried.
    bool retryingLane(const QString &lane) const;
    // Vets a usage-limit continuation: sent, wait or gone. A stopped build
    // of that attempt is relaunched first.
    QCoro::Task<ResumeDelivery> prepareLimitContinuation(ContinuationPtr continuation);
    // Retries an agent's failed turn from its action card: the failed stage
    // again, the card closed when the work is done, or a continue
    // instruction. Throws ExpressBuildException with the user message.
    QCoro::Task<void> retryFailedTurn(QJsonObject card);
    QCoro::Task<bool> say(QString text, QString lane = {});
    void _startTicks() { _ticks.startTicks(); }

Q_SIGNALS:
    void changed();

public:
    // ---- Shared by the build's parts ----
    // Raises or resolves the build's action card of that source.
    void _card(const QString &source, const QString &command, const QString &detail, const QString &title,
               const QJsonObject &checkpoint = {});
    void _resolve(const QString &source);
    bool _agentBusy() const;
    void _stopTicks() { _ticks.stopTicks(); }
    void _notice(const QString &kind, const QString &title, const QString &text, bool error);
    // The agent's notice, when it has one, becomes the build's message.
    void _copyNotice();

private:
    QCoro::Task<void> _retryTurn(QJsonObject card, QString lane);
    // Questions internals.
    QCoro::Task<void> _refreshQuestions(Completion run);
    void _recordAnswer(const QString &question, const QString &answerText, const QString &key = {});
    void _appendAnswer(const QString &question, const QString &answerText, const QString &key);

    ExpressFinalCheck _finalCheck{*this};
    ExpressReports _reports{*this};
    ExpressTicks _ticks{*this};
    ExpressLifecycle _lifecycle{*this};
    ExpressTeamMessages _messages{*this};
    ExpressLaunch _launcher{*this};
};
