/*
 * Keeps one registry of hooks and page factories and passes their change signals on. A hook is
 * found by the address of its interface's meta-object. Watchers connect to the slot's relay, not
 * to the hook, so their connections survive when a hook is registered, replaced or removed.
 * Changes are stored before they are announced, so a watcher that reads back sees the new state.
 */
#include "ui/shell/shell_hooks.h"

#include "core/test_resets.h"
#include "services/ports/settings_notices.h"

#include <QHash>
#include <QWidget>

#include <map>

namespace {

// Announces every change of one hook slot.
class HookRelay : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

struct Slot
{
    std::unique_ptr<ShellHook> hook;
    std::unique_ptr<HookRelay> relay = std::make_unique<HookRelay>();
};

struct Registry
{
    // Map nodes keep their address when others are added, so a Slot reference stays valid while a
    // watcher registers another kind.
    std::map<const QMetaObject *, Slot> hooks;
    std::map<ShellPage, ShellHooks::PageFactory> pages;
    HookRelay pagesRelay;
};

Registry &registry()
{
    // Built on first use and never deleted, so it can still be reached while other static objects
    // are destroyed at exit.
    static Registry *r = [] {
        TestResets::add(QStringLiteral("shell hooks"), &ShellHooks::resetForTests);
        return new Registry();
    }();
    return *r;
}

Slot &slotOf(const QMetaObject *kind)
{
    // Creates the slot when it is missing, which lets a watcher connect before any hook of that
    // kind is registered.
    return registry().hooks[kind];
}

} // namespace

void ShellHooks::setHook(const QMetaObject *kind, std::unique_ptr<ShellHook> hook)
{
    Slot &slot = slotOf(kind);
    // The old hook goes first, so nothing reads it while it is replaced.
    std::unique_ptr<ShellHook> old = std::move(slot.hook);
    slot.hook = std::move(hook);
    // Signal to signal: the connection ends with the hook, while the relay lives on.
    if (slot.hook)
        QObject::connect(slot.hook.get(), &ShellHook::changed, slot.relay.get(), &HookRelay::changed);
    old.reset();
    Q_EMIT slot.relay->changed();
}

ShellHook *ShellHooks::hook(const QMetaObject *kind)
{
    const auto &hooks = registry().hooks;
    const auto it = hooks.find(kind);
    return it == hooks.end() ? nullptr : it->second.hook.get();
}

QMetaObject::Connection ShellHooks::watchHook(const QMetaObject *kind, QObject *context, std::function<void()> onChange)
{
    if (!context || !onChange)
        return {};
    return QObject::connect(slotOf(kind).relay.get(), &HookRelay::changed, context, std::move(onChange));
}

void ShellHooks::setPage(ShellPage page, PageFactory factory)
{
    // An empty factory removes the page, so createPage() never finds one it can't call.
    if (factory)
        registry().pages[page] = std::move(factory);
    else
        registry().pages.erase(page);
    Q_EMIT registry().pagesRelay.changed();
}

bool ShellHooks::hasPage(ShellPage page)
{
    return registry().pages.count(page) > 0;
}

QWidget *ShellHooks::createPage(ShellPage page)
{
    const auto &pages = registry().pages;
    const auto it = pages.find(page);
    return it == pages.end() ? nullptr : it->second();
}

QMetaObject::Connection ShellHooks::watchPages(QObject *context, std::function<void()> onChange)
{
    if (!context || !onChange)
        return {};
    return QObject::connect(&registry().pagesRelay, &HookRelay::changed, context, std::move(onChange));
}

int ShellHooks::unreadFor(const QString &projectId)
{
    int sum = 0;
    // Negative counts are taken as zero, so they can't lower the other count: -1 chats and 3
    // notices give 3.
    if (const CodingChatsHook *chats = get<CodingChatsHook>())
        sum += qMax(0, chats->unread(projectId));
    if (const SettingsNotices *notices = Ports::get<SettingsNotices>())
        sum += qMax(0, notices->unread(projectId));
    return sum;
}

void ShellHooks::watchUnread(QObject *context, const std::function<void()> &onChange)
{
    // The callback isn't told which project changed, so it has to ask unreadFor() again.
    watch<CodingChatsHook>(context, onChange);
    Ports::watch<SettingsNotices>(context, onChange);
}

void ShellHooks::resetForTests()
{
    Registry &r = registry();
    for (auto &[kind, slot] : r.hooks) {
        // Slots stay in the map with their relays, so watchers remain connected; those without a
        // hook announce nothing.
        if (!slot.hook)
            continue;
        slot.hook.reset();
        Q_EMIT slot.relay->changed();
    }
    r.pages.clear();
    Q_EMIT r.pagesRelay.changed();
}

#include "shell_hooks.moc"
