// The theme follows the desktop's colour scheme while the program runs:
// a stand-in of the desktop portal's Settings on the test's session bus
// answers the scheme and announces its changes; the root builds its pages
// anew in the new theme. Without the portal, or with the theme forced by
// NOLVA_APPEARANCE, the theme stays as it was chosen at start.
#include "core/appearance_portal.h"
#include "core/desktop_portal.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "support/spin.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/root/root_window.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QMutex>
#include <QPointer>
#include <QStandardPaths>
#include <QtTest>

namespace {

// The portal's Settings: ReadOne (or only Read, as before version 2) of
// "org.freedesktop.appearance" "color-scheme", and SettingChanged.
class SettingsPortal : public QDBusVirtualObject
{
public:
    explicit SettingsPortal(uint scheme, bool readOnly)
        : _scheme(scheme), _readOnly(readOnly), _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name()))
    {}
    ~SettingsPortal() override
    {
        _bus.unregisterObject(QString::fromLatin1(DesktopPortal::path));
        _bus.unregisterService(QString::fromLatin1(DesktopPortal::service));
        // Only forgets the name: _bus still refers to the connection, which closes when that
        // member is destroyed just after this body.
        QDBusConnection::disconnectFromBus(name());
    }
    bool start()
    {
        // The object is registered before the service name, so whoever sees the name appear can
        // already call the path. False when any step fails, for example when the name already has
        // an owner.
        return _bus.isConnected() && _bus.registerVirtualObject(QString::fromLatin1(DesktopPortal::path), this)
            && _bus.registerService(QString::fromLatin1(DesktopPortal::service));
    }
    void change(uint scheme)
    {
        {
            // The inner block frees the mutex before the signal is sent. The new value is stored
            // first, so a client that reads again on the signal gets it.
            const QMutexLocker lock(&_mutex);
            _scheme = scheme;
        }
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(DesktopPortal::path),
                                                         QString::fromLatin1(AppearancePortal::settingsInterface),
                                                         QStringLiteral("SettingChanged"));
        // The value travels as a D-Bus variant around an unsigned integer, giving the signal the
        // signature "ssv".
        signal << QString::fromLatin1(AppearancePortal::appearanceNamespace)
               << QString::fromLatin1(AppearancePortal::schemeKey) << QVariant::fromValue(QDBusVariant(scheme));
        _bus.send(signal);
    }
    QStringList calls() const
    {
        // Returns a copy taken under the lock, as handleMessage() may be appending at that moment.
        const QMutexLocker lock(&_mutex);
        return _calls;
    }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Called on the bus's own thread.
        const QMutexLocker lock(&_mutex);
        _calls << message.member();
        // value() gives an invalid QVariant for a missing argument, so a call with too few
        // arguments is merely not known.
        const bool known = message.arguments().value(0).toString() == AppearancePortal::appearanceNamespace
            && message.arguments().value(1).toString() == AppearancePortal::schemeKey;
        QDBusMessage reply;
        // ReadOne answers with the scheme in one variant, Read with a variant inside a variant.
        // With _readOnly set, ReadOne falls through to UnknownMethod, which makes the client turn
        // to Read.
        if (message.member() == QLatin1String("ReadOne") && !_readOnly && known)
            reply = message.createReply(QVariant::fromValue(QDBusVariant(_scheme)));
        else if (message.member() == QLatin1String("Read") && known)
            reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(_scheme)))));
        else
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             QStringLiteral("No such method"));
        connection.send(reply);
        // True tells Qt the message is dealt with; even an unknown call has had its error reply by
        // now.
        return true;
    }

private:
    static QString name() { return QStringLiteral("settings-portal-stand-in"); }
    // Guards _calls and _scheme, which the test's thread and the bus's thread share; _readOnly is
    // fixed at construction. Mutable so that the const calls() can lock it.
    mutable QMutex _mutex;
    QStringList _calls;
    uint _scheme;
    bool _readOnly;
    QDBusConnection _bus;
};

// The name serves as text and as objectName, by which the test recognises the page on top. The
// label has no parent yet.
QWidget *named(const QString &name)
{
    auto *w = new QLabel(name);
    w->setObjectName(name);
    return w;
}

} // namespace

