#include "services/api/api_routing_hook.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(StandInService::SocketMode)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace {
QStringList g_log;
// Tells whether a socket released through deleteLater has really been destroyed. Plain event
// processing does not run deferred deletes, so they are flushed here first; the QPointer turns
// null by itself once the object dies.
bool gone(const QPointer<ProjectSocket> &socket)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return socket.isNull();
}

// A Qt message handler is a plain function pointer and cannot capture, which is why the lines go
// to a file-level list. While it is installed, messages are collected instead of printed.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log << message;
}

// One valid frame adds two calls per subscriber, "frame" and "event", but a single payload, since
// the frame callback stores none. Indexes in the two lists therefore do not line up.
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
    // Installed first and removed last: every socket timer runs on it.
    ManualClock *_clock = nullptr;
    StandInService *_service = nullptr;
    // The &, =, # and space would each break a query string if left unencoded. The word "secret"
    // is also what the log checks search for, so it has to stay in the token.
    const QString _token = QStringLiteral("secret&token=1#x y");

    // The callbacks keep a reference to seen, so the record must outlive the subscription: declare
    // it first in a test. The name is copied and tags each call, which lets one record hold
    // several subscribers.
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
        _clock = new ManualClock();
        _service = new StandInService(this);
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), _token, {}});
        // The exact waits further down, such as 4999 ms plus 1 ms, rest on this value.
        ProjectSockets::setReconnectDelay(5s);
    }

    // The order matters. Sockets are closed and their deferred deletion is run while the service
    // and clock still exist; then the armed count must be zero, which shows that no socket left a
    // timer behind. The clock goes last because the timers run on it.
    void cleanup()
    {
        ProjectSockets::closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        QCOMPARE(_clock->armedCount(), 0);
        delete _clock;
    }

    void socketAddress_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("address");
        // The scheme follows the server address, https to wss and http to ws, and a trailing slash
        // on the server must not double the one before api.
        QTest::newRow("https") << "https://nolva.example/"
                               << "t1"
                               << "wss://nolva.example/api/ws?token=t1";
        QTest::newRow("http with port") << "http://10.0.0.5:8000"
                                        << "t1"
                                        << "ws://10.0.0.5:8000/api/ws?token=t1";
        // An unencoded # would start a fragment and cut the token off, & would begin a new
        // parameter, and + may be read as a space. So "a&b=c#d e/+" has to travel as
        // "a%26b%3Dc%23d%20e%2F%2B".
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
        // Decoding once must give the token back. A token encoded twice would still show percent
        // signs here.
        QCOMPARE(QUrlQuery(url).queryItemValue("token", QUrl::FullyDecoded), token);
    }

    void subscribersShareOneSocket()
    {
        // Both providers are set so that the header check can tell them apart: the client header
        // must reach the handshake and the routing header must not.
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
        // The providers are global and a failed check returns from the test at once, so they are
        // cleared before the headers are compared.
        ApiClientHeaders::clearProvider();
        ApiRoutingHook::clearProvider();
        QCOMPARE(headers.value("x-nolva-client"), QByteArray("helper linux"));
        QVERIFY(!headers.contains("authorization"));
        QVERIFY(!headers.contains("x-nolva-ai"));

        _service->broadcast("project:p1", QJsonObject{{"type", "chat.message"}, {"payload", QJsonObject{{"id", 1}}}});
        // Two subscribers with two callbacks each make four calls. The frame callback runs before
        // the event callback, and subscribers are served in the order they attached.
        QVERIFY(spinUntil([&] { return seen.calls.size() == 4; }));
        QCOMPARE(seen.calls, (QStringList{"a:frame", "a:event:chat.message", "b:frame", "b:event:chat.message"}));
        QCOMPARE(seen.payloads.first().value("id").toInt(), 1);

        // The second detach must do nothing. If it counted as another departure, the socket that
        // "b" still uses would be closed.
        first->detach();
        first->detach();
        QVERIFY(ProjectSockets::socketFor("p1"));
        QCOMPARE(_service->openSockets(), 1);
        QPointer<ProjectSocket> socket = ProjectSockets::socketFor("p1");
        // Destroying a subscription detaches it. When the last one leaves, the registry forgets
        // the socket immediately, but the object and its connection end later through the event
        // loop, hence the spin below.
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
        // A payload of the wrong type drops the whole frame, in contrast to an absent or null one.
        QTest::newRow("payload a list") << R"({"type":"x","payload":[1]})";
    }

    void badFramesAreDropped()
    {
        QFETCH(QString, frame);
        Seen seen;
        auto subscription = subscribe("p2", seen, "a");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        _service->broadcastText("project:p2", frame);
        // This good frame serves as a marker. Frames on one connection arrive in order, so once it
        // has been delivered the bad one has been handled too, and exactly two calls show that the
        // bad one reached neither callback.
        _service->broadcastText("project:p2", R"({"type":"doc.updated"})");
        QVERIFY(spinUntil([&] { return seen.calls.size() == 2; }));
        QCOMPARE(seen.calls, (QStringList{"a:frame", "a:event:doc.updated"}));
        QVERIFY(seen.payloads.first().isEmpty());
        // A bad frame must not cost the connection: the same single socket is still open.
        QCOMPARE(_service->openSockets(), 1);
        QCOMPARE(_service->socketUrls().size(), 1);
    }

    // An absent or null payload reads as an empty map: the event still arrives.
    void framesWithoutPayloadAreDelivered_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("no payload") << R"({"type":"deploy.changed"})";
        QTest::newRow("null payload") << R"({"type":"deploy.changed","payload":null})";
        QTest::newRow("empty payload") << R"({"type":"deploy.changed","payload":{}})";
        QTest::newRow("other keys beside") << R"({"type":"deploy.changed","room":"project:p9","from":"u2"})";
    }

    void framesWithoutPayloadAreDelivered()
    {
        QFETCH(QString, frame);
        Seen seen;
        QJsonObject whole;
        auto subscription = ProjectSockets::attach(
            "p9",
            [&seen](const QString &type, const QJsonObject &payload) {
                seen.calls << "event:" + type;
                seen.payloads << payload;
            },
            [&whole](const QJsonObject &f) { whole = f; });
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        _service->broadcastText("project:p9", frame);
        QVERIFY(spinUntil([&] { return !seen.calls.isEmpty(); }));
        QCOMPARE(seen.calls, QStringList{"event:deploy.changed"});
        QVERIFY(seen.payloads.first().isEmpty());
        // The frame callback gets the object as it was sent, including room and from. A null
        // payload stays null here, although the event callback sees an empty map.
        QCOMPARE(whole, QJsonDocument::fromJson(frame.toUtf8()).object());
    }

    // The failing subscriber attaches first and so is served first. Its exception has to be caught
    // for that subscriber alone; otherwise "b" would miss its two calls and the exception would
    // travel into the Qt event loop. Attaching without a frame callback is allowed as well.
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
        QStringList firstSaw;
        // Declared before first, whose callback refers to it, so it is still alive for as long as
        // that callback can run.
        std::unique_ptr<ProjectSubscription> second;
        auto first = ProjectSockets::attach("p4", [&second, &firstSaw](const QString &type, const QJsonObject &) {
            firstSaw << type;
            second.reset();
        });
        second = subscribe("p4", seen, "b");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        _service->broadcast("project:p4", QJsonObject{{"type", "x"}});
        QVERIFY(spinUntil([&] { return !second; }));
        _service->broadcast("project:p4", QJsonObject{{"type", "y"}});
        // Once the first subscriber has "y", the detached one would have had it too.
        QVERIFY(spinUntil([&] { return firstSaw.contains("y"); }));
        // Not even "x" may arrive: "b" was detached while that frame was being handed out, before
        // its turn came. Delivery must therefore check that a subscriber is still attached just
        // before calling it.
        QVERIFY(seen.calls.isEmpty());
        QVERIFY(ProjectSockets::socketFor("p4"));
    }

    void reconnectsAfterTheServiceRestarts()
    {
        Seen seen;
        auto subscription = subscribe("p5", seen, "a");
        QPointer<ProjectSocket> socket = ProjectSockets::socketFor("p5");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        QVERIFY(_service->restart());
        // The new connection uses the token stored at that moment.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "fresh", {}});
        QVERIFY(spinUntil([&] { return socket->reconnectPending(); }));
        QCOMPARE(socket->reconnectPending(), true);
        // One millisecond short of the 5 s delay there is still a single attempt; the next
        // millisecond starts the second.
        _clock->advance(4999ms);
        QCOMPARE(_service->socketAttempts(), 1);
        _clock->advance(1ms);
        QVERIFY(spinUntil([&] { return _service->joins().size() == 2; }));
        // Room membership belongs to a connection, so the join has to be sent again after each
        // reconnect.
        QCOMPARE(_service->joins(), (QStringList{"project:p5", "project:p5"}));
        QCOMPARE(QUrlQuery(_service->socketUrls().last()).queryItemValue("token"), QStringLiteral("fresh"));
        _service->broadcast("project:p5", QJsonObject{{"type", "after"}});
        QVERIFY(spinUntil([&] { return seen.calls.contains("a:event:after"); }));
    }

    void storedAddressAndTokenAreUsed()
    {
        // Without the override, the address and token come from the stored settings below.
        RequestPath::setEndpointOverride(std::nullopt);
        TempSettings settings({{"server_url", _service->url().toString()}, {"token", "stored #1"}});
        Seen seen;
        auto subscription = subscribe("p8", seen, "a");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        QCOMPARE(QUrlQuery(_service->socketUrls().last()).queryItemValue("token", QUrl::FullyDecoded),
                 QStringLiteral("stored #1"));
        // A reconnection takes the token stored at that moment.
        awaitTask(settings->setToken("stored #2"));
        // Drops the connections while the service goes on accepting new ones, so a reconnect can
        // succeed without a restart.
        _service->closeSockets();
        QVERIFY(spinUntil([&] { return ProjectSockets::socketFor("p8")->reconnectPending(); }));
        _clock->advance(ProjectSockets::reconnectDelay());
        QVERIFY(spinUntil([&] { return _service->joins().size() == 2; }));
        QCOMPARE(QUrlQuery(_service->socketUrls().last()).queryItemValue("token", QUrl::FullyDecoded),
                 QStringLiteral("stored #2"));
        subscription.reset();
    }

    void unreachableServiceLeavesNoTimerAfterDetach()
    {
        // The port is remembered to prove later that the service returned at the same address,
        // where a leftover client would find it.
        const quint16 port = _service->port();
        _service->stop();
        g_log.clear();
        const auto previous = qInstallMessageHandler(captureLog);
        Seen seen;
        auto subscription = subscribe("p6", seen, "a");
        QPointer<ProjectSocket> socket = ProjectSockets::socketFor("p6");
        QVERIFY(socket);
        // Keeps trying every 5 s while someone listens.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QVERIFY(spinUntil([&] { return socket->reconnectPending(); }));
            // Each of the three rounds finds the same full delay ahead, so the wait does not grow
            // after repeated failures.
            QCOMPARE(_clock->nextDue(), ProjectSockets::reconnectDelay());
            _clock->advance(ProjectSockets::reconnectDelay());
            QVERIFY(!socket->isConnected());
        }
        subscription.reset();
        QVERIFY(spinUntil([&] { return gone(socket); }));
        QVERIFY(ProjectSockets::projects().isEmpty());
        QCOMPARE(_clock->armedCount(), 0);
        // The service comes back: nobody connects any more, however long we wait.
        QVERIFY(_service->restart());
        QCOMPARE(_service->port(), port);
        // Ten minutes is 120 reconnect delays, so a forgotten timer would have made an attempt by
        // now.
        _clock->advance(10min);
        qInstallMessageHandler(previous);
        QCOMPARE(_service->socketAttempts(), 0);
        // The token travels in the socket URL, so a connection error that printed the URL would
        // reveal it.
        for (const QString &line : g_log)
            QVERIFY2(!line.contains(QStringLiteral("secret")), qPrintable(line));
    }

    // A socket that looks open but is dead counts as dropped and is opened
    // again after the reconnect delay.
    void deadConnectionsAreReplaced_data()
    {
        QTest::addColumn<StandInService::SocketMode>("mode");
        QTest::addColumn<std::chrono::milliseconds>("deadAfter"); // from the first attempt
        QTest::newRow("opening never finishes")
            << StandInService::SocketMode::NeverUpgrade << ProjectSockets::handshakeLimit();
        // Silence is noticed one pong limit after the first ping, and that ping goes out one
        // interval after connecting, so the two times add up.
        QTest::newRow("ping never answered")
            << StandInService::SocketMode::Mute << ProjectSockets::pingInterval() + ProjectSockets::pongLimit();
    }

    void deadConnectionsAreReplaced()
    {
        QFETCH(StandInService::SocketMode, mode);
        QFETCH(std::chrono::milliseconds, deadAfter);
        // Set before subscribing, because attaching starts the first attempt.
        _service->setSocketMode(mode);
        g_log.clear();
        const auto previous = qInstallMessageHandler(captureLog);
        Seen seen;
        auto subscription = subscribe("p10", seen, "a");
        QPointer<ProjectSocket> socket = ProjectSockets::socketFor("p10");
        QVERIFY(spinUntil([&] { return _service->socketAttempts() == 1; }));
        // A mute service still completes the handshake, and pinging begins once connected, so the
        // clock must not move before that. The other mode never connects, so there is nothing to
        // wait for.
        if (mode == StandInService::SocketMode::Mute)
            QVERIFY(spinUntil([&] { return socket->isConnected(); }));
        // Nothing happens before the limit, and the connection is not given up early.
        _clock->advance(deadAfter - 1ms);
        QVERIFY(!socket->reconnectPending());
        _clock->advance(1ms);
        // No spinning here: the drop has to come from the timer itself during advance, without any
        // word from the network.
        QVERIFY(socket->reconnectPending());
        QVERIFY(!socket->isConnected());

        // The service is healthy again: the next attempt joins after the usual wait.
        _service->setSocketMode(StandInService::SocketMode::Normal);
        _clock->advance(ProjectSockets::reconnectDelay() - 1ms);
        QCOMPARE(_service->socketAttempts(), 1);
        _clock->advance(1ms);
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        // Exactly one new attempt was made, so the dead connection and its replacement did not
        // both schedule a reconnect.
        QCOMPARE(_service->socketAttempts(), 2);
        _service->broadcast("project:p10", QJsonObject{{"type", "back"}});
        QVERIFY(spinUntil([&] { return seen.calls.contains("a:event:back"); }));
        qInstallMessageHandler(previous);
        for (const QString &line : g_log)
            QVERIFY2(!line.contains(QStringLiteral("secret")), qPrintable(line));
    }

    // A live connection answers every ping and is never replaced.
    void answeredPingsKeepTheConnection()
    {
        Seen seen;
        auto subscription = subscribe("p11", seen, "a");
        QPointer<ProjectSocket> socket = ProjectSockets::socketFor("p11");
        QVERIFY(spinUntil([&] { return _service->joins().size() == 1; }));
        for (int ping = 0; ping < 20; ++ping) {
            // The pong may come while the clock still runs its events.
            _clock->advance(ProjectSockets::pingInterval());
            // The pong needs real event-loop time. Advancing again before it arrives could run the
            // pong limit out and drop a healthy connection.
            QVERIFY(spinUntil([&] { return !socket->awaitingPong(); }));
        }
        QVERIFY(socket->isConnected());
        QVERIFY(!socket->reconnectPending());
        QCOMPARE(_service->socketAttempts(), 1);
        _service->broadcast("project:p11", QJsonObject{{"type", "still"}});
        QVERIFY(spinUntil([&] { return seen.calls.contains("a:event:still"); }));
    }

    void sendGoesOnlyToAttachedProjects()
    {
        // Nobody is attached to this project, so the message is discarded and no socket is opened
        // for it. The frame count below confirms this.
        ProjectSockets::send("nobody", QJsonObject{{"type", "mockup"}});
        Seen seen;
        auto subscription = subscribe("p7", seen, "a");
        QVERIFY(
            spinUntil([&] { return _service->joins().size() == 1 && ProjectSockets::socketFor("p7")->isConnected(); }));
        ProjectSockets::send(
            "p7", QJsonObject{{"type", "mockup"}, {"room", "project:p7"}, {"payload", QJsonObject{{"x", 1}}}});
        // The two frames are the join, sent on connecting, and the mockup; a message queued for
        // "nobody" would make a third.
        QVERIFY(spinUntil([&] { return _service->socketFrames().size() == 2; }));
        QCOMPARE(_service->socketFrames().last().value("type").toString(), QStringLiteral("mockup"));
        // The join carries just a room and a type. QJsonObject returns its keys sorted, so the
        // expected list is alphabetical.
        QCOMPARE(_service->socketFrames().first().keys(), (QStringList{"room", "type"}));
    }
};

// Starts a QCoreApplication, which gives the sockets their event loop without needing a display.
QTEST_GUILESS_MAIN(TestProjectSockets)
#include "tst_project_sockets.moc"
