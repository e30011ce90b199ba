// The LiveKit room view offscreen over the room service and an in-process
// room client that draws a colour per track: tiles and columns, the chosen
// video, chips, buttons by project and client, the service calls on the
// loopback stand-in or the callbacks instead, busy flags, and full screen
// with Escape putting the window back.
#include "core/method_channel.h"
#include "core/test_resets.h"
#include "services/meetings/room_video.h"
#include "services/meetings/sfu_conference.h"
#include "services/screen_shot/screen_capture.h"
#include "support/await.h"
#include "support/livekit_room_stand_in.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/conf_record_button.h"
#include "ui/meetings/sfu_room_view.h"
#include "ui/ports/interviews_views.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

using Script = LiveKitRoomStandIn::Script;

// The in-process room that also draws: every track is a plain colour
// named by its sid ("red", "blue", ...); the local participant is scripted.
class DrawingRoom : public LiveKitRoomStandIn, public RoomVideoSource
{
public:
    // The script goes to the base class, while the local participant stays here. Both are shared
    // with the test, which can go on changing them after the room has been created.
    DrawingRoom(std::shared_ptr<Script> script, std::shared_ptr<SfuParticipant> local)
        : LiveKitRoomStandIn(std::move(script)), _local(std::move(local))
    {}
    // Returns a copy of the participant as it is now, so a change made by the test shows at the
    // next call, not in copies already handed out.
    SfuParticipant localParticipant() const override { return *_local; }
    // The participant's identity is ignored: the sid alone decides the picture. In a frame 64
    // wide, columns 0 to 7 are painted white and the rest keeps the colour, so the centre at
    // column 32 is always plain and the band tells left from right.
    QImage lastFrame(const QString &, const QString &trackSid) const override
    {
        QImage frame(64, 40, QImage::Format_RGB32);
        // QColor parses the sid as a colour name, so a track that is going to be drawn needs a sid
        // such as "red" or "blue".
        frame.fill(QColor(trackSid));
        // The left half marks mirroring.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 8; ++x)
                frame.setPixelColor(x, y, Qt::white);
        return frame;
    }

private:
    std::shared_ptr<SfuParticipant> _local;
};

// Subscribed by default; the rows that want a track nobody receives pass false.
SfuTrack track(const QString &sid, SfuSource source, bool subscribed = true)
{
    SfuTrack t;
    t.sid = sid;
    t.source = source;
    t.subscribed = subscribed;
    return t;
}

// With no videos given the participant has an empty track list, which is how the tests ask for a
// tile without a picture.
SfuParticipant participant(const QString &identity, const QString &name, QList<SfuTrack> videos = {})
{
    SfuParticipant p;
    p.identity = identity;
    p.name = name;
    p.videoTracks = std::move(videos);
    return p;
}

// A minimal port for the interview widgets: it lets the tests see whether the room view asks for a
// bar, without a real interview behind it.
class BarViews : public InterviewsViews
{
public:
    // Finishes at once with no answer; the room tests need it only to satisfy the interface.
    QCoro::Task<std::optional<bool>> showInterviewAnswer(QWidget *, QString, QString, QString, QString, bool) override
    {
        co_return std::nullopt;
    }
    QWidget *conferenceInterviewBar(QWidget *parent, const Project &project) override
    {
        // The parent owns the label. Its object name is what buttonsByProject searches for.
        auto *bar = new QLabel(QStringLiteral("Интервью · ") + project.id, parent);
        bar->setObjectName(QStringLiteral("test.interview-bar"));
        return bar;
    }
};

// A host side of "nolva/screen_capture" that switches a real window.
void hostFullscreen(QWidget *window)
{
    // The handler stays on the channel after this function returns and may outlive the window, so
    // it holds a QPointer instead of a bare pointer.
    MethodChannel(QString::fromLatin1(ScreenCapturePermission::channel), MethodChannel::Host)
        .setMethodCallHandler([window = QPointer<QWidget>(window)](const MethodCall &call, const MethodReply &reply) {
            // With the window gone the caller still gets a reply, an empty value whatever the
            // method, so nobody waiting on the channel is left hanging.
            if (!window) {
                reply.success(QVariant());
            } else if (call.method == QLatin1String("isFullscreen")) {
                reply.success(window->isFullScreen());
            } else if (call.method == QLatin1String("fullscreen")) {
                // The argument is the wanted state: true goes to full screen, false back to a
                // normal window.
                if (call.arguments.toBool())
                    window->showFullScreen();
                else
                    window->showNormal();
                reply.success(QVariant());
            } else {
                reply.notImplemented();
            }
        });
}

