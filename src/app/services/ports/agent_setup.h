#pragma once
// What the rest of the program uses of the agent setup (installing, signing
// in, updating and watching the usage of Claude Code, Codex and Kimi Code).
// The agent setup fills it in its area's install(); until then nothing is
// reported, no sign-in check is made, no output line counts as an expired
// sign-in, no usage is known, no probe runs and no agent waits for the user.
//
// The agent setup's install() also registers, with no call from here:
// - its usage pollers as the start-up step Startup::UsagePollers and their
//   stop as the exit step ExitGuard::StopUsagePolling;
// - the Claude Code setup shortcut through AppShortcuts::listen with
//   AppShortcuts::agentInstallKeys (start-up slot AgentInstallShortcut);
// - its windows, banner, setup host and sign-in overlays in the views port
//   (ui/ports/agent_setup_views.h).
//
// Emits changed() when the probe, the attention, the sign-in state or the
// usage readings change. GUI thread only.
#include "core/ports.h"
#include "models/claude_object.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

enum class SignInState { signedIn, signedOut, undetermined };

struct AgentSignIn
{
    SignInState state = SignInState::undetermined;
    QString account;
};

// One usage window of a subscription agent, as its usage poller reads it.
struct UsageWindow
{
    double percent = 0;
    QString resetsAt;  // ISO 8601, may be empty
    QString resetText; // the poller's own reset words
};

struct UsageReading
{
    QDateTime updated; // invalid until the first reading
    QList<UsageWindow> windows;
    QString error; // why the last refresh failed; empty when it did not
    bool refreshing = false;
};

// An agent whose setup waits for the user, and what it waits for.
struct AgentAttention
{
    QString agent; // "claude", "codex" or "kimi"
    QString text; // "нужна ваша помощь", "подтвердите вход", "войдите в аккаунт"
    bool operator==(const AgentAttention &) const = default;
};

class AgentSetupPort : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // Expired sign-ins. Whether an output line of Claude Code says its
    // sign-in expired. While the port is installed, Claude Code's own
    // not-signed-in answer is left to this test; without it the sessions
    // end such a turn as an expired sign-in themselves.
    virtual bool loginLine(const QString & /*line*/) const { return false; }
    // The same test of a line already decoded to its JSON object (line:
    // the line as read, UTF-8), so the line is not parsed again.
    virtual bool loginObject(const QJsonObject & /*object*/, const QByteArray &line) const
    {
        return loginLine(QString::fromUtf8(line).trimmed());
    }
    // The same of a line read into its record (its members already read).
    virtual bool loginRecord(const ClaudeObject &record, const QByteArray &line) const
    {
        return loginObject(record.object, line);
    }
    // An expired sign-in of "claude" or "codex" seen by a one-shot run;
    // `where` names the run's context. Offers the user to sign in again.
    // answer: the agent's own words (a first sign-in or an expired one).
    virtual void reportLogin(const QString & /*agent*/, const QString & /*where*/, const QString & /*answer*/ = {}) {}
    // Whether the agent's answer says it never signed in here (the card then
    // offers «Войти», not «Войти заново»); false without the port.
    virtual bool neverSignedIn(const QString & /*agent*/, const QString & /*answer*/) const { return false; }
    // An expired sign-in seen by a coding chat: shown with the context under
    // the key; `resume` runs once after the user signed in again.
    virtual void reportChatLogin(const QString & /*agent*/, const QString & /*context*/, const QString & /*key*/,
                                 std::function<void()> /*resume*/, const QString & /*answer*/ = {})
    {}

    // Sign-in checks of the connection tests. busy: a check, an
    // installation or a sign-in of the agent runs now. checkSignIn: the
    // quick check (the program found without a fresh search).
    virtual bool busy(const QString & /*agent*/) const { return false; }
    virtual QCoro::Task<AgentSignIn> checkSignIn(QString /*agent*/) { co_return AgentSignIn{}; }
    // The quick check's answer; none without the port or while the agent's
    // setup is busy.
    static QCoro::Task<std::optional<AgentSignIn>> quickSignIn(QString agent);

    // The last reading of the usage poller of "claude", "codex" or "kimi".
    // None for an agent whose usage cannot be read.
    virtual std::optional<UsageReading> usage(const QString & /*agent*/) const { return std::nullopt; }
    // Reads the agent's usage now (nothing while it is not shown or a
    // reading runs).
    virtual void refreshUsage(const QString & /*agent*/) {}

    // Probes the three programs (found, version, sign-in); without force
    // nothing happens within 30 s of the last probe.
    virtual QCoro::Task<void> probeAll(bool /*force*/) { co_return; }
    virtual bool probeBusy() const { return false; }
    // Checks the installed and latest versions of the three programs.
    virtual QCoro::Task<void> checkAllUpdates() { co_return; }

    // The agents that wait for the user, in the order they started to wait.
    virtual QList<AgentAttention> attention() const { return {}; }
    // The first waiting agent ("" when none).
    QString waitingAgent() const;
};
