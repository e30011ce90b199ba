// The peer-to-peer meeting's signalling in one process: the real service on
// the real project socket to the stand-in's meeting rooms, through the voice
// port as the project screen wires it, with real webrtcbin connections whose
// other ends are frames the test puts into the room. The test does not link
// the media module: the service loads it on first use, as the program does.
#include <QAudioDevice>

#include "core/ports.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/meetings/conference_service.h"
#include "services/meetings/media_devices.h"
#include "services/ports/activity_links.h"
#include "services/voice/voice_service.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/private_mic.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace std::chrono_literals;

class TestConferenceService : public QObject
{
    Q_OBJECT

private:
    ManualClock *_clock = nullptr;
    StandInService *_service = nullptr;
    std::unique_ptr<ProjectSubscription> _socket;
    PrivateMic _mic;
    ConferenceSources _sources;

    ConferenceService *conference() { return ConferenceService::instance(); }

    // Frames the program put into meeting rooms.
    QList<QJsonObject> sent(const QString &type = QStringLiteral("signal")) const
    {
        QList<QJsonObject> frames;
        for (const QJsonObject &f : _service->socketFrames())
            if (f.value("type").toString() == type && f.value("room").toString().startsWith("conf:"))
                frames.append(f);
        return frames;
    }
    QList<QJsonObject> descriptions(const QString &type) const
    {
        QList<QJsonObject> frames;
        for (const QJsonObject &f : sent())
            if (f.value("payload").toObject().value("sdpType").toString() == type)
                frames.append(f);
        return frames;
    }
    void put(const QJsonObject &frame) { _service->broadcast(QStringLiteral("conf:m1"), frame); }
    static QJsonObject from(const QString &type, const QJsonValue &from, const QJsonObject &payload = {})
    {
        QJsonObject f{{"type", type}, {"room", "conf:m1"}, {"from", from}};
        if (!payload.isEmpty())
            f.insert("payload", payload);
        return f;
    }
    bool join(const QString &id = QStringLiteral("m1"))
    {
        const int joins = int(_service->joins().count(QStringLiteral("conf:") + id));
        if (!awaitTask(conference()->join(QStringLiteral("p1"), id)))
            return false;
        return spinUntil([&] { return _service->joins().count(QStringLiteral("conf:") + id) == joins + 1; });
    }
    // A real offer: the one the service makes to a peer already in the room.
    QString realOffer()
    {
        put(QJsonObject{
            {"type", "conf.peers"}, {"room", "conf:m1"}, {"payload", QJsonObject{{"peers", QJsonArray{"o"}}}}});
        if (!spinUntil([&] { return !descriptions("offer").isEmpty(); }, 20000))
            return {};
        const QString sdp = descriptions("offer").last().value("payload").toObject().value("sdp").toString();
        put(from("conf.peer_left", "o"));
        spinUntil([&] { return !conference()->peer("o"); });
        return sdp;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        QString why;
        if (!conferenceMediaReady(&why))
            QSKIP(qPrintable(why));
        ConferenceSources sources;
        sources.camera = QStringLiteral("videotestsrc is-live=true pattern=red");
        sources.microphone = _mic.device();
        sources.width = 160;
        sources.height = 120;
        sources.fps = 10;
        sources.silentPlayback = true;
        _sources = sources;
        ConferenceService::setSources(sources);
    }

