#include "ui/shell/shell_area.h"

#include "core/app_settings.h"
#include "core/app_shortcuts.h"
#include "core/startup.h"
#include "services/ai_log/ai_log.h"
#include "ui/common/telemetry_watch.h"
#include "ui/root/root_pages.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/settings_host.h"

namespace ShellArea {

void install()
{
    TelemetryWatch::install();
    RootPages::setSignedInPage([] { return static_cast<QWidget *>(new ProjectTabsView()); });
    RootPages::setSignedOutPage([] { return static_cast<QWidget *>(new LoginScreen()); });
    RootPages::registerWrapper(RootPages::SettingsHost, [](QWidget *child) { return new SettingsHost(child); });
    Startup::registerStep(Startup::AiLogShortcut, QStringLiteral("AI log shortcut"), [] {
        AppShortcuts::listen(QStringLiteral("ai-log"), AppShortcuts::aiLogKeys, &toggleAiLog);
    });
}

bool toggleAiLog()
{
    if (!AppSettings::instance())
        return false;
    AiLog *log = AiLog::instance();
    if (!log->enabled()) {
        log->refreshAccess();
        if (!log->enabled())
            return false;
    }
    AiLogPanel::toggle();
    return true;
}

} // namespace ShellArea
