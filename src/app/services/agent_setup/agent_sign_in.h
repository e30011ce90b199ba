#pragma once
// What the agent setup tells other parts about the agent programs' sign-in:
// where an expired sign-in is reported, and the setup objects' busy flag
// and quick sign-in check that the connection tests use. The agent setup
// fills these when it installs; until then nothing is reported and no
// sign-in check is made.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

enum class SignInState { signedIn, signedOut, undetermined };

struct AgentSignIn
{
    SignInState state = SignInState::undetermined;
    QString account;
};

class AgentSignInHooks
{
public:
    // Records an expired sign-in of "claude" or "codex"; text names where it
    // was seen (a run's context). Offers the user to sign in again.
    using LoginReport = std::function<void(const QString &agent, const QString &text)>;
    static void setLoginReport(LoginReport report);
    static void reportLogin(const QString &agent, const QString &text);

    // busy: a check, an installation or a sign-in of the agent runs now.
    // check: the quick sign-in check (the program found without a fresh search).
    using Busy = std::function<bool(const QString &agent)>;
    using QuickCheck = std::function<QCoro::Task<AgentSignIn>(QString agent)>;
    static void setSignInCheck(Busy busy, QuickCheck check);
    // The quick check's answer; none when no check can be made now (nothing
    // installed, or the agent's setup is busy).
    static QCoro::Task<std::optional<AgentSignIn>> quickSignIn(QString agent);
};
