#pragma once
// The usage windows of the subscription agents, read through each agent's
// own program: one poller per agent, refreshed every 600 s while its usage
// is shown ("show_agent_usage@<agent>") and on demand. Readings stay in
// memory. GUI thread only.
#include "services/agent_setup/local_agent_probe.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>

class AppSettings;
class ChildProcess;
class ClockTimer;
class QNetworkAccessManager;

// One usage window. window: "session", "week", "monthTotal", "monthCode" or
// a length in minutes; label: the model group ("" = all models).
struct UsageLimit
{
    QString window;
    QString label;
    int percent = 0;
    QString resetAt;
    bool operator==(const UsageLimit &) const = default;
};

// One refresh in flight: its program, the 60 s limit and how it ended.
class UsageRequest : public QObject
{
    Q_OBJECT
public:
    explicit UsageRequest(QObject *parent = nullptr);
    ~UsageRequest() override;

    // Starts the agent's program in the neutral folder, recorded while it
    // runs; null (the request failed) when it is not installed or cannot
    // start, or when the request was cancelled meanwhile.
    QCoro::Task<ChildProcess *> start(LocalAgent agent, QStringList arguments);
    bool active() const { return !_cancelled && !_ended; }
    bool cancelled() const { return _cancelled; }
    bool ended() const { return _ended; }

    // The outcomes; the first one counts.
    void succeed(QList<UsageLimit> limits);
    void fail();
    // Ends the request and the program's tree; reports nothing.
    void cancel();
    void armLimit(std::chrono::milliseconds limit);
    // The request's HTTP client: a cancel aborts its replies.
    void holdClient(QNetworkAccessManager *client);

    bool failed() const { return _failed; }
    QList<UsageLimit> limits() const { return _limits; }

Q_SIGNALS:
    void done();

private:
    void end();

    QPointer<ChildProcess> _process;
    QPointer<QNetworkAccessManager> _client;
    ClockTimer *_limit = nullptr;
    bool _cancelled = false;
    bool _ended = false;
    bool _failed = false;
    QList<UsageLimit> _limits;
};

class UsagePoller : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds period{600};
    static constexpr std::chrono::seconds limit{60};

    explicit UsagePoller(LocalAgent agent);
    ~UsagePoller() override;

    LocalAgent agent() const { return _agent; }
    QList<UsageLimit> limits() const { return _limits; }
    QDateTime updated() const { return _updated; }
    QString error() const { return _error; }
    bool refreshing() const { return _request != nullptr; }
    bool enabled() const { return _timer != nullptr; }

    void setEnabled(bool on);
    // Never fails; nothing while disabled or while a refresh runs.
    QCoro::Task<void> refresh();

Q_SIGNALS:
    void changed();

protected:
    // Asks the agent; ends the request with its outcome.
    virtual QCoro::Task<void> fetch(UsageRequest *request) = 0;

private:
    LocalAgent _agent;
    QList<UsageLimit> _limits;
    QDateTime _updated;
    QString _error;
    ClockTimer *_timer = nullptr;
    UsageRequest *_request = nullptr;
};

// Claude Code: "-p /usage --output-format json".
class UsageService final : public UsagePoller
{
    Q_OBJECT
public:
    UsageService() : UsagePoller(LocalAgent::claude) {}
    static QList<UsageLimit> parseUsage(const QString &text);

protected:
    QCoro::Task<void> fetch(UsageRequest *request) override;
};

// Codex: JSON-RPC with "codex app-server" over its standard streams.
class CodexUsageService final : public UsagePoller
{
    Q_OBJECT
public:
    CodexUsageService() : UsagePoller(LocalAgent::codex) {}
    static QList<UsageLimit> parseUsage(const QJsonObject &result);

protected:
    QCoro::Task<void> fetch(UsageRequest *request) override;
};

// Kimi Code: its local web server ("kimi web") on a free loopback port,
// asked for "/api/v1/oauth/usage" with the token it writes.
class KimiUsageService final : public UsagePoller
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds readyLimit{20};
    static constexpr std::chrono::milliseconds probePause{200};

    KimiUsageService() : UsagePoller(LocalAgent::kimi) {}
    static QList<UsageLimit> parseUsage(const QJsonObject &reply);
    // KIMI_CODE_HOME/server.token, else ~/.kimi-code/server.token.
    static QString tokenPath();

protected:
    QCoro::Task<void> fetch(UsageRequest *request) override;
};

// The pollers, in the order claude, kimi, codex.
class UsagePollers
{
public:
    static UsagePoller *of(LocalAgent agent);
    static QList<UsagePoller *> all();
};

// Enables exactly the pollers whose usage is shown, following the store.
class AgentUsagePolling : public QObject
{
    Q_OBJECT
public:
    static AgentUsagePolling *instance();
    void start(AppSettings *settings);
    void stop();

private:
    void sync();

    QPointer<AppSettings> _settings;
    QMetaObject::Connection _listening;
};
