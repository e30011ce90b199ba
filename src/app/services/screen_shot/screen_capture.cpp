/*
 * Talks to the host over a method channel and to the desktop's permission store over D-Bus.
 * Channel calls go through ask(), which turns any exception into an empty optional, and each
 * public method then picks its own fallback. Store calls go through storeCall(), where an empty
 * optional means no reply in time and an error reply is still a message to be examined.
 * resetPermission() chains such calls: list the table, look up each entry, delete this
 * application's grant.
 */
#include "services/screen_shot/screen_capture.h"

#include "core/method_channel.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

MethodChannel channel()
{
    return MethodChannel(QString::fromLatin1(ScreenCapturePermission::channel));
}

// The answer of a call, or none when the call failed.
QCoro::Task<std::optional<QVariant>> ask(QString method, QVariant argument = {})
{
    // The await is inside the try, so a failure to start the call and a failure of its answer end
    // alike. An empty optional means "failed", which is different from a successful answer holding
    // an invalid QVariant.
    try {
        auto call = channel().invokeMethod(method, argument);
        QVariant answer = co_await std::move(call);
        co_return answer;
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<int> number(const QVariant &value)
{
    // An absent map key arrives here as an invalid QVariant and counts as 0, not as an error.
    if (!value.isValid() || value.isNull())
        return 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        break;
    default:
        return std::nullopt;
    }
    // Cuts toward zero: 12.9 becomes 12 and -3.7 becomes -3. Infinity and NaN pass through trunc()
    // and are refused next.
    const double v = std::trunc(value.toDouble());
    if (!std::isfinite(v))
        return std::nullopt;
    // Casting a double outside the range of int is undefined behaviour, so it is clamped first:
    // 3e9 gives 2147483647.
    return int(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

} // namespace

QCoro::Task<bool> ScreenCapturePermission::granted()
{
    auto asking = ask(QStringLiteral("preflight"));
    const std::optional<QVariant> answer = co_await std::move(asking);
    // Only a failed call falls back to true; an answer that arrived but is not convertible to true
    // counts as a refusal.
    co_return answer ? answer->toBool() : true;
}

QCoro::Task<bool> ScreenCapturePermission::request()
{
    auto asking = ask(QStringLiteral("request"));
    const std::optional<QVariant> answer = co_await std::move(asking);
    co_return answer ? answer->toBool() : true;
}

QCoro::Task<void> ScreenCapturePermission::openSettings()
{
    auto asking = ask(QStringLiteral("openSettings"));
    co_await std::move(asking);
}

std::optional<AppWindowFrame> ScreenCapturePermission::frameOf(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = answer.toMap();
    AppWindowFrame frame;
    // Each key is paired with the address of its member in the local frame, so one loop reads all
    // the fields. For example, {"x": 10.7, "width": 800} gives x 10, width 800 and 0 elsewhere,
    // while {"x": "10"} gives no frame at all.
    const std::pair<const char *, int *> fields[] = {{"x", &frame.x},
                                                     {"y", &frame.y},
                                                     {"width", &frame.width},
                                                     {"height", &frame.height},
                                                     {"display", &frame.display}};
    for (const auto &[key, target] : fields) {
        const std::optional<int> value = number(map.value(QString::fromLatin1(key)));
        if (!value)
            return std::nullopt;
        *target = *value;
    }
    return frame;
}

QCoro::Task<std::optional<AppWindowFrame>> ScreenCapturePermission::windowFrame()
{
    auto asking = ask(QStringLiteral("windowFrame"));
    const std::optional<QVariant> answer = co_await std::move(asking);
    co_return answer ? frameOf(*answer) : std::nullopt;
}

QCoro::Task<bool> ScreenCapturePermission::setFullscreen(bool on)
{
    auto before = ask(QStringLiteral("isFullscreen"));
    const std::optional<QVariant> was = co_await std::move(before);
    // The earlier state must be read before switching, as it is the return value. If it cannot be
    // read, full screen is left untouched; the outcome of the switch itself is not reported.
    if (!was)
        co_return false;
    auto switching = ask(QStringLiteral("fullscreen"), on);
    co_await std::move(switching);
    co_return was->toBool();
}

namespace {

// Only the bus name can be replaced through this reference; storeCall() keeps the object path and
// the interface name fixed.
QString &storeService()
{
    static QString service = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
    return service;
}

// One call on the permission store; none when it did not answer in time.
QCoro::Task<std::optional<QDBusMessage>> storeCall(QString method, QVariantList arguments)
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(storeService(), QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                                         QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), method);
    message.setArguments(arguments);
    constexpr std::chrono::seconds limit{5};
    // The bus call gets 5000 ms and the wait below 6 s, so D-Bus's own timeout normally fires
    // first and comes back as an error message rather than as an empty optional.
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message, int(limit.count() * 1000)));
    if (!watcher.isFinished()) {
        auto answered = waitForSignal(&watcher, &QDBusPendingCallWatcher::finished, limit + std::chrono::seconds(1));
        co_await std::move(answered);
    }
    if (!watcher.isFinished())
        co_return std::nullopt;
    co_return watcher.reply();
}

} // namespace

