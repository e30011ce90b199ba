#include "services/demo_tunnels/demo_tunnels_area.h"

#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/demo_tunnels/demo_tunnels.h"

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
}

} // namespace DemoTunnelsArea
