/*
 * Registers the factory that builds the prototype tab's screen, once however often install() is
 * called, until a test reset.
 */
#include "ui/mockups/mockups_area.h"

#include "core/test_resets.h"
#include "ui/mockups/mockup_screen.h"
#include "ui/project_tabs/project_tab_registry.h"

namespace MockupsArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Clearing the flag on a test reset lets the next install() register the part again.
    TestResets::add(QStringLiteral("MockupsArea"), [] { installed = false; });
    ProjectTabRegistry::registerPart(ProjectTabPart::Prototype,
                                     [](const ProjectTabContext &context, QWidget *parent) -> QWidget * {
                                         return new MockupTabScreen(context, parent);
                                     });
}

} // namespace MockupsArea
