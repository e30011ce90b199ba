/*
 * Registers the maker of the wizard tab once; each tab is built from its context and a shared
 * WizardMemory.
 */
#include "ui/wizard/wizard_area.h"

#include "core/test_resets.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/wizard/wizard_screen.h"

namespace WizardScreenArea {

void install()
{
    // Static storage lets the reset lambda below clear the flag without capturing it.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("WizardScreenArea"), [] { installed = false; });
    ProjectTabRegistry::registerTab(ProjectTabId::Wizard, [](const ProjectTabContext &context, QWidget *parent) {
        // One memory per project screen, outliving the tabs it builds.
        std::shared_ptr<WizardMemory> memory = context.store
            ? context.store->get<WizardMemory>(QStringLiteral("wizard.memory"))
            : std::make_shared<WizardMemory>();
        // Without a store the memory is new for this tab, so nothing carries over.
        return new WizardScreen(context.project, WizardScreen::callbacksFor(context), context.wizardGeneration, memory,
                                parent);
    });
}

} // namespace WizardScreenArea
