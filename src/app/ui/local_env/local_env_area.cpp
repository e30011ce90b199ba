#include "ui/local_env/local_env_area.h"

#include "core/test_resets.h"
#include "ui/local_env/local_env_panel.h"
#include "ui/local_env/local_runtime_panel.h"
#include "ui/project_tabs/project_tab_registry.h"

namespace {

// The panel as a tab: the project screen's "load" reloads it.
class LocalEnvTab final : public LocalEnvPanel, public ProjectTabScreen
{
public:
    using LocalEnvPanel::LocalEnvPanel;
    void projectCall(const QString &op, const QJsonObject &) override
    {
        if (op == QLatin1String("load") || op == QLatin1String("reload") || op == QLatin1String("scheduleLoad"))
            reload();
    }
};

} // namespace

namespace LocalEnvArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("LocalEnvArea"), [] { installed = false; });
    ProjectTabRegistry::registerTab(ProjectTabId::Infra, [](const ProjectTabContext &context, QWidget *parent) {
        return new LocalEnvTab(context.project, parent);
    });
    ProjectTabRegistry::registerPart(ProjectTabPart::LocalRuntime,
                                     [](const ProjectTabContext &context, QWidget *parent) {
                                         return new LocalRuntimePanel(context.project, parent);
                                     });
}

} // namespace LocalEnvArea
