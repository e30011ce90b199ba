/*
 * Registers a start-up step and a final exit step, once per process unless a test reset clears the
 * flag. The work itself runs later, when those registries call the lambdas.
 */
#include "core/foundation_area.h"

#include "core/app_settings.h"
#include "core/bench_reveal.h"
#include "core/exit_guard.h"
#include "core/startup.h"
#include "core/test_resets.h"

namespace {
bool installed = false;
} // namespace

void FoundationArea::install()
{
    using namespace std::chrono_literals;
    if (installed)
        return;
    installed = true;
    // The reset clears only this flag; it removes no registration.
    TestResets::add(QStringLiteral("foundation area"), [] { installed = false; });

    Startup::registerStep(Startup::BenchShortcut, QStringLiteral("bench switch shortcut"),
                          [] { BenchReveal::instance()->listen(); });
    // After telemetry: the queued settings writes, reported when they fail.
    ExitGuard::instance()->registerFinal(
        QStringLiteral("settings"), [] { return AppSettings::saveBeforeExit(2s); }, 2500ms);
}
