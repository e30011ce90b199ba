/*
 * Asks the desktop portal for the colour scheme over the session bus and keeps the answer as an
 * optional dark flag. The constructor subscribes to changes and then starts an asynchronous read,
 * so the flag is empty until a reply arrives. Both the reply and later change signals end in
 * take(), which emits changed() only when the flag really differs.
 */
#include "core/appearance_portal.h"

#include "core/desktop_portal.h"
#include "core/test_resets.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
// Returns a reference, so the test reset can null the pointer and the next instance() builds a new
// portal.
AppearancePortal *&slot()
{
    static AppearancePortal *portal = nullptr;
    return portal;
}
} // namespace

AppearancePortal *AppearancePortal::instance()
{
    if (!slot()) {
        slot() = new AppearancePortal;
        TestResets::add(QStringLiteral("appearance portal"), [] {
            delete slot();
            slot() = nullptr;
        });
    }
    return slot();
}

AppearancePortal::AppearancePortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a session bus no reply can come, so the first read counts as ended at once.
        _settled = true;
        return;
    }
    // The slot's argument types must be known when it is connected, or the
    // connection never delivers.
    qRegisterMetaType<QDBusVariant>();
    // Any sender on the portal's path and interface: a match on the portal's
    // name drops what comes before its owner is looked up.
    bus.connect(QString(), QString::fromLatin1(DesktopPortal::path), QString::fromLatin1(settingsInterface),
                QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(QStringLiteral("ReadOne"));
}

void AppearancePortal::read(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(DesktopPortal::service),
                                                       QString::fromLatin1(DesktopPortal::path),
                                                       QString::fromLatin1(settingsInterface), method);
    call << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(schemeKey);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // Set before take(), so a listener of changed() already sees settled() as true.
            _settled = true;
            take(reply.arguments().constFirst());
            return;
        }
        // Portals before version 2 have only Read.
        if (method == QLatin1String("ReadOne")
            && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            read(QStringLiteral("Read"));
            return;
        }
        // Other failures, including the 2000 ms time-out, end the read with the preference
        // unchanged.
        _settled = true;
    });
}

void AppearancePortal::settingChanged(const QString &space, const QString &key, const QDBusVariant &value)
{
    if (space == QLatin1String(appearanceNamespace) && key == QLatin1String(schemeKey))
        take(value.variant());
}

void AppearancePortal::take(QVariant value)
{
    // Read wraps the value in one more variant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // Stays empty for 0, unknown numbers and values that are not numeric. A first read of 0
    // therefore equals the initial state and emits nothing, while a change from 1 to 0 clears the
    // flag and emits changed().
    std::optional<bool> dark;
    if (ok && scheme == 1)
        dark = true;
    else if (ok && scheme == 2)
        dark = false;
    if (dark == _dark)
        return;
    _dark = dark;
    Q_EMIT changed();
}
