// The meeting page and the questions to Kelra over the stand-in: the join
// in the browser, the 3 s transcript poll while live, the 15 s re-read
// while the service analyses, the copied transcript, a draft confirmed,
// timers that end with the page, and the text conversation with Kelra.
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "services/standups/speaker_tracks.h"
#include "services/standups/transcript.h"
#include "services/voice/audio_playback.h"
#include "support/await.h"
#include "support/fit_check.h"
#include "support/private_mic.h"
#include "support/skip.h"
#include "support/standups_bench.h"
#include "support/type_text.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/standups/kelra_ask_screen.h"
#include "ui/standups/meeting_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// One visible match is enough. False covers both a widget that is hidden and one that does not
// exist, so tests that care about the difference look the widget up themselves.
bool shown(QWidget *parent, const QString &name)
{
    for (QWidget *w : parent->findChildren<QWidget *>(name))
        if (w->isVisibleTo(parent))
            return true;
    return false;
}

// The time is in seconds from the start of the meeting, so 5 is shown as 00:05. Every line made
// here belongs to the same track, "t1".
QJsonObject line(int id, double at, const QString &speaker, const QString &text)
{
    return QJsonObject{{"id", id}, {"at_s", at}, {"speaker", speaker}, {"text", text}, {"track_id", "t1"}};
}

} // namespace

