#pragma once
// The coding chats of one project (the main service) or of one lane of a
// team express build (a lane service): the chats as files in the chats
// folder, the live agent session and its streamed answer, the open
// permission and question prompts, the halt and usage-limit state and, on
// the main service, continuous development over the project's epics.
//
// Services sit in a process-wide registry (of, forLane) and live until
// closeProject. Every change emits changed() and then raises the
// process-wide activity counter (CodingService::activity()). Refusals and
// failures of agent work never escape: they become `notice`.
//
// The parts own their state: CodingChatStore (chats and their files),
// CodingSender (sending and the live session), CodingEvents (the session's
// events, prompts, halts), CodingLimitState (usage limits) and CodingFlow
// (epic flow, reviews, continuous development). This class is their facade:
// it keeps the identity, the registry, the notice and the operations that
// span parts (stop, stop by hand, deleting a chat, the status).
//
// GUI thread only.
#include "models/project.h"
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_tune.h"
#include "services/agents/agent_event.h"
#include "services/agents/agent_failure.h"
#include "services/agents/agent_questions.h"
#include "services/agents/agent_registry.h"
#include "services/agents/agent_session.h"
#include "services/coding/chat_store.h"
#include "services/coding/coding_chat.h"
#include "services/coding/coding_chat_store.h"
#include "services/coding/coding_events.h"
#include "services/coding/coding_flow.h"
#include "services/coding/coding_limit_state.h"
#include "services/coding/coding_send.h"
#include "services/coding/epic_progress.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AgentSession;
class ClockTimer;

// The process-wide change counter of every coding service.
class CodingPulse : public QObject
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

class CodingService : public QObject
{
    Q_OBJECT
public:
    // ---- Registry ----
    static CodingService *of(const Project &project);
    static CodingService *forLane(const Project &project, const QString &lane);
    // Without creating one; null when none is registered.
    static CodingService *find(const QString &projectId, const QString &lane = {});
    static QList<CodingService *> lanesOf(const QString &projectId);
    static QCoro::Task<QList<CodingService *>> loadLanes(Project project);
    static QCoro::Task<void> closeProject(QString projectId);
    static QCoro::Task<void> stopAll();
    // Every registered service, main and lane, in registration order.
    static QList<CodingService *> all();
    static CodingPulse *activity();
    static void resetForTests();

    // ---- Status by project ----
    static QString statusFor(const QString &projectId);
    static int unreadFor(const QString &projectId);
    static bool busyFor(const QString &projectId);
    static bool writingFor(const QString &projectId);
    static QStringList workingNow();

    // ---- Identity ----
    Project project() const { return _project; }
    QString lane() const { return _lane; }
    QString laneTitle() const { return _laneTitle; }
    QString laneFolder() const { return _laneFolder; }
    bool isLane() const { return !_lane.isEmpty(); }

    // ---- Chat store ----
    CodingChatStore &chatStore() const { return *_store; }
    QList<ChatPtr> chats() const { return _store->chats(); }
    ChatPtr current() const { return _store->current(); }
    bool loaded() const { return _store->loaded(); }
    int unread() const { return _store->unread(); }
    bool viewing() const { return _store->viewing(); }
    void setViewing(bool viewing) { _store->setViewing(viewing); }
    QString viewLane() const { return _store->viewLane(); }
    void setViewLane(const QString &lane) { _store->setViewLane(lane); }
    double scrollOffset() const { return _store->scrollOffset(); }
    void setScrollOffset(double offset) { _store->setScrollOffset(offset); }

    QCoro::Task<void> load() { return _store->load(); }
    // Fails (ChatWriteError) when the new chat's file could not be written.
    QCoro::Task<ChatPtr> newChat(QString epic = {}, QString kind = {}, QString title = {})
    {
        return _store->newChat(std::move(epic), std::move(kind), std::move(title));
    }
    // The chat leaves the list and stops being current at once; it is never
    // written again, also by a turn or a write that is still under way.
    QCoro::Task<void> deleteChat(ChatPtr chat);
    QCoro::Task<void> switchTo(ChatPtr chat) { return _store->switchTo(std::move(chat)); }
    QCoro::Task<void> openChat(QString lane, QString chatId)
    {
        return _store->openChat(std::move(lane), std::move(chatId));
    }
    QCoro::Task<void> setLane(QString title, QString folder);
    void markRead() { _store->markRead(); }
    ChatPtr chatFor(const QString &epic) const { return _store->chatFor(epic); }
    ChatPtr chatById(const QString &id) const { return _store->chatById(id); }
    bool busyIn(const ChatPtr &chat) const { return _sender->busyIn(chat); }
    // Writes the chat (every change of a chat goes through here); the
    // returned task fails only for a caller that waits for it.
    QCoro::Task<void> save(ChatPtr chat) { return _store->save(std::move(chat)); }
    QCoro::Task<void> drainWrites() { return _store->drainWrites(); }
    QCoro::Task<QString> chatsDir() const { return _store->chatsDir(); }

