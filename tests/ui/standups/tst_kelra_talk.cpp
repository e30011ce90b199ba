// The voice talk with Kelra over the stand-in, reached from the task
// screen and the meeting page: the service's pass joins the program's one
// room (the in-process room client) without a project and without camera,
// the room view replaces the conversation, its leave and end both hang up
// and bring the conversation back unchanged; failures as notices or as the
// room's error; leaving the screen leaves the room.
#include "services/meetings/sfu_conference.h"
#include "services/standups/standup_room.h"
#include "support/await.h"
#include "support/livekit_room_stand_in.h"
#include "support/screenshot.h"
#include "support/standups_bench.h"
#include "support/type_text.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/meetings_area.h"
#include "ui/meetings/sfu_room_view.h"
#include "ui/standups/kelra_ask_screen.h"
#include "ui/standups/meeting_screen.h"
#include "ui/standups/team_task_screen.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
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

QPushButton *button(QWidget *parent, const QString &name)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>(name))
        if (b->isVisibleTo(parent))
            return b;
    return nullptr;
}

} // namespace

class TstKelraTalk : public QObject
{
    Q_OBJECT

    std::shared_ptr<Script> _script;

    void useRoomStandIn()
    {
        MeetingsArea::install();
        _script = std::make_shared<Script>();
        const std::shared_ptr<Script> script = _script;
        SfuConference::setRoomFactory([script] { return std::make_unique<LiveKitRoomStandIn>(script); });
    }

    // Kelra's screen opened from the task screen ("task") or from the
    // transcribed meeting's page (any other kind).
    static KelraAskScreen *openKelra(StandupsBench &bench, const QString &kind)
    {
        QWidget *opener = nullptr;
        QString buttonName;
        if (kind == QLatin1String("task")) {
            opener = new TeamTaskScreen("demo-task");
            buttonName = "team-task.ask-kelra";
        } else {
            opener = new StandupMeetingScreen("m-past", StandupJoin::None);
            buttonName = "meeting.ask-kelra";
        }
        bench.navigator.push(opener);
        QPushButton *ask = nullptr;
        if (!spinUntil([&] { return (ask = button(opener, buttonName)) != nullptr; }))
            return nullptr;
        ask->click();
        return qobject_cast<KelraAskScreen *>(bench.top());
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }
    void cleanup() { SfuConference::resetForTests(); }

