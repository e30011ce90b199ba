/*
 * Keeps the list of running agents and stops them by hand, one or all. Whoever starts an agent
 * adds a run made of callbacks for its pid, busy state and stop, and removes it when it ends;
 * changed() follows each change of the list. Stopping first asks the owner's callback, then kills
 * the process tree if the same process is still there, and finally removes the run.
 */
#include "services/agents/agent_registry.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "services/agents/agent_launch.h"
#include "services/agents/agent_processes.h"
#include "services/ai_log/ai_log.h"

namespace {
AgentRegistry *&slot()
{
    static AgentRegistry *registry = nullptr;
    return registry;
}
} // namespace

AgentRegistry *AgentRegistry::instance()
{
    if (!slot()) {
        slot() = new AgentRegistry();
        // Registered on creation, so a reset deletes the object and the next instance() call
        // builds and registers a new one.
        TestResets::add(QStringLiteral("AgentRegistry"), [] { AgentRegistry::resetForTests(); });
    }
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
    run->started = Clock::instance()->now();
    // A missing pid or busy callback gets a default that reports no process or not busy. A missing
    // stop stays empty, so stop() tests it before the call.
    run->pid = spec.pid ? spec.pid : [] { return std::optional<qint64>(); };
    run->busy = spec.busy ? spec.busy : [] { return false; };
    run->stop = spec.stop;
    _runs.append(run);
    Q_EMIT changed();
    return run;
}

void AgentRegistry::remove(const AgentRunPtr &run)
{
    // A run already removed ends here without a signal, so the owner and stop() may both remove
    // the same one.
    if (!run || !_runs.removeOne(run))
        return;
    Q_EMIT changed();
}

// The run is taken by value, which keeps its callbacks alive across the awaits even after it has
// left the list.
QCoro::Task<void> AgentRegistry::stop(AgentRunPtr run)
{
    if (!run)
        co_return;
    const CoGuard guard(this);
    std::optional<qint64> pid;
    try {
        pid = run->pid();
    } catch (...) {
    }
    // Taken with the pid: after the owner's stop the pid may belong to
    // another program, which must not be killed.
    const quint64 startTime = pid ? AgentProcesses::startTimeOf(*pid) : 0;
    QString text = AgentEngines::label(run->agent);
    if (pid)
        text += QStringLiteral(" · pid ") + QString::number(*pid);
    AiLog::instance()->add(QStringLiteral("Helper"), AiLogKind::info, QStringLiteral("Агент остановлен вручную"), text,
                           std::nullopt, run->context);
    try {
        if (run->stop) {
            auto stopping = run->stop();
            co_await guard(stopping);
        }
    } catch (...) {
    }
    // A start time of 5000 before and 7200 now means the pid was reused, so nothing is killed; 0
    // means the process was already gone at the start.
    if (pid && startTime != 0 && AgentProcesses::startTimeOf(*pid) == startTime
        && !AgentProcesses::commandOf(*pid).isEmpty())
        AgentProcesses::killTree(*pid, SIGTERM);
    // The catch above also swallows the guard's own exception, so the registry is checked again
    // before remove() touches its members.
    guard.check();
    remove(run);
}

QCoro::Task<int> AgentRegistry::stopAll()
{
    const CoGuard guard(this);
    // Each stop() removes its run from _runs, so the loop walks a copy. The result counts the runs
    // listed at the start, including one that ended by itself meanwhile.
    const QList<AgentRunPtr> copy = _runs;
    for (const AgentRunPtr &run : copy) {
        auto stopping = stop(run);
        co_await guard(stopping);
    }
    co_return int(copy.size());
}

QStringList AgentRegistry::workLines() const
{
    QStringList lines;
    for (const AgentRunPtr &run : _runs) {
        bool busy = false;
        try {
            busy = run->busy && run->busy();
        } catch (...) {
        }
        if (!busy)
            continue;
        QString line = QStringLiteral("Агент «%1» за работой").arg(AgentEngines::label(run->agent));
        if (!run->context.isEmpty())
            line += QStringLiteral(" — ") + run->context;
        lines << line;
    }
    return lines;
}
