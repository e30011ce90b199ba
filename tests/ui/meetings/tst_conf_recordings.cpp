// The recordings list, its delete question and the player, offscreen, over
// real files in the project store: an MP4 made by ffmpeg, played by the
// real media player of the media module, loaded on first use (this test
// does not link it); "Показать файл в системе" reaches a file manager on the
// test's own session bus. The record button over the real recorder.
#include "core/app_shortcuts.h"
#include "core/exit_guard.h"
#include "core/loaded_module.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/meetings/conf_video.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/conf_record_button.h"
#include "ui/meetings/conf_recordings_list.h"
#include "ui/meetings/meetings_area.h"
#include "ui/meetings/video_panel.h"
#include "ui/meetings/video_player.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

#include <dlfcn.h>

// A file manager on the session bus that records what it was asked to show.
class FileManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // The URIs from all calls, in the order they came, so a repeated request would show up as an
    // extra entry.
    QStringList shown;
public Q_SLOTS:
    // Q_SCRIPTABLE is what puts the slot on the bus, since the object is registered with
    // ExportScriptableSlots. The arguments must stay a string list and a string for callers of
    // this D-Bus interface to reach it.
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

// Records the folders handed to the desktop instead.
class OpenedFolders : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Has to be a slot: QDesktopServices calls the handler by the method name it was given,
    // "open".
    void open(const QUrl &url) { urls << url; }
};

namespace {

// Replaces the file's content. QVERIFY returns from this function only, so the caller carries on
// after a failed open, with the failure already recorded. The file is closed when f goes out of
// scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Finds a dialog by object name among the visible top-level windows, or gives null. Hidden dialogs
// are skipped, so the same call can be polled both for a dialog opening and for its closing.
QDialog *openDialog(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == name)
            return d;
    return nullptr;
}

} // namespace

// Each test works in the folder of a project made up for it, puts recordings there as a video file
// plus a sidecar with the details, and then drives the real widgets over them. Loading, dialogs
// and the recorder finish through the event loop, which is why most checks are QTRY ones.
// ConfVideo is shared by the whole process and is reset around each test.
class TstConfRecordings : public QObject
{
    Q_OBJECT

    QTemporaryDir _media;
    // Made once by initTestCase(). Tests copy it into their project folder, so one that loses or
    // deletes its copy does not affect the next.
    QString _mp4;
    // A fresh id per test, so the list never picks up recordings that an earlier test left on
    // disk.
    QString _project;
    // The folder the recordings list reads for _project. Tests write into it directly, without
    // going through the recorder.
    QString _dir;

    QString addRecording(const QString &name, const QDateTime &at, const QString &title, int duration, int part,
                         bool whole, const QByteArray &content = QByteArray(2048, 'x'))
    {
        const QString file = _dir + "/" + name;
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(content);
        f.close();
        // This is where the row's details come from: title, time, part, whole screen or meeting
        // window, and length in seconds, with 0 for an unknown length.
        ConfVideo::writeSidecar(file, "c", part, at, title, whole, duration);
        return file;
    }

