#include "services/local_runs/local_runs_area.h"

#include "core/test_resets.h"
#include "services/express_build/free_ports.h"
#include "services/local_env/runtime_services.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"

namespace LocalRunsArea {

namespace {

QString stateLabel(const QString &state)
{
    if (state == QLatin1String("starting"))
        return QStringLiteral("запускается");
    return QStringLiteral("работает");
}

} // namespace

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("LocalRunsArea"), [] { installed = false; });
    VersionRuns::setFreePorts([](QStringList names) { return ExpressPorts::freePorts(std::move(names)); });
    RuntimeServices::setSource(RuntimeServices::Slot::Product, [](const Project &project) {
        QList<RuntimeService> out;
        for (ExpressRun *run : ExpressRun::all()) {
            if (run->project().id != project.id)
                continue;
            for (const ExpressComponent &c : run->components()) {
                const QString state = run->state(c.name);
                if (state != QLatin1String("running") && state != QLatin1String("starting"))
                    continue;
                QString title = QStringLiteral("Продукт · ") + c.name;
                if (!run->version().isEmpty())
                    title += QStringLiteral(" (версия ") + run->version() + QLatin1Char(')');
                QString description = runKindLabel(c.plan.kind);
                if (description.isEmpty())
                    description = c.plan.kind;
                description += QStringLiteral(", ") + stateLabel(state) + QLatin1Char('.');
                out << RuntimeService{title, ExpressRun::componentUrl(c.plan), description};
            }
        }
        return out;
    });
}

} // namespace LocalRunsArea
