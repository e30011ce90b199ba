/*
 * Registers a factory that builds the promo screen from the context's project; the flag makes
 * repeated installs harmless until a test reset clears it.
 */
#include "ui/promo/promo_area.h"

#include "core/test_resets.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/promo/promo_screen.h"

namespace PromoArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("PromoArea"), [] { installed = false; });
    ProjectTabRegistry::registerTab(ProjectTabId::Promo, [](const ProjectTabContext &context, QWidget *parent) {
        return new PromoScreen(context.project, parent);
    });
}

} // namespace PromoArea
