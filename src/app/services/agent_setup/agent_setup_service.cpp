/*
 * Answers the application's questions about agents by forwarding them to the shared setups,
 * sign-in watchers, probe, usage pollers and update checker. It keeps no state of its own: each
 * answer is read from those objects at the moment of the call. Their change signals are merged
 * into the port's single changed(), which doesn't say what changed, so listeners have to read
 * again whatever they show.
 */
#include "services/agent_setup/agent_setup_service.h"

#include "core/async.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agent_setup/agent_updates.h"
#include "services/agent_setup/agent_usage.h"
#include "services/agent_setup/claude_login.h"
#include "services/agent_setup/local_agent_probe.h"

AgentSetupService::AgentSetupService()
{
    connect(SetupAttention::instance(), &SetupAttention::changed, this, &Port::changed);
    // of() hands out the shared instance, so changes made through the setup window reach the
    // port's listeners too.
    for (const QString &id : AgentRecipe::ids())
        connect(AgentSetup::of(id), &AgentSetup::changed, this, &Port::changed);
    for (const QString &id : {QStringLiteral("claude"), QStringLiteral("codex")})
        connect(ClaudeLogin::of(id), &ClaudeLogin::changed, this, &Port::changed);
    connect(LocalAgentProbe::instance(), &LocalAgentProbe::changed, this, &Port::changed);
    for (UsagePoller *poller : UsagePollers::all())
        connect(poller, &UsagePoller::changed, this, &Port::changed);
    connect(AgentUpdates::instance(), &AgentUpdates::changed, this, &Port::changed);
}

// Returns nullopt when the agent has no usage poller, which differs from a reading with no
// windows: there a poller exists but holds no limits. Reads what the poller has now and starts no
// refresh.
std::optional<UsageReading> AgentSetupService::usage(const QString &agent) const
{
    const std::optional<LocalAgent> local = localAgentOf(agent);
    const UsagePoller *poller = local ? UsagePollers::of(*local) : nullptr;
    if (!poller)
        return std::nullopt;
    UsageReading reading;
    reading.updated = poller->updated();
    reading.error = poller->error();
    reading.refreshing = poller->refreshing();
    for (const UsageLimit &limit : poller->limits()) {
        UsageWindow window;
        window.percent = limit.percent;
        // A reset time that parses as an ISO date goes to resetsAt; other wording, such as
        // "tomorrow at 10", fails to parse and is kept for display in resetText. Only one of the
        // two is set.
        if (QDateTime::fromString(limit.resetAt, Qt::ISODateWithMs).isValid())
            window.resetsAt = limit.resetAt;
        else
            window.resetText = limit.resetAt;
        reading.windows << window;
    }
    return reading;
}

void AgentSetupService::refreshUsage(const QString &agent)
{
    const std::optional<LocalAgent> local = localAgentOf(agent);
    // Doesn't wait for the refresh: progress and result show up in usage() after the poller's
    // changed(). An agent without a poller is ignored.
    if (UsagePoller *poller = local ? UsagePollers::of(*local) : nullptr)
        detach(poller->refresh(), poller, QStringLiteral("usage"));
}

QCoro::Task<void> AgentSetupService::probeAll(bool force)
{
    auto probing = LocalAgentProbe::instance()->all(force);
    co_await std::move(probing);
    // Asked again by hand: a version that could not be read is read again.
    if (force)
        for (const QString &id : AgentRecipe::ids())
            AgentUpdates::instance()->follow(id, true);
}

bool AgentSetupService::probeBusy() const
{
    return LocalAgentProbe::instance()->busy();
}

bool AgentSetupService::loginLine(const QString &line) const
{
    return claudeLoginLine(line);
}

// The raw line is ignored; the parsed object alone decides.
bool AgentSetupService::loginObject(const QJsonObject &object, const QByteArray &) const
{
    return claudeLoginObject(object);
}

bool AgentSetupService::loginRecord(const ClaudeObject &record, const QByteArray &) const
{
    return claudeLoginRecord(record);
}

// Passes an empty key and no continuation, so nothing is resumed after this report, unlike
// reportChatLogin().
void AgentSetupService::reportLogin(const QString &agent, const QString &where, const QString &answer)
{
    ClaudeLogin::of(agent)->report(where, {}, {}, answer);
}

bool AgentSetupService::neverSignedIn(const QString &agent, const QString &answer) const
{
    return ClaudeLogin::of(agent)->neverSignedIn(answer);
}

void AgentSetupService::reportChatLogin(const QString &agent, const QString &context, const QString &key,
                                        std::function<void()> resume, const QString &answer)
{
    ClaudeLogin::Resume continuation;
    // Wrapped only when resume is set: calling an empty std::function would throw, so an empty one
    // leaves the continuation empty as well.
    if (resume)
        continuation = [resume]() -> QCoro::Task<void> {
            resume();
            co_return;
        };
    ClaudeLogin::of(agent)->report(context, key, std::move(continuation), answer);
}

bool AgentSetupService::busy(const QString &agent) const
{
    const AgentSetup *setup = AgentSetup::of(agent);
    // The sign-in process is tracked apart from the busy flag, so both are asked.
    return setup->busy() || setup->signingIn();
}

QCoro::Task<AgentSignIn> AgentSetupService::checkSignIn(QString agent)
{
    AgentSetup *setup = AgentSetup::of(agent);
    CoGuard guard(setup);
    auto checking = setup->check(true);
    co_await guard(checking);
    AgentSignIn signIn;
    signIn.account = setup->account();
    // Read after the awaited check, so this is its result. A missing program or an unset
    // loggedIn() gives undetermined rather than signedOut; a found program with loggedIn() false
    // gives signedOut.
    if (setup->foundPath().isEmpty() || !setup->loggedIn().has_value())
        signIn.state = SignInState::undetermined;
    else
        signIn.state = *setup->loggedIn() ? SignInState::signedIn : SignInState::signedOut;
    co_return signIn;
}

// Keeps the order in which the agents started to wait.
QList<AgentAttention> AgentSetupService::attention() const
{
    QList<AgentAttention> list;
    for (const SetupAttention::Entry &e : SetupAttention::instance()->entries())
        list << AgentAttention{e.agent, e.text};
    return list;
}

QCoro::Task<void> AgentSetupService::checkAllUpdates()
{
    auto checking = AgentUpdates::instance()->checkAll();
    co_await std::move(checking);
}
