// A finished stand-up's server videos over the stand-in, reached as a user
// does: the team board's meeting row opens the page with its section
// "Видеозапись встречи", the calendar's chip opens the meeting dialog with
// the same views; an ffmpeg-made MP4 is played by the real media player and
// the views live through the page's redraws.
#include "support/screenshot.h"
#include "support/standups_bench.h"
#include "ui/meetings/meetings_area.h"
#include "ui/meetings/video_recording_view.h"
#include "ui/standups/meeting_screen.h"
#include "ui/standups/standup_calendar.h"
#include "ui/standups/team_board_screen.h"

#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds one video record as the service lists it. Both %1 markers take the same id, so video(7,
// true) has the url "/media/standups/7.mp4?sig=s7", a path that the view must complete with the
// service's own address.
QJsonObject video(int id, bool available)
{
    return QJsonObject{{"id", id},
                       {"url", QStringLiteral("/media/standups/%1.mp4?sig=s%1").arg(id)},
                       {"available", available},
                       {"keep_days", 14},
                       {"delete_at", "2026-03-18T09:00:00Z"},
                       {"title", "Планёрка"}};
}

// Collects the video views at any depth under parent, keeping those that would show when parent
// shows. findChildren follows the object tree, not the layout, so the list is sorted by height on
// the page and tests can index it from top to bottom.
QList<VideoRecordingView *> views(QWidget *parent)
{
    QList<VideoRecordingView *> out;
    for (VideoRecordingView *v : parent->findChildren<VideoRecordingView *>())
        if (v->isVisibleTo(parent))
            out << v;
    std::sort(out.begin(), out.end(), [parent](QWidget *a, QWidget *b) {
        return a->mapTo(parent, QPoint()).y() < b->mapTo(parent, QPoint()).y();
    });
    return out;
}

// One visible match is enough. Several widgets can carry the same name, and findChild alone could
// pick a hidden one.
bool shown(QWidget *parent, const QString &name)
{
    for (QWidget *w : parent->findChildren<QWidget *>(name))
        if (w->isVisibleTo(parent))
            return true;
    return false;
}

} // namespace