class TstStandupMeeting : public QObject
{
    Q_OBJECT
private:
    // Counts the transcript requests of one meeting; with a value for "after", only those that
    // asked from that point. An empty value counts them all.
    int transcriptGets(StandupsBench &bench, const QString &id, const QString &after = {})
    {
        int n = 0;
        // The conditional binds more loosely than the "or", so each request adds 1 if either side
        // holds and 0 otherwise.
        for (const RecordedRequest &r : bench.service.requestsTo("GET", "/api/standups/" + id + "/transcript"))
            n += after.isEmpty() || r.query.queryItemValue("after") == after ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    // Without a conference server the join is off and the browser stays
    // shut; while live the transcript is read every 3 s.
    void liveWithoutSfu()
    {
        StandupsBench bench;
        QJsonObject meeting = bench.standups->meetings.value("m-next");
        meeting.insert("status", "live");
        meeting.insert("sfu", false);
        meeting.insert("lines", QJsonArray{line(1, 1, "Анна", "Начнём")});
        bench.standups->meetings.insert("m-live", meeting);
        // The page is opened as for an ordinary join, so the empty list of opened addresses below
        // shows that the missing server held it back.
        auto *page = new StandupMeetingScreen("m-live", StandupJoin::Normal);
        bench.navigator.push(page);
        QVERIFY(spinUntil([&] { return page->transcript()->lines().size() == 1; }));
        QCoreApplication::processEvents();
        QVERIFY(shown(page, "meeting.no-sfu"));
        QVERIFY(!page->findChild<QPushButton *>("meeting.join")->isEnabled());
        QVERIFY(bench.opened.urls.isEmpty());
        QCOMPARE(page->findChild<QLabel *>("meeting.transcript.title")->text(),
                 QString("Стенограмма · пишется по ходу встречи"));
        meeting.insert("lines", QJsonArray{line(1, 1, "Анна", "Начнём"), line(2, 5, "Иван", "Я готов")});
        bench.standups->meetings.insert("m-live", meeting);
        // Advancing the bench's clock makes the next poll due at once.
        bench.clock.advance(std::chrono::seconds(3));
        QVERIFY(spinUntil([&] { return page->transcript()->lines().size() == 2; }));
        // The poll names the last line the page holds, id 1, so that only newer ones need to come.
        // The new line is added to those shown, not put in place of them.
        QCOMPARE(transcriptGets(bench, "m-live", "1"), 1);
        QCOMPARE(page->lines()->model()->rowCount(), 2);
        // The row's text joins speaker and phrase; the time is kept apart in a role of its own,
        // checked next.
        QCOMPARE(page->lines()->model()->index(1, 0).data().toString(), QString("Иван: Я готов"));
        QCOMPARE(page->lines()->model()->index(1, 0).data(Qt::UserRole + 1).toString(), QString("00:05"));

        // The copied transcript: a header, an empty line, a line per phrase.
        page->findChild<QPushButton *>("meeting.copy-transcript")->click();
        // The times are written as in the list, 1 s as 00:01 and 5 s as 00:05, and each phrase
        // ends with a line break, the last one too.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QString("Планёрка · чт, 05.03 10:00\n\n00:01 Анна: Начнём\n00:05 Иван: Я готов\n"));
        QCOMPARE(SnackBar::lastMessage(), QString("Стенограмма скопирована в буфер обмена"));

        // A closed page polls no more.
        const int before = transcriptGets(bench, "m-live");
        page->close();
        // Runs the put-off deletion, so the page and its timers are gone before the clock moves
        // on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Thirty seconds would be ten polls of 3 s, so a timer left running would show in the
        // count.
        bench.clock.advance(std::chrono::seconds(30));
        QCoreApplication::processEvents();
        QCOMPARE(transcriptGets(bench, "m-live"), before);
    }

    // While the service analyses, the page reads the meeting every 15 s;
    // once done it reads the transcript afresh and shows the analysis.
    void review()
    {
        StandupsBench bench;
        QJsonObject meeting = bench.standups->meetings.value("m-past");
        meeting.insert("status", "processing");
        bench.standups->meetings.insert("m-r", meeting);
        auto *page = new StandupMeetingScreen("m-r", StandupJoin::None);
        bench.navigator.push(page);
        // The first transcript read marks the end of opening; the counts below start from here.
        QVERIFY(spinUntil([&] { return transcriptGets(bench, "m-r") == 1; }));
        QCOMPARE(bench.gets("/api/standups/m-r"), 1);
        bench.clock.advance(std::chrono::seconds(15));
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/m-r") == 2; }));
        QCoreApplication::processEvents();
        // While the status is still "processing", the 15 s re-read fetches only the meeting and
        // leaves the transcript alone.
        QCOMPARE(transcriptGets(bench, "m-r"), 1);
        meeting.insert("status", "transcribed");
        meeting.insert("source", "recordings");
        // Unlike the live lines, these carry no id, so they could not be asked for as "those after
        // the last one".
        meeting.insert(
            "lines",
            QJsonArray{QJsonObject{{"track_id", "t1"}, {"at_s", 3}, {"speaker", "Анна"}, {"text", "по записи"}}});
        bench.standups->meetings.insert("m-r", meeting);
        bench.clock.advance(std::chrono::seconds(15));
        // Both reads so far asked from 0: the one at opening and this one. The lines made from the
        // recordings replace the earlier transcript, so it is read from its beginning and not
        // continued.
        QVERIFY(spinUntil([&] { return transcriptGets(bench, "m-r", "0") == 2; }));
        QVERIFY(spinUntil([&] { return page->transcript()->lines().size() == 1; }));
        QCoreApplication::processEvents();
        QVERIFY(shown(page, "meeting.summary"));
        QCOMPARE(page->findChild<QLabel *>("meeting.transcript.title")->text(),
                 QString("Стенограмма · по записям дорожек"));
        // The draft of the analysis is confirmed, then the meeting is read again.
        const int loads = bench.gets("/api/standups/m-r");
        page->findChild<QPushButton *>("meeting.task.confirm")->click();
        QVERIFY(spinUntil([&] { return bench.service.requestsTo("PATCH", "/api/team-tasks/t-draft").size() == 1; }));
        // Confirming sends the status alone, so no other field of the task is touched.
        QCOMPARE(
            QJsonDocument::fromJson(bench.service.requestsTo("PATCH", "/api/team-tasks/t-draft").first().body).object(),
            (QJsonObject{{"status", "open"}}));
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/m-r") == loads + 1; }));
        // The count above shows only that the meeting was asked for again; the page changes once
        // the answer arrives, so this is waited for separately.
        QVERIFY(spinUntil([&] { return shown(page, "meeting.items.done"); }));
    }

    // Tracks: one row per id, a deleted one said so, the retention note.
    void tracksCard()
    {
        StandupsBench bench;
        QJsonObject meeting = bench.standups->meetings.value("m-past");
        // The third entry repeats id "a" and must not give a second row; "b" is no longer
        // available and gets a note in place of its buttons.
        meeting.insert(
            "tracks",
            QJsonArray{
                QJsonObject{{"id", "a"}, {"speaker", "Анна"}, {"at_s", 0}, {"duration_s", 75}, {"available", true}},
                QJsonObject{{"id", "b"}, {"speaker", "Иван"}, {"available", false}},
                QJsonObject{{"id", "a"}, {"speaker", "Анна"}, {"available", true}}});
        meeting.insert("retention", QJsonObject{{"video_days", 30}, {"audio_days", 90}});
        bench.standups->meetings.insert("m-t", meeting);
        auto *page = new StandupMeetingScreen("m-t", StandupJoin::None);
        bench.navigator.push(page);
        // The meeting is an optional that stays empty until the first load has been answered.
        QVERIFY(spinUntil([&] { return page->meeting().has_value(); }));
        QCoreApplication::processEvents();
        QVERIFY(shown(page, "meeting.tracks"));
        // Folded until its title is pressed; open it stays through a reload.
        auto *toggle = page->findChild<QToolButton *>("meeting.tracks.toggle");
        QVERIFY(toggle && toggle->isVisibleTo(page));
        // Both the body and the save button inside it must be out of sight while the card is
        // folded.
        QVERIFY(!shown(page, "meeting.tracks.body"));
        QVERIFY(!shown(page, "meeting.save-track"));
        toggle->click();
        QVERIFY(shown(page, "meeting.tracks.body"));
        // findChildren counts hidden widgets too, so 1 proves that neither the repeated "a" nor
        // the deleted "b" has a save button anywhere on the page.
        QCOMPARE(page->findChildren<QToolButton *>("meeting.save-track").size(), 1);
        QVERIFY(shown(page, "meeting.save-track"));
        QVERIFY(shown(page, "meeting.track.gone"));
        // The load is awaited to its end, so the check after it looks at the card as the reload
        // left it.
        awaitTask(page->load());
        QCoreApplication::processEvents();
        QVERIFY(shown(page, "meeting.tracks.body"));
        QCOMPARE(page->findChild<QLabel *>("meeting.retention")->text(),
                 QString("Записи хранятся на сервере: видео — 30 дн., звук — 90 дн.; стенограмма остаётся навсегда. "
                         "Сохранённое в Helper — у вас, сколько нужно."));
    }

    // A phrase plays its slice from the cache; a second tap stops it; a
    // cached slice plays without a request; closing the page stops only
    // the meeting's own pieces.
    void phrases()
    {
        // Each step plays what it fetched.
        SKIP_IF_REASON(PrivateMic::playbackSkipReason());
        // The sound server's socket lies in the runtime folder, with the cache.
        const QString cache = SpeakerTracks::cacheFolder("m-p");
        // QDir takes an empty path to mean the current folder, and the next line deletes the
        // folder with all it holds.
        QVERIFY(!cache.isEmpty());
        // Pieces left from an earlier run would play without a request and upset the counts below.
        QDir(cache).removeRecursively();
        {
            // The bench lives in a block of its own, so the page and the service are gone before
            // the cache folder is deleted at the end.
            StandupsBench bench;
            QJsonObject meeting = bench.standups->meetings.value("m-past");
            meeting.insert(
                "tracks",
                QJsonArray{QJsonObject{{"id", "a"}, {"speaker", "Анна"}, {"duration_s", 20}, {"available", true}},
                           QJsonObject{{"id", "b"}, {"speaker", "Иван"}, {"available", false}}});
            // The first phrase starts at 1.0 s on track "a", the second at 4.0 s of the meeting on
            // the deleted track "b". These two times set the slice expected below.
            meeting.insert("lines",
                           QJsonArray{QJsonObject{{"id", 1},
                                                  {"track_id", "a"},
                                                  {"track_at", 1.0},
                                                  {"at_s", 1.0},
                                                  {"speaker", "Анна"},
                                                  {"text", "раз"}},
                                      QJsonObject{{"id", 2},
                                                  {"track_id", "b"},
                                                  {"track_at", 0.0},
                                                  {"at_s", 4.0},
                                                  {"speaker", "Иван"},
                                                  {"text", "два"}}});
            bench.standups->meetings.insert("m-p", meeting);
            auto *page = new StandupMeetingScreen("m-p", StandupJoin::None);
            bench.navigator.push(page);
            QVERIFY(spinUntil([&] { return page->transcript()->lines().size() == 2; }));
            QCoreApplication::processEvents();
            QAbstractItemModel *model = page->lines()->model();
            // This role tells whether a phrase can be played: the first can, the second cannot, as
            // its track is no longer available.
            QVERIFY(model->index(0, 0).data(Qt::UserRole + 2).toBool());
            QVERIFY(!model->index(1, 0).data(Qt::UserRole + 2).toBool());
            const QString audio = "/api/standups/m-p/tracks/a/audio";
            page->playLine(0);
            // The slice begins 0.2 s before the phrase's 1.0 and ends 0.4 s past 4.0, where the
            // next phrase starts, which gives 0.8 to 4.4. Both ends are in the file's name, so a
            // different slice of the same track would get a file of its own.
            const QString piece = cache + "/a-0.8-4.4.wav";
            QVERIFY(spinUntil([&] { return AudioPlayback::instance()->file() == piece; }));
            const RecordedRequest first = bench.service.requestsTo("GET", audio).first();
            // The request writes the same bounds with two decimals, while the file name has one.
            QCOMPARE(first.query.queryItemValue("start"), QString("0.80"));
            QCOMPARE(first.query.queryItemValue("end"), QString("4.40"));
            // The row's state role reads 2 while its piece is playing.
            QVERIFY(spinUntil([&] { return model->index(0, 0).data(Qt::UserRole + 3).toInt() == 2; }));
            // The same call on the row that is playing stops it; the player's file is then empty.
            page->playLine(0);
            QVERIFY(spinUntil([&] { return AudioPlayback::instance()->file().isEmpty(); }));
            page->playLine(0);
            QVERIFY(spinUntil([&] { return AudioPlayback::instance()->file() == piece; }));
            // The third tap played the piece again, yet there is still a single request: the
            // second playing came from the cache.
            QCOMPARE(bench.service.requestsTo("GET", audio).size(), 1);
            // The whole track's button plays it; a cut download plays nothing.
            page->findChild<QToolButton *>("meeting.tracks.toggle")->click();
            page->playTrack("a");
            // The whole track is kept as a.wav beside the slices, so it cannot be taken for one of
            // them.
            QVERIFY(spinUntil([&] { return AudioPlayback::instance()->file().endsWith("/nolva-tracks/m-p/a.wav"); }));
            QVERIFY2(spinUntil([&] {
                         for (QPushButton *b : page->findChildren<QPushButton *>("meeting.play-track"))
                             if (b->isVisibleTo(page) && b->text() == QStringLiteral("Стоп"))
                                 return true;
                         return false;
                     }),
                     qPrintable(AudioPlayback::instance()->file() + " | " + [&] {
                         // Should the wait fail, the message lists the text of each button
                         // followed by 1 if it is visible or 0 if not.
                         QStringList t;
                         for (QPushButton *b : page->findChildren<QPushButton *>("meeting.play-track"))
                             t << b->text() + QString::number(b->isVisibleTo(page));
                         return t.join(",");
                     }()));
            bench.standups->cutTracks.insert("b");
            page->playTrack("b");
            // Two things mark the end of the failed download: nothing is being fetched any more,
            // and the user has been told.
            QVERIFY(spinUntil([&] { return page->fetching().isEmpty() && !SnackBar::lastMessage().isEmpty(); }));
            // A partial file left under this name could later pass for the whole track, so it must
            // not stay in the cache.
            QVERIFY(!QFileInfo::exists(cache + "/b.wav"));
            page->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Track "a" was still playing when the page closed. It was the page's own sound, so it
            // has to stop with the page.
            QVERIFY(AudioPlayback::instance()->file().isEmpty());

            // Another screen's playback goes on when a meeting page closes.
            QTemporaryDir other;
            QFile tone(other.path() + "/answer.wav");
            QVERIFY(tone.open(QIODevice::WriteOnly));
            // The slice fetched earlier serves as a real sound file here, copied to a folder
            // outside the meeting's cache.
            tone.write(QFile(piece).exists() ? [&] { QFile f(piece); f.open(QIODevice::ReadOnly); return f.readAll(); }() : QByteArray());
            tone.close();
            auto *second = new StandupMeetingScreen("m-p", StandupJoin::None);
            bench.navigator.push(second);
            // Playback is started on the shared player directly, so the second page has no part in
            // it.
            AudioPlayback::instance()->toggle(tone.fileName());
            QVERIFY(spinUntil([&] { return AudioPlayback::instance()->file() == tone.fileName(); }));
            second->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCOMPARE(AudioPlayback::instance()->file(), tone.fileName());
            // The player is a single shared instance that outlives the bench, so the sound has to
            // be stopped by hand.
            AudioPlayback::instance()->stop();
        }
        QDir(cache).removeRecursively();
    }

    // In the overview the whole transcript stands at full height and the
    // page scrolls to its last line; each speaker is in bold.
    void transcriptAtFullHeight()
    {
        StandupsBench bench;
        QJsonObject meeting = bench.standups->meetings.value("m-past");
        QJsonArray lines;
        // Forty phrases, each long enough to wrap, make the list taller than the page, and the two
        // speakers take turns.
        for (int i = 1; i <= 40; ++i)
            lines.append(line(i, i * 5, i % 2 ? "Анна" : "Иван",
                              QStringLiteral("Фраза номер %1, в которой рассказано, что сделано вчера и что мешает "
                                             "сегодня закончить задачу")
                                  .arg(i)));
        meeting.insert("lines", lines);
        bench.standups->meetings.insert("m-long", meeting);
        auto *page = new StandupMeetingScreen("m-long", StandupJoin::None);
        bench.navigator.push(page);
        QVERIFY(spinUntil([&] { return page->transcript()->lines().size() == 40; }));
        QVERIFY(spinUntil([&] { return page->lines()->isVisible(); }));
        QListView *list = page->lines();
        // Row heights depend on the final width, so the layout has to come to rest before anything
        // is measured.
        fit::settle();
        // Nothing of it scrolls inside the list: every line lies in it.
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
        // Row 39 is the last of the 40. If its whole rectangle lies in the list, no line above it
        // is cut off either.
        const QRect last = list->visualRect(list->model()->index(39, 0));
        QVERIFY2(
            list->viewport()->rect().contains(last),
            qPrintable(QStringLiteral("last line at %1, list %2").arg(last.bottom()).arg(list->viewport()->height())));
        // The page's own scrolling reaches the list's end.
        auto *overview = page->findChild<QScrollArea *>("meeting.overview");
        // The page must have something to scroll, or reaching the last line would prove nothing.
        QVERIFY(overview && overview->verticalScrollBar()->maximum() > 0);
        // ensureVisible expects a point in the scrolled content, so the row's corner is mapped
        // from the list to the content widget and not to the visible window.
        const QPoint inPage = list->viewport()->mapTo(overview->widget(), last.bottomLeft());
        overview->ensureVisible(inPage.x(), inPage.y(), 0, 8);
        // The same corner is mapped again after scrolling, this time to the visible window, to see
        // whether it really came into view.
        const QPoint end = list->viewport()->mapTo(overview->viewport(), last.bottomLeft());
        QVERIFY2(
            overview->viewport()->rect().contains(end),
            qPrintable(
                QStringLiteral("%1 in %2, page %3").arg(end.y()).arg(overview->viewport()->height()).arg(inPage.y())));
        // A narrower page wraps the lines anew: still all of them.
        bench.navigator.resize(700, 900);
        // A smaller width wraps the phrases into more lines, so the heights must be worked out
        // again before they are checked.
        fit::settle();
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
        QVERIFY(list->viewport()->rect().contains(list->visualRect(list->model()->index(39, 0))));

        // The speaker's name is drawn in bold: plain, the row looks otherwise.
        const QRect row = list->visualRect(list->model()->index(0, 0));
        // The row is grabbed twice over the same rectangle, so the two images can differ only in
        // how the row is drawn.
        const QImage bold = list->viewport()->grab(row).toImage();
        // Setting this role to 0 takes the bold away from the speaker's name while the text stays
        // the same.
        list->model()->setData(list->model()->index(0, 0), 0, Qt::UserRole + 4);
        const QImage plain = list->viewport()->grab(row).toImage();
        QVERIFY(bold != plain);
    }

    // A track saved under a name typed with another extension is written
    // as "….ogg", and the snack names the file written.
    void savedTrackNameMatchesItsFormat()
    {
        StandupsBench bench;
        // The folder is new and empty, so the listing at the end shows exactly what saving wrote.
        QTemporaryDir target;
        QJsonObject meeting = bench.standups->meetings.value("m-past");
        meeting.insert("tracks", QJsonArray{QJsonObject{{"id", "a"}, {"speaker", "Анна"}, {"available", true}}});
        bench.standups->meetings.insert("m-s", meeting);
        const QString chosen = target.filePath("Анна.mp3");
        // Stands in for the system's file dialog and answers at once with the chosen path. It
        // holds that path by reference, so it must not outlive this test.
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([&chosen](const MethodCall &, const MethodReply &reply) { reply.success(chosen); });
        auto *page = new StandupMeetingScreen("m-s", StandupJoin::None);
        bench.navigator.push(page);
        QVERIFY(spinUntil([&] { return page->meeting().has_value(); }));
        QCoreApplication::processEvents();
        // The save button lies inside the folded card, so the card is opened first, as a user
        // would have to.
        page->findChild<QToolButton *>("meeting.tracks.toggle")->click();
        page->findChild<QToolButton *>("meeting.save-track")->click();
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage().startsWith("Дорожка сохранена"); }));
        // Takes the handler away before the path it refers to goes out of scope.
        MethodChannel(NativePicker::channelName, MethodChannel::Host).setMethodCallHandler({});
        // The extension is added and not exchanged: "Анна.mp3" becomes "Анна.mp3.ogg".
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Дорожка сохранена: ") + chosen + ".ogg");
        // The listing must hold this one file, with nothing under the name as typed and no partial
        // download beside it.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{"Анна.mp3.ogg"});
    }

    // A failed first load shows the notice; its retry shows the page.
    void retry()
    {
        StandupsBench bench;
        // Marked as failing before the page is made, so that the very first load is the one that
        // fails.
        bench.standups->failing.insert("/api/standups/m-next");
        auto *page = new StandupMeetingScreen("m-next", StandupJoin::None);
        bench.navigator.push(page);
        QVERIFY(spinUntil([&] { return shown(page, "meeting.error"); }));
        bench.standups->failing.clear();
        auto *retryButton = page->findChild<QPushButton *>("error.retry");
        QVERIFY(retryButton && retryButton->isVisibleTo(page));
        // The failed load is already in the count, so the retry is measured from here.
        const int loads = bench.gets("/api/standups/m-next");
        retryButton->click();
        QVERIFY(spinUntil([&] { return bench.gets("/api/standups/m-next") == loads + 1; }));
        // Both must hold: the meeting has arrived and the notice has gone. Waiting for the request
        // alone would be too early.
        QVERIFY(spinUntil([&] { return page->meeting().has_value() && !shown(page, "meeting.error"); }));
        QCOMPARE(page->title(), QString("Планёрка"));
    }

    // History sizes, the paths by kind and the lines of Kelra's actions.
    void kelra_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("intro");
        QTest::addColumn<QStringList>("actions");
        // The kind picks the address: a meeting asks under /api/standups, a task under
        // /api/team-tasks, with the same id in both rows.
        QTest::newRow("meeting") << "meeting"
                                 << "/api/standups/m-past/ask"
                                 << "О встрече «Планёрка»: что решили, кто что обещал, что мешает. Попросите — "
                                    "поставит или перенесёт задачу."
                                 << QStringList{};
        // Only the task's answer reports an action, which is shown as a line of its own.
        QTest::newRow("task") << "task"
                              << "/api/team-tasks/m-past/ask"
                              << "О задаче «Планёрка»: откуда она, что о ней говорили. Попросите — перенесёт срок."
                              << QStringList{"✓ Перенесла срок"};
    }
    void kelra()
    {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(QString, intro);
        QFETCH(QStringList, actions);
        StandupsBench bench;
        auto *page = new KelraAskScreen(kind, "m-past", "Планёрка");
        bench.navigator.push(page);
        // The intro is there at once, before any request, since the kind and the title were handed
        // to the page.
        QCOMPARE(page->findChild<QLabel *>("kelra-ask.intro")->text(), intro);
        auto *question = page->findChild<QLineEdit *>("kelra-ask.question");
        // Blanks alone are no question: nothing may be added to the conversation.
        typeText(question, "   ");
        page->findChild<QPushButton *>("kelra-ask.send")->click();
        QVERIFY(page->messages().isEmpty());
        question->setText("Что решили?");
        page->findChild<QPushButton *>("kelra-ask.send")->click();
        // One exchange makes two messages, the question and its answer, so the count goes 2, 4, 6
        // over the test.
        QVERIFY(spinUntil([&] { return page->messages().size() == 2; }));
        // The next exchange adds its bubbles: the shown ones stay (their
        // selected text with them).
        const QList<QPointer<QFrame>> first{page->findChild<QFrame *>("kelra-ask.question-bubble"),
                                            page->findChild<QFrame *>("kelra-ask.answer")};
        QVERIFY(first.at(0) && first.at(1));
        question->setText("А ещё?");
        // The Return key has to send just as the button did for the first question.
        QTest::keyClick(question, Qt::Key_Return);
        QVERIFY(spinUntil([&] { return page->messages().size() == 4; }));
        // Bubbles dropped in favour of new ones would be deleted here and turn the guarded
        // pointers null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.at(0) && first.at(1));
        QCOMPARE(page->findChildren<QFrame *>("kelra-ask.question-bubble").size(), 2);
        QCOMPARE(page->findChildren<QFrame *>("kelra-ask.answer").size(), 2);
        const QList<RecordedRequest> asks = bench.service.requestsTo("POST", path);
        QCOMPARE(asks.size(), 2);
        // The first history is empty: the question being asked is sent on its own and is not
        // counted as part of what came before.
        QCOMPARE(QJsonDocument::fromJson(asks.at(0).body).object().value("history").toArray().size(), 0);
        const QJsonArray history = QJsonDocument::fromJson(asks.at(1).body).object().value("history").toArray();
        // The second request carries the first exchange, question and answer, in that order.
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0).toObject(), (QJsonObject{{"role", "user"}, {"content", "Что решили?"}}));
        QVERIFY(page->messages().at(3).content.endsWith("история: 2"));
        QCoreApplication::processEvents();
        QStringList lines;
        for (QLabel *l : page->findChildren<QLabel *>("kelra-ask.action"))
            if (l->isVisibleTo(page))
                lines << l->text();
        // Two exchanges each bring the same action lines, so the expected list is doubled; for a
        // meeting it stays empty.
        QCOMPARE(lines, actions + actions);
        // A failure is Kelra's message and goes into the next history.
        bench.standups->failing.insert(path);
        question->setText("И?");
        QTest::keyClick(question, Qt::Key_Return);
        // The failed question still adds two messages to the four: itself and the failure told in
        // place of an answer.
        QVERIFY(spinUntil([&] { return page->messages().size() == 6; }));
        QCOMPARE(page->messages().at(5).content, QString("Келра сейчас не ответила: Сервис недоступен"));
        // The failure has the assistant's role, so questions and replies still alternate.
        QCOMPARE(page->messages().at(5).role, QString("assistant"));
        // All six messages go into the next history, the failure included.
        QCOMPARE(KelraAskScreen::history(page->messages()).size(), 6);
    }
};

QTEST_MAIN(TstStandupMeeting)
#include "tst_standup_meeting.moc"
