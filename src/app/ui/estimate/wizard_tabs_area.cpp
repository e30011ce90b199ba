/*
 * Registers one factory for each of three project tabs, once per process unless a test reset
 * intervenes; the screens themselves are created only when a factory is called.
 */
#include "ui/estimate/wizard_tabs_area.h"

#include "core/test_resets.h"
#include "ui/estimate/estimate_tab.h"
#include "ui/journal/journal_screen.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/tasks/tasks_screen.h"

namespace WizardTabsArea {

void install()
{
    // A plain flag without a lock, so calls must come from one thread.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The flag is static, so the lambda reaches it without a capture; once cleared, the next
    // install() registers the tabs again.
    TestResets::add(QStringLiteral("WizardTabsArea"), [] { installed = false; });
    ProjectTabRegistry::registerTab(ProjectTabId::Estimate, [](const ProjectTabContext &context, QWidget *parent) {
        return new EstimateTab(context, parent);
    });
    ProjectTabRegistry::registerTab(ProjectTabId::Journal, [](const ProjectTabContext &context, QWidget *parent) {
        return new JournalScreen(context.project, parent);
    });
    ProjectTabRegistry::registerTab(ProjectTabId::Tasks, [](const ProjectTabContext &context, QWidget *parent) {
        return new TasksScreen(context.project, context.mayEditTasks, parent);
    });
}

} // namespace WizardTabsArea
