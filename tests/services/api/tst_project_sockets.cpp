#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

class TestProjectSockets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void standInServesRoomsOnTheHttpPort()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", QStringLiteral("/api/me"), 200, QJsonObject{{"id", "u1"}});
        QWebSocket client;
        QStringList received;
        connect(&client, &QWebSocket::textMessageReceived, this, [&received](const QString &t) { received << t; });
        QUrl url = service.url();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/api/ws"));
        url.setQuery(QStringLiteral("token=abc"));
        client.open(url);
        QVERIFY(spinUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
        client.sendTextMessage(QStringLiteral(R"({"type":"join","room":"project:p1"})"));
        QVERIFY(spinUntil([&] { return service.joins() == QStringList{"project:p1"}; }));
        service.broadcast(QStringLiteral("project:p2"), QJsonObject{{"type", "other"}});
        service.broadcast(QStringLiteral("project:p1"), QJsonObject{{"type", "doc.changed"}});
        QVERIFY(spinUntil([&] { return !received.isEmpty(); }));
        QCOMPARE(received, QStringList{R"({"type":"doc.changed"})"});
        QCOMPARE(service.socketUrls().value(0).query(), QStringLiteral("token=abc"));
        service.closeSockets();
        QVERIFY(spinUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    }
};

QTEST_GUILESS_MAIN(TestProjectSockets)
#include "tst_project_sockets.moc"
