// The stand-up meeting page while the program's one LiveKit room (the
// in-process room client) is joined to its meeting, reached from the team
// board or meet now: the room view beside the agenda and the transcript
// from 1000 px, above the transcript below that; back leaves the room and
// the meeting without ending it; the room view's buttons reach the
// stand-up's own service calls; closing the page keeps the room joined.
#include "services/meetings/sfu_conference.h"
#include "services/standups/transcript.h"
#include "support/await.h"
#include "support/livekit_room_stand_in.h"
#include "support/screenshot.h"
#include "support/standups_bench.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/meetings_area.h"
#include "ui/meetings/sfu_room_view.h"
#include "ui/standups/meeting_screen.h"
#include "ui/standups/standups_screen.h"
#include "ui/standups/team_board_screen.h"

#include <QJsonArray>
#include <QListView>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

using Script = LiveKitRoomStandIn::Script;

bool shown(QWidget *parent, const QString &name)
{
    for (QWidget *w : parent->findChildren<QWidget *>(name))
        if (w->isVisibleTo(parent))
            return true;
    return false;
}

SfuParticipant kelra()
{
    SfuParticipant p;
    p.identity = QString::fromLatin1(SfuConference::kelraIdentity);
    p.name = QStringLiteral("Келра");
    return p;
}

} // namespace

class TstStandupRoom : public QObject
{
    Q_OBJECT

    std::shared_ptr<Script> _script;

    // The demo's next meeting running, the room stand-in as the room client.
    void prepare(StandupsBench &bench)
    {
        MeetingsArea::install();
        _script = std::make_shared<Script>();
        const std::shared_ptr<Script> script = _script;
        SfuConference::setRoomFactory([script] { return std::make_unique<LiveKitRoomStandIn>(script); });
        QJsonObject meeting = bench.standups->meetings.value("m-next");
        meeting.insert("status", "live");
        meeting.insert("lines",
                       QJsonArray{QJsonObject{{"id", 1}, {"at_s", 2}, {"speaker", "Анна"}, {"text", "Начнём"}}});
        bench.standups->meetings.insert("m-next", meeting);
    }

    static bool join(const QString &meetingId)
    {
        return awaitTask(SfuConference::instance()->join(QString(), meetingId, "tok", "wss://lk.test"));
    }

    // The team board, then a click on the meeting's row.
    static StandupMeetingScreen *openFromBoard(StandupsBench &bench, const QString &meetingId)
    {
        auto *board = new TeamBoardScreen("team-demo");
        bench.navigator.push(board);
        QWidget *row = nullptr;
        if (!spinUntil([&] {
                row = board->findChild<QWidget *>("standup-team.meeting." + meetingId);
                return row && row->isVisible();
            }))
            return nullptr;
        QTest::mouseClick(row->findChild<QLabel *>("standup-team.meeting.open"), Qt::LeftButton, {}, QPoint(3, 3));
        StandupMeetingScreen *page = nullptr;
        spinUntil([&] {
            page = qobject_cast<StandupMeetingScreen *>(bench.top());
            return page && page->meeting().has_value() && !page->transcript()->lines().isEmpty();
        });
        QCoreApplication::processEvents();
        return page;
    }

    static int requests(StandupsBench &bench, const QByteArray &method, const QString &path)
    {
        return int(bench.service.requestsTo(method, path).size());
    }

    // Transcript reads from the start.
    static int freshReads(StandupsBench &bench)
    {
        int n = 0;
        for (const RecordedRequest &r : bench.service.requestsTo("GET", "/api/standups/m-next/transcript"))
            n += r.query.queryItemValue("after") == "0" ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }
    void cleanup() { SfuConference::resetForTests(); }

