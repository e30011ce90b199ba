/*
 * Hands LocalEnvPanel a factory that builds a LocalRunCard for a project folder. The static flag
 * makes repeated install() calls do nothing until the registered test reset clears it.
 */
#include "ui/local_runs/local_runs_screens_area.h"

#include "core/test_resets.h"
#include "ui/local_env/local_env_panel.h"
#include "ui/local_runs/local_run_card.h"

namespace LocalRunsScreensArea {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("LocalRunsScreensArea"), [] { installed = false; });
    LocalEnvPanel::setRunCardFactory([](const Project &project, const QString &folder,
                                        const RunEnvironment &environment, std::function<QCoro::Task<void>()> changed,
                                        QWidget *parent) -> QWidget * {
        // The callback is moved into the card, as nothing here needs it afterwards.
        return new LocalRunCard(project, folder, environment, std::move(changed), parent);
    });
}

} // namespace LocalRunsScreensArea