void ScreenCapturePermission::setPermissionStoreForTests(const QString &service)
{
    // A static initialiser runs once, so the reset is registered a single time however often a
    // test changes the name.
    static const bool registered = [] {
        TestResets::add(QStringLiteral("permission store"),
                        [] { storeService() = QStringLiteral("org.freedesktop.impl.portal.PermissionStore"); });
        return true;
    }();
    (void)registered;
    storeService() = service;
}

QCoro::Task<bool> ScreenCapturePermission::resetPermission()
{
    // The portal keeps a screen cast grant only for a session it may
    // restore: one entry per restore token in this table, granted per
    // application id. Nothing else of a screen recording permission exists
    // on Linux (X11 asks nobody; the portal's picker asks at each share).
    const QString table = QStringLiteral("screencast");
    // The store keys grants by application id, so this has to be the id the portal knows the
    // program by.
    QString app = QGuiApplication::desktopFileName();
    if (app.isEmpty())
        app = QStringLiteral("nolva-helper");
    auto listing = storeCall(QStringLiteral("List"), {table});
    const std::optional<QDBusMessage> listed = co_await std::move(listing);
    if (!listed)
        co_return false;
    // A missing table counts as success, since there is nothing to forget. Other errors, such as
    // no service owning the bus name, give false.
    if (listed->type() == QDBusMessage::ErrorMessage)
        co_return listed->errorName().endsWith(QLatin1String(".NotFound")); // no such table: nothing kept
    const QStringList ids = listed->arguments().value(0).toStringList();
    for (const QString &id : ids) {
        auto looking = storeCall(QStringLiteral("Lookup"), {table, id});
        const std::optional<QDBusMessage> found = co_await std::move(looking);
        // An entry that cannot be read is skipped rather than ending the loop; it may have
        // vanished between List and Lookup.
        if (!found || found->type() != QDBusMessage::ReplyMessage || found->arguments().isEmpty())
            continue;
        QMap<QString, QStringList> granted;
        const QVariant permissions = found->arguments().constFirst();
        // Qt hands over a D-Bus map of string lists still marshalled, so it has to be streamed out
        // of the QDBusArgument. If that is not possible, the map stays empty and the entry is
        // skipped.
        if (permissions.canConvert<QDBusArgument>())
            permissions.value<QDBusArgument>() >> granted;
        if (!granted.contains(app))
            continue;
        // Removes just this application's grant from the entry, leaving those of other
        // applications. The first failed deletion ends the loop with false, and earlier deletions
        // remain done.
        auto deleting = storeCall(QStringLiteral("DeletePermission"), {table, id, app});
        const std::optional<QDBusMessage> deleted = co_await std::move(deleting);
        if (!deleted || deleted->type() != QDBusMessage::ReplyMessage)
            co_return false;
    }
    co_return true;
}
