#pragma once
// What the main window, the projects list and the side panel need of the
// built subsystems, one small interface per subsystem: the coding chats and
// the express action queue, and the pages other subsystems show in the
// shell. The subsystems still to come are reached through their ports
// (core/ports.h). A subsystem derives from its interface, registers one
// instance at install and emits changed() when what it reports changes.
// With nothing registered the feature is absent (no badge, no poller, an
// empty panel). GUI thread only.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QWidget;

// Base of the hook interfaces.
class ShellHook : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // What the hook reports changed (counts).
    void changed();
};

// The coding chats.
class CodingChatsHook : public ShellHook
{
    Q_OBJECT
public:
    using ShellHook::ShellHook;
    virtual int unread(const QString & /*projectId*/) const { return 0; }
    // Opens a chat in the project's coding service.
    virtual QCoro::Task<void> openChat(QString projectId, QString lane, QString chatId) = 0;
};

// The queue of express action cards.
class ExpressActionsHook : public ShellHook
{
    Q_OBJECT
public:
    using ShellHook::ShellHook;
    // Starts delivering the pending cards to the service.
    virtual void flush() = 0;
};

// Pages of other subsystems shown by the shell.
enum class ShellPage {
    AiLog, // the AI log view (AI log panel)
};

// Where the hooks are registered: one slot per interface, each with its own
// change notification (the registered hook's changed(), and a registration
// or removal of that kind).
class ShellHooks
{
public:
    // Registers the hook of a kind, replacing an earlier one; takes
    // ownership. Null removes it. The kind is named, never deduced:
    // install<CodingChatsHook>(std::make_unique<MyChats>()).
    template<typename Hook>
    static void install(std::type_identity_t<std::unique_ptr<Hook>> hook)
    {
        setHook(&Hook::staticMetaObject, std::unique_ptr<ShellHook>(hook.release()));
    }
    template<typename Hook>
    static void remove()
    {
        setHook(&Hook::staticMetaObject, nullptr);
    }
    // The registered hook of a kind; null when the feature is absent.
    template<typename Hook>
    static Hook *get()
    {
        return static_cast<Hook *>(hook(&Hook::staticMetaObject));
    }
    // Calls `onChange` while `context` lives whenever the hook of that kind
    // reports a change or is registered, replaced or removed.
    template<typename Hook>
    static QMetaObject::Connection watch(QObject *context, std::function<void()> onChange)
    {
        return watchHook(&Hook::staticMetaObject, context, std::move(onChange));
    }

    // Pages: a factory per page, registered by the subsystem that owns it.
    using PageFactory = std::function<QWidget *()>;
    static void setPage(ShellPage page, PageFactory factory);
    static bool hasPage(ShellPage page);
    // A new page, or null when none is registered.
    static QWidget *createPage(ShellPage page);
    static QMetaObject::Connection watchPages(QObject *context, std::function<void()> onChange);

    // Unread count of a project's tab and card: coding chats plus notices.
    static int unreadFor(const QString &projectId);
    // Calls `onChange` when either count may have changed.
    static void watchUnread(QObject *context, const std::function<void()> &onChange);

    // Removes every hook and page.
    static void resetForTests();

private:
    static void setHook(const QMetaObject *kind, std::unique_ptr<ShellHook> hook);
    static ShellHook *hook(const QMetaObject *kind);
    static QMetaObject::Connection watchHook(const QMetaObject *kind, QObject *context, std::function<void()> onChange);
};
