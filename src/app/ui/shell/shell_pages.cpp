// Registers the shell with the root screen: the main window when a token is
// stored, the sign-in screen otherwise, and the side panel host around the
// page stack; project tabs show the project screen.
#include "ui/project/project_screen.h"
#include "ui/root/root_pages.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/settings_host.h"

namespace {
const bool registered = [] {
    RootPages::setSignedInPage([] { return static_cast<QWidget *>(new ProjectTabsView()); });
    RootPages::setSignedOutPage([] { return static_cast<QWidget *>(new LoginScreen()); });
    ProjectTabsView::setDefaultProjectPageFactory([](const ProjectPageContext &context) {
        auto *screen = new ProjectScreen(context.project);
        screen->setRenameCallback(context.rename);
        screen->setCloseCallback(context.close);
        return static_cast<QWidget *>(screen);
    });
    RootPages::registerWrapper(RootPages::SettingsHost, [](QWidget *child) { return new SettingsHost(child); });
    return true;
}();
} // namespace
