#include "services/coding/coding_hooks.h"

#include "core/app_settings.h"
#include "core/test_resets.h"

CodingExpress::~CodingExpress() = default;
CodingReviews::~CodingReviews() = default;

namespace CodingHooks {

namespace {
template<typename Interface>
ProjectHook<Interface> &hook()
{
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

ProjectHook<CodingReviews> &reviews()
{
    return hook<CodingReviews>();
}

bool developmentPaused(const QString &projectId)
{
    if (auto &build = express())
        return build->paused(projectId);
    AppSettings *settings = AppSettings::instance();
    return settings && settings->developmentPaused(projectId);
}

QString independentReviewMissing()
{
    return QStringLiteral("Независимая проверка кода недоступна в этой сборке программы");
}

QString fullReviewMissing()
{
    return QStringLiteral("полная сверка недоступна в этой сборке программы");
}

void resetForTests()
{
    express().remove();
    reviews().remove();
}

} // namespace CodingHooks