// Measures from the grabbed image's own size, not the widget's, so a screen with a pixel ratio of
// 2 still gives the middle pixel. On drawn video that pixel lies outside the white band.
QColor centreOf(QWidget *widget)
{
    const QImage shot = widget->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

} // namespace

// A test drives the room from below and looks at the view from above: it edits _script or _local,
// raises an event on _room, and checks the widgets. Most checks follow an event directly, without
// waiting, so the view has to update before the raise call returns. Waits are kept for service
// calls, callbacks and window changes.
class TstSfuRoomView : public QObject
{
    Q_OBJECT

    std::shared_ptr<Script> _script;
    // Shared with every room the factory makes; selfView fills in its tracks before joining.
    std::shared_ptr<SfuParticipant> _local;
    // The room belongs to whoever called the factory. This pointer only observes it and turns null
    // when the room is destroyed.
    QPointer<DrawingRoom> _room;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    // Must come before anything that uses _room, because the factory sets it during join. The ids
    // p1 and c1 given here reappear in the paths that serviceCalls expects.
    void joinRoom()
    {
        QVERIFY(awaitTask(SfuConference::instance()->join("p1", "c1", "tok", "wss://room")));
        QVERIFY(_room);
    }
    // The id matches the one joined in joinRoom; only func differs between a client and a member
    // of the project.
    static Project project(bool client)
    {
        Project p;
        p.id = QStringLiteral("p1");
        p.func = client ? QStringLiteral("client") : QStringLiteral("dev");
        return p;
    }
    // Participants change under the open view.
    void setRemotes(QList<SfuParticipant> remotes)
    {
        // The list is replaced before the event is raised, so whoever reacts to the event already
        // reads the new participants. _room must exist, so joinRoom comes first.
        _script->remotes = std::move(remotes);
        _room->raiseOther();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        // The fullscreen test leaves a host handler on a channel, so channels are reset before
        // each test as well.
        MethodChannel::resetForTests();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}});
        _script = std::make_shared<Script>();
        _local = std::make_shared<SfuParticipant>(participant("me", "Я"));
        // The script and the local participant are read when the room is created, not here. A test
        // can therefore still change them between init and joinRoom, and the room opens with those
        // values.
        SfuConference::setRoomFactory([this] {
            auto room = std::make_unique<DrawingRoom>(_script, _local);
            // The plain pointer is noted before ownership moves out in the next statement;
            // afterwards the local variable is empty.
            _room = room.get();
            return std::unique_ptr<SfuRoom>(std::move(room));
        });
    }

    void cleanup()
    {
        // Views go before the conference is left, so none is still on screen when the room closes.
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        awaitTask(SfuConference::instance()->leave());
        // Only buttonsByProject installs this port, but removing it here also covers a run of that
        // test that stopped at a failed check.
        Ports::remove<InterviewsViews>();
        // Comes after leave(), which still needs the conference. The factory captures this fixture
        // and its script, so each init sets a new one.
        SfuConference::resetForTests();
        _settings.reset();
        _service.reset();
        TestResets::resetAll();
    }

    void gridFollowsParticipants_data()
    {
        // The count is of remote participants only; the columns follow it as 0 and 1 to one
        // column, 2 and 3 to two.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::newRow("empty room") << 0 << 1;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("three") << 3 << 2;
    }
    void gridFollowsParticipants()
    {
        QFETCH(int, count);
        QFETCH(int, columns);
        joinRoom();
        SfuRoomView view(std::nullopt, "Встреча", {});
        view.resize(900, 700);
        view.show();
        // Both labels are looked up once and read again after the participants change, so the view
        // has to keep the same label objects and only update them.
        auto *waiting = view.findChild<QLabel *>("conference.waiting");
        auto *chip = view.findChild<QLabel *>("conference.chip.count");
        // The local user counts too: a room without remote participants says 1, and three guests
        // make 4.
        QCOMPARE(chip->text(), "участников: 1");
        QList<SfuParticipant> remotes;
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            remotes << participant(QStringLiteral("u%1").arg(i), QStringLiteral("Гость %1").arg(i));
            ids << QStringLiteral("u%1").arg(i);
        }
        setRemotes(remotes);
        // Compares order as well as content: the tiles stand in the order of the room's list.
        QCOMPARE(view.tileIds(), ids);
        QCOMPARE(view.columns(), columns);
        QCOMPARE(waiting->isVisible(), count == 0);
        QCOMPARE(chip->text(), QStringLiteral("участников: %1").arg(count + 1));
        // Everyone leaves again: the same view shows the waiting line.
        setRemotes({});
        QVERIFY(view.tileIds().isEmpty());
        QVERIFY(waiting->isVisible());
    }

    void videoOfATile_data()
    {
        QTest::addColumn<QList<SfuTrack>>("tracks");
        QTest::addColumn<QString>("shown"); // colour, or empty for no video
        QTest::newRow("camera") << QList<SfuTrack>{track("red", SfuSource::Camera)} << "red";
        // A subscribed share wins over the camera. In the next row the share is there but
        // unsubscribed, so the choice falls back to the camera.
        QTest::newRow("camera and share: the share")
            << QList<SfuTrack>{track("red", SfuSource::Camera), track("blue", SfuSource::ScreenShare)} << "blue";
        QTest::newRow("unsubscribed share: the camera")
            << QList<SfuTrack>{track("red", SfuSource::Camera), track("blue", SfuSource::ScreenShare, false)} << "red";
        QTest::newRow("nothing subscribed") << QList<SfuTrack>{track("red", SfuSource::Camera, false)} << "";
        QTest::newRow("no video") << QList<SfuTrack>{} << "";
    }
    void videoOfATile()
    {
        QFETCH(QList<SfuTrack>, tracks);
        QFETCH(QString, shown);
        joinRoom();
        // onCapture is given so that the tile gets a capture button at all; placeholdersAndNames
        // checks that without it there is none.
        SfuRoomView view(project(false), "Встреча", {.onCapture = [](const SfuParticipant &) {}});
        view.resize(900, 700);
        view.show();
        setRemotes({participant("anna", "Анна", tracks)});
        auto *tile = view.findChild<QFrame *>("conference.tile");
        QVERIFY(tile);
        auto *video = tile->findChild<SfuVideoSurface *>("conference.video");
        auto *capture = tile->findChild<QToolButton *>("conference.capture");
        auto *fullscreen = tile->findChild<QToolButton *>("conference.fullscreen");
        // The picture, capture and full screen buttons appear together, and the person placeholder
        // takes their place when there is nothing to show.
        QCOMPARE(video->isVisible(), !shown.isEmpty());
        QCOMPARE(capture->isVisible(), !shown.isEmpty());
        QCOMPARE(fullscreen->isVisible(), !shown.isEmpty());
        QCOMPARE(tile->findChild<QLabel *>("conference.tile.person")->isVisible(), shown.isEmpty());
        if (!shown.isEmpty())
            QCOMPARE(centreOf(video), QColor(shown));
    }

    void placeholdersAndNames_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("robot");
        // The label is the name if there is one, otherwise the start of the identity:
        // "0123456789abcdef" is cut to its first 8 characters, "01234567", while "abcde" is short
        // enough to stay whole.
        QTest::newRow("named") << "u-1"
                               << "Анна"
                               << "Анна" << false;
        QTest::newRow("five characters") << "abcde"
                                         << ""
                                         << "abcde" << false;
        QTest::newRow("long identity") << "0123456789abcdef"
                                       << ""
                                       << "01234567" << false;
        QTest::newRow("the persona") << QString::fromLatin1(SfuConference::kelraIdentity) << "Келра"
                                     << "Келра" << true;
    }
    void placeholdersAndNames()
    {
        QFETCH(QString, identity);
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(bool, robot);
        joinRoom();
        SfuRoomView view(std::nullopt, "Встреча", {});
        view.resize(900, 700);
        view.show();
        setRemotes({participant(identity, name)});
        auto *tile = view.findChild<QFrame *>("conference.tile");
        QCOMPARE(tile->findChild<QLabel *>("conference.tile.name")->text(), label);
        // Tests for existence, not visibility: the persona's tile has a robot and a hint and no
        // person label at all, and any other tile the reverse.
        QCOMPARE(tile->findChild<QLabel *>("conference.tile.robot") != nullptr, robot);
        QCOMPARE(tile->findChild<QLabel *>("conference.tile.person") != nullptr, !robot);
        auto *hint = tile->findChild<QLabel *>("conference.tile.hint");
        QCOMPARE(hint != nullptr, robot);
        if (robot)
            QCOMPARE(hint->text(), "ИИ-ассистент — позовите по имени: «Келра, …»");
        // Without onCapture no tile has a capture button.
        QVERIFY(!tile->findChild<QToolButton *>("conference.capture"));
    }

    void speakersAndChips()
    {
        joinRoom();
        SfuRoomView view(std::nullopt, "Встреча", {});
        view.resize(900, 700);
        view.show();
        setRemotes({participant("a", "А"), participant("b", "Б")});
        // Searches the tiles afresh on each call and matches them by their "identity" property. An
        // identity without a tile also reads as not speaking, so the true results for both a and b
        // are what prove that both tiles exist.
        const auto speaking = [&view](const QString &identity) {
            for (QFrame *tile : view.findChildren<QFrame *>("conference.tile"))
                if (tile->property("identity") == identity)
                    return tile->property("speaking").toBool();
            return false;
        };
        // Each event carries the whole set of speakers: naming only a afterwards also clears b,
        // and an empty list clears everyone.
        _room->raiseSpeakers({"b"});
        QVERIFY(speaking("b") && !speaking("a"));
        _room->raiseSpeakers({"a"});
        QVERIFY(speaking("a") && !speaking("b"));
        _room->raiseSpeakers({});
        QVERIFY(!speaking("a") && !speaking("b"));

        auto *recording = view.findChild<QLabel *>("conference.chip.recording");
        auto *video = view.findChild<QFrame *>("conference.chip.video");
        QVERIFY(!recording->isVisible() && !video->isVisible());
        _room->raiseRecording(true);
        QVERIFY(recording->isVisible());
        QVERIFY(recording->text().contains("запись на сервере"));
        // The video chip follows the room's metadata, and the name after the dot comes from "by".
        _room->raiseMetadata(R"({"video": {"by": "Анна"}})");
        QVERIFY(video->isVisible());
        QCOMPARE(video->findChild<QLabel *>("conference.chip.video.text")->text(), "идёт видеозапись · Анна");
        // Metadata that doesn't parse counts as no video running, so the chip disappears instead
        // of keeping the earlier name.
        _room->raiseMetadata("not json");
        QVERIFY(!video->isVisible());
    }

    void selfView_data()
    {
        QTest::addColumn<QList<SfuTrack>>("tracks");
        QTest::addColumn<bool>("share");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("camera, mirrored") << QList<SfuTrack>{track("red", SfuSource::Camera)} << false << "red" << true;
        QTest::newRow("sharing: the screen, not mirrored")
            << QList<SfuTrack>{track("red", SfuSource::Camera), track("blue", SfuSource::ScreenShare)} << true << "blue"
            << false;
        // The last value is never compared, since the test returns early when nothing is shown.
        QTest::newRow("no video: the crossed-out camera") << QList<SfuTrack>{} << false << "" << true;
    }
    void selfView()
    {
        QFETCH(QList<SfuTrack>, tracks);
        QFETCH(bool, share);
        QFETCH(QString, shown);
        QFETCH(bool, mirrored);
        // Set before joining, so the tracks are there when the view is built and no event is
        // needed.
        _local->videoTracks = tracks;
        joinRoom();
        SfuRoomView view(std::nullopt, "Встреча", {});
        view.resize(900, 700);
        view.show();
        // Having a share track is not enough: the conference itself must be sharing, which the
        // check of sharing() below confirms.
        if (share)
            awaitTask(SfuConference::instance()->toggleScreenShare());
        QCOMPARE(SfuConference::instance()->sharing(), share);
        auto *self = view.findChild<SfuVideoSurface *>("conference.self.video");
        auto *off = view.findChild<QLabel *>("conference.self.off");
        QCOMPARE(off->isVisible(), shown.isEmpty());
        if (shown.isEmpty())
            return;
        QCOMPARE(centreOf(self), QColor(shown));
        QCOMPARE(self->mirrored(), mirrored);
        // The frame's white left band shows on the right when mirrored.
        const QImage shot = self->grab().toImage();
        // Walks the middle row for the first white pixel; -1 means none was found. In frame
        // columns the band starts at 0 when unmirrored and at 56 of 64 when mirrored, so comparing
        // with the middle tells the two apart.
        int white = -1;
        for (int x = 0; x < shot.width() && white < 0; ++x)
            if (shot.pixelColor(x, shot.height() / 2) == Qt::white)
                white = x;
        QVERIFY(white >= 0);
        QCOMPARE(white > shot.width() / 2, mirrored);
    }

    void buttonsByProject_data()
    {
        QTest::addColumn<bool>("withProject");
        QTest::addColumn<bool>("client");
        QTest::addColumn<bool>("videoCallback");
        QTest::addColumn<bool>("videoButton");
        QTest::addColumn<bool>("endButton");
        QTest::addColumn<bool>("bar");
        // Without a project or a callback the video button is hidden; either one brings it back. A
        // client loses the end button and the interview bar but keeps video.
        QTest::newRow("no project") << false << false << false << false << true << false;
        QTest::newRow("no project, own server video") << false << false << true << true << true << false;
        QTest::newRow("member") << true << false << false << true << true << true;
        QTest::newRow("client") << true << true << false << true << false << false;
    }
    void buttonsByProject()
    {
        QFETCH(bool, withProject);
        QFETCH(bool, client);
        QFETCH(bool, videoCallback);
        QFETCH(bool, videoButton);
        QFETCH(bool, endButton);
        QFETCH(bool, bar);
        // Installed before the view is constructed, so the port is in place when the view puts its
        // bar together.
        Ports::install<InterviewsViews>(std::make_unique<BarViews>());
        joinRoom();
        // The callbacks hold these counters and the list below by reference, so they are declared
        // before the view and outlive it.
        int left = 0;
        int ended = 0;
        QList<bool> asked;
        SfuRoomCallbacks callbacks{.onLeave = [&left] { ++left; }, .onEnd = [&ended] { ++ended; }};
        // The coroutine reaches the list through the lambda's captures. It finishes without
        // suspending, so it never runs on after the lambda is gone.
        if (videoCallback)
            callbacks.onServerVideo = [&asked](bool on) -> QCoro::Task<void> {
                asked << on;
                co_return;
            };
        SfuRoomView view(withProject ? std::optional<Project>(project(client)) : std::nullopt, "Встреча",
                         std::move(callbacks));
        view.resize(900, 700);
        view.show();
        auto *video = view.findChild<QPushButton *>("conference.video");
        auto *end = view.findChild<QPushButton *>("conference.end");
        auto *leave = view.findChild<QPushButton *>("conference.leave");
        QCOMPARE(video->isVisible(), videoButton);
        QCOMPARE(end->isVisible(), endButton);
        QVERIFY(leave->isVisible());
        QCOMPARE(view.findChild<QLabel *>("test.interview-bar") != nullptr, bar);
        // The record button depends on the project alone: a client has it too.
        QCOMPARE(view.findChild<ConfRecordButton *>() != nullptr, withProject);
        // The persona's button waits for the room to allow her.
        QVERIFY(!view.findChild<QPushButton *>("conference.kelra")->isVisible());
        leave->click();
        QCOMPARE(left, 1);
        if (endButton) {
            end->click();
            QCOMPARE(ended, 1);
        }
        if (videoCallback) {
            video->click();
            QTRY_COMPARE(asked, QList<bool>{true});
            // The callback replaces the service call, so pressing the button must send nothing to
            // the project's paths.
            QVERIFY(_service->requestsTo("*", "/api/projects/*").isEmpty());
        }
    }

    void serviceCalls_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("already"); // the video runs, or the persona is in the room
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("idle");
        QTest::addColumn<QString>("failure");
        // The failure text joins the view's own wording and the "detail" of the service's 507
        // answer, "места нет".
        QTest::newRow("start video") << "conference.video" << false << QByteArray("POST")
                                     << "/api/projects/p1/conferences/c1/video"
                                     << "Записать видео"
                                     << "Видеозапись не включилась: места нет";
        QTest::newRow("stop video") << "conference.video" << true << QByteArray("DELETE")
                                    << "/api/projects/p1/conferences/c1/video"
                                    << "Остановить видео"
                                    << "Видеозапись не включилась: места нет";
        QTest::newRow("invite Kelra") << "conference.kelra" << false << QByteArray("POST")
                                      << "/api/projects/p1/conferences/c1/kelra"
                                      << "Позвать Келру"
                                      << "Келра не пришла: места нет";
        QTest::newRow("dismiss Kelra") << "conference.kelra" << true << QByteArray("DELETE")
                                       << "/api/projects/p1/conferences/c1/kelra"
                                       << "Отпустить Келру"
                                       << "Келра не пришла: места нет";
    }
    void serviceCalls()
    {
        QFETCH(QString, button);
        QFETCH(bool, already);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, idle);
        QFETCH(QString, failure);
        // The first answer is slow, the second a failure.
        _service->answerSequence(method, path,
                                 {StandInAnswer::json(200, QJsonObject{}, 300),
                                  StandInAnswer::json(507, QJsonObject{{"detail", "места нет"}})});
        // Put into the script before joining, so the view opens with the video already running and
        // its button offers to stop it.
        if (button == "conference.video" && already)
            _script->metadata = R"({"video": {"by": "Анна"}})";
        if (button == "conference.kelra" && already)
            _script->remotes = {participant(QString::fromLatin1(SfuConference::kelraIdentity), "Келра")};
        joinRoom();
        // Without this the persona's button stays hidden, as buttonsByProject checks.
        SfuConference::instance()->setKelraAvailable(true);
        SfuRoomView view(project(false), "Встреча", {});
        view.resize(900, 700);
        view.show();
        auto *press = view.findChild<QPushButton *>(button);
        QVERIFY(press->isVisible());
        QCOMPARE(press->text(), idle);
        press->click();
        // Checked straight after the click: the button has to be disabled before the event loop
        // runs, or a quick second press would send another request.
        QVERIFY(!press->isEnabled());
        QVERIFY(button == "conference.video" ? view.videoBusy() : view.kelraBusy());
        press->click(); // disabled: nothing more goes out
        // The room changes while the call runs.
        _room->raiseOther();
        // An event refreshes the view in the middle of the call; the refresh must not enable the
        // button while the answer is still due.
        QVERIFY(!press->isEnabled());
        QTRY_VERIFY(press->isEnabled());
        QCOMPARE(_service->requestsTo(method, path).size(), 1);
        // The successful answer changes nothing in the scripted room, so "Записать видео" stays as
        // it was even though the service agreed to start.
        QCOMPARE(press->text(), idle); // the label follows the room, not the answer

        press->click();
        QTRY_VERIFY(press->isEnabled());
        // The second press goes out, so the busy flag was released after the first answer; the
        // button coming back once more shows a failure releases it too.
        QCOMPARE(_service->requestsTo(method, path).size(), 2);
        QCOMPARE(SnackBar::lastMessage(), failure);
        QCOMPARE(press->text(), idle);
    }

    void kelraCallbackAndLabel()
    {
        joinRoom();
        SfuConference::instance()->setKelraAvailable(true);
        QList<bool> asked;
        // The value passed is the wanted state, not the present one: true while she is absent,
        // false once she is in the room.
        SfuRoomView view(std::nullopt, "Встреча", {.onKelra = [&asked](bool present) -> QCoro::Task<void> {
                             asked << present;
                             co_return;
                         }});
        view.resize(900, 700);
        view.show();
        auto *kelra = view.findChild<QPushButton *>("conference.kelra");
        QVERIFY(kelra->isVisible());
        kelra->click();
        QTRY_COMPARE(asked, QList<bool>{true});
        setRemotes({participant(QString::fromLatin1(SfuConference::kelraIdentity), "")});
        QCOMPARE(kelra->text(), "Отпустить Келру");
        kelra->click();
        // The extra parentheses keep the comma in the list from splitting the macro's arguments.
        QTRY_COMPARE(asked, (QList<bool>{true, false}));
        setRemotes({});
        QCOMPARE(kelra->text(), "Позвать Келру");
    }

    void fullscreen_data()
    {
        QTest::addColumn<bool>("wasFullscreen");
        QTest::addColumn<QString>("closeBy");
        QTest::newRow("Escape") << false << "escape";
        QTest::newRow("exit button") << false << "button";
        QTest::newRow("double click") << false << "double";
        // A window that was full screen beforehand has to stay so after closing; the other rows
        // return to normal.
        QTest::newRow("already full screen") << true << "escape";
    }
    void fullscreen()
    {
        QFETCH(bool, wasFullscreen);
        QFETCH(QString, closeBy);
        joinRoom();
        // The participants are set before the view exists, so it has to read the room as it stands
        // when constructed.
        setRemotes(
            {participant("anna", "Анна", {track("red", SfuSource::Camera), track("blue", SfuSource::ScreenShare)})});
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new SfuRoomView(std::nullopt, "Встреча", {});
        layout->addWidget(view);
        window.resize(900, 700);
        // Has to be in place before the button is pressed, because the switch to full screen goes
        // through this channel.
        hostFullscreen(&window);
        if (wasFullscreen)
            window.showFullScreen();
        else
            window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QToolButton *>("conference.fullscreen")->click();
        PeerFullscreen *page = nullptr;
        QTRY_VERIFY((page = window.findChild<PeerFullscreen *>()));
        QTRY_VERIFY(window.isFullScreen());
        // The page is a child laid over the whole window, not a window of its own, so its geometry
        // is compared with the window's inner rectangle.
        QTRY_COMPARE(page->geometry(), window.rect());
        auto *shown = page->findChild<SfuVideoSurface *>();
        QVERIFY(shown->isVisible());
        // Both tracks are subscribed, so the page prefers the share just as a tile does.
        QCOMPARE(centreOf(shown), QColor("blue"));
        QCOMPARE(page->findChild<QLabel *>("conference.tile.name")->text(), "Анна");
        QVERIFY(page->hasFocus());

        // The share ends, then the participant leaves, while the page stands.
        setRemotes({participant("anna", "Анна")});
        auto *ended = page->findChild<QLabel *>("conference.fullscreen.ended");
        QVERIFY(ended->isVisible());
        // With the participant gone there is no name to read, and the page falls back from "Анна"
        // to the identity "anna".
        setRemotes({});
        QCOMPARE(page->findChild<QLabel *>("conference.tile.name")->text(), "anna");

        // Back with a camera: the page follows.
        setRemotes({participant("anna", "", {track("red", SfuSource::Camera)})});
        // The surface found at the start is used again, so the page must keep it through the time
        // without video.
        QVERIFY(shown->isVisible());
        QCOMPARE(centreOf(shown), QColor("red"));
        QCOMPARE(page->findChild<QLabel *>("conference.tile.name")->text(), "anna");

        // The page destroys itself on closing; the QPointer turns null then, where the plain
        // pointer would dangle.
        QPointer<PeerFullscreen> alive(page);
        if (closeBy == "escape")
            QTest::keyClick(page, Qt::Key_Escape);
        else if (closeBy == "button")
            page->findChild<QPushButton *>("conference.fullscreen.exit")->click();
        else
            QTest::mouseDClick(shown, Qt::LeftButton);
        QTRY_VERIFY(!alive);
        QTRY_COMPARE(window.isFullScreen(), wasFullscreen);
    }

    // The page goes before its closing reaches the opener (with its window,
    // or deleted at once after Escape): the opener answers all the same.
    void fullscreenGoneAnswersItsOpener_data()
    {
        QTest::addColumn<bool>("withWindow");
        QTest::newRow("window deleted") << true;
        QTest::newRow("Escape, then deleted") << false;
    }
    void fullscreenGoneAnswersItsOpener()
    {
        QFETCH(bool, withWindow);
        joinRoom();
        setRemotes({participant("anna", "Анна", {track("red", SfuSource::Camera)})});
        // On the heap, so that one row can destroy the window while the page is still open.
        auto window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        auto *view = new SfuRoomView(std::nullopt, "Встреча", {});
        layout->addWidget(view);
        window->resize(900, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Called directly, not through the button, so that the test holds the task and can see it
        // finish.
        QCoro::Task<void> opening = openPeerFullscreen(view, "anna");
        PeerFullscreen *page = nullptr;
        QTRY_VERIFY((page = window->findChild<PeerFullscreen *>()));
        if (withWindow) {
            // Takes the view and the page along as children, so the opener loses the widget it was
            // given as well as its page.
            window.reset();
        } else {
            QTest::keyClick(page, Qt::Key_Escape);
            // Carries out pending deleteLater() calls now, so a page that closes that way is gone
            // before the event loop gets to the opener.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The task must finish in both rows; an opener that waited only for a signal from the
        // living page would stay suspended here until the check timed out.
        QTRY_VERIFY(opening.isReady());
    }
};

QTEST_MAIN(TstSfuRoomView)
#include "tst_sfu_room_view.moc"
