#pragma once
// The live session's events of one coding service turned into chat
// messages (the streamed answer flushed at most every 250 ms), the open
// permission and question prompts, the halt of an expired sign-in or a
// stop by hand, the last activity, and the AI-log entries of an express
// tick.
//
// Part of CodingService, living as long as it; GUI thread only.
#include "services/agents/agent_event.h"
#include "services/agents/agent_questions.h"
#include "services/coding/coding_chat.h"
#include "services/coding/coding_server_watch.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class ClockTimer;
class CodingService;

// The questions of an agent's AskUserQuestion call, with the request.
struct PendingQuestions
{
    QList<AgentQuestion> questions;
    AgentPermissionRequest request;
};

class CodingEvents
{
public:
    explicit CodingEvents(CodingService &service);

    // ---- Activity ----
    QString lastStatus() const { return _lastStatus; }
    QString lastTool() const { return _lastTool; }
    QDateTime lastActivity() const { return _lastActivity; }
    std::optional<QDateTime> lastTurnEnd() const { return _lastTurnEnd; }
    qint64 usageTokens() const { return _usageTokens; }
    // A new session reports its own status and usage.
    void resetSessionStats();

    // The agent's events for a chat (only the current session's arrive here).
    void onEvent(ChatPtr chat, const AgentEvent &event);
    // The streamed text into its live message.
    void flushLive();
    // Forgets the live message (the session ended).
    void dropLive();

    // ---- Express tick ----
    QString tickId() const { return _tickId; }
    void setTickId(const QString &tickId) { _tickId = tickId; }
    void logTickPhase(const QString &phase, const QString &detail = {},
                      std::optional<std::chrono::milliseconds> elapsed = std::nullopt);
    void logTickChecks(const QJsonObject &status);
    void reportExpressAction(const QString &title, const QString &command, const QString &detail);
    void postNotice(const QString &title, const QString &text, bool error, bool link);

    // ---- Permissions and questions ----
    std::optional<AgentPermissionRequest> permission() const { return _permission; }
    QList<AgentPermissionRequest> permissionQueue() const { return _permissionQueue; }
    std::optional<PendingQuestions> pendingQuestions() const { return _pendingQuestions; }
    QSet<QString> alwaysRules() const { return _alwaysRules; }
    QSet<QString> answeredKeys() const { return _answeredKeys; }
    void setAnsweredKeys(const QSet<QString> &keys) { _answeredKeys = keys; }
    bool allowAll() const;
    QCoro::Task<void> setAllowAll(bool on);
    void answerPermission(bool allow, bool always);
    void answerQuestions(const QList<QStringList> &answers);
    void declineQuestions();
    QSet<QString> answered(const QString &key);
    // Every open prompt withdrawn (the session ended).
    void dropPrompts();

    // ---- Halts ----
    QString loginExpired() const { return _loginExpired; }
    QString loginAgent() const { return _loginAgent; }
    QString loginWho() const;
    bool stoppedByHand() const { return _stoppedByHand; }
    void setStoppedByHand() { _stoppedByHand = true; }
    // A new turn starts without the last one's halt.
    void clearForTurn();
    void clearHalt();
    // firstRun: Claude Code never signed in here («Войти», not «Войти заново»).
    static QString loginText(const QString &agent, bool firstRun = false);
    static QString stoppedByHandText();

private:
    void scheduleLiveFlush();
    void onTextDelta(const ChatPtr &chat, const QString &text);
    void onText(const ChatPtr &chat, const QString &text);
    void onToolUse(const ChatPtr &chat, const AgentToolUse &use);
    void onTurnDone(const ChatPtr &chat);
    void onExited(const ChatPtr &chat, int code);
    void onPermission(const AgentPermissionRequest &request);
    void onPermissionCancelled(const QString &requestId);
    void onLoginExpired(const ChatPtr &chat, const QString &text, const QString &agent);
    void publishPermission();
    QString promptKey() const;
    void respond(const AgentPermissionRequest &request, bool allow, const QString &denyMessage = {},
                 std::optional<QJsonObject> updatedInput = std::nullopt);
    void reportLogin(const ChatPtr &chat);
    QCoro::Task<void> resumeAfterLogin(bool express, QString chatId);
    void beforeEvent(const ChatPtr &chat, const AgentEvent &event);
    QString chatLink() const;

    CodingService &_svc;
    CodingServerWatch _serverWatch;

    QDateTime _lastActivity;
    QString _lastTool;
    QString _lastStatus;
    qint64 _usageTokens = 0;
    std::optional<QDateTime> _lastTurnEnd;
    QString _tickId;

    QString _liveBuffer;
    quint64 _liveUid = 0; // the live message, 0 when none
    ClockTimer *_liveTimer = nullptr;

    std::optional<AgentPermissionRequest> _permission;
    QList<AgentPermissionRequest> _permissionQueue;
    QSet<QString> _alwaysRules;
    std::optional<PendingQuestions> _pendingQuestions;
    QSet<QString> _answeredKeys;

    QString _loginExpired;
    QString _loginAgent = QStringLiteral("claude");
    // The halting answer: a first sign-in rather than an expired one.
    bool _loginFirst = false;
    QString _loginAnswer;
    bool _stoppedByHand = false;
};
