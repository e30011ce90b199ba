// The peer-to-peer room offscreen over the real meeting service: tiles and
// columns follow the peers, controls follow the toggles, "В эталоны" only for
// members, and the leave callback.
#include <QAudioDevice>

#include "core/async.h"
#include "core/method_channel.h"
#include "core/ports.h"
#include "services/meetings/conference_service.h"
#include "services/screen_shot/screen_capture.h"
#include "support/await.h"
#include "support/private_mic.h"
#include "support/spin.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/conf_record_button.h"
#include "ui/meetings/conference_room_view.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

// The cases join the meeting "m1" through the shared ConferenceService, open the view over it and
// play the other peers by feeding signalling frames to the service. Those frames are handled in
// detached tasks, so a check on their effect polls instead of comparing at once. Pictures come
// from a generated source and sound from a private microphone; without either, the whole class is
// skipped. Each case leaves the meeting before the service is reset.
class TestConferenceRoomView : public QObject
{
    Q_OBJECT

private:
    PrivateMic _mic;

    // The room is "conf:" followed by the meeting id, so it matches only the meeting "m1" which
    // both cases join.
    static QJsonObject frame(const QString &type, const QString &from)
    {
        return QJsonObject{{"type", type}, {"room", "conf:m1"}, {"from", from}};
    }
    // Returns before the service has handled the frame. Callers have to poll for the result, and
    // the service is the context object of the detached task.
    static void signal(const QString &type, const QString &from)
    {
        detach(ConferenceService::instance()->onSignal(type, frame(type, from)), ConferenceService::instance(),
               QStringLiteral("signal"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A skip in initTestCase skips all the test functions, so the cases themselves need not
        // check for media again.
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        QString why;
        if (!conferenceMediaReady(&why))
            QSKIP(qPrintable(why));
        ConferenceSources sources;
        // A live test pattern replaces the camera; the small picture and low frame rate below keep
        // the encoding cheap.
        sources.camera = QStringLiteral("videotestsrc is-live=true pattern=red");
        sources.microphone = _mic.device();
        sources.width = 160;
        sources.height = 120;
        sources.fps = 10;
        sources.silentPlayback = true;
        ConferenceService::setSources(sources);
    }

    void cleanup()
    {
        // The leave is awaited first, so the reset does not meet a meeting that is still closing.
        awaitTask(ConferenceService::instance()->leave());
        ConferenceService::resetForTests();
    }

    void tilesFollowPeers_data()
    {
        QTest::addColumn<bool>("client");
        QTest::newRow("member") << false;
        QTest::newRow("client") << true;
    }

    void tilesFollowPeers()
    {
        QFETCH(bool, client);
        QVERIFY(awaitTask(ConferenceService::instance()->join("p1", "m1")));
        Project project;
        project.id = QStringLiteral("p1");
        ConferenceRoomView view(project, client);
        int left = 0;
        // The view only reports the wish to leave through this callback, so the case counts calls
        // instead of looking at the service.
        view.onLeave = [&left] { ++left; };
        view.resize(900, 700);
        view.show();
        auto *waiting = view.findChild<QLabel *>("conference.waiting");
        QVERIFY(waiting && waiting->isVisible());

        signal("conf.peer_joined", "b");
        // The long limit covers the work that a joining peer starts in the service before its tile
        // is there.
        QTRY_COMPARE_WITH_TIMEOUT(view.tileIds(), QStringList{"b"}, 20000);
        QCOMPARE(view.columns(), 1);
        QVERIFY(!waiting->isVisible());
        // A peer without video has neither picture nor capture button.
        for (QPushButton *capture : view.findChildren<QPushButton *>("conference.capture"))
            QVERIFY(!capture->isVisible());
        // The loop above would also pass with hidden buttons; for a client they must not exist at
        // all.
        if (client)
            QVERIFY(view.findChildren<QPushButton *>("conference.capture").isEmpty());

        signal("conf.peer_joined", "c");
        QTRY_COMPARE_WITH_TIMEOUT(view.tileIds(), (QStringList{"b", "c"}), 20000);
        // The columns follow the number of tiles: one tile gives 1, two give 2, and after "b" has
        // left it is 1 again.
        QCOMPARE(view.columns(), 2);

        auto *mic = view.findChild<QToolButton *>("conference.mic");
        QCOMPARE(mic->toolTip(), "Выключить микрофон");
        mic->click();
        // The tooltip names what the next click will do, so "Включить" means that the microphone
        // is now off.
        QTRY_COMPARE(mic->toolTip(), "Включить микрофон");
        auto *camera = view.findChild<QToolButton *>("conference.camera");
        camera->click();
        QTRY_COMPARE(camera->toolTip(), "Включить камеру");

        // A tile leaves; the room changes under the open view.
        signal("conf.peer_left", "b");
        QTRY_COMPARE(view.tileIds(), QStringList{"c"});
        QCOMPARE(view.columns(), 1);
        signal("conf.peer_left", "c");
        QTRY_VERIFY(waiting->isVisible());

        view.findChild<QPushButton *>("conference.leave")->click();
        // The click runs the callback directly, hence no polling; exactly one call is expected.
        QCOMPARE(left, 1);
    }

    // The local recording takes the whole screen only while it is shared;
    // a refused screen recording offers the permission's reset and settings.
    void recordingAndScreenPermission()
    {
        QStringList asked;
        // The handler has to be installed before the share button is clicked. Answering false to
        // both "preflight" and "request" plays a user who refused the permission; other calls
        // succeed with an empty result.
        MethodChannel(QString::fromLatin1(ScreenCapturePermission::channel), MethodChannel::Host)
            .setMethodCallHandler([&asked](const MethodCall &call, const MethodReply &reply) {
                asked << call.method;
                if (call.method == QLatin1String("preflight") || call.method == QLatin1String("request"))
                    reply.success(false);
                else
                    reply.success(QVariant());
            });
        // A failed check returns from the case early, and the guard still removes the handler
        // then. It is declared after the list, so the handler is gone before the list it refers to
        // is destroyed.
        const auto restore = qScopeGuard([] { MethodChannel::resetForTests(); });
        QVERIFY(awaitTask(ConferenceService::instance()->join("p1", "m1")));
        Project project;
        project.id = QStringLiteral("p1");
        ConferenceRoomView view(project, false);
        view.resize(1000, 700);
        view.show();
        auto *record = view.findChild<ConfRecordButton *>();
        QVERIFY(record);
        QCOMPARE(record->toolTip(), "Записать встречу: " + ConfRecordButton::sourceText(false));

        auto *reset = view.findChild<QPushButton *>("conference.screen-permission.reset");
        auto *settings = view.findChild<QPushButton *>("conference.screen-permission");
        QVERIFY(reset && settings);
        QVERIFY(!reset->isVisible() && !settings->isVisible());
        view.findChild<QToolButton *>("conference.screen-share")->click();
        // The refusal comes back asynchronously; once the service knows it, the two buttons and
        // the error must already be visible.
        QTRY_VERIFY(ConferenceService::instance()->screenDenied());
        QVERIFY(reset->isVisible() && settings->isVisible());
        QVERIFY(view.findChild<QLabel *>("conference.error")->isVisible());
        // No permission store answers on the test's bus: the reset says so.
        reset->click();
        QTRY_COMPARE(SnackBar::lastMessage(),
                     QStringLiteral("Сбросить не вышло — откройте настройки и удалите "
                                    "приложение из списка вручную (кнопка «−»)."));
        settings->click();
        // The button's work ends in a call on the same channel, so the recorded method name proves
        // that the settings were asked for.
        QTRY_VERIFY(asked.contains("openSettings"));
    }
};

QTEST_MAIN(TestConferenceRoomView)
#include "tst_conference_room_view.moc"
