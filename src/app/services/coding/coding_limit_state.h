#pragma once
// The usage-limit state of one coding service: the limit note and whose
// limit it is, the last failure's kind, the reset time, and the
// continuation that carries the chat on once the limit has reset.
//
// Part of CodingService, living as long as it; GUI thread only.
#include "services/agent_runs/agent_resume.h"
#include "services/agents/agent_failure.h"
#include "services/coding/coding_chat.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class CodingService;

class CodingLimitState
{
public:
    explicit CodingLimitState(CodingService &service) : _svc(service) {}

    QString limitNote() const { return _limitNote; }
    QString limitAgent() const { return _limitAgent; }
    AgentFailure failure() const { return _failure; }
    std::optional<QDateTime> retryAfter() const { return _retryAfter; }

    // A usage-limit message of the agent: the note, the reset time, the
    // continuation and the user's notice (only the first one of a turn).
    void onLimit(const QString &text);
    // The agent ended on a quota or rate limit (Codex, Kimi): `note` is shown,
    // `failureText` carries the reset time.
    void onQuota(const ChatPtr &chat, const QString &agent, const QString &note, const QString &failureText);
    void setFailure(AgentFailure failure) { _failure = failure; }
    void clearNote() { _limitNote.clear(); }
    // A new turn starts without the last one's limit.
    void clearForTurn();
    // Forgets the note and the retry time; notifies when something changed.
    void clearLimit();
    bool continuationHeld(const ChatPtr &chat) const;
    // The open subagents of the live session, for the continuation.
    QList<QMap<QString, QString>> openSubagents() const;

    // The delivery hook of AgentResume.
    static QCoro::Task<ResumeDelivery> deliverLimit(ContinuationPtr continuation);

private:
    std::optional<QDateTime> limitResetOf(const QString &text) const;
    void scheduleContinuation(const ChatPtr &chat, const QString &text);

    CodingService &_svc;
    QString _limitNote;
    QString _limitAgent = QStringLiteral("Claude");
    AgentFailure _failure = AgentFailure::other;
    std::optional<QDateTime> _retryAfter;
};
