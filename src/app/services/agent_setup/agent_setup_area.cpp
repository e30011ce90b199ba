/*
 * Plugs the agent setup into the application's shared registries. Callers reach it through the
 * installed port, waiting agents become settings notices, and the exit guard learns which installs
 * are running and how to stop them. Usage polling starts as a startup step and ends through an
 * exit stop of its own.
 */
#include "services/agent_setup/agent_setup_area.h"

#include "core/app_settings.h"
#include "core/exit_guard.h"
#include "core/ports.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agent_setup/agent_setup_service.h"
#include "services/agent_setup/agent_usage.h"
#include "services/ports/settings_notices.h"

namespace AgentSetupArea {

void install()
{
    static bool installed = false;
    // A repeated call returns here, so each registration below happens once until the test reset
    // lowers the flag.
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("agent-setup-area"), [] { installed = false; });

    Ports::install<AgentSetupPort>(std::make_unique<AgentSetupService>());
    SetupAttention::instance()->onWaiting = [](const QString &agent, const QString &title, const QString &text) {
        // The notices port is looked up at each announcement, so without one the announcement is
        // dropped.
        if (SettingsNotices *notices = Ports::get<SettingsNotices>())
            notices->postAgent(agent, title, text, false);
    };
    ExitGuard *guard = ExitGuard::instance();
    guard->registerWork(ExitGuard::AgentInstalls, [] {
        QStringList lines;
        // Running sign-ins add no line here, though stopAll() ends them too.
        for (const AgentSetup *setup : AgentSetup::shared())
            if (setup->installing())
                lines << QStringLiteral("Установка ") + setup->recipe().title();
        return lines;
    });
    guard->registerStop(ExitGuard::StopAgentSetup, []() -> QCoro::Task<void> {
        AgentSetup::stopAll();
        co_return;
    });
    Startup::registerStep(Startup::UsagePollers, QStringLiteral("Usage pollers"),
                          [] { AgentUsagePolling::instance()->start(AppSettings::instance()); });
    guard->registerStop(ExitGuard::StopUsagePolling, []() -> QCoro::Task<void> {
        AgentUsagePolling::instance()->stop();
        co_return;
    });
}

} // namespace AgentSetupArea
