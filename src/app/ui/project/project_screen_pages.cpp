// Registers the project screen as the page of every open project tab.
#include "ui/project/project_screen.h"
#include "ui/shell/project_tabs_view.h"

namespace {
const bool registered = [] {
    ProjectTabsView::setDefaultProjectPageFactory([](const ProjectPageContext &context) -> QWidget * {
        auto *screen = new ProjectScreen(context.project);
        screen->setRenameCallback(context.rename);
        screen->setCloseCallback(context.close);
        return screen;
    });
    return true;
}();
} // namespace