    void init()
    {
        _clock = new ManualClock();
        _service = new StandInService(this);
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), QStringLiteral("t"), {}});
        ProjectSockets::setReconnectDelay(5s);
        Ports::install<Voice>(std::make_unique<VoiceService>());
        ActivityLinks::install();
        // As the project screen does: meeting frames of the socket go to the voice port.
        _socket = ProjectSockets::attach(
            QStringLiteral("p1"), [](const QString &, const QJsonObject &) {},
            [](const QJsonObject &frame) {
                const QString type = frame.value("type").toString();
                if (type == "signal" || type.startsWith("conf.peer"))
                    Ports::get<Voice>()->onMeetingSignal(type, frame);
            });
        QVERIFY(spinUntil([&] { return _service->joins().contains("project:p1"); }));
    }

    void cleanup()
    {
        awaitTask(conference()->leave());
        ConferenceService::resetForTests();
        _socket.reset();
        ProjectSockets::closeAll();
        Ports::resetForTests();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        delete _clock;
    }

    void joinAndLeaveTellTheRoom()
    {
        QVERIFY(join());
        QVERIFY(conference()->active());
        QVERIFY(Ports::get<Voice>()->inConference());
        QVERIFY(Ports::get<Voice>()->conferenceLive("p1"));
        QVERIFY(!Ports::get<Voice>()->conferenceLive("p2"));
        QVERIFY(spinUntil([&] { return conference()->localRenderer()->frames() > 2; }));
        // Joining another meeting leaves the first one before.
        QVERIFY(join("m2"));
        const QList<QJsonObject> leaves = sent("leave");
        QCOMPARE(leaves.size(), 1);
        QCOMPARE(leaves.first().value("room").toString(), "conf:m1");
        awaitTask(conference()->leave());
        QVERIFY(spinUntil([&] { return sent("leave").size() == 2; }));
        QVERIFY(!conference()->active());
        QVERIFY(!Ports::get<Voice>()->inConference());
        // Joining again has the microphone and the camera on.
        awaitTask(conference()->toggleMic());
        QVERIFY(join());
        QVERIFY(conference()->micOn() && conference()->cameraOn());
    }

    void newcomerOffersInListOrder()
    {
        QVERIFY(join());
        put(QJsonObject{
            {"type", "conf.peers"}, {"room", "conf:m1"}, {"payload", QJsonObject{{"peers", QJsonArray{}}}}});
        put(QJsonObject{
            {"type", "conf.peers"}, {"room", "conf:m1"}, {"payload", QJsonObject{{"peers", QJsonArray{7, "a"}}}}});
        QVERIFY(spinUntil([&] { return descriptions("offer").size() == 2; }, 20000));
        QCOMPARE(descriptions("offer").at(0).value("to").toString(), "7");
        QCOMPARE(descriptions("offer").at(1).value("to").toString(), "a");
        QCOMPARE(conference()->peers().size(), 2);
        QCOMPARE(conference()->peers().at(0)->id, "7");
        // Trickled candidates name their media line.
        QVERIFY(spinUntil([&] {
            for (const QJsonObject &f : sent())
                if (f.value("payload").toObject().contains("candidate"))
                    return f.value("payload").toObject().value("sdpMid").isString()
                        && f.value("payload").toObject().value("sdpMLineIndex").isDouble();
            return false;
        }));
    }

    // An offer from a peer nobody announced makes that peer and is answered,
    // also with the candidates that came before it and without "sdpType";
    // the late announcement changes nothing.
    void offerFromUnknownPeerIsAnswered()
    {
        QVERIFY(join());
        const QString offer = realOffer();
        QVERIFY(!offer.isEmpty());
        const int offersBefore = int(descriptions("offer").size());
        put(from("signal", "y",
                 QJsonObject{{"candidate", "candidate:1 1 UDP 2015363327 198.18.0.9 40000 typ host"},
                             {"sdpMid", "video0"},
                             {"sdpMLineIndex", QJsonValue()}}));
        put(from("signal", "y", QJsonObject{{"sdp", offer}}));
        QVERIFY(spinUntil([&] { return !descriptions("answer").isEmpty(); }, 20000));
        QCOMPARE(descriptions("answer").first().value("to").toString(), "y");
        put(from("conf.peer_joined", "y"));
        QVERIFY(spinUntil([&] { return _service->socketFrames().size() > 0; }));
        QCOMPARE(conference()->peers().size(), 1);
        QCOMPARE(descriptions("offer").size(), offersBefore);
    }

    // A peer that leaves while its connection is still being made gets no tile.
    void leftWhilePendingIsDisposed()
    {
        QVERIFY(join());
        QSignalSpy changes(conference(), &ConferenceService::changed);
        // Both frames as the socket hands them over one after the other. The
        // peer's pipeline usually comes up later; when it is up at once, the
        // leave finds a made peer, and the outcome is the same.
        Ports::get<Voice>()->onMeetingSignal("conf.peer_joined", from("conf.peer_joined", "z"));
        QVERIFY(conference()->pendingIds() == QStringList{"z"} || conference()->peer("z"));
        Ports::get<Voice>()->onMeetingSignal("conf.peer_left", from("conf.peer_left", "z"));
        QVERIFY(spinUntil([&] { return conference()->pendingIds().isEmpty(); }, 20000));
        QVERIFY(!conference()->peer("z"));
        QVERIFY(changes.size() >= 1);
    }

    // After the project socket comes back, the room is joined again and the stale peers are gone.
    void reconnectJoinsAgain()
    {
        QVERIFY(join());
        put(from("conf.peer_joined", "w"));
        QVERIFY(spinUntil([&] { return conference()->peer("w") != nullptr; }, 20000));
        _service->closeSockets();
        QVERIFY(spinUntil([&] { return _service->openSockets() == 0; }));
        _clock->advance(5s);
        QVERIFY(spinUntil([&] { return _service->joins().count("conf:m1") == 2; }, 20000));
        QVERIFY(conference()->peers().isEmpty());
        QVERIFY(conference()->active());
    }

    // The meeting takes what this computer has: without a camera it joins
    // with the camera off, without a microphone it listens, with neither it
    // still joins.
    void joinsWithWhatThisComputerHas_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("microphone");
        QTest::newRow("no camera") << false << true;
        QTest::newRow("no microphone") << true << false;
        QTest::newRow("neither") << false << false;
    }
    void joinsWithWhatThisComputerHas()
    {
        QFETCH(bool, camera);
        QFETCH(bool, microphone);
        if (!camera && !MediaDevices::firstCamera().isEmpty())
            QSKIP("this computer has a camera");
        ConferenceSources sources = _sources;
        const auto restore = qScopeGuard([this] { ConferenceService::setSources(_sources); });
        if (!camera)
            sources.camera.clear();
        if (!microphone)
            sources.microphone = QStringLiteral("nolva-no-such-source");
        ConferenceService::setSources(sources);
        QVERIFY(join());
        QVERIFY2(conference()->active(), qPrintable(conference()->error()));
        QVERIFY(conference()->error().isEmpty());
        QCOMPARE(conference()->cameraOn(), camera);
        // A missing source shows when the capture starts, a moment after the join.
        QVERIFY(spinUntil([&] { return conference()->micOn() == microphone; }));
        QVERIFY(conference()->error().isEmpty());
        if (!camera) {
            awaitTask(conference()->toggleCamera());
            QVERIFY(!conference()->cameraOn());
            QCOMPARE(conference()->error(), QStringLiteral("Камера не найдена — собеседники видят вас без видео."));
        }
    }

    void badFramesChangeNothing_data()
    {
        QTest::addColumn<QJsonObject>("frame");
        QTest::newRow("no room") << QJsonObject{{"type", "conf.peer_joined"}, {"from", "b"}};
        QTest::newRow("other room") << QJsonObject{{"type", "conf.peer_joined"}, {"room", "conf:m9"}, {"from", "b"}};
        QTest::newRow("no from") << QJsonObject{{"type", "conf.peer_joined"}, {"room", "conf:m1"}};
        QTest::newRow("unknown type") << from("conf.weird", "b");
        QTest::newRow("numbers past the integer range")
            << QJsonObject{{"type", "conf.peer_joined"}, {"room", 1e300}, {"from", -1e300}};
        QTest::newRow("payload not an object")
            << QJsonObject{{"type", "signal"}, {"room", "conf:m1"}, {"from", "b"}, {"payload", "x"}};
    }

    void badFramesChangeNothing()
    {
        QFETCH(QJsonObject, frame);
        QVERIFY(join());
        const QString type = frame.value("type").toString();
        Ports::get<Voice>()->onMeetingSignal(type, frame);
        put(from("conf.peer_left", "nobody"));
        QVERIFY(spinUntil([&] { return conference()->pendingIds().isEmpty(); }));
        // A signal without description or candidate makes the peer and nothing else.
        const bool makesPeer = type == "signal";
        QCOMPARE(conference()->peers().size(), makesPeer ? 1 : 0);
        QVERIFY(sent().isEmpty());
    }

    // Odd values of a real frame: numeric ids, a line index as text, a description that does not apply.
    void oddValuesDoNotBreakTheMeeting()
    {
        QVERIFY(join());
        put(from("conf.peer_joined", 5));
        QVERIFY(spinUntil([&] { return conference()->peer("5") != nullptr; }, 20000));
        put(from("signal", 5,
                 QJsonObject{{"candidate", "candidate:1 1 UDP 1 198.18.0.9 1 typ host"}, {"sdpMLineIndex", "0"}}));
        put(from("signal", 5, QJsonObject{{"sdp", "not a description"}, {"sdpType", "offer"}}));
        const QString offer = realOffer();
        QVERIFY(!offer.isEmpty());
        QCOMPARE(conference()->peers().size(), 1);
        QVERIFY(conference()->error().isEmpty());
        QVERIFY(!awaitTask(conference()->captureFrom("5")));
        QVERIFY(conference()->error().isEmpty());
    }
};

QTEST_MAIN(TestConferenceService)
#include "tst_conference_service.moc"
