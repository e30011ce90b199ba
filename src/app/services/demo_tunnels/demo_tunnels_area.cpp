#include "services/demo_tunnels/demo_tunnels_area.h"

#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/demo_tunnels/demo_tunnels.h"
#include "services/local_env/runtime_services.h"

namespace DemoTunnelsArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("DemoTunnelsArea"), [] { installed = false; });
    ExitGuard::instance()->registerWork(ExitGuard::DemoTunnels, [] { return DemoTunnels::workingNow(); });
    ExitGuard::instance()->registerStop(ExitGuard::StopDemoTunnels, [] { return DemoTunnels::stopAll(); });
    RuntimeServices::setSource(RuntimeServices::Slot::DemoTunnels, [](const Project &project) {
        QList<RuntimeService> out;
        DemoTunnels *tunnels = DemoTunnels::of(project);
        for (const QString &component : tunnels->components()) {
            if (tunnels->state(component) == QStringLiteral("failed"))
                continue;
            out << RuntimeService{QStringLiteral("Показ заказчику · ") + component, tunnels->address(component),
                                  QStringLiteral("Туннель frpc → frps: адрес в интернете ведёт на этот компьютер (")
                                      + DemoTunnels::sourceLabel(tunnels->source(component).value_or(QString()))
                                      + QStringLiteral(").")};
        }
        return out;
    });
}

} // namespace DemoTunnelsArea
