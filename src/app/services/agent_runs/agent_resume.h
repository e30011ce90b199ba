#pragma once
// Continues a coding chat once the usage limit that stopped its agent has
// reset: the coding chats schedule a continuation (send «Продолжай» to that
// chat at a due time), which is kept per account in the settings so that it
// survives a restart, watched by a one-second timer, and at its time handed
// to the delivery hook of the coding chats, which answers whether the
// message went out, must wait, or is no longer wanted. On only while
// "auto_continue_limits" is on and a token is stored.
//
// GUI thread only; one shared instance. Timers and times come from Clock.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class ClockTimer;

struct AgentContinuation
{
    QString project;
    QString chat;
    QString lane;  // express lane; "" for the project's main chats
    QString agent; // family whose limit was hit: "claude", "codex", "kimi"
    QDateTime at;  // due: the reset time plus 3 seconds
    QDateTime created;
    QJsonObject checkpoint;                  // of an express build chat; {} otherwise
    QList<QMap<QString, QString>> subagents; // {"description", "agentId"}
    QString status;                          // shown instead of the countdown; not stored
    std::optional<QDateTime> nextTry;        // after a postponed delivery; not stored

    QString key() const { return project + QLatin1Char('/') + lane + QLatin1Char('/') + chat; }
    // The checkpoint names an integer "version": an express build continuation.
    bool express() const;
    QString countdown(const QDateTime &now) const;
    QString message() const;

    // None unless an object with text "project" and "chat", parsable "at"
    // and "created", an object (or no) "checkpoint" and a list (or no) "subagents".
    static std::optional<AgentContinuation> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    // UTC ISO 8601 with milliseconds: "2026-03-05T14:00:03.000Z".
    static QString timeText(const QDateTime &at);
};

using ContinuationPtr = std::shared_ptr<AgentContinuation>;

enum class ResumeDelivery { sent, gone, wait };

// The reset time a limit text names, first rule that matches: Unix seconds
// after "|" or "resets at", an ISO time in a text about a reset, the
// provider's retry time, the session reset time. None otherwise.
std::optional<QDateTime> agentLimitReset(const QString &text, const QDateTime &now);

class AgentResume : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds tickInterval{1000};
    static constexpr std::chrono::milliseconds retryAfter{30000};
    static constexpr std::chrono::milliseconds pausedRetry{5000};
    static constexpr std::chrono::hours expiry{24};

    static AgentResume *instance();
    static void resetForTests();

    // The delivery hook; the coding chats install theirs at start-up. None:
    // nothing is delivered (the continuations stay pending).
    using Deliver = std::function<QCoro::Task<ResumeDelivery>(ContinuationPtr continuation)>;
    void setDeliver(Deliver deliver);
    bool hasDeliver() const { return bool(_deliver); }

    void useSettings(AppSettings *settings);
    bool schedule(const AgentContinuation &continuation);
    void updateSubagents(const ContinuationPtr &continuation, const QList<QMap<QString, QString>> &list);
    void cancel(const ContinuationPtr &continuation);
    ContinuationPtr forChat(const QString &project, const QString &lane, const QString &chat) const;
    QList<ContinuationPtr> forProject(const QString &project) const;
    QList<ContinuationPtr> continuations() const;
    bool current(const ContinuationPtr &continuation) const;
    bool sending(const ContinuationPtr &continuation) const;
    bool enabled() const { return _enabled; }
    bool suspended() const { return _suspended; }
    void suspend();
    void dispose();
    bool timerRunning() const;

    QCoro::Task<void> tick();

Q_SIGNALS:
    void changed();

private:
    AgentResume() = default;
    void readSettings();
    void save();
    void adjustTimer();
    bool stored(const ContinuationPtr &continuation) const;
    void remove(const ContinuationPtr &continuation);
    QCoro::Task<void> fire(ContinuationPtr continuation, QString scope);

    QStringList _order;
    QHash<QString, ContinuationPtr> _byKey;
    QSet<QString> _delivering;
    ClockTimer *_timer = nullptr;
    std::optional<QString> _scope;
    QPointer<AppSettings> _settings;
    QMetaObject::Connection _listener;
    bool _enabled = false;
    bool _suspended = false;
    Deliver _deliver;
};