    // Busy while the pass comes, then the room without camera, left by
    // either button of the room view; the conversation and the half-typed
    // question survive the talk, also while the room notifies.
    void talk_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("hangUp");
        QTest::newRow("task, leave") << "task"
                                     << "demo-task"
                                     << "/api/team-tasks/demo-task/kelra-room"
                                     << "conference.leave";
        QTest::newRow("meeting, end") << "meeting"
                                      << "m-past"
                                      << "/api/standups/m-past/kelra-room"
                                      << "conference.end";
    }
    void talk()
    {
        QFETCH(QString, kind);
        QFETCH(QString, subject);
        QFETCH(QString, path);
        QFETCH(QString, hangUp);
        StandupsBench bench;
        useRoomStandIn();
        // Another screen's meeting is in the room before the talk.
        QVERIFY(awaitTask(SfuConference::instance()->join(QString(), "m-next", "meet-tok", "wss://lk.test")));
        KelraAskScreen *page = openKelra(bench, kind);
        QVERIFY(page);
        QCOMPARE(page->title(), QString("Спросить Келру"));
        auto *question = page->findChild<QLineEdit *>("kelra-ask.question");
        question->setText("Что решили?");
        QTest::keyClick(question, Qt::Key_Return);
        QVERIFY(spinUntil([&] { return page->messages().size() == 2 && !page->busy(); }));

        // The room notifies while the next question is typed.
        typeText(question, "Кто ");
        auto *room = static_cast<LiveKitRoomStandIn *>(SfuConference::instance()->room());
        room->raiseSpeakers({"me"});
        room->raiseOther();
        typeText(question, "обещал?");
        QCOMPARE(question->text(), QString("Кто обещал?"));
        QCOMPARE(page->findChild<QLineEdit *>("kelra-ask.question"), question);
        QCOMPARE(question->cursorPosition(), question->text().size());
        QCOMPARE(page->messages().size(), 2);

        bench.standups->delays[path] = {500};
        QPushButton *voice = button(page, "kelra-ask.voice");
        QVERIFY(voice && voice->isEnabled());
        QCOMPARE(voice->text(), QString("Голосом"));
        voice->click();
        QVERIFY(page->busy());
        QVERIFY(!voice->isEnabled());
        QVERIFY(!question->isEnabled());
        QVERIFY(spinUntil([&] { return bench.service.requestsTo("POST", path).size() == 1; }));
        QVERIFY(!page->inRoom());
        bench.clock.advance(std::chrono::milliseconds(500));
        QVERIFY(spinUntil([&] { return page->inRoom() && !page->busy(); }));

        // The meeting was left first; the talk joined with the pass, no project, no camera.
        const QString conference = "kelra-" + subject;
        SfuConference *sfu = SfuConference::instance();
        QCOMPARE(sfu->conferenceId(), conference);
        QVERIFY(sfu->projectId().isEmpty());
        QVERIFY(sfu->micOn());
        QVERIFY(!sfu->cameraOn());
        const int second = int(_script->log.lastIndexOf("connect ws://127.0.0.1:7880 kelra-talk-" + subject));
        QVERIFY(second > 0);
        QVERIFY(_script->log.indexOf("disconnect") < second);
        QCOMPARE(_script->log.mid(second + 1), QStringList{"mic on"});
        QCOMPARE(QJsonDocument::fromJson(bench.service.requestsTo("POST", path).at(0).body).object(), QJsonObject{});

        QCoreApplication::processEvents();
        QVERIFY(page->findChild<SfuRoomView *>()->isVisibleTo(page));
        QVERIFY(!shown(page, "kelra-ask.question"));
        QVERIFY(!shown(page, "kelra-ask.voice"));
        QVERIFY(!shown(page, "kelra-ask.intro"));
        saveScreenshot(page->grab().toImage(), "kelra-talk-" + kind);

        // The talk's room notifies; the view follows and the screen stays.
        _script->remotes << SfuParticipant{QString::fromLatin1(SfuConference::kelraIdentity), "Келра", {}, false};
        static_cast<LiveKitRoomStandIn *>(sfu->room())->raiseOther();
        QVERIFY(page->inRoom());

        QPushButton *hang = button(page, hangUp);
        QVERIFY(hang);
        hang->click();
        QVERIFY(spinUntil([&] { return !page->inRoom(); }));
        QVERIFY(!sfu->active());
        QCoreApplication::processEvents();
        QVERIFY(shown(page, "kelra-ask.question"));
        QVERIFY(shown(page, "kelra-ask.voice"));
        QCOMPARE(page->messages().size(), 2);
        QCOMPARE(page->messages().at(0).content, QString("Что решили?"));
        QCOMPARE(question->text(), QString("Кто обещал?"));
        QVERIFY(question->isEnabled());
        // Hanging up tells the service nothing: leave and end are the same here.
        QCOMPARE(bench.service.requestsTo("POST", "/api/standups/" + subject + "/end").size(), 0);
        QCOMPARE(bench.service.requestsTo("POST", "/api/standups/" + subject + "/leave").size(), 0);
    }

    // A failed room request or an answer without a pass is a notice and the
    // conversation stays; a failed join still shows the room with its error,
    // and "Покинуть" comes back.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("room");
        QTest::newRow("request fails") << "request"
                                       << "Сервис недоступен" << false;
        QTest::newRow("no pass") << "pass"
                                 << "Сервер не выдал пропуск в комнату" << false;
        QTest::newRow("join fails") << "join" << QString() << true;
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, notice);
        QFETCH(bool, room);
        StandupsBench bench;
        useRoomStandIn();
        if (fault == QLatin1String("request"))
            bench.standups->failing.insert("/api/team-tasks/demo-task/kelra-room");
        else if (fault == QLatin1String("pass"))
            bench.standups->kelraPass = false;
        else
            _script->failures.insert("connect", "сеть недоступна");
        KelraAskScreen *page = openKelra(bench, "task");
        QVERIFY(page);
        button(page, "kelra-ask.voice")->click();
        QVERIFY(spinUntil([&] { return !page->busy(); }));
        QCOMPARE(page->inRoom(), room);
        QCoreApplication::processEvents();
        if (!room) {
            QCOMPARE(SnackBar::lastMessage(), notice);
            QVERIFY(shown(page, "kelra-ask.question"));
            QVERIFY(button(page, "kelra-ask.voice")->isEnabled());
            QVERIFY(_script->log.isEmpty());
            return;
        }
        QVERIFY(!SfuConference::instance()->active());
        QVERIFY(!SfuConference::instance()->error().isEmpty());
        QVERIFY(page->findChild<SfuRoomView *>()->isVisibleTo(page));
        bool errorShown = false;
        for (QLabel *l : page->findChildren<QLabel *>())
            errorShown = errorShown || (l->isVisibleTo(page) && l->text() == SfuConference::instance()->error());
        QVERIFY(errorShown);
        button(page, "conference.leave")->click();
        QVERIFY(spinUntil([&] { return !page->inRoom(); }));
        QCoreApplication::processEvents();
        QVERIFY(shown(page, "kelra-ask.question"));
    }

    // Without the meetings' room view there is no voice talk to offer.
    void withoutRoomView()
    {
        StandupsBench bench;
        KelraAskScreen *page = openKelra(bench, "task");
        QVERIFY(page);
        QCoreApplication::processEvents();
        QVERIFY(!shown(page, "kelra-ask.voice"));
        QVERIFY(shown(page, "kelra-ask.question"));
    }

    // Leaving the screen in the talk leaves the room; leaving it while the
    // pass is on its way joins nothing.
    void closing_data()
    {
        QTest::addColumn<bool>("inTalk");
        QTest::newRow("in the talk") << true;
        QTest::newRow("setting up") << false;
    }
    void closing()
    {
        QFETCH(bool, inTalk);
        StandupsBench bench;
        useRoomStandIn();
        const QString path = "/api/standups/m-past/kelra-room";
        KelraAskScreen *page = openKelra(bench, "meeting");
        QVERIFY(page);
        QPointer<KelraAskScreen> alive(page);
        if (!inTalk)
            bench.standups->delays[path] = {500};
        button(page, "kelra-ask.voice")->click();
        if (inTalk) {
            QVERIFY(spinUntil([&] { return page->inRoom(); }));
            QVERIFY(SfuConference::instance()->active());
        } else {
            QVERIFY(spinUntil([&] { return bench.service.requestsTo("POST", path).size() == 1; }));
        }
        page->findChild<QToolButton *>("kelra-ask.back")->click();
        QVERIFY(spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return alive.isNull();
        }));
        QVERIFY(qobject_cast<StandupMeetingScreen *>(bench.top()));
        if (inTalk) {
            QVERIFY(spinUntil([&] { return !SfuConference::instance()->active(); }));
            QVERIFY(_script->log.contains("disconnect"));
            return;
        }
        // The held pass arrives after the screen went; a later pass is
        // answered after it.
        bench.clock.advance(std::chrono::milliseconds(500));
        awaitTask(StandupRoom::kelraPass("meeting", "m-past"));
        QCoreApplication::processEvents();
        QCOMPARE(bench.service.requestsTo("POST", path).size(), 2);
        QVERIFY(!SfuConference::instance()->active());
        QVERIFY(_script->log.isEmpty());
    }
};

QTEST_MAIN(TstKelraTalk)
#include "tst_kelra_talk.moc"
