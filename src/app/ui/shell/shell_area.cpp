/*
 * Registers the shell's pages as factories: each lambda builds a new widget on every call and
 * captures nothing, so it can safely outlive this function.
 */
#include "ui/shell/shell_area.h"

#include "ui/common/telemetry_watch.h"
#include "ui/common/wheel_guard.h"
#include "ui/project/project_screen.h"
#include "ui/root/root_pages.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/settings_host.h"

namespace ShellArea {

void install()
{
    TelemetryWatch::install();
    WheelGuard::install();
    RootPages::setSignedInPage([] { return static_cast<QWidget *>(new ProjectTabsView()); });
    ProjectTabsView::setDefaultProjectPageFactory([](const ProjectPageContext &context) -> QWidget * {
        // Rename and close are handed over from the context, so the screen can use them without
        // knowing the tabs.
        auto *screen = new ProjectScreen(context.project);
        screen->setRenameCallback(context.rename);
        screen->setCloseCallback(context.close);
        return screen;
    });
    RootPages::setSignedOutPage([] { return static_cast<QWidget *>(new LoginScreen()); });
    // The child goes in as the content to wrap; the parent stays null.
    RootPages::registerWrapper(RootPages::SettingsHost, [](QWidget *child) { return new SettingsHost(child); });
}

} // namespace ShellArea
