// The peer-to-peer room offscreen over the real meeting service: tiles and
// columns follow the peers, controls follow the toggles, "В эталоны" only for
// members, and the leave callback.
#include <QAudioDevice>

#include "core/async.h"
#include "core/ports.h"
#include "services/meetings/conference_service.h"
#include "support/await.h"
#include "support/private_mic.h"
#include "support/spin.h"
#include "ui/meetings/conference_room_view.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

class TestConferenceRoomView : public QObject
{
    Q_OBJECT

private:
    PrivateMic _mic;

    static QJsonObject frame(const QString &type, const QString &from)
    {
        return QJsonObject{{"type", type}, {"room", "conf:m1"}, {"from", from}};
    }
    static void signal(const QString &type, const QString &from)
    {
        detach(ConferenceService::instance()->onSignal(type, frame(type, from)), ConferenceService::instance(),
               QStringLiteral("signal"));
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
        ConferenceService::setSources(sources);
    }

    void cleanup()
    {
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
        view.onLeave = [&left] { ++left; };
        view.resize(900, 700);
        view.show();
        auto *waiting = view.findChild<QLabel *>("conference.waiting");
        QVERIFY(waiting && waiting->isVisible());

        signal("conf.peer_joined", "b");
        QTRY_COMPARE_WITH_TIMEOUT(view.tileIds(), QStringList{"b"}, 20000);
        QCOMPARE(view.columns(), 1);
        QVERIFY(!waiting->isVisible());
        // A peer without video has neither picture nor capture button.
        for (QPushButton *capture : view.findChildren<QPushButton *>("conference.capture"))
            QVERIFY(!capture->isVisible());
        if (client)
            QVERIFY(view.findChildren<QPushButton *>("conference.capture").isEmpty());

        signal("conf.peer_joined", "c");
        QTRY_COMPARE_WITH_TIMEOUT(view.tileIds(), (QStringList{"b", "c"}), 20000);
        QCOMPARE(view.columns(), 2);

        auto *mic = view.findChild<QToolButton *>("conference.mic");
        QCOMPARE(mic->toolTip(), "Выключить микрофон");
        mic->click();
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
        QCOMPARE(left, 1);
    }
};

QTEST_MAIN(TestConferenceRoomView)
#include "tst_conference_room_view.moc"
