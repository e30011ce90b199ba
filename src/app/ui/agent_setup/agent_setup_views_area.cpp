/*
 * Connects the agent setup to the rest of the application. install() puts the views port in place,
 * wraps the root in the setup host, registers the two sign-in layers and adds a startup step for
 * the shortcut. Callers reach the widgets and actions through the port, where a null widget means
 * that the agent has nothing of that kind to show. A change in the setup of any agent with a
 * recipe is passed on as the port's own changed signal.
 */
#include "ui/agent_setup/agent_setup_views_area.h"

#include "core/app_shortcuts.h"
#include "core/ports.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agent_setup/agent_updates.h"
#include "services/agent_setup/claude_login.h"
#include "services/ports/settings_notices.h"
#include "ui/agent_setup/agent_setup_host.h"
#include "ui/agent_setup/agent_setup_window.h"
#include "ui/agent_setup/agent_update_row.h"
#include "ui/agent_setup/agent_usage_rail.h"
#include "ui/agent_setup/claude_login_card.h"
#include "ui/agent_setup/claude_missing_banner.h"
#include "ui/agent_setup/local_agent_status.h"
#include "ui/ports/agent_setup_views.h"
#include "ui/root/root_pages.h"

#include <QApplication>

namespace {

class AgentSetupScreens final : public AgentSetupViews
{
public:
    AgentSetupScreens()
    {
        for (const QString &id : AgentRecipe::ids())
            connect(AgentSetup::of(id), &AgentSetup::changed, this, &Port::changed);
        // A click on an agent notice opens that agent's window (the first waiting one when none is named).
        const auto hook = [] {
            if (SettingsNotices *notices = Ports::get<SettingsNotices>())
                notices->setOpenAgent(
                    [](const QString &agent) { AgentSetupWindow::openWaiting(agent, QApplication::activeWindow()); });
        };
        // The hook is both watched and called once by hand: the notices port may already be there
        // or may come later, and without it the hook does nothing.
        Ports::watch<SettingsNotices>(this, hook);
        hook();
    }
    QWidget *localAgentStatus(const QString &agent, bool withName) override
    {
        return AgentRecipe::ids().contains(agent) ? new LocalAgentStatus(agent, withName) : nullptr;
    }
    QWidget *agentUpdateRow(const QString &agent) override
    {
        return AgentUpdates::packageOf(agent).isEmpty() ? nullptr : new AgentUpdateRow(agent);
    }
    QWidget *agentUsageSettings() override { return new AgentUsageSettings; }
    QWidget *agentUsageRail(QWidget *parent) override { return new AgentUsageRail(parent); }
    QWidget *claudeMissingBanner(const QStringList &works, bool always, QWidget *parent) override
    {
        return new ClaudeMissingBanner(works, always, parent);
    }
    bool canSetUp(const QString &agent) const override { return AgentRecipe::ids().contains(agent); }
    void setUp(const QString &agent, QWidget *context) override { AgentSetupWindow::open(agent, context); }
    QWidget *loginCard(const QString &agent, bool always, QWidget *parent) override
    {
        // An agent can have a recipe and still no sign-in card: only these two ids pass, and
        // canSignIn() must name the same pair, or a caller would be offered a card it can't get.
        if (agent != QLatin1String("claude") && agent != QLatin1String("codex"))
            return nullptr;
        return new ClaudeLoginCard(agent, {}, always, parent);
    }
    bool canSignIn(const QString &agent) const override
    {
        return agent == QLatin1String("claude") || agent == QLatin1String("codex");
    }
    void signIn(const QString &agent, QWidget *) override
    {
        // The id is a parameter taken by value, so the coroutine frame holds its own copy and
        // doesn't depend on the caller's reference after a suspension. Nobody awaits this task, so
        // the catch ends every failure here.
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

bool onSetupKey()
{
    // With Claude Code installed the window is a preview: nothing changes on the computer.
    const bool installed = !AgentRunner::instance()->binaryPath().isEmpty();
    AgentSetupWindow::open(QStringLiteral("claude"), QApplication::activeWindow(), installed);
    return true;
}

void install()
{
    // Makes a repeated call return at once, so the wrapper, the overlays and the startup step are
    // registered a single time. The test reset clears the flag, and the next call then registers
    // everything again.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("agent-setup-views-area"), [] { installed = false; });
    Ports::install<AgentSetupViews>(std::make_unique<AgentSetupScreens>());
    // Outermost: the setup window stands above the AI settings window.
    RootPages::registerWrapper(RootPages::AgentSetupHost, [](QWidget *child) { return new AgentSetupHost(child); });
    RootPages::registerOverlay(RootPages::ClaudeLoginOverlay,
                               [](QWidget *parent) { return new ClaudeLoginLayer(QStringLiteral("claude"), parent); });
    RootPages::registerOverlay(RootPages::CodexLoginOverlay,
                               [](QWidget *parent) { return new ClaudeLoginLayer(QStringLiteral("codex"), parent); });
    Startup::registerStep(Startup::AgentInstallShortcut, QStringLiteral("Agent install shortcut"), [] {
        AppShortcuts::listen(QStringLiteral("agent-install"), AppShortcuts::agentInstallKeys, &onSetupKey);
    });
}

} // namespace AgentSetupViewsArea
