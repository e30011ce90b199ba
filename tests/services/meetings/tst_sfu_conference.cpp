// The meeting room service over an in-process room client: join and its
// failures, leave, the room's events, toggles interleaved with a slow
// enable, the screen share's permission and frame capture. Without an
// installed client a join reports the missing component.
#include "core/exit_guard.h"
#include "core/method_channel.h"
#include "core/state_error.h"
#include "services/meetings/sfu_conference.h"
#include "services/meetings/sfu_livekit.h"
#include "services/ports/activity_links.h"
#include "services/screen_shot/screen_capture.h"
#include "services/voice/voice_service.h"
#include "support/await.h"
#include "support/livekit_room_stand_in.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Script = LiveKitRoomStandIn::Script;

// Drives the meeting room tests through one shared script: a test writes the failures, missing
// devices, remote participants or gates into it, the rooms made by the factory act on it, and
// their calls land in its log. The tests then compare that log with the state of the one
// SfuConference instance. Since rooms made by one Rooms share the script, calls of an old and a
// new room stand in one log in the order they happened.
struct Rooms
{
    // Held here as well as handed to the rooms, so the log can still be read after a room is
    // destroyed, as failedJoin does.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // The conference owns the rooms; these pointers only watch them and turn null on destruction,
    // which is how the tests see that a room was really freed.
    QList<QPointer<LiveKitRoomStandIn>> made;
    // Each room gets its own log when the test asks for it.
    QList<std::shared_ptr<Script>> scripts;

    void install()
    {
        // The factory captures this object by pointer, so a Rooms must stay alive and in place for
        // as long as a join can still make a room.
        SfuConference::setRoomFactory([this] {
            auto room = std::make_unique<LiveKitRoomStandIn>(script);
            // Noted before the move below: afterwards the local pointer is empty and the room
            // could no longer be found.
            made << room.get();
            return std::unique_ptr<SfuRoom>(std::move(room));
        });
    }
};

// Only the subscribed flag varies between the tracks built here, because captureFrom turns on
// which track it selects.
SfuTrack camera(const QString &sid, bool subscribed)
{
    SfuTrack t;
    t.sid = sid;
    t.source = SfuSource::Camera;
    t.subscribed = subscribed;
    return t;
}

// The identity doubles as the display name. Without videos the participant is present but has
// nothing to capture.
SfuParticipant participant(const QString &identity, QList<SfuTrack> videos = {})
{
    SfuParticipant p;
    p.identity = identity;
    p.name = identity;
    p.videoTracks = std::move(videos);
    return p;
}

// Plays the host side of the permission channel, with the answer fixed at registration.
// screenShare calls it again between two presses to turn a refusal into a grant.
void answerPermission(bool granted)
{
    // The channel object is a temporary that dies with this statement, while the share asks for
    // permission later; the tests rely on the handler outliving it.
    MethodChannel(QString::fromLatin1(ScreenCapturePermission::channel), MethodChannel::Host)
        .setMethodCallHandler([granted](const MethodCall &call, const MethodReply &reply) {
            if (call.method == QLatin1String("preflight"))
                reply.success(granted);
            else
                reply.notImplemented();
        });
}

} // namespace

