// The reset of the screen-recording permission against a stand-in of the
// desktop portal's permission store on the test's session bus: this
// program's screen cast grants are deleted, others' kept; a store without
// the table has nothing to forget; no store, no reset.
#include "core/test_resets.h"
#include "services/screen_shot/screen_capture.h"
#include "support/await.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStandardPaths>
#include <QtTest>

namespace {

const QString storePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");

// The permission store's "List", "Lookup" and "DeletePermission" over a
// table of ids, each granted to some application ids.
class StandInStore : public QDBusVirtualObject
{
public:
    // Id to application id to permission strings. Lookup sends the inner map as it is, so its type
    // has to match the one initTestCase registers with QtDBus.
    QMap<QString, QMap<QString, QStringList>> screencast;
    bool hasTable = true;
    QStringList deleted;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QList<QVariant> args = message.arguments();
        const QString table = args.value(0).toString();
        // Checked before the method is looked at, so with hasTable false even a "DeletePermission"
        // is refused and adds nothing to deleted.
        if (table != QLatin1String("screencast") || !hasTable) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("No such table")));
            return true;
        }
        if (message.member() == QLatin1String("List")) {
            connection.send(message.createReply(QVariant(QStringList(screencast.keys()))));
        } else if (message.member() == QLatin1String("Lookup")) {
            const QString id = args.value(1).toString();
            // Two values go back: the grants of the id and a variant beside them. An unknown id
            // gives an empty map, not an error.
            connection.send(message.createReply(
                {QVariant::fromValue(screencast.value(id)), QVariant::fromValue(QDBusVariant(QVariant(0)))}));
        } else if (message.member() == QLatin1String("DeletePermission")) {
            const QString id = args.value(1).toString();
            const QString app = args.value(2).toString();
            // Only the one application's grant goes; the id stays in the table even when its last
            // grant is removed.
            screencast[id].remove(app);
            deleted << id + QLatin1Char(' ') + app;
            connection.send(message.createReply());
        } else {
            // False makes QtDBus answer the caller with an error for an unhandled call.
            return false;
        }
        return true;
    }
};

} // namespace

class TestScreenCapture : public QObject
{
    Q_OBJECT

    QString _name;
    StandInStore _store;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Without the registration QtDBus cannot marshal the map in the Lookup reply.
        qDBusRegisterMetaType<QMap<QString, QStringList>>();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus");
        // The process id keeps test processes on the same bus from claiming each other's name.
        _name = QStringLiteral("org.nolva.test.PermissionStore%1").arg(QCoreApplication::applicationPid());
        // The object comes before the name: whoever sees the name on the bus already finds the
        // path answering.
        QVERIFY(bus.registerVirtualObject(storePath, &_store));
        QVERIFY(bus.registerService(_name));
    }
    void cleanupTestCase()
    {
        QDBusConnection::sessionBus().unregisterService(_name);
        QDBusConnection::sessionBus().unregisterObject(storePath);
    }
    void cleanup()
    {
        // The first test ends with hasTable false and one deletion logged; neither may reach the
        // next test.
        _store.deleted.clear();
        _store.hasTable = true;
        TestResets::resetAll();
    }

    void resetForgetsOnlyThisProgramsGrants()
    {
        ScreenCapturePermission::setPermissionStoreForTests(_name);
        // Two ids, three grants, one of them ours: the log must hold exactly "t1 nolva-helper",
        // and t2 must not be touched.
        _store.screencast
            = {{"t1", {{"nolva-helper", {"yes"}}, {"org.other.App", {"yes"}}}}, {"t2", {{"org.other.App", {"yes"}}}}};
        QVERIFY(awaitTask(ScreenCapturePermission::resetPermission()));
        QCOMPARE(_store.deleted, QStringList{"t1 nolva-helper"});
        QCOMPARE(_store.screencast.value("t1").keys(), QStringList{"org.other.App"});
        QCOMPARE(_store.screencast.value("t2").keys(), QStringList{"org.other.App"});

        // A store that never kept a screen cast has nothing to forget.
        _store.hasTable = false;
        QVERIFY(awaitTask(ScreenCapturePermission::resetPermission()));
        // The log was not cleared since the first reset, so the 1 is the old entry; a deletion in
        // the second reset would make it 2.
        QVERIFY(_store.deleted.size() == 1);
    }

    void noStoreNoReset()
    {
        // Nobody registers the name with "Gone" at its end, so the calls find no service and the
        // reset must report false.
        ScreenCapturePermission::setPermissionStoreForTests(_name + QStringLiteral("Gone"));
        QVERIFY(!awaitTask(ScreenCapturePermission::resetPermission()));
    }
};

QTEST_GUILESS_MAIN(TestScreenCapture)
#include "tst_screen_capture.moc"
