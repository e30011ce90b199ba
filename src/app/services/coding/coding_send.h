#pragma once
// Sending a turn of one coding service: the gates checked again after each
// wait, the engine and its live session (started for one chat, its events
// passed on to the service while it stays the session), the running-agents
// entry, and the Claude Code command line of a chat.
//
// Part of CodingService, living as long as it; GUI thread only.
#include "services/agent_runs/agent_resume.h"
#include "services/agent_runs/agent_tune.h"
#include "services/agents/agent_registry.h"
#include "services/coding/coding_chat.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class AgentSession;
class CodingService;

// The named options of a send.
struct SendOptions
{
    QString label; // the caption the screen shows instead of the text
    QString wakeReason = QStringLiteral("поручение");
    ContinuationPtr continuation; // the usage-limit continuation being delivered
    std::function<void()> onDelivered;
};

class CodingSender
{
public:
    explicit CodingSender(CodingService &service) : _svc(service) {}
    ~CodingSender();
    CodingSender(const CodingSender &) = delete;
    CodingSender &operator=(const CodingSender &) = delete;

    bool busy() const { return _busy; }
    void setBusy(bool busy) { _busy = busy; }
    AgentSession *session() const { return _session.data(); }
    bool hasLiveSession() const;
    std::optional<qint64> sessionPid() const;
    ChatPtr sessionChat() const { return _sessionChat; }
    bool busyIn(const ChatPtr &chat) const;
    bool startReported() const { return _startReported; }
    std::optional<AgentTune> tune() const { return _tune; }
    QString tuneAgent() const { return _tune ? _tune->agent() : QString(); }
    QString agentActivityLabel() const;
    // The live session's model changed; true when it differs from the tune's.
    bool setModel(const QString &model);
    bool tickedByHelper() const;
    bool canResumeExpressContext() const;

    QCoro::Task<void> send(QString text, SendOptions options);
    QCoro::Task<void> interrupt();

    void attachSession(AgentSession *session, ChatPtr chat, std::optional<AgentTune> tune);
    // Its events stop reaching the service.
    void detachSession();
    // Forgets the live session (it ended): its process object is deleted.
    void dropSession();
    // Hands the live session and its chat over to the caller, which ends it.
    std::pair<QPointer<AgentSession>, ChatPtr> releaseSession();
    void removeRun();

    static QString claudeCommand(const CodingChat &chat, const QString &folder, const AgentTune &tune);
    static QCoro::Task<void> ensureSkills(QString folder, QString projectId);
    static QString codingEngine();

private:
    void failSend(const ChatPtr &chat);

    CodingService &_svc;
    QPointer<AgentSession> _session;
    QMetaObject::Connection _subscription;
    ChatPtr _sessionChat;
    AgentRunPtr _run;
    bool _busy = false;
    bool _startReported = false;
    std::optional<AgentTune> _tune;
};