    // Runs `work` with an ffmpeg on the search path that ends when it reads
    // one byte ("q") and an X11 display named, as on the user's desktop.
    static void withScriptedFfmpeg(const QTemporaryDir &bin, const QString &marks, const std::function<void()> &work)
    {
        // A call with -sources exits at once and leaves no mark. Any other call writes "started",
        // then blocks in dd until one byte arrives on its input and writes "got" with that byte.
        // The marks file thus tells whether a recording began and how it was ended. arg() fills in
        // both places of %1.
        writeFile(bin.filePath("ffmpeg"),
                  QStringLiteral("#!/bin/sh\n"
                                 "for a in \"$@\"; do [ \"$a\" = -sources ] && exit 0; done\n"
                                 "echo started >> %1\n"
                                 "c=$(dd bs=1 count=1 2>/dev/null)\n"
                                 "echo \"got $c\" >> %1\n")
                      .arg(marks)
                      .toUtf8());
        QFile::setPermissions(bin.filePath("ffmpeg"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        const QByteArray display = qgetenv("DISPLAY");
        // The script's folder goes in front and the rest of PATH stays, because the script itself
        // needs dd from there.
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
        qputenv("DISPLAY", ":99");
        // Makes ShellEnv start afresh, so that a search path it may have kept from earlier does
        // not hide the script.
        ShellEnv::resetForTests();
        // The changed environment lasts only as long as this call, so `work` must not return
        // before the recorder has launched its ffmpeg.
        work();
        // A script already running is not affected by this, since a process gets its own copy of
        // the environment when it starts.
        qputenv("PATH", path);
        qputenv("DISPLAY", display);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _mp4 = _media.filePath("clip.mp4");
        QProcess ff;
        // Three seconds of a 320x240 test picture at 15 frames a second. playerPlays() relies on
        // these numbers when it expects that frame size and a total of "0:03".
        ff.start("ffmpeg",
                 {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=3",
                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", _mp4});
        // Also false when ffmpeg could not be started. A failure in initTestCase() makes Qt Test
        // skip the test functions, so none runs without the clip.
        QVERIFY(ff.waitForFinished(60000));
        QCOMPARE(ff.exitCode(), 0);
    }

    void init()
    {
        TestResets::resetAll();
        _project = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Tests create files in this folder straight away without making it, so it has to exist by
        // the time the task ends.
        _dir = awaitTask(ConfVideo::confDir(_project));
    }

    void cleanup()
    {
        // A test that fails midway returns with its dialog still open. Left there, it would be
        // found by openDialog() in the next test.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                delete w;
        TestResets::resetAll();
    }

    // Days in local time with their years; labels as the rows show them.
    void groupsAndRows()
    {
        // This recording and the next are only twenty minutes apart but fall on different days and
        // in different years, so they must get separate headers.
        addRecording("a.mp4", QDateTime(QDate(2025, 12, 31), QTime(23, 50)), "Итоги года", 125, 1, true);
        addRecording("b.mp4", QDateTime(QDate(2026, 1, 1), QTime(0, 10)), "", 0, 1, false);
        // Three times 1048576 bytes, so that the size is shown in the larger unit, as "3 МБ".
        addRecording("c.mp4", QDateTime(QDate(2026, 1, 1), QTime(9, 5)), "Планёрка", 61, 2, true,
                     QByteArray(3 * 1048576, 'x'));
        ConfRecordingsList list(_project);
        list.resize(520, 400);
        // The list reads the folder in the background; its recordings are complete only once
        // loaded() is true.
        QTRY_VERIFY(list.loaded());
        list.show();
        const QList<QLabel *> days = list.findChildren<QLabel *>("recordings.day");
        QStringList headers;
        for (QLabel *l : days)
            headers << l->text();
        // findChildren() follows the object tree, not the screen, so the headers are sorted as
        // text here just to compare which ones exist. Their places are checked further down.
        headers.sort();
        QCOMPARE(headers, (QStringList{"1 января 2026", "31 декабря 2025"}));
        QCOMPARE(list.recordings().size(), 3);
        // The newest comes first: 09:05 on 1 January has index 0, 00:10 index 1 and 31 December
        // index 2.
        QCOMPARE(ConfRecordingsList::shownTitle(list.recordings().at(0)), QString("Планёрка"));
        // The full form of a subtitle: 61 seconds become "1:01", a recording of the whole screen
        // says "экран", and the part is named because it is the second.
        QCOMPARE(ConfRecordingsList::subtitle(list.recordings().at(0)),
                 QString("1 января, 09:05 · 1:01 · 3 МБ · экран · часть 2"));
        // An empty title in the sidecar is replaced by a general one, so the row still has a name.
        QCOMPARE(ConfRecordingsList::shownTitle(list.recordings().at(1)), QString("Запись встречи"));
        // What is not known or not needed is left out: there is no length for 0 seconds and no
        // part number for part 1. A recording that is not of the whole screen says "окно встречи".
        QCOMPARE(ConfRecordingsList::subtitle(list.recordings().at(1)),
                 QString("1 января, 00:10 · 2 КБ · окно встречи"));
        // 125 seconds are 2 minutes and 5 seconds, so "2:05".
        QCOMPARE(ConfRecordingsList::subtitle(list.recordings().at(2)),
                 QString("31 декабря, 23:50 · 2:05 · 2 КБ · экран"));
        // Layout order: header, its rows, the next header.
        QStringList order;
        const QList<QWidget *> widgets = list.findChildren<QWidget *>();
        QList<QWidget *> shown;
        for (QWidget *w : widgets)
            if (w->objectName() == "recordings.day" || w->objectName() == "recordings.play")
                shown << w;
        // Sorts by height on the screen to get the order a user sees. y() is relative to the
        // parent widget, so this works as long as headers and rows sit in the same container.
        std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        for (QWidget *w : shown)
            order << (w->objectName() == "recordings.day" ? qobject_cast<QLabel *>(w)->text() : QString("row"));
        QCOMPARE(order, (QStringList{"1 января 2026", "row", "row", "31 декабря 2025", "row"}));
        saveScreenshot(list.grab().toImage(), "meeting-recordings-list");
    }

    // The question names the file when there is no title; "Отмена" keeps it,
    // "Удалить" removes it and, with nothing left, the list hides. The
    // recorder notifying while the question is open changes nothing of it.
    void deleteDialog()
    {
        const QString file = addRecording("b.mp4", QDateTime(QDate(2026, 1, 1), QTime(0, 10)), "", 0, 1, false);
        QWidget window;
        auto *list = new ConfRecordingsList(_project, &window);
        window.resize(520, 400);
        window.show();
        // Nothing in the test shows the list by itself; it becomes visible once it has found a
        // recording.
        QTRY_VERIFY(list->isVisible());
        auto *bin = list->findChild<QToolButton *>("recordings.delete");
        QVERIFY(bin);
        QCOMPARE(bin->toolTip(), QString("Удалить запись"));
        bin->click();
        QDialog *dialog = nullptr;
        // The dialog opens through the event loop, so its pointer is fetched anew on each try
        // until it is there. The inner parentheses keep the assignment one expression inside the
        // macro.
        QTRY_VERIFY((dialog = openDialog("recording-delete")));
        // The sidecar has no title, so the question names the file by its full path.
        QCOMPARE(dialog->findChild<QLabel *>("recording-delete.text")->text(),
                 QString("«%1» от 1 января, 00:10 исчезнет с этого компьютера. На платформе её нет — восстановить "
                         "будет неоткуда.")
                     .arg(file));
        Q_EMIT ConfVideo::instance()->changed(); // a reload under the open question
        QTRY_VERIFY(list->isVisible());
        dialog->findChild<QPushButton *>("recording-delete.cancel")->click();
        QTRY_VERIFY(!openDialog("recording-delete"));
        QVERIFY(QFile::exists(file));
        // Looked up again because the reload above may have rebuilt the rows, leaving the earlier
        // pointer to a deleted button.
        bin = list->findChild<QToolButton *>("recordings.delete");
        bin->click();
        QTRY_VERIFY((dialog = openDialog("recording-delete")));
        dialog->findChild<QPushButton *>("recording-delete.confirm")->click();
        QTRY_VERIFY(!QFile::exists(file));
        // The sidecar, named after the video with ".json" added, must go as well, or the details
        // of a deleted recording would stay behind.
        QVERIFY(!QFile::exists(file + ".json"));
        QTRY_VERIFY(!list->isVisible());
    }

    // A real MP4 plays in the dialog; the folder button asks the file manager
    // on the bus, and without one the folder opens.
    void playerPlays()
    {
        const QString file = _dir + "/conf-20260101-001000.mp4";
        QVERIFY(QFile::copy(_mp4, file));
        // The length of 3 seconds matches the clip made in initTestCase().
        ConfVideo::writeSidecar(file, "c", 1, QDateTime(QDate(2026, 1, 1), QTime(0, 10)), "", true, 3);
        QWidget window;
        auto *list = new ConfRecordingsList(_project, &window);
        window.resize(600, 400);
        window.show();
        QTRY_VERIFY(list->isVisible());
        auto *row = list->findChild<QWidget *>("recordings.play");
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog("recording-player")));
        auto *player = qobject_cast<RecordingPlayerDialog *>(dialog);
        QVERIFY(player);
        // Ends on either outcome, so a failure to open is reported at once with its reason by the
        // next line, rather than as a timeout. The long limit leaves time for the media module to
        // be loaded.
        QTRY_VERIFY_WITH_TIMEOUT(player->player() || !player->error().isEmpty(), 30000);
        QVERIFY2(player->error().isEmpty(), qPrintable(player->error()));
        QCOMPARE(dialog->findChild<QLabel *>("recording.title")->text(), QString("Запись встречи · 1 января, 00:10"));
        // The position has to move on by itself, which shows the clip is playing and not merely
        // opened. The frame checks below then show that its pictures reach the canvas.
        QTRY_VERIFY_WITH_TIMEOUT(player->player()->position() > 300, 20000);
        QTRY_VERIFY(player->panel()->canvas()->framesShown() > 0);
        QCOMPARE(player->panel()->canvas()->lastFrame().size(), QSize(320, 240));
        QTRY_VERIFY(player->panel()->findChild<QLabel *>("recording.time")->text().endsWith(" / 0:03"));
        saveScreenshot(dialog->grab().toImage(), "meeting-recording-player");
        // The player came from the module beside the app library.
        void *module = dlopen(QFile::encodeName(LoadedModule::path("media")).constData(), RTLD_NOW | RTLD_NOLOAD);
        // With RTLD_NOLOAD dlopen() loads nothing and gives a handle only when the library is
        // already in the process. A non-null result therefore proves that opening the player
        // loaded the module.
        QVERIFY(module);
        // Even with RTLD_NOLOAD a successful dlopen() adds a reference; this gives it back.
        dlclose(module);

        FileManagerStandIn manager;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object is registered before the name, so a caller that sees the name finds the
        // object already there.
        QVERIFY(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService("org.freedesktop.FileManager1"));
        dialog->findChild<QToolButton *>("recording.show-file")->click();
        QTRY_COMPARE(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
        // With the name released, the next click on the same button finds no file manager and must
        // take the other way.
        bus.unregisterService("org.freedesktop.FileManager1");
        bus.unregisterObject("/org/freedesktop/FileManager1");

        OpenedFolders opened;
        // Sends file URLs to `opened` instead of the desktop, so no real window is opened during
        // the test.
        QDesktopServices::setUrlHandler("file", &opened, "open");
        dialog->findChild<QToolButton *>("recording.show-file")->click();
        // The fallback opens the folder that holds the recording, not the video file.
        QTRY_COMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(_dir)});
        // The handler is process-wide and points at a local object, so it must be removed before
        // `opened` goes out of scope.
        QDesktopServices::unsetUrlHandler("file");

        dialog->findChild<QToolButton *>("recording.close")->click();
        QTRY_VERIFY(!openDialog("recording-player"));
    }

    void missingFileAndBrokenFile()
    {
        // The row looks like any other, since the list relies on the sidecar; that the content is
        // no video shows only when it is opened.
        const QString file = addRecording("x.mp4", QDateTime(QDate(2026, 1, 1), QTime(0, 10)), "Старая", 0, 1, true,
                                          "not a video at all");
        QWidget window;
        auto *list = new ConfRecordingsList(_project, &window);
        window.resize(600, 400);
        window.show();
        QTRY_VERIFY(list->isVisible());
        auto *row = list->findChild<QWidget *>("recordings.play");
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog("recording-player")));
        auto *player = qobject_cast<RecordingPlayerDialog *>(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!player->error().isEmpty(), 30000);
        // Only the opening words are compared, because the reason after them comes from the media
        // player.
        QVERIFY(dialog->findChild<QLabel *>("recording.error")->text().startsWith("Запись не открылась: "));
        dialog->reject();
        QTRY_VERIFY(!openDialog("recording-player"));

