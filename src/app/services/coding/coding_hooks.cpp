/*
 * Decides where a project's development pause is kept: with the registered CodingExpress hook if
 * there is one, otherwise in AppSettings. setPaused and developmentPaused make the same choice, so
 * a pause is read from where it was written. The hook slot is created on first use, and
 * failureWording words agent failures for the coding screens.
 */
#include "services/coding/coding_hooks.h"

#include "core/app_settings.h"
#include "core/test_resets.h"
#include "services/agents/agent_launch.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/api_error.h"
#include "services/coding/coding_service.h"

CodingExpress::~CodingExpress() = default;

namespace CodingHooks {

namespace {
template<typename Interface>
ProjectHook<Interface> &hook()
{
    // The initialiser runs once per interface, so the reset is registered once. The slot is never
    // deleted and thus outlives static destruction.
    static auto *slot = [] {
        TestResets::add(QStringLiteral("CodingHooks"), [] { CodingHooks::resetForTests(); });
        return new ProjectHook<Interface>;
    }();
    return *slot;
}
} // namespace

ProjectHook<CodingExpress> &express()
{
    return hook<CodingExpress>();
}

QCoro::Task<void> setPaused(Project project, bool paused)
{
    if (auto &build = express()) {
        auto applying = build->setPaused(project, paused);
        co_await std::move(applying);
        co_return;
    }
    if (AppSettings *settings = AppSettings::instance()) {
        auto storing = settings->setDevelopmentPaused(project.id, paused);
        co_await std::move(storing);
    }
    // Reached only without a hook; resuming does not restart continuous development.
    if (paused)
        if (CodingService *main = CodingService::find(project.id))
            main->stopAuto();
}

ErrorTextForm failureWording()
{
    return ErrorTextForm().wordedBy([](const std::exception &error) -> std::optional<QString> {
        if (const auto *e = dynamic_cast<const AgentStartError *>(&error))
            return agentStartFailure(*e);
        if (const auto *e = dynamic_cast<const AgentMissingException *>(&error))
            return AiRouting::missingText(e->agent());
        // Other errors get no special wording here.
        return std::nullopt;
    });
}

bool developmentPaused(const QString &projectId)
{
    if (auto &build = express())
        return build->paused(projectId);
    AppSettings *settings = AppSettings::instance();
    return settings && settings->developmentPaused(projectId);
}

void resetForTests()
{
    express().remove();
}

} // namespace CodingHooks
