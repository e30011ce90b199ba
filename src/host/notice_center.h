#pragma once
// The host's end of "nolva/badge" on a freedesktop desktop: "set" shows the
// unread count on the launcher icon (com.canonical.Unity.LauncherEntry, also
// answered to a dock's Query), "notify" posts a desktop notification
// (org.freedesktop.Notifications) and asks for attention; a click on one of
// ours raises the window and calls "open" back with what it carried. No
// notification server: nothing is shown and nothing fails.
//
// GUI thread only. Takes a bus connection, so tests can use a private bus.
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class MethodCall;
class MethodReply;
class QWidget;

class NoticeCenter : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *appUri = "application://nolva-helper.desktop";
    static constexpr const char *entryPath = "/com/nolva/helper/LauncherEntry";

    explicit NoticeCenter(QDBusConnection bus, QWidget *window = nullptr, QObject *parent = nullptr);
    ~NoticeCenter() override;

    // Answers a call of the library on "nolva/badge".
    void handle(const MethodCall &call, const MethodReply &reply);

    int count() const { return _count; }
    bool asked() const { return _asked; }
    // What the notification server said it can do (empty before it answered, or without one).
    QStringList capabilities() const { return _capabilities.value_or(QStringList()); }
    // The launcher entry's properties: "count" and "count-visible".
    QVariantMap launcherProperties() const;
    // The body as sent: markup characters escaped when the server reads markup.
    static QString bodyFor(const QString &body, bool markup);

Q_SIGNALS:
    // A notification was handed to the server (its id), or could not be.
    void posted(uint id);
    void notFound();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    void setCount(int count);
    void sendBadge();
    void authorize();
    void post(const QString &title, const QString &body, const QVariantMap &info);
    void flush();

    QDBusConnection _bus;
    QPointer<QWidget> _window;
    QObject *_entry = nullptr;
    int _count = 0;
    bool _asked = false;
    std::optional<QStringList> _capabilities;
    struct Pending
    {
        QString title, body;
        QVariantMap info;
    };
    QList<Pending> _waiting;
    QHash<uint, QVariantMap> _ours;
};
