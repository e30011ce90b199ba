// Registers the shell with the root screen: the main window when a token is
// stored, the sign-in screen otherwise, and the side panel host around the
// page stack.
#include "ui/root/root_pages.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/settings_host.h"

namespace {
const bool registered = [] {
    RootPages::setSignedInPage([] { return static_cast<QWidget *>(new ProjectTabsView()); });
    RootPages::setSignedOutPage([] { return static_cast<QWidget *>(new LoginScreen()); });
    RootPages::registerWrapper(RootPages::SettingsHost, [](QWidget *child) { return new SettingsHost(child); });
    return true;
}();
} // namespace
