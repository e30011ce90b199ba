#include "services/api/api_routing_hook.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

using namespace std::chrono_literals;

namespace {
QStringList g_log;
bool gone(const QPointer<ProjectSocket> &socket)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return socket.isNull();
}

void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log << message;
}

struct Seen
{
    QStringList calls;
    QList<QJsonObject> payloads;
};
} // namespace

class TestProjectSockets : public QObject
{
    Q_OBJECT

private:
    StandInService *_service = nullptr;
    const QString _token = QStringLiteral("secret&token=1#x y");

    std::unique_ptr<ProjectSubscription> subscribe(const QString &project, Seen &seen, const QString &name)
    {
        return ProjectSockets::attach(
            project,
            [&seen, name](const QString &type, const QJsonObject &payload) {
                seen.calls << name + ":event:" + type;
                seen.payloads << payload;
            },
            [&seen, name](const QJsonObject &frame) { seen.calls << name + ":frame"; });
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _service = new StandInService(this);
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), _token, {}});
        ProjectSockets::setReconnectDelay(5s);
    }

    void cleanup()
    {
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
    }

    void socketAddress_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("address");
        QTest::newRow("https") << "https://nolva.example/"
                               << "t1"
                               << "wss://nolva.example/api/ws?token=t1";
        QTest::newRow("http with port") << "http://10.0.0.5:8000"
                                        << "t1"
                                        << "ws://10.0.0.5:8000/api/ws?token=t1";
        QTest::newRow("token is encoded") << "https://a.b"
                                          << "a&b=c#d e/+"
                                          << "wss://a.b/api/ws?token=a%26b%3Dc%23d%20e%2F%2B";
    }

    void socketAddress()
    {
        QFETCH(QString, server);
        QFETCH(QString, token);
        QFETCH(QString, address);
        const QUrl url = ProjectSocket::socketUrl(server, token);
        QCOMPARE(url.toString(QUrl::FullyEncoded), address);
        QCOMPARE(QUrlQuery(url).queryItemValue("token", QUrl::FullyDecoded), token);
    }

    void subscribersShareOneSocket()
    {
        ApiClientHeaders::setProvider([] { return ApiHeaderList{{"X-Nolva-Client", "helper linux"}}; });
        ApiRoutingHook::setProvider([](const QString &) { return ApiHeaderList{{"X-Nolva-AI", "local"}}; });
        Seen seen;
        auto first = subscribe("p1", seen, "a");
        auto second = subscribe("p1", seen, "b");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        QCOMPARE(_service->joins(), QStringList{"project:p1"});
        QCOMPARE(_service->socketUrls().size(), 1);
        // The token arrives as the service expects it, in the query, decoded intact.
        QCOMPARE(QUrlQuery(_service->socketUrls().first()).queryItemValue("token", QUrl::FullyDecoded), _token);
        // Client headers only: no bearer, no routing.
        const auto headers = _service->socketHeaders().first();
        ApiClientHeaders::clearProvider();
        ApiRoutingHook::clearProvider();
        QCOMPARE(headers.value("x-nolva-client"), QByteArray("helper linux"));
        QVERIFY(!headers.contains("authorization"));
        QVERIFY(!headers.contains("x-nolva-ai"));

        _service->broadcast("project:p1", QJsonObject{{"type", "chat.message"}, {"payload", QJsonObject{{"id", 1}}}});
        QVERIFY(spinUntil([&] { return seen.calls.size() == 4; }));
        QCOMPARE(seen.calls, (QStringList{"a:frame", "a:event:chat.message", "b:frame", "b:event:chat.message"}));
        QCOMPARE(seen.payloads.first().value("id").toInt(), 1);

        first->detach();
        first->detach();
        QVERIFY(ProjectSockets::socketFor("p1"));
        QCOMPARE(_service->openSockets(), 1);
        QPointer<ProjectSocket> socket = ProjectSockets::socketFor("p1");
        second.reset();
        QVERIFY(!ProjectSockets::socketFor("p1"));
        QVERIFY(spinUntil([&] { return gone(socket) && _service->openSockets() == 0; }));
    }

    void badFramesAreDropped_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("not JSON") << "hello";
        QTest::newRow("a list") << R"([{"type":"x"}])";
        QTest::newRow("no type") << R"({"payload":{}})";
        QTest::newRow("type not text") << R"({"type":5,"payload":{}})";
        QTest::newRow("payload a list") << R"({"type":"x","payload":[1]})";
    }

    void badFramesAreDropped()
    {
        QFETCH(QString, frame);
        Seen seen;
        auto subscription = subscribe("p2", seen, "a");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        _service->broadcastText("project:p2", frame);
        _service->broadcastText("project:p2", R"({"type":"doc.updated"})");
        QVERIFY(spinUntil([&] { return seen.calls.size() == 2; }));
        QCOMPARE(seen.calls, (QStringList{"a:frame", "a:event:doc.updated"}));
        QVERIFY(seen.payloads.first().isEmpty());
        QCOMPARE(_service->openSockets(), 1);
        QCOMPARE(_service->socketUrls().size(), 1);
    }

    void failingSubscriberDoesNotStopOthers()
    {
        Seen seen;
        auto failing = ProjectSockets::attach(
            "p3", [](const QString &, const QJsonObject &) { throw std::runtime_error("subscriber bug"); });
        auto healthy = subscribe("p3", seen, "b");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        _service->broadcast("project:p3", QJsonObject{{"type", "x"}});
        QVERIFY(spinUntil([&] { return seen.calls.size() == 2; }));
    }

    void detachInsideDelivery()
    {
        Seen seen;
        std::unique_ptr<ProjectSubscription> second;
        auto first = ProjectSockets::attach("p4", [&second](const QString &, const QJsonObject &) { second.reset(); });
        second = subscribe("p4", seen, "b");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        _service->broadcast("project:p4", QJsonObject{{"type", "x"}});
        QVERIFY(spinUntil([&] { return !second; }));
        _service->broadcast("project:p4", QJsonObject{{"type", "y"}});
        spinFor(100);
        QVERIFY(seen.calls.isEmpty());
        QVERIFY(ProjectSockets::socketFor("p4"));
    }

    void reconnectsAfterTheServiceRestarts()
    {
        Seen seen;
        auto subscription = subscribe("p5", seen, "a");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        QVERIFY(_service->restart());
        // The new connection uses the token stored at that moment.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "fresh", {}});
        QVERIFY(spinUntil([&] { return _service->joins().size() == 2; }, 20000));
        QCOMPARE(_service->joins(), (QStringList{"project:p5", "project:p5"}));
        QCOMPARE(QUrlQuery(_service->socketUrls().last()).queryItemValue("token"), QStringLiteral("fresh"));
        _service->broadcast("project:p5", QJsonObject{{"type", "after"}});
        QVERIFY(spinUntil([&] { return seen.calls.contains("a:event:after"); }));
    }

    void storedAddressAndTokenAreUsed()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        TempSettings settings({{"server_url", _service->url().toString()}, {"token", "stored #1"}});
        Seen seen;
        auto subscription = subscribe("p8", seen, "a");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        QCOMPARE(QUrlQuery(_service->socketUrls().last()).queryItemValue("token", QUrl::FullyDecoded),
                 QStringLiteral("stored #1"));
        // A reconnection takes the token stored at that moment.
        awaitTask(settings->setToken("stored #2"));
        ProjectSockets::setReconnectDelay(100ms);
        _service->closeSockets();
        QVERIFY(spinUntil([&] { return _service->joins().size() == 2; }));
        QCOMPARE(QUrlQuery(_service->socketUrls().last()).queryItemValue("token", QUrl::FullyDecoded),
                 QStringLiteral("stored #2"));
    }

    void unreachableServiceLeavesNoTimerAfterDetach()
    {
        ProjectSockets::setReconnectDelay(50ms);
        _service->stop();
        g_log.clear();
        const auto previous = qInstallMessageHandler(captureLog);
        Seen seen;
        auto subscription = subscribe("p6", seen, "a");
        QPointer<ProjectSocket> socket = ProjectSockets::socketFor("p6");
        QVERIFY(socket);
        // Keeps trying while someone listens.
        QVERIFY(spinUntil([&] { return socket->reconnectPending(); }));
        spinFor(300);
        QVERIFY(socket->reconnectPending() || !socket->isConnected());
        subscription.reset();
        QVERIFY(spinUntil([&] { return gone(socket); }));
        QVERIFY(ProjectSockets::projects().isEmpty());
        // The service comes back: nobody connects any more.
        QVERIFY(_service->restart());
        spinFor(400);
        qInstallMessageHandler(previous);
        QVERIFY(_service->socketUrls().isEmpty());
        for (const QString &line : g_log)
            QVERIFY2(!line.contains(QStringLiteral("secret")), qPrintable(line));
    }

    void sendGoesOnlyToAttachedProjects()
    {
        ProjectSockets::send("nobody", QJsonObject{{"type", "mockup"}});
        Seen seen;
        auto subscription = subscribe("p7", seen, "a");
        QVERIFY(
            spinUntil([&] { return _service->joins().size() == 1 && ProjectSockets::socketFor("p7")->isConnected(); }));
        ProjectSockets::send(
            "p7", QJsonObject{{"type", "mockup"}, {"room", "project:p7"}, {"payload", QJsonObject{{"x", 1}}}});
        QVERIFY(spinUntil([&] { return _service->socketFrames().size() == 2; }));
        QCOMPARE(_service->socketFrames().last().value("type").toString(), QStringLiteral("mockup"));
        QCOMPARE(_service->socketFrames().first().keys(), (QStringList{"room", "type"}));
    }
};

QTEST_GUILESS_MAIN(TestProjectSockets)
#include "tst_project_sockets.moc"
