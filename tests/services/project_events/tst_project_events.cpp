// The per-project event hub over the stand-in service's web socket.
#include "core/test_resets.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/project_events/project_event_types.h"
#include "services/project_events/project_events.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {
// A typed event of a later area, read from the generic one.
struct DeployChanged
{
    // Taken from the payload's "env" key; a payload without that key gives an empty string.
    QString environment;
    // on<DeployChanged>() is given nothing but the type, so the event names to subscribe to and
    // the conversion both come from these two static functions.
    static QStringList types() { return {QStringLiteral("deploy.changed")}; }
    static DeployChanged read(const ProjectEvent &e) { return {e.payload.value("env").toString()}; }
};
} // namespace

// Runs the real hub and socket code against a service started afresh for each test function.
// Frames arrive asynchronously over the socket, so those tests spin until an effect shows, while
// tests that call deliver() directly check the result on the next line.
class TstProjectEvents : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;

    // Returns right after the broadcast to the room "project:<id>"; the caller has to spin on the
    // effect it expects.
    void sendAndWait(const QString &project, const QJsonObject &frame)
    {
        _service->broadcast("project:" + project, frame);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Hubs and routes are reached through static functions and can outlive one test function,
        // so state is reset on both sides of each.
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The address is known once the service has started, so the override comes after start().
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        TestResets::resetAll();
        // Sockets are closed and the override is dropped while the service still exists;
        // destroying it first would leave clients attached to a server that is gone.
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
    }

    // The subscriptions own the connection: the first one opens the socket and the end of the last
    // one closes it, whether by destroying the handle or by cancel().
    void holdsTheSocketWhileSubscribed()
    {
        ProjectEvents *hub = ProjectEvents::of("p1");
        QCOMPARE(ProjectEvents::of("p1"), hub);
        QVERIFY(!hub->connected());
        auto first = hub->subscribe({"doc.updated"}, [](const ProjectEvent &) {});
        auto second = hub->subscribe({"chat.message"}, [](const ProjectEvent &) {});
        // True as soon as a subscription exists; the join reaches the service later, which is why
        // the next line spins.
        QVERIFY(hub->connected());
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        QCOMPARE(_service->joins().count("project:p1"), 1); // one socket for both
        first.reset();
        QVERIFY(ProjectSockets::socketFor("p1"));
        second->cancel();
        QVERIFY(!hub->connected());
        QVERIFY(!ProjectSockets::socketFor("p1"));
        second.reset(); // a cancelled handle ends quietly
    }

    // Each subscription gets the types it asked for, with the payload read
    // as 2.102 does (absent or null: empty) and the whole frame beside it.
    void deliversByType()
    {
        ProjectEvents *hub = ProjectEvents::of("p1");
        QStringList seen;
        QList<ProjectEvent> events;
        // A trailing star matches by prefix, so "mockup*" takes in "mockup.pointer".
        auto docs = hub->subscribe({"doc.updated", "mockup*"}, [&](const ProjectEvent &e) {
            seen << "docs:" + e.type;
            events << e;
        });
        QList<MeetingSignal> signalFrames;
        auto meeting = hub->on<MeetingSignal>([&](const MeetingSignal &s) { signalFrames << s; });
        QStringList deploys;
        auto deploy = hub->on<DeployChanged>([&](const DeployChanged &d) { deploys << d.environment; });
        // The room must be joined before the first broadcast, or the frame would find no listener.
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));

        sendAndWait("p1", {{"type", "doc.updated"}});
        sendAndWait("p1", {{"type", "mockup.pointer"}, {"payload", QJsonValue::Null}});
        sendAndWait("p1", {{"type", "conf.peer_joined"}, {"room", "conf:c1"}, {"from", "u7"}});
        sendAndWait("p1", {{"type", "deploy.changed"}, {"payload", QJsonObject{{"env", "prod"}}}});
        // This last frame marks the end: frames on one socket keep their order, so once the second
        // meeting signal is in, the four earlier frames have been handled too.
        sendAndWait("p1", {{"type", "signal"}, {"room", "end"}});
        QVERIFY(spinUntil([&] { return signalFrames.size() == 2; }));
        QCOMPARE(seen, (QStringList{"docs:doc.updated", "docs:mockup.pointer"}));
        QCOMPARE(events.first().payload, QJsonObject());
        QCOMPARE(events.first().frame.value("type").toString(), QString("doc.updated"));
        QCOMPARE(events.first().projectId, QString("p1"));
        QCOMPARE(signalFrames.first().room, QString("conf:c1"));
        QCOMPARE(signalFrames.first().from, QString("u7"));
        QCOMPARE(signalFrames.first().type, QString("conf.peer_joined"));
        QCOMPARE(deploys, QStringList{"prod"});
    }

    void routesSeeEveryConnectedHub()
    {
        QStringList seen;
        // A route names no project, so one registration hears both p1 and p2.
        ProjectEvents::addRoute("notices", {"release.updated"},
                                [&](const ProjectEvent &e) { seen << e.projectId + ":" + e.type; });
        // Nothing sends "x"; these two subscriptions just keep the hubs connected.
        auto a = ProjectEvents::of("p1")->subscribe({"x"}, [](const ProjectEvent &) {});
        auto b = ProjectEvents::of("p2")->subscribe({"x"}, [](const ProjectEvent &) {});
        QVERIFY(spinUntil(
            [&] { return _service->joins().contains("project:p1") && _service->joins().contains("project:p2"); }));
        sendAndWait("p1", {{"type", "release.updated"}});
        sendAndWait("p2", {{"type", "release.updated"}});
        QVERIFY(spinUntil([&] { return seen.size() == 2; }));
        QCOMPARE(seen, (QStringList{"p1:release.updated", "p2:release.updated"}));
        // The same name replaces the route.
        ProjectEvents::addRoute("notices", {"release.updated"}, [&](const ProjectEvent &) { seen << "new"; });
        ProjectEvents::of("p1")->deliver("release.updated", {});
        QCOMPARE(seen.last(), QString("new"));
        // Two events from the sockets plus "new" make 3; had the old route survived the
        // replacement, there would be 4.
        QCOMPARE(seen.size(), 3);
        ProjectEvents::removeRoute("notices");
        // The expected warning has to be announced before the call, and the test fails if it does
        // not appear. The live subscription to "x" does not count as handling this type.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"release.updated\" ignored: no area handles it"));
        QSignalSpy unhandled(ProjectEvents::of("p1"), &ProjectEvents::unhandled);
        ProjectEvents::of("p1")->deliver("release.updated", {});
        QCOMPARE(seen.size(), 3);
        QCOMPARE(unhandled.count(), 1);
    }

    // A failing handler is logged; the others still get the event.
    void aFailingHandlerStopsNobody()
    {
        // The failing handler is subscribed first, so the exception is thrown before the other
        // subscription and the route have had their turn.
        ProjectEvents *hub = ProjectEvents::of("p1");
        QStringList seen;
        auto failing
            = hub->subscribe({"doc.updated"}, [](const ProjectEvent &) -> void { throw std::runtime_error("broken"); });
        auto after = hub->subscribe({"doc.updated"}, [&](const ProjectEvent &) { seen << "after"; });
        ProjectEvents::addRoute("late", {"doc.updated"}, [&](const ProjectEvent &) { seen << "route"; });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"doc.updated\" ignored: a handler failed: broken"));
        hub->deliver("doc.updated", {});
        QCOMPARE(seen, (QStringList{"after", "route"}));
    }

    void subscriptionsChangedInsideAHandler()
    {
        ProjectEvents *hub = ProjectEvents::of("p1");
        QStringList seen;
        // Both handles are declared before the first subscription so that its handler can capture
        // them by reference; they are filled in later.
        std::unique_ptr<ProjectEventSubscription> second;
        std::unique_ptr<ProjectEventSubscription> late;
        auto first = hub->subscribe({"t"}, [&](const ProjectEvent &) {
            seen << "first";
            second.reset(); // leaves before its turn
            // Without this check the second event would replace the handle and so end the "late"
            // subscription before its turn.
            if (!late)
                late = hub->subscribe({"t"}, [&](const ProjectEvent &) { seen << "late"; });
        });
        second = hub->subscribe({"t"}, [&](const ProjectEvent &) { seen << "second"; });
        hub->deliver("t", {});
        QCOMPARE(seen, QStringList{"first"}); // the new one gets the next event
        // The second pass runs "first" and then "late", giving three entries in all; "second"
        // ended during the first pass and stays silent.
        hub->deliver("t", {});
        QCOMPARE(seen, (QStringList{"first", "first", "late"}));
    }

    void outgoingFramesNeedAChannel()
    {
        auto sub = ProjectEvents::of("p1")->subscribe({"x"}, [](const ProjectEvent &) {});
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
        ProjectEvents::sendPointer("p2", {{"x", 1}}); // no channel: dropped
        ProjectEvents::sendPointer("", {{"x", 1}});   // no project: dropped
        ProjectEvents::sendMeetingMessage("p1", {{"type", "join"}, {"room", "conf:c2"}});
        ProjectEvents::sendPointer("p1", {{"x", 3}, {"y", 4}, {"screen", "s1"}, {"mode", "follow"}});
        // Three frames are one sent ahead of the messages here, at index 0, plus the two for p1. A
        // pointer that was not dropped would shift the indexes checked below.
        QVERIFY(spinUntil([&] { return _service->socketFrames().size() == 3; }));
        const auto frames = _service->socketFrames();
        QCOMPARE(frames.at(1), (QJsonObject{{"type", "join"}, {"room", "conf:c2"}}));
        // The pointer is wrapped with its type and room, and "mode" is left out of the payload,
        // whereas the meeting message above goes out unchanged.
        QCOMPARE(frames.at(2),
                 (QJsonObject{{"type", "mockup"},
                              {"room", "project:p1"},
                              {"payload", QJsonObject{{"x", 3}, {"y", 4}, {"screen", "s1"}}}}));
    }
};

QTEST_MAIN(TstProjectEvents)
#include "tst_project_events.moc"