// The slots work on one process-wide conference, so whatever a test leaves behind would reach the
// next one unless it is reset around each of them.
class TstSfuConference : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row. leaveWhenNotJoinedNotifiesOnce reads the microphone
    // and camera flags as on without ever joining, so it depends on this fresh start.
    void init()
    {
        SfuConference::resetForTests();
        MethodChannel::resetForTests();
    }

    // QtTest calls this even when a failed check has returned early from the test, so a room
    // joined there does not carry over.
    void cleanup()
    {
        SfuConference::resetForTests();
        MethodChannel::resetForTests();
    }

    void joinPublishesMicrophoneAndCamera()
    {
        Rooms rooms;
        rooms.install();
        rooms.script->recording = true;
        // Set before the join and never raised as an event: the checks on serverVideo below prove
        // that the join itself reads the metadata the room already has.
        rooms.script->metadata = QStringLiteral(R"({"video":{"by":"Анна"}})");
        SfuConference *c = SfuConference::instance();
        QSignalSpy changed(c, &SfuConference::changed);
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        // The whole log is compared, so an extra call fails the test just as a changed order does.
        QCOMPARE(rooms.script->log, QStringList({"connect wss://room.test tok", "mic on", "camera on"}));
        QVERIFY(c->active());
        QCOMPARE(c->conferenceId(), QStringLiteral("conf-1"));
        QCOMPARE(c->projectId(), QStringLiteral("p1"));
        QVERIFY(c->micOn());
        QVERIFY(c->cameraOn());
        QVERIFY(c->recording());
        QVERIFY(c->serverVideo().has_value());
        QCOMPARE(c->serverVideo()->by, QStringLiteral("Анна"));
        QCOMPARE(c->me()->identity, QStringLiteral("me"));
        QVERIFY(c->error().isEmpty());
        // The number of notifications during a join is left open; only their complete absence is
        // an error.
        QVERIFY(changed.count() >= 1);
    }

    // The quit question and the project's activity see a joined room as a meeting.
    void joinedRoomCountsAsAMeeting()
    {
        Rooms rooms;
        rooms.install();
        // The port has to be filled before the Ports::get calls below, whose pointers the spy and
        // all later checks use.
        Ports::install<Voice>(std::make_unique<VoiceService>());
        ActivityLinks::install();
        const Voice *voice = Ports::get<Voice>();
        QSignalSpy changed(Ports::get<Voice>(), &Voice::changed);
        SfuConference *c = SfuConference::instance();
        QVERIFY(!voice->inConference());
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        QVERIFY(changed.count() >= 1);
        QVERIFY(voice->inConference());
        QVERIFY(voice->conferenceLive("p1"));
        QVERIFY(!voice->conferenceLive("p2"));
        // An empty project id must not match even while a room is joined, or a caller without a
        // project would be told that its meeting is live.
        QVERIFY(!voice->conferenceLive(QString()));
        QVERIFY(ExitGuard::instance()->activeWork().contains("Конференция — вы из неё выйдете"));
        awaitTask(c->leave());
        QVERIFY(!voice->inConference());
        QVERIFY(!voice->conferenceLive("p1"));
        QVERIFY(!ExitGuard::instance()->activeWork().contains("Конференция — вы из неё выйдете"));
        Ports::resetForTests();
    }

    void joinWithoutVideoPublishesCameraOnToggle()
    {
        Rooms rooms;
        rooms.install();
        SfuConference *c = SfuConference::instance();
        // The last argument turns the camera off for this join, so the first camera press has to
        // publish it. The microphone is already on, so its first press switches it off.
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test", false)));
        QCOMPARE(rooms.script->log, QStringList({"connect wss://room.test tok", "mic on"}));
        QVERIFY(!c->cameraOn());
        awaitTask(c->toggleCamera());
        QCOMPARE(rooms.script->log.last(), QStringLiteral("camera on"));
        QVERIFY(c->cameraOn());
        awaitTask(c->toggleMic());
        QCOMPARE(rooms.script->log.last(), QStringLiteral("mic off"));
        QVERIFY(!c->micOn());
    }

    void secondJoinReleasesTheFirstRoom()
    {
        Rooms rooms;
        rooms.install();
        SfuConference *c = SfuConference::instance();
        QSignalSpy released(c, &SfuConference::roomReleased);
        QVERIFY(awaitTask(c->join("p1", "conf-1", "a", "wss://one.test")));
        // Taken before the second join, so the release of exactly this room can be checked at the
        // end.
        QPointer<LiveKitRoomStandIn> first = rooms.made.value(0);
        // Drops the first connection's entries, so positions 0 to 2 of the log below belong to the
        // switch between rooms.
        rooms.script->log.clear();
        QVERIFY(awaitTask(c->join("p2", "conf-2", "b", "wss://two.test")));
        // The old room went before the new one connected.
        QCOMPARE(rooms.script->log.mid(0, 3), QStringList({"disconnect", "dispose", "connect wss://two.test b"}));
        QCOMPARE(released.count(), 1);
        QCOMPARE(released.first().first().toString(), QStringLiteral("conf-1"));
        QCOMPARE(c->conferenceId(), QStringLiteral("conf-2"));
        // Its own disconnect did not read as a lost connection.
        QVERIFY(c->error().isEmpty());
        // Retries while the event loop runs, since the old room may be destroyed a little after
        // the join has returned.
        QTRY_VERIFY(first.isNull());
    }

    // A computer without a camera joins with it off; one without a
    // microphone listens.
    void joinWithoutDevices_data()
    {
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("no camera") << QStringList{"camera"};
        QTest::newRow("no microphone") << QStringList{"mic"};
        QTest::newRow("neither") << QStringList{"mic", "camera"};
    }
    void joinWithoutDevices()
    {
        QFETCH(QStringList, missing);
        Rooms rooms;
        rooms.install();
        // An absent device differs from a failing one: "mic" listed here leaves the join
        // successful with the microphone off, while "mic" in failures makes failedJoin expect a
        // refused join.
        rooms.script->missing = missing;
        SfuConference *c = SfuConference::instance();
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        QVERIFY(c->active());
        QVERIFY(c->error().isEmpty());
        // The flags must show what was really published. In the "no camera" row this gives the
        // microphone on and the camera off.
        QCOMPARE(c->micOn(), !missing.contains("mic"));
        QCOMPARE(c->cameraOn(), !missing.contains("camera"));
        // The same log holds for all three rows: an absent microphone does not keep the camera
        // from being tried.
        QCOMPARE(rooms.script->log, QStringList({"connect wss://room.test tok", "mic on", "camera on"}));
    }

    void failedJoin_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("withVideo");
        QTest::addColumn<QStringList>("log");
        // A room that never connected is only disposed. The later rows fail after the connect, so
        // there a disconnect must come before the dispose.
        QTest::newRow("connect") << "connect" << true << QStringList({"connect wss://room.test tok", "dispose"});
        // The missing "camera on" entry shows that the join stops at the first failure instead of
        // going on to the next device.
        QTest::newRow("microphone") << "mic" << true
                                    << QStringList({"connect wss://room.test tok", "mic on", "disconnect", "dispose"});
        QTest::newRow("camera") << "camera" << true
                                << QStringList(
                                       {"connect wss://room.test tok", "mic on", "camera on", "disconnect", "dispose"});
    }

    void failedJoin()
    {
        QFETCH(QString, operation);
        QFETCH(bool, withVideo);
        QFETCH(QStringList, log);
        Rooms rooms;
        rooms.install();
        rooms.script->failures.insert(operation, QStringLiteral("нет устройства"));
        SfuConference *c = SfuConference::instance();
        QSignalSpy changed(c, &SfuConference::changed);
        QVERIFY(!awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test", withVideo)));
        QVERIFY(!c->active());
        QVERIFY(c->conferenceId().isEmpty());
        QVERIFY(c->room() == nullptr);
        // The message is the join's fixed prefix followed by the reason the room gave, here the
        // text put into the script above.
        QCOMPARE(c->error(), QStringLiteral("Не удалось войти в комнату: нет устройства"));
        // The teardown may finish after the join has returned its result, so the log is polled
        // until it matches the row.
        QTRY_COMPARE(rooms.script->log, log);
        QVERIFY(changed.count() >= 1);
        QTRY_VERIFY(rooms.made.value(0).isNull());
    }

    void withoutTheClientLibrary()
    {
        QTemporaryDir empty;
        // An empty directory hides the library even on a computer where it is installed. No
        // factory is set in this test, so the join has to look for the real client. The directory
        // must exist until the join is over.
        qputenv("NOLVA_LIVEKIT_DIR", empty.path().toUtf8());
        SfuConference *c = SfuConference::instance();
        QVERIFY(!awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        QCOMPARE(c->error(), QStringLiteral("Не удалось войти в комнату: нет компонента комнат"));
        QVERIFY(!c->active());
        // The environment belongs to the whole process, so the override is taken back for the code
        // that runs later.
        qunsetenv("NOLVA_LIVEKIT_DIR");
    }

    // A room client that cannot be made (the media module did not load)
    // fails the join with the reason.
    void roomClientThatCannotBeMade()
    {
        // The return type is spelled out because a lambda that only throws would otherwise be
        // deduced to return void and not fit the factory.
        SfuConference::setRoomFactory([]() -> std::unique_ptr<SfuRoom> {
            throw StateError(QStringLiteral("не загрузился модуль программы media: нет файла"));
        });
        SfuConference *c = SfuConference::instance();
        QSignalSpy changed(c, &SfuConference::changed);
        QVERIFY(!awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        QCOMPARE(c->error(),
                 QStringLiteral("Не удалось войти в комнату: не загрузился модуль программы media: нет файла"));
        QVERIFY(!c->active());
        QVERIFY(c->room() == nullptr);
        // With no room ever made there is a single change to announce, the error itself.
        QCOMPARE(changed.count(), 1);
    }

    void leaveWhenNotJoinedNotifiesOnce()
    {
        SfuConference *c = SfuConference::instance();
        // Set before the spy exists, so a notification from the setter cannot be counted as the
        // one expected from the leave.
        c->setKelraAvailable(true);
        QSignalSpy changed(c, &SfuConference::changed);
        awaitTask(c->leave());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!c->kelraAvailable());
        QVERIFY(c->micOn());
        QVERIFY(c->cameraOn());
    }

    void leaveKeepsFlagsAndClearsTheRoom()
    {
        Rooms rooms;
        rooms.install();
        SfuConference *c = SfuConference::instance();
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        // Moves the microphone away from its starting value; otherwise the check after the leave
        // could not tell a kept flag from a reset one.
        awaitTask(c->toggleMic());
        rooms.made.value(0)->raiseSpeakers({"a"});
        rooms.script->log.clear();
        awaitTask(c->leave());
        QCOMPARE(rooms.script->log, QStringList({"disconnect", "dispose"}));
        QVERIFY(!c->active());
        QVERIFY(c->speakers().isEmpty());
        // The project id outlives the room, unlike the speakers, peers and own participant, which
        // must be gone after a leave.
        QCOMPARE(c->projectId(), QStringLiteral("p1"));
        QVERIFY(!c->micOn());
        // The client's disconnect during the leave is no lost connection.
        QVERIFY(c->error().isEmpty());
        QVERIFY(c->peers().isEmpty());
        QVERIFY(!c->me().has_value());
    }

    void serverVideoFromMetadata_data()
    {
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QString>("by");
        QTest::addColumn<bool>("present");
        // The one row that counts as a server video: the value under "video" has to be an object.
        // Another type, a missing key, broken JSON or an empty text all mean that there is none.
        QTest::newRow("object with by") << R"({"video":{"by":"Олег","at":1}})"
                                        << "Олег" << true;
        QTest::newRow("video not an object") << R"({"video":"yes"})"
                                             << "" << false;
        QTest::newRow("video an array") << R"({"video":[1]})"
                                        << "" << false;
        QTest::newRow("no video") << R"({"other":{}})"
                                  << "" << false;
        QTest::newRow("not JSON") << "{video"
                                  << "" << false;
        QTest::newRow("JSON not an object") << "[1,2]"
                                            << "" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
    }

    void serverVideoFromMetadata()
    {
        QFETCH(QString, metadata);
        QFETCH(QString, by);
        QFETCH(bool, present);
        Rooms rooms;
        rooms.install();
        // Starts from a video by someone else, so an absent result proves that the old value was
        // cleared, and a present one that it was replaced.
        rooms.script->metadata = QStringLiteral(R"({"video":{"by":"было"}})");
        SfuConference *c = SfuConference::instance();
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        QVERIFY(c->serverVideo().has_value());
        QSignalSpy changed(c, &SfuConference::changed);
        rooms.made.value(0)->raiseMetadata(metadata);
        // Holds for the unreadable rows too: bad metadata still notifies, because it takes the
        // earlier video away.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(c->serverVideo().has_value(), present);
        if (present)
            QCOMPARE(c->serverVideo()->by, by);
    }

    void roomEvents()
    {
        Rooms rooms;
        rooms.install();
        SfuConference *c = SfuConference::instance();
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        LiveKitRoomStandIn *room = rooms.made.value(0);
        QSignalSpy changed(c, &SfuConference::changed);

        room->raiseSpeakers({"a", "b"});
        QCOMPARE(c->speakers(), QSet<QString>({"a", "b"}));
        // Each event carries the full set of speakers and replaces the previous one: {"a", "b"}
        // followed by {"c"} leaves only "c".
        room->raiseSpeakers({"c"});
        QCOMPARE(c->speakers(), QSet<QString>({"c"}));
        room->raiseSpeakers({});
        QVERIFY(c->speakers().isEmpty());

        room->raiseRecording(true);
        QVERIFY(c->recording());
        room->raiseRecording(false);
        QVERIFY(!c->recording());

        QVERIFY(!c->kelraHere());
        // Changing the script alone tells the conference nothing; the event raised next makes the
        // new participants count. kelraHere follows from one known identity being among them.
        rooms.script->remotes = {participant("anna"), participant(SfuConference::kelraIdentity)};
        room->raiseOther();
        QVERIFY(c->kelraHere());
        QCOMPARE(c->peers().size(), 2);
        rooms.script->remotes = {participant("anna")};
        room->raiseOther();
        QVERIFY(!c->kelraHere());
        // One notification for each event so far: three for speakers, two for recording and two
        // for participants.
        QCOMPARE(changed.count(), 7);

        room->raiseDisconnect();
        QCOMPARE(c->error(), QStringLiteral("Связь с комнатой прервалась"));
        // The room stays held; leaving is the user's decision.
        QVERIFY(c->active());
        awaitTask(c->leave());
        QVERIFY(!c->active());
        // The next join clears the error.
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        QVERIFY(c->error().isEmpty());
    }

    void captureFrom()
    {
        Rooms rooms;
        rooms.install();
        // For anna, T1 is skipped as unsubscribed and T2 is taken ahead of T3, so the first
        // subscribed track wins. The only track of oleg is unsubscribed, which counts as having no
        // video.
        rooms.script->remotes = {participant("anna", {camera("T1", false), camera("T2", true), camera("T3", true)}),
                                 participant("oleg", {camera("T4", false)})};
        SfuConference *c = SfuConference::instance();
        // Asking before any join is not a special case: it ends in the same message as a
        // participant without video.
        QVERIFY(awaitTask(c->captureFrom("anna")) == std::nullopt);
        QCOMPARE(c->error(), QStringLiteral("У участника нет видео"));
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));

        const std::optional<QByteArray> frame = awaitTask(c->captureFrom("anna"));
        QVERIFY(frame.has_value());
        QCOMPARE(rooms.script->log.last(), QStringLiteral("capture anna T2"));
        // Decoding the bytes proves that the result is a complete JPEG with the frame's
        // dimensions, not merely some data.
        const QImage image = QImage::fromData(*frame, "JPEG");
        QCOMPARE(image.size(), QSize(64, 48));
        QVERIFY(c->error().isEmpty());

        QVERIFY(awaitTask(c->captureFrom("oleg")) == std::nullopt);
        QCOMPARE(c->error(), QStringLiteral("У участника нет видео"));
        QVERIFY(awaitTask(c->captureFrom("nobody")) == std::nullopt);
        QCOMPARE(c->error(), QStringLiteral("У участника нет видео"));

        // Fails the capture itself while a usable track exists, so the message must carry the
        // room's reason and not the one about missing video.
        rooms.script->failures.insert("capture", "поток закрыт");
        QVERIFY(awaitTask(c->captureFrom("anna")) == std::nullopt);
        QCOMPARE(c->error(), QStringLiteral("Кадр не снялся: поток закрыт"));
    }

    void screenShare()
    {
        Rooms rooms;
        rooms.install();
        SfuConference *c = SfuConference::instance();
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test")));
        answerPermission(false);
        awaitTask(c->toggleScreenShare());
        QVERIFY(c->screenDenied());
        QVERIFY(!c->sharing());
        QCOMPARE(c->error(), QStringLiteral("Нет доступа к записи экрана"));
        // The refusal must stop the share before the room is asked to publish anything.
        QVERIFY(!rooms.script->log.contains("screen on"));

        answerPermission(true);
        awaitTask(c->toggleScreenShare());
        QVERIFY(c->sharing());
        // The denied flag stays set after a later grant; only the error text is cleared. Code that
        // reads the flag cannot take it as the latest answer.
        QVERIFY(c->screenDenied());
        QVERIFY(c->error().isEmpty());
        QCOMPARE(rooms.script->log.last(), QStringLiteral("screen on"));
        awaitTask(c->toggleScreenShare());
        QVERIFY(!c->sharing());
        QCOMPARE(rooms.script->log.last(), QStringLiteral("screen off"));

        // The permission is still granted here, so this reaches the room and fails there. The
        // sharing flag must end up off, with the room's reason in the error.
        rooms.script->failures.insert("screen", "портал отказал");
        awaitTask(c->toggleScreenShare());
        QVERIFY(!c->sharing());
        QCOMPARE(c->error(), QStringLiteral("Демонстрация не началась: портал отказал"));
    }

    // Each press flips the flag before the room is told: the last press decides.
    void togglesInterleaveWithASlowEnable()
    {
        Rooms rooms;
        rooms.install();
        SfuConference *c = SfuConference::instance();
        QVERIFY(awaitTask(c->join("p1", "conf-1", "tok", "wss://room.test", false)));
        auto gate = std::make_shared<MeetingWake>();
        // Holds the camera call inside the room until the gate fires, which leaves time for other
        // presses in between.
        rooms.script->gates.insert("camera", gate);
        // Deliberately not awaited: the checks right below need the flag flipped and the room
        // called while the task is still held.
        auto slow = c->toggleCamera();
        QVERIFY(c->cameraOn());
        QCOMPARE(rooms.script->log.last(), QStringLiteral("camera on"));
        awaitTask(c->toggleMic());
        QVERIFY(!c->micOn());
        // Lets the next camera press through at once. The first one still waits on the gate, which
        // the local pointer keeps alive.
        rooms.script->gates.clear();
        awaitTask(c->toggleCamera());
        QVERIFY(!c->cameraOn());
        // Releases the old enable only after the disable has finished, so a late completion could
        // wrongly turn the flag back on.
        gate->fire();
        awaitTask(std::move(slow));
        QVERIFY(!c->cameraOn());
        // Skips the connect and "mic on" entries of the join. "camera on done" comes last, which
        // proves that the enable really ended after "camera off" and still did not win.
        QCOMPARE(rooms.script->log.mid(2), QStringList({"camera on", "mic off", "camera off", "camera on done"}));
    }

    void leaveDuringAJoinsPublication()
    {
        Rooms rooms;
        rooms.install();
        auto gate = std::make_shared<MeetingWake>();
        // Stops the join between the connect and the end of its microphone publication.
        rooms.script->gates.insert("mic", gate);
        SfuConference *c = SfuConference::instance();
        auto joining = c->join("p1", "conf-1", "tok", "wss://room.test");
        // The room counts as active before its devices are published, and that is the window in
        // which the leave below happens.
        QTRY_VERIFY(c->active());
        awaitTask(c->leave());
        // Wakes the join after its room has been left. It must then report failure and not bring
        // the meeting back.
        gate->fire();
        QVERIFY(!awaitTask(std::move(joining)));
        QVERIFY(!c->active());
        // Only the prefix is compared; the reason given for an interrupted join is left open.
        QVERIFY(c->error().startsWith(QStringLiteral("Не удалось войти в комнату: ")));
        QTRY_VERIFY(rooms.made.value(0).isNull());
    }
};

// A core application is enough: the tasks and retries need an event loop, and QImage decodes
// without a display.
QTEST_GUILESS_MAIN(TstSfuConference)
#include "tst_sfu_conference.moc"
