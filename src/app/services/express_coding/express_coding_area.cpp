/*
 * Registers the factory that gives the build its agents and the hook through which the coding
 * chats reach the build.
 */
#include "services/express_coding/express_coding_area.h"

#include "core/test_resets.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/coding_service.h"
#include "services/express_build/express_agent.h"
#include "services/express_build/express_build.h"
#include "services/express_coding/express_coding_bridge.h"

#include <memory>

namespace {
bool installed = false;
} // namespace

void ExpressCodingArea::install()
{
    if (installed)
        return;
    installed = true;
    // A test reset clears the flag, so the next install() registers both again.
    TestResets::add(QStringLiteral("express coding area"), [] { installed = false; });
    ExpressAgents::install([](const Project &project, const QString &lane) -> ExpressAgent * {
        // A project without an id has no agent, so callers must expect null.
        if (project.id.isEmpty())
            return nullptr;
        CodingService *service = lane.isEmpty() ? CodingService::of(project) : CodingService::forLane(project, lane);
        return CodingExpressAgent::of(service);
    });
    auto &hook = CodingHooks::express();
    hook.install(std::make_shared<ExpressBuildForCoding>());
    hook.follow(ExpressBuild::activity(), &ExpressPulse::changed);
}
