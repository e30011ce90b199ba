#include "services/express_build/express_build_area.h"

#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/express_build/express_build.h"
#include "services/project_events/project_hooks.h"

namespace {

bool installed = false;

class ExpressBuildWork final : public ProjectWork
{
public:
    WorkState stateFor(const QString &projectId) const override
    {
        const ExpressBuild *build = ExpressBuild::find(projectId);
        return {build && build->running, ExpressBuild::statusFor(projectId)};
    }
};

} // namespace

void ExpressBuildArea::install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("express build area"), [] { installed = false; });
    ExitGuard *guard = ExitGuard::instance();
    guard->registerWork(ExitGuard::ExpressBuilds, [] { return ExpressBuild::workingNow(); });
    guard->registerStop(ExitGuard::StopExpressBuilds, []() -> QCoro::Task<void> {
        ExpressBuild::stopAll();
        co_return;
    });
    auto &hook = ProjectHooks::work(WorkSource::ExpressBuild);
    hook.install(std::make_shared<ExpressBuildWork>());
    hook.follow(ExpressBuild::activity(), &ExpressPulse::changed);
}
