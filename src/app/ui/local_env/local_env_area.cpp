/*
 * Puts LocalRuntimePanel on the project screen by registering a factory that builds one from the
 * context's project and the given parent.
 */
#include "ui/local_env/local_env_area.h"

#include "core/test_resets.h"
#include "ui/local_env/local_runtime_panel.h"
#include "ui/project_tabs/project_tab_registry.h"

namespace LocalEnvArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // A test reset clears the flag, so the next install() registers again.
    TestResets::add(QStringLiteral("LocalEnvArea"), [] { installed = false; });
    ProjectTabRegistry::registerPart(ProjectTabPart::LocalRuntime,
                                     [](const ProjectTabContext &context, QWidget *parent) {
                                         return new LocalRuntimePanel(context.project, parent);
                                     });
}

} // namespace LocalEnvArea
