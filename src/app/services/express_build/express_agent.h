#pragma once
// The coding chats of one agent of a project ("" lane: the main agent, else
// a helper lane of a team build) as the express build drives them: its
// chats, sending a message to the current chat, interrupting and stopping
// the session, and the state the tick reads (busy, live session, last
// event, context tokens, limit and halt, notice). The coding area installs
// the provider; with none installed a build has no agent (nothing is sent,
// no wake, no plan request goes out).
//
// GUI thread only.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class ExpressAgent : public QObject
{
    Q_OBJECT
public:
    struct Chat
    {
        QString id;
        QString title;
        QString kind;
        bool operator==(const Chat &) const = default;
    };

    using QObject::QObject;
    ~ExpressAgent() override;

    virtual QCoro::Task<void> load() = 0;
    // In the service's order.
    virtual QList<Chat> chats() const = 0;
    // Throws when the chat could not be written.
    virtual QCoro::Task<Chat> newChat(QString title, QString kind) = 0;
    virtual QCoro::Task<void> switchTo(QString chatId) = 0;
    // Sends a message to the current chat; `delivered` runs once the agent
    // has it. A refusal becomes the notice.
    virtual QCoro::Task<void> send(QString text, QString label, QString reason, std::function<void()> delivered) = 0;
    // Ends the live session; `fresh` also forgets the chat's session id.
    virtual QCoro::Task<void> stop(bool fresh) = 0;
    virtual QCoro::Task<void> interrupt() = 0;

    virtual bool busy() const = 0;
    virtual bool hasLiveSession() const = 0;
    // The chat of the live session, none without one.
    virtual std::optional<Chat> sessionChat() const = 0;
    virtual QDateTime lastActivity() const = 0;
    virtual qint64 usageTokens() const = 0;
    // Login expired or stopped by hand.
    virtual bool halted() const = 0;
    virtual QString limitNote() const = 0;
    virtual QString notice() const = 0;
    virtual std::optional<QDateTime> retryAfter() const = 0;
    // The agent program whose sign-in expired ("codex", "claude", …); empty when none.
    virtual QString loginExpiredAgent() const = 0;
    virtual bool stoppedByHand() const = 0;
    virtual bool tickedByHelper() const = 0;
    virtual bool canResumeExpressContext() const = 0;
    // A permission request or an agent question waits for the person.
    virtual bool asking() const { return false; }
    // Forgets an expired login or a stop by hand.
    virtual void clearHalt() {}
    // Forgets the usage-limit text and the provider's retry time of the limit.
    virtual void clearLimit() {}

    virtual void logTickPhase(const QString &phase, const QString &detail = {},
                              std::optional<std::chrono::milliseconds> elapsed = std::nullopt)
        = 0;
    virtual void logTickChecks(const QJsonObject &status) = 0;
    // A lane service works in the lane's worktree under this title.
    virtual void setLane(const QString &title, const QString &folder) = 0;
    // The agent's own action card.
    virtual void reportExpressAction(const QString &title, const QString &command, const QString &detail) = 0;

    // ---- Start, stop and resume of a build ----
    // The process id of the live session, none without one.
    virtual std::optional<qint64> sessionPid() const { return std::nullopt; }
    // The agent that hit the usage limit ("Claude", "Codex", "Kimi"); empty without a limit.
    virtual QString limitAgent() const { return {}; }
    // Ends continuous development of the project.
    virtual void stopAuto() {}
    // Installs the project skills into a folder.
    virtual QCoro::Task<void> ensureSkills(QString folder);

Q_SIGNALS:
    // Busy, session or notice may have changed.
    void changed();
};

namespace ExpressAgents {
using Provider = std::function<ExpressAgent *(const Project &project, const QString &lane)>;
void install(Provider provider);
bool installed();
// Null when no provider is installed or it has none for the lane.
ExpressAgent *of(const Project &project, const QString &lane = {});
void resetForTests();
} // namespace ExpressAgents
