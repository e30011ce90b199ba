// The way a user reaches the meetings of a project: Control+Shift+M over the
// project in front opens its meetings, served by the loopback stand-in;
// "Видео" of a finished meeting opens its server videos, a live one carries
// the local record button, and the local recordings sit below.
#include "core/app_shortcuts.h"
#include "core/open_projects.h"
#include "core/test_resets.h"
#include "services/meetings/conf_video.h"
#include "support/await.h"
#include "support/screenshot.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/conf_record_button.h"
#include "ui/meetings/conf_recordings_list.h"
#include "ui/meetings/meetings_area.h"
#include "ui/meetings/meetings_dialog.h"
#include "ui/meetings/video_recording_view.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

// Each test runs against a fresh loopback service: init starts it and points server_url at it, and
// cleanup takes both down again. Widgets are found by object name, so those names are part of what
// the tests hold the dialog to.
class TstMeetingsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

private Q_SLOTS:
    // Test mode moves the standard paths away from the user's own folders; it must be on before a
    // test writes a recording.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Built after start() because the setting is read from the running service's url().
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}});
    }

    void cleanup()
    {
        // Widgets left behind by a check that returned early go first, while the settings and the
        // service still exist.
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        _settings.reset();
        _service.reset();
        TestResets::resetAll();
    }

    void shortcutOpensTheMeetings()
    {
        // Neither video is available, which is what the two "video.gone" labels below count; the
        // second also has no title.
        const QJsonArray videos{
            QJsonObject{{"id", 41}, {"url", "/media/41.mp4?sig=x"}, {"available", false}, {"title", "Разбор"}},
            QJsonObject{{"id", 42}, {"url", "/media/42.mp4"}, {"available", false}}};
        // Three items but two meetings: the last entry is a plain string, and the card count of 2
        // shows that it is passed over.
        _service->answer(
            "GET", "/api/projects/p7/conferences", 200,
            QJsonObject{
                {"items",
                 QJsonArray{
                     QJsonObject{{"id", "c1"}, {"title", "Созвон"}, {"status", "live"}, {"participants", 2}},
                     QJsonObject{{"id", "c2"}, {"title", "Разбор"}, {"status", "transcribed"}, {"videos", videos}},
                     "not a meeting"}}});
        const QString dir = awaitTask(ConfVideo::confDir("p7"));
        QFile video(dir + "/conf-20260101-001000.mp4");
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.write(QByteArray(4096, 'v'));
        video.close();
        // Written once the video is closed, so the file is complete on disk. The time given, 1
        // January 2026 00:10, agrees with 20260101-001000 in the file name.
        ConfVideo::writeSidecar(video.fileName(), "c1", 1, QDateTime(QDate(2026, 1, 1), QTime(0, 10)), "Созвон", true,
                                42);

        MeetingsArea::install();
        Project project;
        project.id = "p7";
        project.name = "Склад";
        OpenProjects::instance()->open(project);
        // setActive takes a position, not a project id; the shortcut then acts on this project.
        OpenProjects::instance()->setActive(1);
        QWidget window;
        window.resize(800, 600);
        window.show();
        window.activateWindow();
        // Qt delivers a shortcut only in an active window, so the key press has to wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        MeetingsDialog *dialog = nullptr;
        // The macro evaluates its expression repeatedly, so the assignment inside searches again
        // until the dialog exists and leaves the pointer ready for use.
        QTRY_VERIFY((dialog = window.findChild<MeetingsDialog *>("meetings.dialog")));
        QTRY_COMPARE(dialog->findChildren<QFrame *>("meetings.card").size(), 2);
        QVERIFY(dialog->findChild<ConfRecordButton *>("recording.toggle"));
        QTRY_VERIFY(dialog->recordings()->isVisible());
        QCOMPARE(dialog->recordings()->recordings().size(), 1);
        Q_EMIT ConfVideo::instance()->changed(); // the recorder moves while the dialog is open
        QTRY_VERIFY(dialog->recordings()->isVisible());
        saveScreenshot(dialog->grab().toImage(), "meetings-dialog");

        // A second press brings the same dialog forward.
        QTest::keyClick(dialog, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(window.findChildren<MeetingsDialog *>().size(), 1);

        // Only c2 carries videos, so the first button of this name belongs to it; the title
        // checked below ends in "Разбор" accordingly.
        dialog->findChild<QPushButton *>("conference.videos")->click();
        QDialog *videoDialog = nullptr;
        QTRY_VERIFY((videoDialog = dialog->findChild<QDialog *>("video.dialog")));
        QCOMPARE(videoDialog->windowTitle(), QString("Видео · Разбор"));
        QCOMPARE(videoDialog->findChildren<VideoRecordingView *>().size(), 2);
        QCOMPARE(videoDialog->findChildren<QLabel *>("video.gone").size(), 2);
        videoDialog->findChild<QPushButton *>("video.close")->click();
        // The dialog may be destroyed after the click has returned, hence the wait for the search
        // to find nothing.
        QTRY_VERIFY(!dialog->findChild<QDialog *>("video.dialog"));
        dialog->findChild<QPushButton *>("meetings.close")->click();
        QTRY_VERIFY(!window.findChild<MeetingsDialog *>("meetings.dialog"));
    }

    void noProjectInFront()
    {
        MeetingsArea::install();
        QWidget window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        // Waiting for the message first proves the key press was handled; only then does the
        // missing dialog mean anything.
        QTRY_COMPARE(SnackBar::lastMessage(), QString("Откройте проект — встречи показываются по проекту"));
        QVERIFY(!window.findChild<MeetingsDialog *>());
    }

    void serviceFailureShown()
    {
        _service->answer("GET", "/api/projects/p8/conferences", 500, QJsonObject{{"detail", "Сервис недоступен"}});
        Project project;
        project.id = "p8";
        project.name = "Цветы";
        MeetingsDialog dialog(project);
        dialog.show();
        // wait() counts only signals emitted while it runs, so loading has to finish from the
        // event loop, after show() has returned.
        QSignalSpy loaded(&dialog, &MeetingsDialog::loaded);
        QVERIFY(loaded.wait(10000));
        QTRY_VERIFY(dialog.findChild<QLabel *>("meetings.error")->text().contains("Сервис недоступен"));
    }
};

QTEST_MAIN(TstMeetingsDialog)
#include "tst_meetings_dialog.moc"