// Each test builds its own bench; the clip in _mp4 is the one thing they share, made once before
// the first test runs.
class TstStandupVideos : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QByteArray _mp4;

    void serveVideos(StandupsBench &bench)
    {
        // The handler holds its own copy of the bytes and answers for every id with the same clip.
        // Tests with a playable video call this before the page opens, because the view asks for
        // its file at once.
        const QByteArray content = _mp4;
        bench.service.handle("GET", "/media/standups/*",
                             [content](const RecordedRequest &r) { return StandInAnswer::file(r, content); });
    }

    // The team board, then a click on the meeting's row, as a user opens it.
    StandupMeetingScreen *openFromBoard(StandupsBench &bench, const QString &meetingId)
    {
        auto *board = new TeamBoardScreen("team-demo");
        bench.navigator.push(board);
        QWidget *row = nullptr;
        // The row must be visible as well as present, since a click on a hidden widget would prove
        // nothing. On a timeout the null result makes the caller's QVERIFY fail.
        if (!spinUntil([&] {
                row = board->findChild<QWidget *>("standup-team.meeting." + meetingId);
                return row && row->isVisible();
            }))
            return nullptr;
        QTest::mouseClick(row->findChild<QLabel *>("standup-team.meeting.open"), Qt::LeftButton, {}, QPoint(3, 3));
        StandupMeetingScreen *page = nullptr;
        // The cast is repeated on each try, so page stays null while another kind of page is on
        // top. Waiting for the meeting itself matters because the page opens before its record has
        // arrived.
        spinUntil([&] {
            page = qobject_cast<StandupMeetingScreen *>(bench.top());
            return page && page->meeting().has_value();
        });
        QCoreApplication::processEvents();
        return page;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString file = _dir.filePath("standup.mp4");
        QProcess ff;
        // The clip is 320x240 at 15 frames a second for 3 seconds, 45 frames in all. The faststart
        // flag puts the index at the front of the file, so a player can begin before it has read
        // to the end.
        ff.start("ffmpeg",
                 {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=3",
                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y", file});
        // This is false when ffmpeg can't be started or runs past 60 seconds. A failure here stops
        // the whole run, as Qt Test runs no test function after a failed initTestCase.
        QVERIFY(ff.waitForFinished(60000));
        QCOMPARE(ff.exitCode(), 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        _mp4 = f.readAll();
    }
    void init() { TestResets::resetAll(); }

    // The section is there only for a meeting that is over, has videos and
    // when meetings give their views; entries that are not objects are skipped.
    void section_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QJsonValue>("videos");
        QTest::addColumn<bool>("meetingsViews");
        QTest::addColumn<int>("expected");
        // Three entries with a string in the middle must give two views: an entry that is not an
        // object is passed over without ending the list.
        const QJsonArray two{video(1, false), "x", video(2, false)};
        QTest::newRow("transcribed") << "transcribed" << QJsonValue(two) << true << 2;
        QTest::newRow("ended") << "ended" << QJsonValue(two) << true << 2;
        QTest::newRow("failed") << "failed" << QJsonValue(two) << true << 2;
        QTest::newRow("live") << "live" << QJsonValue(two) << true << 0;
        QTest::newRow("scheduled") << "scheduled" << QJsonValue(two) << true << 0;
        QTest::newRow("empty list") << "transcribed" << QJsonValue(QJsonArray{}) << true << 0;
        QTest::newRow("not a list") << "transcribed" << QJsonValue("videos") << true << 0;
        // The list is not empty, yet it yields no view, so the section's frame and heading must
        // stay away too.
        QTest::newRow("only non-objects") << "transcribed" << QJsonValue(QJsonArray{1, "x"}) << true << 0;
        QTest::newRow("without meetings") << "transcribed" << QJsonValue(two) << false << 0;
    }
    void section()
    {
        QFETCH(QString, status);
        QFETCH(QJsonValue, videos);
        QFETCH(bool, meetingsViews);
        QFETCH(int, expected);
        StandupsBench bench;
        if (meetingsViews)
            MeetingsArea::install();
        // The record is a value copy, so the edits reach the service only through the insert
        // below, which has to come before the page is opened.
        QJsonObject meeting = bench.standups->meetings.value("m-past");
        meeting.insert("status", status);
        meeting.insert("videos", videos);
        bench.standups->meetings.insert("m-past", meeting);
        StandupMeetingScreen *page = openFromBoard(bench, "m-past");
        QVERIFY(page);
        QCOMPARE(shown(page, "meeting.videos"), expected > 0);
        QCOMPARE(views(page).size(), expected);
        // Both records are unavailable, so each view must show its "gone" label, and this test
        // needs no media handler. With no views expected the loop does nothing.
        for (VideoRecordingView *v : views(page))
            QVERIFY(v->findChild<QLabel *>("video.gone"));
        // The section sits between the header and the transcript.
        if (expected > 0) {
            const int y = page->findChild<QWidget *>("meeting.videos")->mapTo(page, QPoint()).y();
            QVERIFY(page->findChild<QWidget *>("meeting.header")->mapTo(page, QPoint()).y() < y);
            QVERIFY(y < page->findChild<QWidget *>("meeting.transcript")->mapTo(page, QPoint()).y());
        }
    }

    // The kept video opens at once from the service's address without the
    // token; while the service analyses, every re-read keeps the same view
    // and player, and a video the service dropped takes its view with it.
    void viewsLiveThroughRedraws()
    {
        StandupsBench bench;
        MeetingsArea::install();
        serveVideos(bench);
        QJsonObject meeting = bench.standups->meetings.value("m-past");
        // This status shows the section like the finished ones in section_data, and it also keeps
        // the page re-reading the meeting, which the clock steps below depend on.
        meeting.insert("status", "processing");
        meeting.insert("videos", QJsonArray{video(7, true), video(8, false)});
        bench.standups->meetings.insert("m-past", meeting);
        StandupMeetingScreen *page = openFromBoard(bench, "m-past");
        QVERIFY(page);
        QList<VideoRecordingView *> shownViews = views(page);
        QCOMPARE(shownViews.size(), 2);
        // QPointer turns null when its widget is deleted, so the test can tell a view that was
        // kept from one that was destroyed and built again.
        QPointer<VideoRecordingView> kept = shownViews.at(0);
        QPointer<VideoRecordingView> gone = shownViews.at(1);
        QVERIFY(gone->findChild<QLabel *>("video.gone"));
        QCOMPARE(kept->address(), bench.service.url().toString() + "/media/standups/7.mp4?sig=s7");
        // The wait ends on an error as well as on a player, so a failed load is reported with its
        // text on the next line instead of running out the 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(kept->player() || !kept->error().isEmpty(), 30000);
        QVERIFY2(kept->error().isEmpty(), qPrintable(kept->error()));
        QPointer<VideoPlayer> player = kept->player();
        for (const RecordedRequest &r : bench.service.requestsTo("GET", "/media/standups/*"))
            QVERIFY(!r.hasHeader("authorization"));
        // The text joins two fields of the record: keep_days gives the 14, and delete_at,
        // 2026-03-18T09:00:00Z, gives 18.03.2026.
        QCOMPARE(kept->findChild<QLabel *>("video.retention")->text(),
                 QString("Видео хранится на сервере 14 дней и будет удалено 18.03.2026."));
        QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 0, 20000);
        saveScreenshot(page->grab().toImage(), "standup-meeting-videos");

        // A re-read with the same records redraws the page around the views.
        const int loads = bench.gets("/api/standups/m-past");
        // The page polls on the bench's clock, so a step of 15 seconds brings exactly one more
        // read without any real waiting.
        bench.clock.advance(std::chrono::seconds(15));
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/m-past") == loads + 1; }));
        QCoreApplication::processEvents();
        // The pointers themselves are compared, in order. A rebuilt view with the same content
        // would fail here, and in use it would interrupt playback.
        QCOMPARE(views(page), (QList<VideoRecordingView *>{kept.data(), gone.data()}));
        QCOMPARE(kept->player(), player.data());

        // The analysis is over and the expired record is no longer listed.
        meeting.insert("status", "transcribed");
        // Video 8 is left out while video 7 stays. The page still polls for this read, because the
        // last status it saw was "processing".
        meeting.insert("videos", QJsonArray{video(7, true)});
        bench.standups->meetings.insert("m-past", meeting);
        bench.clock.advance(std::chrono::seconds(15));
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/m-past") == loads + 2; }));
        QVERIFY(spinUntil([&] { return gone.isNull(); }));
        QCOMPARE(views(page), (QList<VideoRecordingView *>{kept.data()}));
        QCOMPARE(kept->player(), player.data());
        QTRY_VERIFY(shown(page, "meeting.summary"));
    }

    // The calendar's meeting chip opens the dialog with one view per video
    // object, in list order, above the time line.
    void dialog()
    {
        StandupsBench bench;
        MeetingsArea::install();
        serveVideos(bench);
        QJsonObject meeting = bench.standups->meetings.value("m-past");
        meeting.insert("scheduled_at", "2026-03-03T07:00:00Z");
        meeting.insert("started_at", "2026-03-03T07:00:00Z");
        meeting.insert("ended_at", "2026-03-03T07:20:00Z");
        // The ids run 8 then 7, so sorting by id would be caught, and the null between them must
        // give no view.
        meeting.insert("videos", QJsonArray{video(8, false), QJsonValue(), video(7, true)});
        bench.standups->meetings.insert("m-v", meeting);
        // The calendar item carries no videos. The dialog can show them only by taking the
        // meeting's own record, stored above under "m-v".
        bench.standups->calendar = QJsonObject{{"items",
                                                QJsonArray{QJsonObject{{"id", "m-v"},
                                                                       {"kind", "meeting"},
                                                                       {"title", "Планёрка"},
                                                                       {"status", "transcribed"},
                                                                       {"start", "2026-03-03T07:00:00Z"},
                                                                       {"end", "2026-03-03T07:20:00Z"}}}}};
        auto *page = new QWidget;
        auto *calendar = new StandupCalendar(QString(), false, page);
        // The page has no layout, so the calendar keeps the size set here, and its cells need that
        // room for the chip to be clicked.
        calendar->resize(1000, 800);
        bench.navigator.push(page);
        QVERIFY(spinUntil([&] { return calendar->state()->items().size() == 1; }));
        QCoreApplication::processEvents();
        QWidget *cell = calendar->findChild<QWidget *>("calendar.cell.2026-03-03");
        QVERIFY(cell);
        QWidget *chip = cell->findChild<QWidget *>("calendar.chip");
        QVERIFY(chip);
        QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(5, 5));
        QDialog *dialog = openDialog("standup-meeting");
        QVERIFY(dialog);
        const QList<VideoRecordingView *> inDialog = views(dialog);
        QCOMPARE(inDialog.size(), 2);
        QVERIFY(inDialog.at(0)->findChild<QLabel *>("video.gone"));
        QCOMPARE(inDialog.at(1)->address(), bench.service.url().toString() + "/media/standups/7.mp4?sig=s7");
        QVERIFY(inDialog.at(1)->mapTo(dialog, QPoint()).y()
                < dialog->findChild<QWidget *>("standup-meeting.time")->mapTo(dialog, QPoint()).y());
        // The player must be running before the dialog closes, so that the release below is
        // checked with a live player and not an idle view.
        QTRY_VERIFY_WITH_TIMEOUT(inDialog.at(1)->player() || !inDialog.at(1)->error().isEmpty(), 30000);
        QVERIFY2(inDialog.at(1)->error().isEmpty(), qPrintable(inDialog.at(1)->error()));
        // Closing the dialog releases its views and reloads the calendar.
        QPointer<VideoRecordingView> view = inDialog.at(1);
        const int loads = bench.gets("/api/standups/calendar");
        dialog->reject();
        QVERIFY(spinUntil([&] { return view.isNull(); }));
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/calendar") == loads + 1; }));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstStandupVideos)
#include "tst_standup_videos.moc"
