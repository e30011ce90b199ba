/*
 * Keeps one process-wide provider function and forwards agent lookups to it, so a lookup gives
 * null while none is installed, and gives the agent interface a default skill installation that
 * does nothing.
 */
#include "services/express_build/express_agent.h"

#include "core/test_resets.h"

namespace {
ExpressAgents::Provider g_provider;
bool g_resetAdded = false;
} // namespace

ExpressAgent::~ExpressAgent() = default;

QCoro::Task<void> ExpressAgent::ensureSkills(QString folder)
{
    Q_UNUSED(folder);
    co_return;
}

namespace ExpressAgents {

void install(Provider provider)
{
    // Installing again replaces the provider but registers the reset just once.
    if (!g_resetAdded) {
        g_resetAdded = true;
        TestResets::add(QStringLiteral("express agents"), &ExpressAgents::resetForTests);
    }
    g_provider = std::move(provider);
}

bool installed()
{
    return bool(g_provider);
}

ExpressAgent *of(const Project &project, const QString &lane)
{
    return g_provider ? g_provider(project, lane) : nullptr;
}

void resetForTests()
{
    g_provider = nullptr;
}

} // namespace ExpressAgents
