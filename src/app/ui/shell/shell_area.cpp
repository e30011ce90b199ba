#include "ui/shell/shell_area.h"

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
}

} // namespace ShellArea
