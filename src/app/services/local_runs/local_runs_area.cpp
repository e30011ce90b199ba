/*
 * Connects local runs to the rest of the program through two callbacks that install() registers:
 * one gives VersionRuns its free ports, the other lists a project's product components as runtime
 * services. The second walks the runs each time it is called and turns the running or starting
 * components into entries with productService().
 */
#include "services/local_runs/local_runs_area.h"

#include "core/test_resets.h"
#include "services/express_common/free_ports.h"
#include "services/local_env/runtime_services.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"

namespace LocalRunsArea {

// Component "api" of version "1.2" in state "starting" is titled "Продукт · api (версия 1.2)
// (запускается)".
RuntimeService productService(const ExpressComponent &component, const QString &state, const QString &version)
{
    const RunPlan &plan = component.plan;
    QString title = QStringLiteral("Продукт · ") + component.name;
    if (!version.isEmpty())
        title += QStringLiteral(" (версия ") + version + QLatin1Char(')');
    if (state == QLatin1String("starting"))
        title += QStringLiteral(" (запускается)");
    QString address = plan.url;
    // The port stands in when the recipe has no url; with neither, the address stays empty.
    if (address.isEmpty() && plan.port >= 1)
        address = QStringLiteral("http://127.0.0.1:%1").arg(plan.port);
    QString description;
    if (plan.kind == QLatin1String("compose")) {
        description = QStringLiteral("Docker Compose");
        if (!plan.composeFile.isEmpty())
            description += QStringLiteral(" (") + plan.composeFile + QLatin1Char(')');
    } else if (plan.kind == QLatin1String("dockerfile")) {
        description = QStringLiteral("Docker");
    } else if (plan.kind == QLatin1String("flutter")) {
        description = QStringLiteral("Flutter");
        if (!plan.device.isEmpty())
            description += QStringLiteral(" на ") + plan.device;
    } else {
        // The remaining kinds are described by their command.
        description = plan.run.isEmpty() ? QStringLiteral("процесс") : plan.run;
    }
    if (!plan.cwd.isEmpty() && plan.cwd != QLatin1String("."))
        description += QStringLiteral(" · папка ") + plan.cwd;
    return RuntimeService{title, address, description};
}

void install()
{
    // Repeated calls do nothing until the registered test reset clears the flag.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("LocalRunsArea"), [] { installed = false; });
    VersionRuns::setFreePorts([](QStringList names) { return ExpressPorts::freePorts(std::move(names)); });
    RuntimeServices::setSource(RuntimeServices::Slot::Product, [](const Project &project) {
        QList<RuntimeService> out;
        QList<ExpressRun *> runs;
        // The project's own run first, then its version runs.
        for (ExpressRun *run : ExpressRun::all())
            if (run->project().id == project.id)
                (run->version().isEmpty() ? runs.prepend(run) : runs.append(run));
        for (ExpressRun *run : runs)
            for (const ExpressComponent &c : run->components()) {
                const QString state = run->state(c.name);
                // Components in other states are left out, so a run can contribute no entries.
                if (state == QLatin1String("running") || state == QLatin1String("starting"))
                    out << productService(c, state, run->version());
            }
        return out;
    });
}

} // namespace LocalRunsArea
