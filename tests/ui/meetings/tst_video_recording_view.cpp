// The server video view offscreen against the loopback stand-in service: an
// ffmpeg-made MP4 served with Range, played by the real media player; the
// retention counter; saving through the pickers channel into real files,
// with a 404 and a cut body that must leave the old file in place.
#include "core/loaded_module.h"
#include "core/method_channel.h"
#include "core/test_resets.h"
#include "services/meetings/video_save.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/video_panel.h"
#include "ui/meetings/video_player.h"
#include "ui/meetings/video_recording_view.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// An unopenable file and an empty one both come back as an empty array, so a caller that needs the
// file to exist has to check the content, as initTestCase() does with the size of the clip.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fields in `more` are laid over the defaults: QJsonObject::insert replaces the value of a key
// that is already there, so {"available", false} turns the same record into an expired one. The id
// 5 and the seven days reappear in keep() as the address of its POST and in the retention line.
QJsonObject recordJson(const QString &url, const QJsonObject &more = {})
{
    QJsonObject r{{"id", 5},
                  {"url", url},
                  {"available", true},
                  {"keep_days", 7},
                  {"delete_at", "2025-03-05T12:00:00Z"},
                  {"title", "Встреча 12/05"}};
    for (auto it = more.begin(); it != more.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

// Goes through MeetingVideo::fromJson, so a test's view gets its data through the same parser as a
// record from the service.
MeetingVideo record(const QString &url, const QJsonObject &more = {})
{
    return MeetingVideo::fromJson(recordJson(url, more));
}

} // namespace

class TstVideoRecordingView : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Filled once by initTestCase() and only read afterwards. Handlers capture copies of it, which
    // is cheap because QByteArray shares its data.
    QByteArray _mp4;
    // Rebuilt by init() for each test and for each data row, so recorded requests and prepared
    // answers do not carry over.
    std::unique_ptr<StandInService> _service;
    // Holds server_url, the base for the relative /media addresses in the records.
    std::unique_ptr<TempSettings> _settings;
    // Arguments of the last picker call. init() clears it, so a non-empty map tells save() that
    // the picker has been asked.
    QVariantMap _pickerArgs;
    // Path the picker hands back; empty means a null reply. init() leaves it alone, so save() sets
    // it before each click.
    QString _pickerAnswer;

    // The handler receives the request itself, so the answer can follow its Range header. It holds
    // its own copy of the clip and does not reach back into the test object.
    void serveVideo(const QString &path)
    {
        const QByteArray content = _mp4;
        _service->handle("GET", path, [content](const RecordedRequest &r) { return StandInAnswer::file(r, content); });
    }

private Q_SLOTS:
    // A missing ffmpeg fails the run here instead of skipping it: waitForFinished() returns false
    // for a process that never started, and Qt Test then runs none of the tests.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString file = _dir.filePath("clip.mp4");
        QProcess ff;
        // Three seconds at 15 frames a second make 45 frames, and opensThenPlays() relies on that
        // length for its "0:03". The faststart flag puts the index at the front of the file, so a
        // player reading over HTTP need not fetch the end first.
        ff.start("ffmpeg",
                 {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=3",
                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y", file});
        QVERIFY(ff.waitForFinished(60000));
        QCOMPARE(ff.exitCode(), 0);
        _mp4 = readAll(file);
        QVERIFY(_mp4.size() > 1000);
    }

    // The order matters: the service has to be started before its address can go into the
    // settings, and both have to be ready before a test builds a view.
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}});
        _pickerArgs.clear();
        // The channel object is a temporary that dies with this statement; the handler has to go
        // on serving the channel name after it. It reads _pickerAnswer at the time of the call, so
        // a test may set the path after init().
        MethodChannel("nolva/pickers", MethodChannel::Host)
            .setMethodCallHandler([this](const MethodCall &call, const MethodReply &reply) {
                _pickerArgs = call.argumentMap();
                // A null value, not an empty string, stands for a picker that gave no path.
                if (_pickerAnswer.isEmpty())
                    reply.success(QVariant());
                else
                    reply.success(_pickerAnswer);
            });
    }

    // Views go first, while the settings and the service they load from still exist. Qt Test calls
    // this after a failed check too, so a view left open by an early return is removed here.
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        _settings.reset();
        _service.reset();
        TestResets::resetAll();
    }

    // Opened at once without playing; plays on request; nothing carries a token.
    void opensThenPlays()
    {
        serveVideo("/media/*");
        auto *view = new VideoRecordingView(record("/media/v1.mp4?sig=a"));
        view->resize(640, 560);
        view->show();
        // Waits for either outcome, so a failed open ends the wait at once and the next line
        // prints its reason instead of a bare timeout.
        QTRY_VERIFY_WITH_TIMEOUT(view->player() || !view->error().isEmpty(), 30000);
        QVERIFY2(view->error().isEmpty(), qPrintable(view->error()));
        QVERIFY(view->player()->playbackState() != VideoPlayer::PlaybackState::Playing);
        const QList<RecordedRequest> gets = _service->requestsTo("GET", "/media/*");
        QVERIFY(!gets.isEmpty());
        QCOMPARE(gets.first().query.queryItemValue("sig"), QString("a"));
        // Checks the follow-up range requests as well as the first one.
        for (const RecordedRequest &r : gets)
            QVERIFY(!r.hasHeader("authorization"));
        QCOMPARE(view->findChild<QLabel *>("video.retention")->text(),
                 QString("Видео хранится на сервере 7 дней и будет удалено 05.03.2025."));
        QVERIFY(!view->findChild<QPushButton *>("video.open")->isVisible());
        // Playing starts with this click; until then the opened player must not be in the Playing
        // state.
        view->panel()->findChild<QToolButton *>("video.play")->click();
        // Position, drawn frames and the time label are checked separately, since a player could
        // advance its clock without a picture reaching the canvas.
        QTRY_VERIFY_WITH_TIMEOUT(view->player()->position() > 300, 20000);
        QTRY_VERIFY(view->panel()->canvas()->framesShown() > 0);
        QTRY_VERIFY(view->panel()->findChild<QLabel *>("video.time")->text().endsWith(" / 0:03"));
        saveScreenshot(view->grab().toImage(), "server-video-view");
    }

    // Two records at the edges: one past its storage time, which must cause no request at all, and
    // one with almost no fields, which must fall back to defaults.
    void unavailableAndDefaults()
    {
        auto *gone = new VideoRecordingView(record("/media/v1.mp4", {{"available", false}}));
        gone->show();
        QVERIFY(gone->findChild<QLabel *>("video.gone"));
        QCOMPARE(gone->findChild<QLabel *>("video.gone")->text(),
                 QString("Видеозапись удалена по сроку хранения — осталась стенограмма."));
        QVERIFY(!gone->findChild<QPushButton *>("video.save"));
        // Gives a queued request the chance to start, so that the empty request list below means
        // something.
        QCoreApplication::processEvents();
        QVERIFY(_service->requests().isEmpty());

        // The id is a string here and keep_days is absent, which gives the default of 30 days. The
        // delete_at text is no date, so its place in the sentence stays empty and a space is left
        // before the full stop.
        QJsonObject bare{{"id", "9"}, {"url", "/media/none.mp4"}, {"available", true}, {"delete_at", "потом"}};
        auto *view = new VideoRecordingView(MeetingVideo::fromJson(bare));
        view->show();
        QCOMPARE(view->findChild<QLabel *>("video.retention")->text(),
                 QString("Видео хранится на сервере 30 дней и будет удалено ."));
        // The tool tip takes its number from the same default of 30.
        QCOMPARE(view->findChild<QPushButton *>("video.keep")->toolTip(),
                 QString("Видео нужно дольше — хранить ещё 30 дней с сегодняшнего дня"));
    }

    // A failed open shows its reason and "Смотреть видео"; the next open
    // succeeds without an error line.
    void failedOpenThenRetry()
    {
        _service->answer("GET", "/media/*", 404, QByteArray("nope"), "text/plain");
        auto *view = new VideoRecordingView(record("/media/late.mp4"));
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(!view->error().isEmpty(), 30000);
        QVERIFY(!view->player());
        // The label is kept in a variable because the same object is checked again after the
        // retry, when it has to be hidden.
        auto *error = view->findChild<QLabel *>("video.error");
        QVERIFY(error->isVisible());
        QVERIFY(error->text().startsWith("Видео не открылось: "));
        auto *watch = view->findChild<QPushButton *>("video.open");
        QVERIFY(watch->isVisible());
        // Drops the 404 before the real clip is served under the same pattern.
        _service->clearAnswers();
        serveVideo("/media/*");
        watch->click();
        // This wait also ends on an error, so the click has to clear the old text at once. A
        // leftover would end the wait before there is a player and fail the next check.
        QTRY_VERIFY_WITH_TIMEOUT(view->player() || !view->error().isEmpty(), 30000);
        QVERIFY(view->player());
        QVERIFY(!error->isVisible());
        // A video opened with the button starts by itself, unlike the first open in
        // opensThenPlays().
        QTRY_VERIFY_WITH_TIMEOUT(view->player()->playbackState() == VideoPlayer::PlaybackState::Playing, 20000);
    }

    // Without a player from the media module the view says so in its error
    // line, asks the server for nothing and offers "Смотреть видео" again.
    void noPlayer_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("reason");
        QTest::newRow("none registered") << false << "в программе нет видеоплеера";
        QTest::newRow("gives none") << true << "видеоплеер не создался";
    }

    void noPlayer()
    {
        QFETCH(bool, registered);
        QFETCH(QString, reason);
        // Loaded before the swap below, so that the factory handed back there is the module's real
        // one.
        QVERIFY(LoadedModule::load("media"));
        // Left empty for the first row. The second row gives it a function that returns null,
        // which takes the view down a different path with a different message.
        VideoPlayerFactory none;
        if (registered)
            none = [](QObject *) -> VideoPlayer * { return nullptr; };
        const VideoPlayerFactory real = registerVideoPlayerFactory(none);
        // Runs on an early return from a failed check too; without it the later tests would have
        // no player. It refers to `real`, so it has to be declared after it.
        const auto restore = qScopeGuard([&real] { registerVideoPlayerFactory(real); });
        serveVideo("/media/*");
        auto *view = new VideoRecordingView(record("/media/v1.mp4"));
        view->show();
        QTRY_COMPARE(view->error(), reason);
        QVERIFY(!view->player());
        QVERIFY(!view->panel());
        QVERIFY(!view->opening());
        QCOMPARE(view->findChild<QLabel *>("video.error")->text(), "Видео не открылось: " + reason);
        QVERIFY(view->findChild<QLabel *>("video.error")->isVisible());
        QVERIFY(view->findChild<QPushButton *>("video.open")->isVisible());
        // The clip was on offer, so an empty list shows that the view gave up before asking for
        // it.
        QVERIFY(_service->requestsTo("GET", "/media/*").isEmpty());
    }

    // A server that never answers: after 30 s on the clock the view gives up
    // with its own text and offers "Смотреть видео" again.
    void openTimesOut()
    {
        _service->answer("GET", "/media/*", StandInAnswer::stall());
        // Created before the view, so that the view's time limit runs on this clock from the
        // start.
        ManualClock clock;
        auto *view = new VideoRecordingView(record("/media/slow.mp4"));
        view->show();
        // Time is moved on only after the request has arrived, so the view is really waiting for
        // the server when its limit passes.
        QTRY_VERIFY(!_service->requestsTo("GET", "/media/*").isEmpty());
        QVERIFY(view->opening());
        QVERIFY(view->findChild<QWidget *>("video.loading")->isVisible());
        // 29,900 ms is still within the limit, and the next 100 ms make exactly 30,000, so the two
        // steps pin the limit from both sides.
        clock.advance(std::chrono::milliseconds(29900));
        QVERIFY(view->error().isEmpty());
        clock.advance(std::chrono::milliseconds(100));
        QTRY_COMPARE(view->error(), QString("сервер не отдал видео за 30 секунд"));
        QCOMPARE(view->findChild<QLabel *>("video.error")->text(),
                 QString("Видео не открылось: сервер не отдал видео за 30 секунд"));
        QVERIFY(view->findChild<QPushButton *>("video.open")->isVisible());
        QVERIFY(!view->player());
        // Deleted here and not left to cleanup(), because the clock is a local that ends with this
        // function and the view should not outlive it.
        delete view;
    }

    // Covers a successful extension and then a refused one on the same view, so the second half
    // also shows that a failure keeps the date already gained.
    void keep()
    {
        serveVideo("/media/*");
        _service->answer("POST", "/api/recordings/5/keep", 200, QJsonObject{{"delete_at", "2025-04-01T12:00:00Z"}});
        auto *view = new VideoRecordingView(record("/media/v1.mp4"));
        view->show();
        auto *keep = view->findChild<QPushButton *>("video.keep");
        keep->click();
        // Disabled within the click itself, so a second click cannot send another request while
        // the first is running.
        QVERIFY(!keep->isEnabled());
        QTRY_COMPARE(view->findChild<QLabel *>("video.retention")->text(),
                     QString("Видео хранится на сервере 7 дней и будет удалено 01.04.2025."));
        QVERIFY(keep->isEnabled());
        QCOMPARE(SnackBar::lastMessage(), QString("Срок обнулён: видео хранится до 01.04.2025"));
        // Replaces the earlier answer for the same address.
        _service->answer("POST", "/api/recordings/5/keep", 500, QJsonObject{{"detail", "Сервис занят"}});
        keep->click();
        QTRY_VERIFY(keep->isEnabled());
        QTRY_VERIFY(SnackBar::lastMessage().contains("Сервис занят"));
        // The date from the first, successful request has to survive the error.
        QCOMPARE(view->findChild<QLabel *>("video.retention")->text(),
                 QString("Видео хранится на сервере 7 дней и будет удалено 01.04.2025."));
    }

    // An empty `saved` means that nothing may be written. Otherwise it is the name expected on
    // disk, which differs from `chosen` where the extension has to be added: "out" becomes
    // "out.mp4", while "OUT.MP4" already counts as having one.
    void save_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("fault"); // 0 none, 1: 404, 2: a cut body
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("query");
        QTest::newRow("a query gets &") << "/media/v1.mp4?sig=a"
                                        << "out.mp4" << 0 << "out.mp4"
                                        << "sig=a&download=1";
        QTest::newRow("no query gets ?") << "/media/v2.mp4"
                                         << "out" << 0 << "out.mp4"
                                         << "download=1";
        QTest::newRow("capital extension stays") << "/media/v2.mp4"
                                                 << "OUT.MP4" << 0 << "OUT.MP4"
                                                 << "download=1";
        QTest::newRow("404 keeps the old file") << "/media/v1.mp4?sig=a"
                                                << "out.mp4" << 1 << ""
                                                << "sig=a&download=1";
        QTest::newRow("a cut keeps the old file") << "/media/v1.mp4"
                                                  << "out.mp4" << 2 << ""
                                                  << "download=1";
    }

    // Runs the whole path of a save: button, picker, download, file, message. A file named out.mp4
    // exists beforehand in each row, so the successful "out.mp4" and "out" rows overwrite it and
    // the failing rows must leave it as it was.
    void save()
    {
        QFETCH(QString, url);
        QFETCH(QString, chosen);
        QFETCH(int, fault);
        QFETCH(QString, saved);
        QFETCH(QString, query);
        QTemporaryDir target;
        const QString old = target.filePath("out.mp4");
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the old video");
        f.close();
        const QByteArray content = _mp4;
        // The player and the download ask for the same path and differ only in download=1. The
        // player thus gets a whole clip even in the failing rows, and the fault hits the download
        // alone.
        _service->handle("GET", "/media/*", [content, fault](const RecordedRequest &r) {
            if (r.query.queryItemValue("download") != "1")
                return StandInAnswer::file(r, content);
            if (fault == 1)
                return StandInAnswer::bytes(404, "gone", "text/plain");
            StandInAnswer a = StandInAnswer::bytes(200, content, "video/mp4");
            if (fault == 2) {
                a.fault = StandInAnswer::Fault::CutAfterBytes;
                // Half of the body is sent: a clip of 40,000 bytes would stop after 20,000.
                a.cutAfter = content.size() / 2;
            }
            return a;
        });
        auto *view = new VideoRecordingView(record(url));
        view->show();
        _pickerAnswer = target.filePath(chosen);
        // Puts a known text into the last message, so the wait below can tell the result of this
        // save from a message left by anything earlier.
        SnackBar::show(view, "—");
        view->findChild<QPushButton *>("video.save")->click();
        QTRY_VERIFY(!_pickerArgs.isEmpty());
        QCOMPARE(_pickerArgs.value("name").toString(), QString("Встреча 12 05.mp4"));
        QCOMPARE(_pickerArgs.value("title").toString(), QString("Сохранить видео"));
        QCOMPARE(_pickerArgs.value("defaultSuffix").toString(), QString("mp4"));
        // The save counts as over when the progress value is gone, a new message has come and the
        // progress widget is hidden; checking the files sooner could catch the download halfway.
        QTRY_VERIFY_WITH_TIMEOUT(!view->saveProgress().has_value() && SnackBar::lastMessage() != "—"
                                     && !view->findChild<QWidget *>("video.saving")->isVisible(),
                                 20000);
        // Stays empty if no download was made, and the comparison of the query then fails.
        RecordedRequest download;
        for (const RecordedRequest &r : _service->requestsTo("GET", "/media/*"))
            if (r.query.queryItemValue("download") == "1")
                download = r;
        QCOMPARE(download.query.toString(), query);
        QVERIFY(!download.hasHeader("authorization"));
        QVERIFY(download.hasHeader("x-nolva-client"));
        // No .part file may stay beside the target, whether the save succeeded or not. For a
        // failing row the name comes from `chosen`, since `saved` is empty there.
        QVERIFY(!QFile::exists(target.filePath(saved.isEmpty() ? chosen : saved) + ".part"));
        if (saved.isEmpty()) {
            QCOMPARE(readAll(old), QByteArray("the old video"));
            QVERIFY(SnackBar::lastMessage().startsWith("Не сохранилось: "));
            // The full text is pinned for the 404 only; for the cut body the prefix above is
            // enough.
            if (fault == 1)
                QCOMPARE(SnackBar::lastMessage(),
                         QString("Не сохранилось: Exception: сервер ответил 404 — обновите встречу и повторите"));
        } else {
            QCOMPARE(readAll(target.filePath(saved)), _mp4);
            QCOMPARE(SnackBar::lastMessage(), "Видео сохранено: " + target.filePath(saved));
        }
        QVERIFY(view->findChild<QPushButton *>("video.save")->isVisible());
    }

    // The functions are called while the table is built, so each row carries a finished result and
    // names() just compares.
    void names_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("want");
        QTest::newRow("slash") << VideoSave::suggestedName("Встреча 12/05") << "Встреча 12 05.mp4";
        // All four characters are replaced, which leaves no name, so the default one is used.
        QTest::newRow("only replaced") << VideoSave::suggestedName(":/*?") << "Встреча.mp4";
        // Three forbidden characters in a row become a single space.
        QTest::newRow("runs") << VideoSave::suggestedName("a<>|b") << "a b.mp4";
        QTest::newRow("query") << VideoSave::downloadAddress("http://h/v?x=1") << "http://h/v?x=1&download=1";
        QTest::newRow("no query") << VideoSave::downloadAddress("http://h/v") << "http://h/v?download=1";
        QTest::newRow("address") << VideoSave::videoAddress("https://nolva.ru", "/media/1.mp4?s=1")
                                 << "https://nolva.ru/media/1.mp4?s=1";
        // Simply joined to the server address, this text would turn the server's name into the
        // user part before the @ and what follows into the host. The result has to be empty.
        QTest::newRow("address naming another host")
            << VideoSave::videoAddress("https://nolva.ru", "@evil.example/v") << "";
        // Joined without a slash, this would lengthen the server's host name into another one.
        QTest::newRow("address without its slash")
            << VideoSave::videoAddress("https://nolva.ru", ".evil.example/v") << "";
        // Two leading slashes start a new host by the URL rules, so this does not count as a path
        // on the server.
        QTest::newRow("address of another server")
            << VideoSave::videoAddress("https://nolva.ru", "//evil.example/v") << "";
        QTest::newRow("date") << VideoRecordingView::dateText("2025-03-05T12:00:00Z") << "05.03.2025";
        QTest::newRow("no date") << VideoRecordingView::dateText("") << "";
    }

    void names()
    {
        QFETCH(QString, got);
        QFETCH(QString, want);
        QCOMPARE(got, want);
    }

    // One view per object of the list, each opening its video at once.
    void dialogOfVideos()
    {
        serveVideo("/media/*");
        QWidget window;
        window.show();
        // The number between the two records is no object and has to be skipped, which leaves two
        // views.
        const QJsonArray listed{recordJson("/media/a.mp4"), 3, recordJson("/media/b.mp4")};
        const QList<MeetingVideo> videos = Meeting::fromJson(QJsonObject{{"videos", listed}}).videos;
        // The task is kept because it runs until the dialog closes; awaiting it here would block
        // before the close button could be clicked.
        auto showing = showVideoRecordings(&window, "Планёрка", videos);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = window.findChild<QDialog *>("video.dialog")));
        QCOMPARE(dialog->windowTitle(), QString("Видео · Планёрка"));
        const QList<VideoRecordingView *> views = dialog->findChildren<VideoRecordingView *>();
        QCOMPARE(views.size(), 2);
        // Both players have to exist at the same time, so one view's opening must not replace the
        // other's.
        QTRY_VERIFY_WITH_TIMEOUT(views.at(0)->player() && views.at(1)->player(), 30000);
        dialog->findChild<QPushButton *>("video.close")->click();
        // Lets the task finish while `window`, the dialog's parent, is still alive.
        awaitTask(std::move(showing));
    }
};

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TstVideoRecordingView)
#include "tst_video_recording_view.moc"
