#pragma once
// The process-wide list of agents that run right now, whatever started them.
// A stop by hand kills a pid only while it is still the process it was (its
// start time), so a reused pid is never hit.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct AgentRun
{
    int id = 0;
    QString agent;
    QString model;
    QString effort;
    QString work;
    QString context;
    QDateTime started;
    std::function<std::optional<qint64>()> pid;
    std::function<bool()> busy;
    std::function<QCoro::Task<void>()> stop;
};

using AgentRunPtr = std::shared_ptr<const AgentRun>;

struct AgentRunSpec
{
    QString agent{};
    QString model{};
    QString effort{};
    QString work{};
    QString context{};
    QString dir{};
    std::function<std::optional<qint64>()> pid{};
    std::function<bool()> busy{};
    std::function<QCoro::Task<void>()> stop{};
};

class AgentRegistry : public QObject
{
    Q_OBJECT
public:
    static AgentRegistry *instance();
    static void resetForTests();

    AgentRunPtr add(AgentRunSpec spec);
    void remove(const AgentRunPtr &run);
    QList<AgentRunPtr> runs() const { return _runs; }
    QCoro::Task<void> stop(AgentRunPtr run);
    QCoro::Task<int> stopAll();
    // One line per agent working on a turn right now, for the exit dialog.
    QStringList workLines() const;

Q_SIGNALS:
    void changed();

private:
    AgentRegistry() = default;
    QList<AgentRunPtr> _runs;
    int _lastId = 0;
};
