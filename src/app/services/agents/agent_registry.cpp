#include "services/agents/agent_registry.h"

#include "services/agents/agent_launch.h"
#include "services/agents/agent_processes.h"
#include "services/ai_log/ai_log.h"

#include <QPointer>

namespace {
AgentRegistry *&slot()
{
    static AgentRegistry *registry = nullptr;
    return registry;
}
} // namespace

AgentRegistry *AgentRegistry::instance()
{
    if (!slot())
        slot() = new AgentRegistry();
    return slot();
}

void AgentRegistry::resetForTests()
{
    delete slot();
    slot() = nullptr;
}

AgentRunPtr AgentRegistry::add(AgentRunSpec spec)
{
    auto run = std::make_shared<AgentRun>();
    run->id = ++_lastId;
    run->agent = spec.agent;
    run->model = spec.model;
    run->effort = spec.effort;
    run->work = spec.work;
    run->context = spec.context;
    run->started = QDateTime::currentDateTime();
    run->pid = spec.pid ? spec.pid : [] { return std::optional<qint64>(); };
    run->busy = spec.busy ? spec.busy : [] { return false; };
    run->stop = spec.stop;
    _runs.append(run);
    Q_EMIT changed();
    return run;
}

void AgentRegistry::remove(const AgentRunPtr &run)
{
    if (!run || !_runs.removeOne(run))
        return;
    Q_EMIT changed();
}

QCoro::Task<void> AgentRegistry::stop(AgentRunPtr run)
{
    if (!run)
        co_return;
    std::optional<qint64> pid;
    try {
        pid = run->pid();
    } catch (...) {
    }
    QString text = AgentEngines::label(run->agent);
    if (pid)
        text += QStringLiteral(" · pid ") + QString::number(*pid);
    AiLog::instance()->add(QStringLiteral("Helper"), AiLogKind::info, QStringLiteral("Агент остановлен вручную"), text,
                           std::nullopt, run->context);
    QPointer<AgentRegistry> self(this);
    try {
        if (run->stop) {
            auto stopping = run->stop();
            co_await std::move(stopping);
        }
    } catch (...) {
    }
    if (pid && !AgentProcesses::commandOf(*pid).isEmpty())
        AgentProcesses::killTree(*pid, SIGTERM);
    if (self)
        remove(run);
}

QCoro::Task<int> AgentRegistry::stopAll()
{
    const QList<AgentRunPtr> copy = _runs;
    QPointer<AgentRegistry> self(this);
    for (const AgentRunPtr &run : copy) {
        if (!self)
            break;
        auto stopping = stop(run);
        co_await std::move(stopping);
    }
    co_return int(copy.size());
}