class TstThemeFollowsSystem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }
    void cleanup()
    {
        // The variable goes first, so the install below is made with nothing forced. QtTest runs
        // cleanup() after a failed row too, so no row's choice reaches the next.
        qunsetenv("NOLVA_APPEARANCE");
        TestResets::resetAll();
        NolvaAppearance::install(qGuiApp);
    }

    // As the rows use them, scheme 1 is dark, 2 is light and 0 is no preference, which falls back
    // to the palette. The forced rows have the portal say the opposite of the forced theme, so
    // they fail if the portal wins.
    void followsThePortal_data()
    {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<bool>("readOnly"); // a portal with Read only
        QTest::addColumn<QByteArray>("forced");
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<uint>("changeTo");
        QTest::addColumn<bool>("darkAtStart");
        QTest::addColumn<bool>("darkAfter");
        // The offscreen platform's palette is light.
        QTest::newRow("light, then dark") << true << false << QByteArray() << 2u << 1u << false << true;
        QTest::newRow("dark, then light") << true << false << QByteArray() << 1u << 2u << true << false;
        QTest::newRow("older portal, dark then no preference")
            << true << true << QByteArray() << 1u << 0u << true << false;
        QTest::newRow("forced light stays") << true << false << QByteArray("light") << 1u << 1u << false << false;
        QTest::newRow("forced dark stays") << true << false << QByteArray("dark") << 2u << 2u << true << true;
        QTest::newRow("no portal: the palette") << false << false << QByteArray() << 0u << 1u << false << false;
    }
    void followsThePortal()
    {
        QFETCH(bool, portal);
        QFETCH(bool, readOnly);
        QFETCH(QByteArray, forced);
        QFETCH(uint, scheme);
        QFETCH(uint, changeTo);
        QFETCH(bool, darkAtStart);
        QFETCH(bool, darkAfter);
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        // Declared before root, so it is destroyed after it and the portal stays on the bus for
        // the window's whole life.
        std::unique_ptr<SettingsPortal> stand;
        if (portal) {
            stand = std::make_unique<SettingsPortal>(scheme, readOnly);
            QVERIFY(stand->start());
        }
        if (!forced.isEmpty())
            qputenv("NOLVA_APPEARANCE", forced);
        // A factory and not a ready widget, since the page is needed again after the old one is
        // destroyed by a theme change.
        RootPages::setSignedOutPage([] { return named("login"); });
        // As at start: the theme is installed, the root built, and the
        // portal's answer may come only after.
        NolvaAppearance::install(qGuiApp);
        RootWindow root(false);
        root.resize(800, 600);
        root.show();
        // The portal's answer is asynchronous; comparing before it is settled could see the theme
        // from before the answer. The row without a portal has to settle too.
        QVERIFY(spinUntil([] { return AppearancePortal::instance()->settled(); }));
        QCOMPARE(NolvaAppearance::installed().dark, darkAtStart);
        QCOMPARE(NolvaTokens::current().dark(), darkAtStart);
        // ReadOne comes first even on the older portal, where it fails and Read follows.
        if (portal)
            QCOMPARE(stand->calls().first(), QStringLiteral("ReadOne"));

        // Watched only once the start has settled, so a switch caused by the first answer is not
        // taken for the announced change.
        QSignalSpy themes(ThemeNotifier::instance(), &ThemeNotifier::themeChanged);
        // The QPointer turns null when the widget is destroyed, which is how the test tells new
        // pages from restyled ones.
        QPointer<QWidget> content = root.content();
        QVERIFY(content->isVisible());
        if (stand)
            stand->change(changeTo);
        if (darkAfter != darkAtStart) {
            QVERIFY(spinUntil([&] { return !themes.isEmpty(); }));
            QCOMPARE(themes.takeFirst().value(0).toBool(), darkAfter);
            // The pages are built anew in the new theme.
            QVERIFY(!content);
            QVERIFY(root.content()->isVisible());
            QCOMPARE(root.navigator()->top()->objectName(), QStringLiteral("login"));
        } else if (stand) {
            // The announcement arrives and changes nothing.
            QSignalSpy seen(AppearancePortal::instance(), &AppearancePortal::changed);
            // Announces the other scheme as well: with changeTo 1 this sends 2, with 2 it sends 1.
            // So the forced theme meets both dark and light.
            stand->change(changeTo == 1 ? 2 : 1);
            QVERIFY(spinUntil([&] { return !seen.isEmpty(); }));
            QVERIFY(themes.isEmpty());
            QVERIFY(content);
        }
        // The row without a portal takes neither branch and comes straight here. The appearance
        // and the tokens must agree.
        QCOMPARE(NolvaAppearance::installed().dark, darkAfter);
        QCOMPARE(NolvaTokens::current().dark(), darkAfter);
    }
};

QTEST_MAIN(TstThemeFollowsSystem)
#include "tst_theme_follows_system.moc"