        // The file is removed behind the list's back and no reload is asked for, so the row is
        // still there to be clicked. The check has to happen at the click, and it ends in a notice
        // instead of a dialog.
        QFile::remove(file);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_COMPARE(SnackBar::lastMessage(), QString("Файла записи больше нет"));
        QVERIFY(!openDialog("recording-player"));
    }

    // Without a player from the media module the dialog says so where a
    // broken file's reason goes.
    void noPlayer_data()
    {
        // "registered" separates two failures with different texts: no factory at all, and a
        // factory that is there but returns null.
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("reason");
        QTest::newRow("none registered") << false << "в программе нет видеоплеера";
        QTest::newRow("gives none") << true << "видеоплеер не создался";
    }

    void noPlayer()
    {
        QFETCH(bool, registered);
        QFETCH(QString, reason);
        // The module is loaded before the factory is swapped. Then `real` is the one it brought,
        // and opening the dialog, which uses the module, does not load it for the first time after
        // the swap.
        QVERIFY(LoadedModule::load("media"));
        VideoPlayerFactory none;
        if (registered)
            none = [](QObject *) -> VideoPlayer * { return nullptr; };
        // Registering returns the factory used until now. In the first row `none` is still empty,
        // which means no factory at all.
        const VideoPlayerFactory real = registerVideoPlayerFactory(none);
        // A failed check returns from the test early; the guard restores the real factory even
        // then, so later tests can still play video.
        const auto restore = qScopeGuard([&real] { registerVideoPlayerFactory(real); });
        const QString file = _dir + "/conf-20260101-001000.mp4";
        QVERIFY(QFile::copy(_mp4, file));
        ConfVideo::writeSidecar(file, "c", 1, QDateTime(QDate(2026, 1, 1), QTime(0, 10)), "", true, 3);
        QWidget window;
        auto *list = new ConfRecordingsList(_project, &window);
        window.show();
        QTRY_VERIFY(list->isVisible());
        QTest::mouseClick(list->findChild<QWidget *>("recordings.play"), Qt::LeftButton, {}, QPoint(20, 10));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog("recording-player")));
        auto *player = qobject_cast<RecordingPlayerDialog *>(dialog);
        QTRY_COMPARE(player->error(), reason);
        QVERIFY(!player->player());
        // Without a player no video panel is built either; the dialog shows only the error.
        QVERIFY(!player->panel());
        auto *error = dialog->findChild<QLabel *>("recording.error");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), "Запись не открылась: " + reason);
        dialog->reject();
        QTRY_VERIFY(!openDialog("recording-player"));
    }

    // Idle face and a refused start: the notice carries the recorder's text
    // and the button stays idle.
    void recordButton()
    {
        QWidget window;
        auto *button = new ConfRecordButton(_project, "c", "Встреча", false, &window);
        window.show();
        QCOMPARE(button->text(), QString("Запись у себя"));
        // With the sharing flag false the button offers to record the meeting window; setInputs()
        // with true changes the offer to the whole screen, before anything is recorded.
        QCOMPARE(button->toolTip(),
                 QString("Записать встречу: окно встречи: лица и чужой показ, остальное с экрана "
                         "не пишется"));
        button->setInputs("c", "Встреча", true);
        QCOMPARE(button->toolTip(), QString("Записать встречу: весь экран — идёт ваш показ"));
        const QByteArray display = qgetenv("DISPLAY");
        // Without a display the recorder has nothing to capture and refuses to start, which is the
        // failure wanted here.
        qunsetenv("DISPLAY"); // no X11 session here
        button->click();
        QTRY_VERIFY(!ConfVideo::instance()->error().isEmpty());
        QTRY_COMPARE(SnackBar::lastMessage(), ConfVideo::instance()->error());
        QVERIFY(!ConfVideo::instance()->recording());
        QCOMPARE(button->text(), QString("Запись у себя"));
        // qgetenv() gives an empty value for a variable that was not set, so in that case DISPLAY
        // stays unset instead of becoming an empty one.
        if (!display.isEmpty())
            qputenv("DISPLAY", display);
    }

    // Quitting closes a running recording with ffmpeg's own "q".
    void quitClosesTheRecording()
    {
        QTemporaryDir bin;
        const QString marks = bin.filePath("marks");
        // Gives an empty string while the script has not created the file yet, so it can be polled
        // from the start.
        const auto readMarks = [&] {
            QFile f(marks);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        MeetingsArea::install();
        bool started = false;
        // The result is carried out through `started` and checked afterwards, since a QVERIFY
        // inside the lambda would leave only the lambda.
        withScriptedFfmpeg(bin, marks,
                           [&] { started = awaitTask(ConfVideo::instance()->start("c", _project, "Выход", true)); });
        QVERIFY(started);
        // Waits until the script is really running. Quitting earlier could end it before it reads
        // its input, and the "q" would leave no mark.
        QTRY_VERIFY(readMarks().contains("started"));
        awaitTask(ExitGuard::instance()->finishExit(), 20000);
        QVERIFY(!ConfVideo::instance()->recording());
        // A script that was killed would never write this second line, so it shows that the
        // recording was ended through its input and that the exit waited for it.
        QVERIFY(readMarks().contains("got q"));
        QCOMPARE(ExitGuard::instance()->exitFailures(), QStringList());
    }

    // Recording face with its time on the clock, a new sharing flag opens
    // the next part, a second press stops and names the file.
    void recordButtonRecords()
    {
        QTemporaryDir bin;
        // Time stands still unless the test moves it, so "0:00" can be compared exactly, however
        // long the start takes.
        ManualClock clock;
        QWidget window;
        auto *button = new ConfRecordButton(_project, "c", "Встреча", false, &window);
        window.show();
        withScriptedFfmpeg(bin, bin.filePath("marks"), [&] {
            button->click();
            // Waiting inside the lambda keeps the scripted ffmpeg on the search path until the
            // recording has started.
            QTRY_VERIFY(ConfVideo::instance()->recording());
        });
        QCOMPARE(button->text(), QString("Стоп · 0:00"));
        QVERIFY(button->toolTip().startsWith("Пишем окно встречи"));
        clock.advance(std::chrono::seconds(65));
        // 65 seconds on the clock show as "1:05", without waiting for them.
        QCOMPARE(button->text(), QString("Стоп · 1:05"));
        withScriptedFfmpeg(bin, bin.filePath("marks"), [&] {
            button->setInputs("c", "Встреча", true);
            // The part is checked first because recording() may still be true from part 1; only
            // after the number has changed does it speak for the new part.
            QTRY_COMPARE(ConfVideo::instance()->part(), 2);
            QTRY_VERIFY(ConfVideo::instance()->recording());
        });
        // The shown time belongs to the current part and starts again from zero, although the
        // clock has moved on 65 seconds since the first press.
        QCOMPARE(button->text(), QString("Стоп · 0:00"));
        QCOMPARE(button->toolTip(), QString("Пишем весь экран — идёт ваш показ"));
        // Read while the recording still runs, as the notice after the stop has to name this very
        // file.
        const QString file = ConfVideo::instance()->currentFile();
        button->click();
        QTRY_VERIFY(!ConfVideo::instance()->recording());
        QTRY_COMPARE(SnackBar::lastMessage(), "Запись сохранена: " + file);
        QCOMPARE(button->text(), QString("Запись у себя"));
        const QList<ConfRecording> parts = awaitTask(ConfVideo::list(_project));
        // One press to start and one to stop left two files, because the change of the sharing
        // flag split the recording.
        QCOMPARE(parts.size(), 2);
    }

    void shortcutInstalled()
    {
        MeetingsArea::install();
        // Nothing is pressed here; it is enough that install() has registered a listener under the
        // name "meetings".
        QVERIFY(AppShortcuts::listening("meetings"));
    }
};

QTEST_MAIN(TstConfRecordings)
#include "tst_conf_recordings.moc"