    // From 1000 px the room sits beside a 360 px column with the agenda
    // over the transcript; below 1000 the room is over a 200 px transcript
    // and no agenda. Crossing the line moves the parts, never rebuilds them.
    void layout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("1000") << 1000 << true;
        QTest::newRow("999") << 999 << false;
    }
    void layout()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        StandupsBench bench;
        prepare(bench);
        QVERIFY(join("m-next"));
        StandupMeetingScreen *page = openFromBoard(bench, "m-next");
        QVERIFY(page);
        QVERIFY(page->inRoom());
        bench.navigator.resize(width, 800);
        QTRY_COMPARE(page->findChild<QWidget *>("meeting.room")->width(), width);
        QCoreApplication::processEvents();
        QPointer<SfuRoomView> view = page->findChild<SfuRoomView *>();
        QVERIFY(view && view->isVisible());
        QWidget *room = page->findChild<QWidget *>("meeting.room");
        QCOMPARE(room->width(), width);
        QVERIFY(!shown(page, "meeting.to-team"));
        QVERIFY(shown(page, "meeting.copy-link"));
        QVERIFY(!shown(page, "meeting.header"));
        const auto check = [&](bool expectWide) {
            QWidget *side = page->findChild<QWidget *>("meeting.room.side");
            QWidget *card = page->findChild<QWidget *>("meeting.transcript");
            QCOMPARE(side->isVisible(), expectWide);
            QCOMPARE(shown(page, "meeting.room.agenda-card"), expectWide);
            QCOMPARE(side->isAncestorOf(card), expectWide);
            QVERIFY(card->isVisible());
            if (expectWide) {
                QCOMPARE(side->width(), 360);
                QVERIFY(view->mapTo(page, QPoint()).x() < side->mapTo(page, QPoint()).x());
            } else {
                QCOMPARE(page->lines()->height(), 200);
                QVERIFY(view->mapTo(page, QPoint()).y() < card->mapTo(page, QPoint()).y());
            }
        };
        check(wide);
        saveScreenshot(page->grab().toImage(), wide ? "standup-room-wide" : "standup-room-narrow");

        // The other side of the line, with the same room view.
        bench.navigator.resize(wide ? 999 : 1000, 800);
        QTRY_COMPARE(room->width(), wide ? 999 : 1000);
        QCoreApplication::processEvents();
        check(!wide);
        QCOMPARE(page->findChild<SfuRoomView *>(), view.data());

        // The transcript keeps being read in the room.
        const int reads = requests(bench, "GET", "/api/standups/m-next/transcript");
        bench.clock.advance(std::chrono::seconds(3));
        QVERIFY(spinUntil([&] { return requests(bench, "GET", "/api/standups/m-next/transcript") == reads + 1; }));
    }

    // Back in the room leaves it and the meeting, never ends it, also when
    // the service fails the leave; then the page closes.
    void backLeaves_data()
    {
        QTest::addColumn<bool>("serviceFails");
        QTest::newRow("service answers") << false;
        QTest::newRow("service fails") << true;
    }
    void backLeaves()
    {
        QFETCH(bool, serviceFails);
        StandupsBench bench;
        prepare(bench);
        if (serviceFails)
            bench.standups->failing.insert("/api/standups/m-next/leave");
        QVERIFY(join("m-next"));
        StandupMeetingScreen *page = openFromBoard(bench, "m-next");
        QVERIFY(page && page->inRoom());
        QPointer<StandupMeetingScreen> guard(page);
        page->findChild<QToolButton *>("meeting.back")->click();
        QVERIFY(spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return guard.isNull();
        }));
        QVERIFY(qobject_cast<TeamBoardScreen *>(bench.top()));
        QVERIFY(!SfuConference::instance()->active());
        QVERIFY(_script->log.contains("disconnect"));
        QCOMPARE(requests(bench, "POST", "/api/standups/m-next/leave"), 1);
        QCOMPARE(requests(bench, "POST", "/api/standups/m-next/end"), 0);
    }

    // The room view's buttons go to the stand-up's calls; leaving or ending
    // brings the overview back with the meeting and transcript read again.
    void buttons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<bool>("kelraHere");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("leave") << "conference.leave"
                               << "" << false << QByteArray("POST") << "/leave" << true;
        QTest::newRow("end") << "conference.end"
                             << "" << false << QByteArray("POST") << "/end" << true;
        QTest::newRow("start video") << "conference.video"
                                     << "" << false << QByteArray("POST") << "/video" << false;
        QTest::newRow("stop video") << "conference.video"
                                    << R"({"video":{"by":"Анна"}})" << false << QByteArray("DELETE") << "/video"
                                    << false;
        QTest::newRow("call Kelra") << "conference.kelra"
                                    << "" << false << QByteArray("POST") << "/kelra" << false;
        QTest::newRow("let Kelra go") << "conference.kelra"
                                      << "" << true << QByteArray("DELETE") << "/kelra" << false;
    }
    void buttons()
    {
        QFETCH(QString, button);
        QFETCH(QString, metadata);
        QFETCH(bool, kelraHere);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, leaves);
        StandupsBench bench;
        prepare(bench);
        _script->metadata = metadata;
        if (kelraHere)
            _script->remotes << kelra();
        QVERIFY(join("m-next"));
        // The page never offers the persona itself; the room says she can come.
        SfuConference::instance()->setKelraAvailable(true);
        StandupMeetingScreen *page = openFromBoard(bench, "m-next");
        QVERIFY(page && page->inRoom());
        const int loads = bench.gets("/api/standups/m-next");
        const int fresh = freshReads(bench);
        auto *pressed = page->findChild<QPushButton *>(button);
        QVERIFY(pressed && pressed->isVisible() && pressed->isEnabled());
        pressed->click();
        QVERIFY(spinUntil([&] { return requests(bench, method, "/api/standups/m-next" + path) == 1; }));
        if (leaves) {
            QVERIFY(spinUntil([&] { return !page->inRoom() && bench.gets("/api/standups/m-next") == loads + 1; }));
            QVERIFY(!SfuConference::instance()->active());
            QVERIFY(spinUntil([&] { return freshReads(bench) == fresh + 1; }));
            QCoreApplication::processEvents();
            QCOMPARE(bench.top(), page);
            QVERIFY(shown(page, "meeting.header"));
            QVERIFY(shown(page, "meeting.to-team"));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!page->findChild<SfuRoomView *>());
        } else {
            QVERIFY(spinUntil([&] { return pressed->isEnabled(); }));
            QVERIFY(page->inRoom());
            QVERIFY(SfuConference::instance()->active());
        }
        QCOMPARE(requests(bench, "POST", "/api/standups/m-next/end"), button == "conference.end" ? 1 : 0);
    }

    // A failed switch is the room view's snack; the page stays in the room.
    void switchFails()
    {
        StandupsBench bench;
        prepare(bench);
        bench.standups->failing.insert("/api/standups/m-next/video");
        QVERIFY(join("m-next"));
        StandupMeetingScreen *page = openFromBoard(bench, "m-next");
        QVERIFY(page && page->inRoom());
        auto *video = page->findChild<QPushButton *>("conference.video");
        video->click();
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage().startsWith("Видеозапись не включилась: "); }));
        QVERIFY(spinUntil([&] { return video->isEnabled(); }));
        QVERIFY(page->inRoom());
    }

    // The room joins and leaves while the page is open: the page follows.
    // A room of another meeting is not this page's; back then just closes.
    void followsTheRoom()
    {
        StandupsBench bench;
        prepare(bench);
        QVERIFY(join("m-other"));
        StandupMeetingScreen *page = openFromBoard(bench, "m-next");
        QVERIFY(page);
        QVERIFY(!page->inRoom());
        QVERIFY(shown(page, "meeting.header"));
        QVERIFY(join("m-next"));
        QVERIFY(spinUntil([&] { return page->inRoom(); }));
        QVERIFY(page->findChild<SfuRoomView *>());
        QVERIFY(awaitTask(SfuConference::instance()->join(QString(), "m-other", "tok", "wss://lk.test")));
        QVERIFY(spinUntil([&] { return !page->inRoom(); }));
        QCoreApplication::processEvents();
        QVERIFY(shown(page, "meeting.header"));
        QPointer<StandupMeetingScreen> guard(page);
        page->findChild<QToolButton *>("meeting.back")->click();
        QVERIFY(spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return guard.isNull();
        }));
        QVERIFY(SfuConference::instance()->active());
        QCOMPARE(SfuConference::instance()->conferenceId(), QString("m-other"));
        QCOMPARE(requests(bench, "POST", "/api/standups/m-next/leave"), 0);
    }

    // Meet now with the room already on that meeting shows the room and
    // opens no browser; a page closed another way keeps the room joined.
    void meetNowInRoom()
    {
        StandupsBench bench;
        prepare(bench);
        QJsonObject now = bench.standups->meetings.value("m-now");
        now.insert("status", "live");
        bench.standups->meetings.insert("m-now", now);
        QVERIFY(join("m-now"));
        auto *list = new StandupsScreen;
        bench.navigator.push(list);
        QVERIFY(spinUntil([&] { return shown(list, "standups.meet-now"); }));
        list->findChild<QPushButton *>("standups.meet-now")->click();
        StandupMeetingScreen *page = nullptr;
        QVERIFY(spinUntil([&] {
            page = qobject_cast<StandupMeetingScreen *>(bench.top());
            return page && page->inRoom();
        }));
        QVERIFY(spinUntil([&] { return requests(bench, "GET", "/api/standups/m-now/transcript") >= 1; }));
        QCoreApplication::processEvents();
        QVERIFY(bench.opened.urls.isEmpty());
        bench.navigator.pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(SfuConference::instance()->active());
        QCOMPARE(SfuConference::instance()->conferenceId(), QString("m-now"));
        QCOMPARE(requests(bench, "POST", "/api/standups/m-now/leave"), 0);
        QVERIFY(!_script->log.contains("disconnect"));
    }
};

QTEST_MAIN(TstStandupRoom)
#include "tst_standup_room.moc"