    // ---- Session and status ----
    QString workDir() const;
    bool halted() const { return !_events->loginExpired().isEmpty() || _events->stoppedByHand(); }
    CodingSender &sending() const { return *_sender; }
    bool busy() const { return _sender->busy(); }
    AgentSession *session() const { return _sender->session(); }
    bool hasLiveSession() const { return _sender->hasLiveSession(); }
    std::optional<qint64> sessionPid() const { return _sender->sessionPid(); }
    ChatPtr sessionChat() const { return _sender->sessionChat(); }
    QString notice() const { return _notice; }
    void setNotice(const QString &notice);
    QString loginExpired() const { return _events->loginExpired(); }
    QString loginAgent() const { return _events->loginAgent(); }
    QString loginWho() const { return _events->loginWho(); }
    bool stoppedByHand() const { return _events->stoppedByHand(); }
    QString limitNote() const { return _limits->limitNote(); }
    QString limitAgent() const { return _limits->limitAgent(); }
    AgentFailure failure() const { return _limits->failure(); }
    std::optional<QDateTime> retryAfter() const { return _limits->retryAfter(); }
    QString lastStatus() const { return _events->lastStatus(); }
    QString lastTool() const { return _events->lastTool(); }
    QDateTime lastActivity() const { return _events->lastActivity(); }
    std::optional<QDateTime> lastTurnEnd() const { return _events->lastTurnEnd(); }
    qint64 usageTokens() const { return _events->usageTokens(); }
    QString tickId() const { return _events->tickId(); }
    bool startReported() const { return _sender->startReported(); }
    QString actionSource() const;
    QString status() const;

    // The one way into the agent: records the message in the current chat
    // and delivers it. Never fails: refusals and failures become `notice`.
    QCoro::Task<void> send(QString text, SendOptions options = {})
    {
        return _sender->send(std::move(text), std::move(options));
    }
    // The Claude Code command line of a chat in a folder, one line that the
    // session splits (each value quoted for the splitter).
    static QString claudeCommand(const CodingChat &chat, const QString &folder, const AgentTune &tune)
    {
        return CodingSender::claudeCommand(chat, folder, tune);
    }
    // The service's UI-kit skill and the project's design skills in a folder.
    static QCoro::Task<void> ensureSkills(QString folder, QString projectId = {})
    {
        return CodingSender::ensureSkills(std::move(folder), std::move(projectId));
    }
    // The stop action of the running-agents panel.
    QCoro::Task<void> stopByHand();
    std::optional<AgentTune> tune() const { return _sender->tune(); }
    QString agentActivityLabel() const { return _sender->agentActivityLabel(); }
    static bool isExpressChat(const CodingChat &chat) { return chat.kind == QStringLiteral("express"); }

    // Ends the live session (its process tree killed); `fresh` also forgets
    // the chat's agent session id, so the next one starts anew.
    QCoro::Task<void> stop(bool fresh = false);
    QCoro::Task<void> interrupt() { return _sender->interrupt(); }

    // The live session from now on, started for `chat`; its events reach
    // the chat while it stays the service's session. Takes ownership.
    void attachSession(AgentSession *session, ChatPtr chat, std::optional<AgentTune> tune = std::nullopt)
    {
        _sender->attachSession(session, std::move(chat), std::move(tune));
    }
    CodingEvents &events() const { return *_events; }
    // The agent's events for a chat (only the current session's arrive here).
    void onEvent(ChatPtr chat, const AgentEvent &event) { _events->onEvent(std::move(chat), event); }
    // The streamed text into its live message.
    void flushLive() { _events->flushLive(); }
    // One AI-log entry of the current express tick (nothing outside one).
    void logTickPhase(const QString &phase, const QString &detail = {},
                      std::optional<std::chrono::milliseconds> elapsed = std::nullopt)
    {
        _events->logTickPhase(phase, detail, elapsed);
    }
    void logTickChecks(const QJsonObject &status) { _events->logTickChecks(status); }
    // Publishes an express action card under this service's source.
    void reportExpressAction(const QString &title, const QString &command, const QString &detail)
    {
        _events->reportExpressAction(title, command, detail);
    }
    // The program gives every tick of this service's agent itself.
    bool tickedByHelper() const { return _sender->tickedByHelper(); }
    // A wake can go on in the live Codex thread.
    bool canResumeExpressContext() const { return _sender->canResumeExpressContext(); }
    // The engine id of the live session's tune ("claude", "codex", …).
    QString tuneAgent() const { return _sender->tuneAgent(); }

