/*
 * Connects the hosting screens to the rest of the program. One call to install() puts an
 * implementation of HostingViews into Ports, reports the lines of PodDownloads to ExitGuard and
 * registers the factories of the Artifacts and Infra tabs. The launch panel is made on request
 * from a spec: the session comes from VersionRuns, the target is filled field by field.
 */
#include "ui/hosting/hosting_area.h"

#include "core/exit_guard.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/hosting/pod_downloads.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"
#include "ui/hosting/artifacts_screen.h"
#include "ui/hosting/infra_screen.h"
#include "ui/hosting/version_launch_panel.h"
#include "ui/ports/hosting_views.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <memory>

namespace {

// Lets install() do its work once; the reset registered there sets it back, after which install()
// registers everything again.
bool installed = false;

class HostingScreens final : public HostingViews
{
public:
    QWidget *versionRunPanel(const VersionRunPanelSpec &spec, QWidget *parent) override
    {
        VersionLaunchSession *session = VersionRuns::session(spec.project, spec.versionLabel);
        VersionLaunchTarget target;
        target.tag = spec.tag;
        target.sha = spec.sha;
        target.useWorkspace = spec.workingFolder;
        VersionLaunchPanel::Hint hint;
        // Without spec.hint the panel gets an empty Hint. The lambda holds its own copy of the
        // function, since spec is only a reference for the length of this call.
        if (spec.hint)
            hint = [build = spec.hint](ExpressRun *run) {
                // Read from the run at each call, so the running flags are those of that moment.
                QList<RunPanelComponent> components;
                for (const ExpressComponent &c : run->runnable())
                    components << RunPanelComponent{c.name, c.plan.kind,
                                                    run->state(c.name) == QLatin1String("running")};
                return build(components);
            };
        return new VersionLaunchPanel(session, target, spec.startTitle, spec.movePort, hint, parent);
    }
};

} // namespace

void HostingArea::install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("hosting area"), [] { installed = false; });
    Ports::install<HostingViews>(std::make_unique<HostingScreens>());
    ExitGuard::instance()->registerWork(ExitGuard::DataDownloads, [] { return PodDownloads::instance()->workLines(); });
    ProjectTabRegistry::registerTab(ProjectTabId::Artifacts, [](const ProjectTabContext &context, QWidget *parent) {
        return new ArtifactsScreen(context, parent);
    });
    ProjectTabRegistry::registerTab(ProjectTabId::Infra, [](const ProjectTabContext &context, QWidget *parent) {
        return new InfraScreen(context, parent);
    });
}
