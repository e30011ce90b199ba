/*
 * Shows a count on the program's dock entry and posts desktop notifications, both over D-Bus.
 * Calls from the badge channel enter at handle(): a count goes out at once as a signal, while a
 * notification waits in a queue until the notification service has told its capabilities. That
 * question is asked once, and its answer empties the queue. An accepted notification is remembered
 * by the id the service gave it, so that a click can raise the window and hand its project, kind
 * and link back over the channel.
 */
#include "notice_center.h"

#include "core/async.h"
#include "core/method_channel.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QWidget>

#include <algorithm>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kEntryInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

// Anything but an integer, a bool or a double included, counts as 0. Integers are held between 0
// and 1,000,000,000, which fits an int: -3 gives 0 and 5,000,000,000 gives 1,000,000,000.
int countOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return int(std::clamp<qlonglong>(value.toLongLong(), 0, 1'000'000'000));
    default:
        return 0;
    }
}
} // namespace

// The object a dock asks for the launcher entry's state.
class LauncherEntryObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.Unity.LauncherEntry")
public:
    explicit LauncherEntryObject(NoticeCenter *center) : QObject(center), _center(center) {}

public Q_SLOTS:
    // Qt D-Bus sends the return value first and the non-const reference as a second output: the
    // caller gets the URI and the properties, the same pair sendBadge() puts in its signal.
    QString Query(QVariantMap &properties)
    {
        properties = _center->launcherProperties();
        return QString::fromLatin1(NoticeCenter::appUri);
    }

private:
    NoticeCenter *_center;
};

NoticeCenter::NoticeCenter(QDBusConnection bus, QWidget *window, QObject *parent)
    : QObject(parent), _bus(std::move(bus)), _window(window)
{
    _entry = new LauncherEntryObject(this);
    _bus.registerObject(QString::fromLatin1(entryPath), _entry, QDBusConnection::ExportAllSlots);
    // Connected before any notification is sent, so that no click is missed. The slots are found
    // by these signatures as text: changing a slot's parameters means changing them here too.
    _bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    _bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

NoticeCenter::~NoticeCenter()
{
    _bus.unregisterObject(QString::fromLatin1(entryPath));
}

QVariantMap NoticeCenter::launcherProperties() const
{
    // Explicitly 64-bit, since the variant's type decides the type on the bus. A count of 0 is
    // still sent, with count-visible false.
    return {{QStringLiteral("count"), QVariant::fromValue<qint64>(_count)},
            {QStringLiteral("count-visible"), _count >= 1}};
}

QString NoticeCenter::bodyFor(const QString &body, bool markup)
{
    if (!markup)
        return body;
    QString out;
    out.reserve(body.size());
    // One pass over the source characters, so the ampersand of an entity just written is not
    // escaped again: R&D becomes R&amp;D.
    for (const QChar c : body) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

void NoticeCenter::handle(const MethodCall &call, const MethodReply &reply)
{
    if (call.method == QLatin1String("set")) {
        setCount(countOf(call.arguments));
        reply.success();
        return;
    }
    if (call.method == QLatin1String("notify")) {
        const QVariantMap args = call.argumentMap();
        const QVariant title = args.value(QStringLiteral("title"));
        const QVariant body = args.value(QStringLiteral("body"));
        const auto text = [&args](const char *key) {
            const QVariant v = args.value(QString::fromLatin1(key));
            return v.typeId() == QMetaType::QString ? v.toString() : QString();
        };
        const QVariantMap info{{QStringLiteral("project"), text("project")},
                               {QStringLiteral("kind"), text("kind")},
                               {QStringLiteral("link"), text("link")}};
        post(title.typeId() == QMetaType::QString ? title.toString() : QStringLiteral("Nolva Helper"),
             body.typeId() == QMetaType::QString ? body.toString() : QString(), info);
        // Success means the notification was taken in, not that it was shown: the service answers
        // later, through posted() or notFound().
        reply.success();
        return;
    }
    reply.notImplemented();
}

void NoticeCenter::setCount(int count)
{
    _count = count;
    sendBadge();
    if (_count >= 1)
        authorize();
}

void NoticeCenter::sendBadge()
{
    QDBusMessage update
        = QDBusMessage::createSignal(QString::fromLatin1(entryPath), kEntryInterface, QStringLiteral("Update"));
    update << QString::fromLatin1(appUri) << launcherProperties();
    _bus.send(update);
}

void NoticeCenter::authorize()
{
    if (_asked)
        return;
    _asked = true;
    const QDBusMessage ask
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // No answer within 5 seconds counts as an error.
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(ask, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            // Empty but set: unset means the answer is still to come. Later posts are then sent at
            // once, without actions or markup.
            _capabilities = QStringList();
            _waiting.clear();
            Q_EMIT notFound();
        } else {
            _capabilities = reply.value();
        }
        sendBadge();
        flush();
    });
}

void NoticeCenter::post(const QString &title, const QString &body, const QVariantMap &info)
{
    authorize();
    if (_window)
        QApplication::alert(_window->window());
    _waiting.append({title, body, info});
    // Without an answer yet, the entry stays queued and the reply to GetCapabilities sends it.
    if (_capabilities)
        flush();
}

void NoticeCenter::flush()
{
    if (!_capabilities)
        return;
    const bool actions = _capabilities->contains(QStringLiteral("actions"));
    const bool markup = _capabilities->contains(QStringLiteral("body-markup"));
    // Taken out whole before sending, so that a later flush() cannot send an entry twice.
    const QList<Pending> waiting = std::exchange(_waiting, {});
    for (const Pending &p : waiting) {
        QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        const QStringList actionList
            = actions ? QStringList{QStringLiteral("default"), QStringLiteral("Открыть")} : QStringList{};
        // The 0 asks for a new notification instead of replacing one, and -1 leaves the display
        // time to the service.
        notify << QStringLiteral("Nolva Helper") << uint(0) << QStringLiteral("nolva-helper") << p.title
               << bodyFor(p.body, markup) << actionList
               << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("nolva-helper")}} << int(-1);
        auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(notify, 5000), this);
        const QVariantMap info = p.info;
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, info](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
                Q_EMIT notFound();
                return;
            }
            _ours.insert(reply.value(), info);
            Q_EMIT posted(reply.value());
        });
    }
}

void NoticeCenter::onActionInvoked(uint id, const QString &action)
{
    // The service's signals can concern other programs' notifications; only ids stored from our
    // own replies count.
    if (action != QLatin1String("default") || !_ours.contains(id))
        return;
    const QVariantMap info = _ours.value(id);
    if (_window) {
        QWidget *top = _window->window();
        top->show();
        top->raise();
        top->activateWindow();
    }
    // The info is a by-value parameter, so the coroutine keeps its own copy after this method
    // returns. A failed call is swallowed and leaves the window raised.
    auto call = [](QVariantMap info) -> QCoro::Task<void> {
        try {
            auto open = MethodChannel(QStringLiteral("nolva/badge"), MethodChannel::Host)
                            .invokeMethod(QStringLiteral("open"), info);
            co_await std::move(open);
        } catch (...) {
        }
    };
    detach(call(info), this, QStringLiteral("notification click"));
}

void NoticeCenter::onClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    // Whatever the reason, a closed notification needs no entry any more, and dropping it keeps
    // the map from growing with each post.
    _ours.remove(id);
}

#include "notice_center.moc"
