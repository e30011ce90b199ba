#pragma once
// The installed and the newest published versions of Claude Code, Codex and
// Kimi Code, and their updates through each program's own update command.
// The newest version comes from the npm registry (a settings row holds its
// base address); each agent is asked at most once per 6 hours unless forced.
// Nothing is stored on disk. GUI thread only.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class AppSettings;
class QNetworkAccessManager;

struct AgentVersionInfo
{
    QString current;
    QString latest;
    QString error; // the last failure, ready to show
    bool checking = false;
    bool updating = false;
    bool available() const;
};

// The first "X.Y.Z" (with an optional "-pre.release") in the text; "" when none.
QString agentVersion(const QString &text);
// Negative, zero or positive as a is older than, equal to or newer than b;
// only the first three numbers count.
int compareAgentVersions(const QString &a, const QString &b);

class AgentUpdates : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::hours recheck{6};
    static constexpr std::chrono::seconds runLimit{300};
    static constexpr std::chrono::seconds registryLimit{20};

    static AgentUpdates *instance();

    // "claude", "codex", "kimi" with their npm packages, in check order.
    static QList<std::pair<QString, QString>> packages();
    static QString packageOf(const QString &agent);
    // The registry address of the agent's package document.
    static QByteArray documentUrl(const QString &agent);

    // None before the agent's first check.
    std::optional<AgentVersionInfo> info(const QString &agent) const;

    // Each agent in turn, without force.
    QCoro::Task<void> checkAll();
    // Never fails; nothing while a check or an update of the agent runs.
    QCoro::Task<void> check(QString agent, bool force);
    // Only when an update is available and none runs; ends in a forced check.
    QCoro::Task<void> update(QString agent);
    // The row's update button: the click is recorded, then update().
    void updateFromButton(const QString &agent);
    // The agent's program may have changed (installed, removed, another path
    // chosen): an agent checked before is checked again, with force, when
    // its program is not the one its last check ran; with retryFailed also
    // when that check failed.
    void follow(const QString &agent, bool retryFailed = false);

Q_SIGNALS:
    void changed();

private:
    AgentVersionInfo &infoOf(const QString &agent);
    // Follows the program path settings of the store in use.
    void watchSettings();

    QNetworkAccessManager *_network = nullptr;
    QMap<QString, AgentVersionInfo> _infos;
    QMap<QString, QDateTime> _lastCheckAt;
    // The program each agent's last check ran ("" when none was found).
    QMap<QString, QString> _programs;
    QPointer<AppSettings> _watched;
};