    // ---- Permissions, questions, login ----
    std::optional<AgentPermissionRequest> permission() const { return _events->permission(); }
    QList<AgentPermissionRequest> permissionQueue() const { return _events->permissionQueue(); }
    std::optional<PendingQuestions> pendingQuestions() const { return _events->pendingQuestions(); }
    QSet<QString> alwaysRules() const { return _events->alwaysRules(); }
    QSet<QString> answeredKeys() const { return _events->answeredKeys(); }
    bool allowAll() const { return _events->allowAll(); }
    QCoro::Task<void> setAllowAll(bool on) { return _events->setAllowAll(on); }
    void answerPermission(bool allow, bool always = false) { _events->answerPermission(allow, always); }
    void answerQuestions(const QList<QStringList> &answers) { _events->answerQuestions(answers); }
    void declineQuestions() { _events->declineQuestions(); }
    QSet<QString> answered(const QString &key) { return _events->answered(key); }
    void clearHalt() { _events->clearHalt(); }
    static QString loginText(const QString &agent, bool firstRun = false)
    {
        return CodingEvents::loginText(agent, firstRun);
    }
    static QString stoppedByHandText() { return CodingEvents::stoppedByHandText(); }

    // ---- Usage limits ----
    CodingLimitState &limitState() const { return *_limits; }
    static bool isLimitMessage(const QString &text);
    static QString limitText(const QString &text);
    // The delivery hook of AgentResume (installed at start-up).
    static QCoro::Task<ResumeDelivery> deliverLimit(ContinuationPtr continuation)
    {
        return CodingLimitState::deliverLimit(std::move(continuation));
    }
    // Forgets the usage-limit text and its retry time (the limited work was
    // finished another way); notifies when something changed.
    void clearLimit() { _limits->clearLimit(); }
    // The engine of the coding chats now: "claude", "claude-server", "codex",
    // "kimi", "cli" or "remote".
    static QString codingEngine() { return CodingSender::codingEngine(); }

    // ---- Epic flow and commands ----
    CodingFlow &epicFlow() const { return *_flow; }
    QCoro::Task<void> loadFlow() { return _flow->loadFlow(); }
    // Reloads the flow of the project's main service when it loaded one.
    static QCoro::Task<void> refreshFlow(QString projectId) { return CodingFlow::refreshFlow(std::move(projectId)); }
    // The flow as the service sent it, for the agents' tools and the flow's
    // own steps; screens read flowRecord().
    std::optional<QJsonObject> flow() const { return _flow->flow(); }
    // The flow as the screens read it; none before the first load.
    std::optional<CodingFlowRecord> flowRecord() const { return _flow->flowRecord(); }
    QString flowError() const { return _flow->flowError(); }
    QString myBranch() const { return _flow->myBranch(); }
    // The questions that hold the agent, for the screens.
    QList<DevQuestion> openQuestions() const { return _flow->openQuestionRecords(); }
    QList<ImpactTask> impactTasks() const { return _flow->impactTasks(); }
    QList<QJsonObject> epics() const { return _flow->epics(); }
    std::optional<QJsonObject> currentEpic() const { return _flow->currentEpic(); }
    QStringList myComponents() const { return _flow->myComponents(); }
    bool isMine(const QJsonObject &epic) const { return _flow->isMine(epic); }
    // One epic command ("start", "continue", "review", "rework"); never fails.
    QCoro::Task<void> runCommand(QString command, QJsonObject epic, QString label)
    {
        return _flow->runCommand(std::move(command), std::move(epic), std::move(label));
    }
    QCoro::Task<void> runCommand(QString command, FlowEpic epic, QString label)
    {
        return _flow->runCommand(std::move(command), std::move(epic.asSent), std::move(label));
    }
    // The folder sync before a command: a note for the chat, empty when all
    // went to the service. Replaceable (tests, the express build).
    using SyncFolder = CodingFlow::SyncFolder;
    void setSyncFolder(SyncFolder hook) { _flow->setSyncFolder(std::move(hook)); }
    QCoro::Task<QString> syncFolder(QString folder) { return _flow->syncFolder(std::move(folder)); }
    QCoro::Task<QString> syncFolderDirect(QString folder) { return _flow->syncFolderDirect(std::move(folder)); }
    // The commit id of a folder's HEAD; empty on any failure.
    static QCoro::Task<QString> head(QString folder) { return CodingFlow::head(std::move(folder)); }
    // Team mode: opens a merge request of the user's branch.
    QCoro::Task<MergeRequest> requestMerge(QString title) { return _flow->requestMerge(std::move(title)); }
    // Team mode: the files where main conflicts with the user's branch.
    QCoro::Task<QStringList> pullMain() { return _flow->pullMain(); }

