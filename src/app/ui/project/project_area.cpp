#include "ui/project/project_area.h"

#include "services/account/account.h"
#include "services/navigation/project_navigation.h"
#include "services/project_events/project_hooks.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <memory>

namespace {
class AccountFlags final : public ProjectAccount
{
public:
    bool platformAdmin() const override { return Account::instance()->platformAdmin(); }
};
} // namespace

namespace ProjectArea {

void install()
{
    auto &account = ProjectHooks::account();
    account.install(std::make_shared<AccountFlags>());
    account.follow(Account::instance(), &Account::changed);
    // The registries register their resets when first used; touch them so
    // a test's resetAll() reaches them from the start.
    ProjectNavigation::instance();
    ProjectHooks::all();
    ProjectTabRegistry::has(ProjectTabId::Wizard);
}

} // namespace ProjectArea
