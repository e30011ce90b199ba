/*
 * Ties the shell's flush hook to the express action queue: the hook starts the queue's flush as a
 * detached task and repeats the queue's change signal as its own.
 */
#include "ui/express_coding/express_actions_shell.h"

#include "core/async.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "ui/shell/shell_hooks.h"

#include <memory>

namespace {

bool installed = false;

class ExpressActionsQueue final : public ExpressActionsHook
{
public:
    ExpressActionsQueue()
    {
        connect(ExpressActions::instance(), &ExpressActions::changed, this, &ExpressActionsHook::changed);
    }
    void flush() override { detach(ExpressActions::instance()->flush(), this, QStringLiteral("express action cards")); }
};

} // namespace

void ExpressActionsShellArea::install()
{
    if (installed)
        return;
    installed = true;
    // The reset clears only this flag, so the next install() registers a new hook.
    TestResets::add(QStringLiteral("express actions shell"), [] { installed = false; });
    ShellHooks::install<ExpressActionsHook>(std::make_unique<ExpressActionsQueue>());
}
