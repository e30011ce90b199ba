#include "ui/agent_setup/agent_setup_views_area.h"

#include "core/ports.h"
#include "core/test_resets.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agent_setup/claude_login.h"
#include "ui/agent_setup/agent_setup_window.h"
#include "ui/ports/agent_setup_views.h"

namespace {

class AgentSetupScreens final : public AgentSetupViews
{
public:
    AgentSetupScreens()
    {
        for (const QString &id : AgentRecipe::ids())
            connect(AgentSetup::of(id), &AgentSetup::changed, this, &Port::changed);
    }
    bool canSetUp(const QString &agent) const override { return AgentRecipe::ids().contains(agent); }
    void setUp(const QString &agent, QWidget *context) override { AgentSetupWindow::open(agent, context); }
    bool canSignIn(const QString &agent) const override
    {
        return agent == QLatin1String("claude") || agent == QLatin1String("codex");
    }
    void signIn(const QString &agent, QWidget *) override
    {
        [](QString id) -> QCoro::Task<void> {
            try {
                auto opening = ClaudeLogin::of(id)->relogin();
                co_await std::move(opening);
            } catch (...) {
            }
        }(agent);
    }
};

} // namespace

namespace AgentSetupViewsArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("agent-setup-views-area"), [] { installed = false; });
    Ports::install<AgentSetupViews>(std::make_unique<AgentSetupScreens>());
}

} // namespace AgentSetupViewsArea