    // ---- Epic review ----
    // The runs of the epics' independent reviews by epic id, kept as the
    // service sent them: the review panel shows and accepts them whole.
    QMap<QString, QJsonObject> epicReviews() const { return _flow->epicReviews(); }
    QCoro::Task<void> acceptIndependentEpic(QString epicId, QJsonObject run, QString note, QString override)
    {
        return _flow->acceptIndependentEpic(std::move(epicId), std::move(run), std::move(note), std::move(override));
    }
    QCoro::Task<void> runImpact() { return _flow->runImpact(); }
    bool checkingImpact() const { return _flow->checkingImpact(); }

    // ---- Epic progress ----
    EpicProgress progressOf(const QJsonObject &epic) { return _flow->progressOf(epic); }
    EpicPhase phaseOf(const QJsonObject &epic) { return _flow->phaseOf(epic); }
    EpicProgress progressOf(const FlowEpic &epic) { return _flow->progressOf(epic.asSent); }
    EpicPhase phaseOf(const FlowEpic &epic) { return _flow->phaseOf(epic.asSent); }
    std::optional<PendingReview> pendingReview() const { return _flow->pendingReview(); }
    QString reviewEpic() const { return _flow->reviewEpic(); }
    QString prepStage() const { return _flow->prepStage(); }

    // ---- Continuous development (state read by the screen) ----
    bool autoOn() const { return _flow->autoOn(); }
    QString autoNote() const { return _flow->autoNote(); }
    bool autoAttention() const { return _flow->autoAttention(); }
    bool autoFinished() const { return _flow->autoFinished(); }
    std::optional<StopReport> stopReport() const { return _flow->stopReport(); }
    void autoStop(const QString &note, bool attention = false, bool finished = false, bool notify = true)
    {
        _flow->autoStop(note, attention, finished, notify);
    }
    QCoro::Task<void> startAuto(bool keepSkipped = false) { return _flow->startAuto(keepSkipped); }
    void stopAuto() { _flow->stopAuto(); }
    QCoro::Task<void> skipStopped() { return _flow->skipStopped(); }
    QCoro::Task<void> retryStopped() { return _flow->retryStopped(); }
    void dismissAutoNote() { _flow->dismissAutoNote(); }
    QCoro::Task<void> loadDecided() { return _flow->loadDecided(); }
    bool developmentPaused() const { return _flow->developmentPaused(); }
    QSet<QString> skipped() const { return _flow->skipped(); }
    std::optional<QDateTime> autoStartedAt() const { return _flow->autoStartedAt(); }
    // The next step of continuous development, 2 s ahead.
    void autoNext() { _flow->autoNext(); }

    // A notice of the project's notification centre from this service.
    void postNotice(const QString &title, const QString &text, bool error = false, bool link = false)
    {
        _events->postNotice(title, text, error, link);
    }
    // Sets the notice without notifying (a notification follows).
    void keepNotice(const QString &notice) { _notice = notice; }

    void notify();

Q_SIGNALS:
    void changed();

private:
    CodingService(Project project, QString lane);
    ~CodingService() override;
    static QString keyOf(const QString &projectId, const QString &lane);
    static CodingService *obtain(const Project &project, const QString &lane);

    // identity
    Project _project;
    QString _lane;
    QString _laneTitle;
    QString _laneFolder;

    std::unique_ptr<CodingChatStore> _store;
    std::unique_ptr<CodingLimitState> _limits;
    std::unique_ptr<CodingEvents> _events;
    std::unique_ptr<CodingFlow> _flow;
    // Last, so that it goes first: its running-agents entry leaves while
    // every other part is still there.
    std::unique_ptr<CodingSender> _sender;

    // the notice every part reports into
    QString _notice;
};
