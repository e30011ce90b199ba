#include "ui/shell/shell_hooks.h"

#include <QPointer>

namespace {
QPointer<ShellHooks> &slot()
{
    static QPointer<ShellHooks> hooks;
    return hooks;
}
} // namespace

ShellHooks *ShellHooks::instance()
{
    if (!slot())
        slot() = new ShellHooks();
    return slot();
}

void ShellHooks::resetForTests()
{
    delete slot().data();
    slot() = nullptr;
}

int ShellHooks::unreadFor(const QString &projectId) const
{
    int sum = 0;
    if (unreadChats)
        sum += unreadChats(projectId);
    if (unreadNotices)
        sum += unreadNotices(projectId);
    return sum;
}
