/*
 * Registers the coding screen with the rest of the program: install() gives the tab registry a
 * factory for the screen and the shell a hook for unread counts and opening chats. The factory
 * only turns a tab context into screen parameters, while the hook asks CodingService by project
 * id.
 */
#include "ui/coding/coding_screen_area.h"

#include "core/test_resets.h"
#include "services/coding/coding_service.h"
#include "services/navigation/project_navigation.h"
#include "ui/coding/coding_screen.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/shell/shell_hooks.h"

#include <memory>

namespace {

bool installed = false;

class CodingChatsShell final : public CodingChatsHook
{
public:
    CodingChatsShell() { connect(CodingService::activity(), &CodingPulse::changed, this, &CodingChatsHook::changed); }
    int unread(const QString &projectId) const override { return CodingService::unreadFor(projectId); }
    // Shows the chat in the project's coding tab.
    QCoro::Task<void> openChat(QString projectId, QString lane, QString chatId) override
    {
        // Without a service for the project the chat step is skipped, but the tab below is still
        // opened. With one, the tab waits until the chat has been opened.
        if (CodingService *main = CodingService::find(projectId)) {
            auto t = main->openChat(lane, chatId);
            co_await std::move(t);
        }
        ProjectNavigation::instance()->open(projectId, ProjectRoutes::coding(false));
    }
};

} // namespace

namespace CodingScreenArea {

void install()
{
    if (installed)
        return;
    installed = true;
    // After a test reset the flag is false again, so the next install() registers anew instead of
    // returning early.
    TestResets::add(QStringLiteral("CodingScreenArea"), [] { installed = false; });
    ProjectTabRegistry::registerPart(ProjectTabPart::CodingChats, [](const ProjectTabContext &c, QWidget *parent) {
        CodingScreenParams params;
        params.project = c.project;
        params.express = c.express;
        // The lambdas outlive this call, so each keeps its own copy of the callback rather than
        // the context reference.
        const auto open = c.open;
        params.onOpenFiles = [open] {
            if (open)
                open(ProjectRoutes::files());
        };
        if (c.infraAllowed) {
            params.onOpenLocal = [open] {
                if (open)
                    open(ProjectRoutes::local());
            };
            params.onOpenInfra = [open] {
                if (open)
                    open(ProjectRoutes::infra());
            };
        }
        return new CodingScreen(params, parent);
    });
    ShellHooks::install<CodingChatsHook>(std::make_unique<CodingChatsShell>());
}

} // namespace CodingScreenArea
