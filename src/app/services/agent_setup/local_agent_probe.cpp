/*
 * Translates between agent values, labels and engine ids, and runs the status checks through each
 * agent's AgentSetup. all() applies the time limit and starts one() for the three agents; one()
 * marks an agent as running for the length of its check, which busy() and probing() read.
 */
#include "services/agent_setup/local_agent_probe.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "services/agent_setup/agent_setup.h"

QString localAgentLabel(LocalAgent agent)
{
    switch (agent) {
    case LocalAgent::codex:
        return QStringLiteral("Codex");
    case LocalAgent::claude:
        return QStringLiteral("Claude Code");
    case LocalAgent::kimi:
        break;
    }
    return QStringLiteral("Kimi");
}

QString localAgentKey(LocalAgent agent)
{
    switch (agent) {
    case LocalAgent::codex:
        return QStringLiteral("codex");
    case LocalAgent::claude:
        return QStringLiteral("claude");
    case LocalAgent::kimi:
        break;
    }
    return QStringLiteral("kimi");
}

// "claude-server" shares the agent of "claude", so localAgentKey() does not give that id back.
std::optional<LocalAgent> localAgentOf(const QString &engine)
{
    if (engine == QLatin1String("codex"))
        return LocalAgent::codex;
    if (engine == QLatin1String("claude") || engine == QLatin1String("claude-server"))
        return LocalAgent::claude;
    if (engine == QLatin1String("kimi"))
        return LocalAgent::kimi;
    return std::nullopt;
}

LocalAgentProbe *LocalAgentProbe::instance()
{
    static LocalAgentProbe *probe = nullptr;
    if (!probe) {
        probe = new LocalAgentProbe;
        TestResets::add(QStringLiteral("local-agent-probe"), [] {
            delete probe;
            probe = nullptr;
        });
    }
    return probe;
}

QCoro::Task<void> LocalAgentProbe::all(bool force)
{
    const CoGuard guard(this);
    const auto now = Clock::instance()->steady();
    // After a round at 100 s, a call at 129 s returns at once and one at 130 s runs.
    if (!force && _last && now - *_last < throttle)
        co_return;
    // Set before the checks begin, so a call made while they run is held back too; a forced round
    // also restarts the interval.
    _last = now;
    // A QCoro task starts when it is created, so the three checks overlap instead of queueing.
    auto claude = one(QStringLiteral("claude"));
    auto codex = one(QStringLiteral("codex"));
    auto kimi = one(QStringLiteral("kimi"));
    // The first failure is kept and rethrown only after all three tasks were awaited.
    std::exception_ptr failure;
    for (QCoro::Task<void> *task : {&claude, &codex, &kimi}) {
        try {
            co_await guard(*task);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> LocalAgentProbe::one(QString agent)
{
    AgentSetup *setup = AgentSetup::of(agent);
    const QString id = setup->id();
    if (setup->busy() || setup->signingIn() || _running.contains(id))
        co_return;
    // Marked before the first suspension, so a second call for the same agent returns above.
    _running.insert(id);
    Q_EMIT changed();
    CoGuard guard(this);
    std::exception_ptr failure;
    try {
        auto checking = setup->check(true);
        co_await guard(checking);
    } catch (...) {
        failure = std::current_exception();
    }
    // The members are touched only while the guard holds. This precedes the rethrow, so a failed
    // check does not leave the agent marked as running.
    if (guard) {
        _running.remove(id);
        Q_EMIT changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}
