/*
 * Registers a factory that makes a new DesignScreen for each request for the Design part. The
 * static flag turns repeated calls into no-ops, and the TestResets hook clears it so that
 * install() can register again.
 */
#include "ui/designs/designs_area.h"

#include "core/test_resets.h"
#include "ui/designs/design_screen.h"
#include "ui/project_tabs/project_tab_registry.h"

namespace DesignsArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("DesignsArea"), [] { installed = false; });
    ProjectTabRegistry::registerPart(ProjectTabPart::Design, [](const ProjectTabContext &context, QWidget *parent) {
        return new DesignScreen(context, parent);
    });
}

} // namespace DesignsArea
