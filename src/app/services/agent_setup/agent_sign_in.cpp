/*
 * Keeps one shared set of callbacks behind static functions, so users of the sign-in state need no
 * setup object. An unset busy callback counts as not busy. A test reset replaces the whole set
 * with empty callbacks.
 */
#include "services/agent_setup/agent_sign_in.h"

#include "core/test_resets.h"

namespace {

struct Hooks
{
    AgentSignInHooks::LoginReport report;
    AgentSignInHooks::Busy busy;
    AgentSignInHooks::QuickCheck check;
};

Hooks &hooks()
{
    static Hooks h;
    static const bool registered = [] {
        TestResets::add(QStringLiteral("AgentSignInHooks"), [] { hooks() = Hooks{}; });
        return true;
    }();
    (void)registered;
    return h;
}

} // namespace

void AgentSignInHooks::setLoginReport(LoginReport report)
{
    hooks().report = std::move(report);
}

void AgentSignInHooks::reportLogin(const QString &agent, const QString &text)
{
    if (hooks().report)
        hooks().report(agent, text);
}

void AgentSignInHooks::setSignInCheck(Busy busy, QuickCheck check)
{
    hooks().busy = std::move(busy);
    hooks().check = std::move(check);
}

QCoro::Task<std::optional<AgentSignIn>> AgentSignInHooks::quickSignIn(QString agent)
{
    // A copy in the coroutine's frame: replacing the hooks during the wait does not destroy the
    // callback that is still running.
    const QuickCheck check = hooks().check;
    if (!check)
        co_return std::nullopt;
    if (hooks().busy && hooks().busy(agent))
        co_return std::nullopt;
    auto checking = check(agent);
    AgentSignIn signIn = co_await std::move(checking);
    co_return signIn;
}
