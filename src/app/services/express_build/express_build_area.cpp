/*
 * Connects the express builds to the exit guard, the project tabs, the git sync hooks and the
 * run's environment report through one install call. The two small adapter classes hold no state:
 * each question looks the build up again by project id, so the answer is that of the moment.
 * Environment errors go another way and open or clear an action card. Registration is guarded by a
 * flag that a test reset clears.
 */
#include "services/express_build/express_build_area.h"

#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/api/api_hooks.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_common/express_paths.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/local_runs/express_run.h"
#include "services/project_events/project_hooks.h"

namespace {

bool installed = false;

class ExpressBuildWork final : public ProjectWork
{
public:
    WorkState stateFor(const QString &projectId) const override
    {
        const ExpressBuild *build = ExpressBuild::find(projectId);
        // A project with no build counts as not running, but its status is still asked for by id.
        return {build && build->running(), ExpressBuild::statusFor(projectId)};
    }
};

class ExpressBuildActivity final : public ExpressActivity
{
public:
    bool buildRunning(const QString &projectId) const override
    {
        const ExpressBuild *build = ExpressBuild::find(projectId);
        return build && build->running();
    }
};

// A run's environment problem as the open action card "Подготовьте среду
// запуска" of source "run/environment"; "" resolves it.
void reportRunEnvironment(const Project &project, const QString &error)
{
    ExpressActions *actions = ExpressActions::instance();
    if (!actions)
        return;
    if (error.isEmpty()) {
        actions->resolve(project.id, QStringLiteral("run/environment"));
        return;
    }
    // The card does not depend on a build: without one it is reported with number 0.
    const ExpressBuild *build = ExpressBuild::find(project.id);
    actions->report(project, QStringLiteral("run/environment"), QStringLiteral("Проверить снова"), error,
                    QStringLiteral("Подготовьте среду запуска"), build ? build->number() : 0);
}

} // namespace

void ExpressBuildArea::install()
{
    if (installed)
        return;
    installed = true;
    // Clearing the flag is all the reset does here; the next install call then registers
    // everything again.
    TestResets::add(QStringLiteral("express build area"), [] { installed = false; });
    ExitGuard *guard = ExitGuard::instance();
    guard->registerWork(ExitGuard::ExpressBuilds, [] { return ExpressBuild::workingNow(); });
    guard->registerStop(ExitGuard::StopExpressBuilds, [] { return ExpressBuild::stopAll(); });
    ApiHooks::setTaskFixer(&ExpressPaths::fixTask);
    ExpressRun::setEnvironmentReport(reportRunEnvironment);
    GitSyncHooks::express().install(std::make_shared<ExpressBuildActivity>());
    auto &hook = ProjectHooks::work(WorkSource::ExpressBuild);
    hook.install(std::make_shared<ExpressBuildWork>());
    hook.follow(ExpressBuild::activity(), &ExpressPulse::changed);
}
