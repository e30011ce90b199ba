// test-processors: 3
// The live interview with Kelra and the stand-up meeting page over the real
// LiveKit client library, joined to the LiveKit stand-in in a network
// namespace of its own, with the loopback service stand-in handing out the
// passes. Kelra is a scripted participant of the LiveKit stand-in; the 3 s
// poll, her arrival and the 45 s no-show run on the manual clock. Skips
// when the library is not installed or the namespace cannot be made.
#include "core/test_resets.h"
#include "services/interviews/kelra_interview.h"
#include "services/meetings/sfu_conference.h"
#include "services/meetings/sfu_livekit.h"
#include "services/meetings/sfu_livekit_room.h"
#include "support/await.h"
#include "support/livekit_stand_in.h"
#include "support/manual_clock.h"
#include "support/net_namespace.h"
#include "support/private_mic.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/standups_bench.h"
#include "support/test_settings.h"
#include "ui/meetings/meetings_area.h"
#include "ui/meetings/sfu_room_view.h"
#include "ui/standups/kelra_ask_screen.h"
#include "ui/standups/meeting_screen.h"
#include "ui/standups/team_board_screen.h"
#include "ui/standups/team_task_screen.h"

#include <QApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <chrono>
#include <functional>
#include <map>

using namespace std::chrono_literals;

namespace {

const QString startPath = QStringLiteral("/api/projects/p1/interview/kelra-room");
const QString livePath = QStringLiteral("/api/projects/p1/interview/kelra-room/c1");
const QString endPath = QStringLiteral("/api/projects/p1/interview/kelra-room/c1/end");

// A token the way the service hands it out (the stand-in reads "sub").
QString tokenFor(const QString &identity)
{
    const auto part = [](const QByteArray &json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.'
                               + part(QByteArray(R"({"sub":")") + identity.toUtf8() + R"(","video":{"room":"r1"}})")
                               + '.' + part("signature"));
}

QString kelraIdentity()
{
    return QString::fromLatin1(SfuConference::kelraIdentity);
}

// "kind source" of each publication the server confirmed, in order.
QStringList published(const LiveKitStandIn &standIn)
{
    QStringList out;
    for (const LiveKitStandIn::Track &t : standIn.tracks())
        out << t.kind + u' ' + t.source;
    return out;
}

bool shown(QWidget *parent, const QString &name)
{
    for (QWidget *w : parent->findChildren<QWidget *>(name))
        if (w->isVisibleTo(parent))
            return true;
    return false;
}

QPushButton *shownButton(QWidget *parent, const QString &name)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>(name))
        if (b->isVisibleTo(parent))
            return b;
    return nullptr;
}

} // namespace

class TstLiveRooms : public QObject
{
    Q_OBJECT

    KelraInterviewCall *call() { return KelraInterviewCall::instance(); }

    int count(const StandInService &service, const QByteArray &method, const QString &path) const
    {
        return int(service.requestsTo(method, path).size());
    }

    // Moves the manual clock to `at` (from the moment the call went live)
    // and waits until the polls that fell due were answered and applied.
    void advanceTo(StandInService &service, ManualClock &clock, std::chrono::milliseconds at)
    {
        const std::chrono::milliseconds now = clock.steady() - _liveAt;
        const std::chrono::milliseconds by = at - now;
        const qint64 due = (at / KelraInterviewCall::pollEvery) - (now / KelraInterviewCall::pollEvery);
        QSignalSpy applied(call(), &KelraInterviewCall::changed);
        qint64 sent = 0;
        qsizetype appliedAtLast = 0;
        const QMetaObject::Connection watch
            = connect(&service, &StandInService::answerSent, this, [&](const RecordedRequest &request, int) {
                  if (request.path == livePath && ++sent == due)
                      appliedAtLast = applied.size();
              });
        clock.advance(by);
        if (due > 0)
            QVERIFY(spinUntil([&] { return sent >= due && applied.size() > appliedAtLast; }));
        disconnect(watch);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString network = TestNetwork::reason();
        if (!network.isEmpty())
            QSKIP(qPrintable(network));
        QString why;
        if (!LiveKitClient::load(&why))
            QSKIP(qPrintable(QStringLiteral("LiveKit client not loaded: ") + why));
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        TestResets::resetAll();
        _standIn = std::make_unique<LiveKitStandIn>();
        QVERIFY(_standIn->listen(QHostAddress::LocalHost));
        LiveKitRoom::setSources({_mic.device().toUtf8(), {}, {}});
    }

    void cleanup()
    {
        if (call()->active())
            awaitTask(call()->finish(), 30000);
        if (SfuConference::instance()->active())
            awaitTask(SfuConference::instance()->leave(), 20000);
        TestResets::resetAll();
        _standIn.reset();
    }

    // The live call joins the persona room of the service's pass with the
    // microphone only; Kelra's arrival and departure in that room reach
    // the call, her absence gives the no-show line at 45 s and not before,
    // and her arrival clears it at once; the finish leaves the room. The service says "gone" throughout, so
    // only the room tells whether she came.
    void liveInterview_data()
    {
        QTest::addColumn<int>("arriveMs"); // -1: never
        QTest::addColumn<int>("leaveMs");  // -1: stays
        QTest::addColumn<QString>("at44");
        QTest::addColumn<QString>("at45");
        QTest::addColumn<QString>("at60");

        const QString noShow = QStringLiteral("Келра не пришла в комнату. Позовите её снова или закончите.");
        const QString left = QStringLiteral("Келра вышла из разговора. Позовите её снова или закончите.");
        QTest::newRow("never comes") << -1 << -1 << QString() << noShow << noShow;
        QTest::newRow("arrives at 10 s") << 10000 << -1 << QString() << QString() << QString();
        QTest::newRow("comes at 5 s, leaves at 30 s") << 5000 << 30000 << left << left << left;
        QTest::newRow("arrives at 50 s, after the no-show") << 50000 << -1 << QString() << noShow << QString();
    }
    void liveInterview()
    {
        QFETCH(int, arriveMs);
        QFETCH(int, leaveMs);
        QFETCH(QString, at44);
        QFETCH(QString, at45);
        QFETCH(QString, at60);

        StandInService service;
        QVERIFY(service.start());
        TempSettings settings(QVariantMap{{"server_url", service.url().toString()}, {"token", "t"}});
        ManualClock clock;
        service.answer("POST", startPath, 200,
                       QJsonObject{{"conference_id", "c1"},
                                   {"livekit", QJsonObject{{"url", _standIn->url()}, {"token", tokenFor("me")}}},
                                   {"questions", QJsonArray{}}});
        service.answer("GET", livePath, 200,
                       QJsonObject{{"kelra", QJsonObject{{"state", "gone"}}}, {"questions", QJsonArray{}}});
        service.answer("POST", endPath, 200, QJsonObject{{"document_id", "doc-7"}});
        if (arriveMs >= 0)
            _standIn->addParticipant({kelraIdentity(), QStringLiteral("Келра"), {}},
                                     std::chrono::milliseconds(arriveMs));

        awaitTask(call()->start("p1", "s1"), 40000);
        QVERIFY2(call()->phase() == KelraCallPhase::Live, qPrintable(call()->error()));
        _liveAt = clock.steady();
        QCOMPARE(_standIn->clientIdentity(), QStringLiteral("me"));
        QCOMPARE(SfuConference::instance()->conferenceId(), QStringLiteral("c1"));
        QVERIFY(!SfuConference::instance()->cameraOn());
        QCOMPARE(published(*_standIn), QStringList{QStringLiteral("audio microphone")});
        QVERIFY(!call()->kelraSeen());

        // The script and the checks in the order of their times.
        std::map<int, std::function<void()>> timeline;
        timeline[44000] = [&] { QCOMPARE(call()->error(), at44); };
        timeline[45000] = [&] { QCOMPARE(call()->error(), at45); };
        timeline[60000] = [&] { QCOMPARE(call()->error(), at60); };
        if (arriveMs >= 0)
            timeline[arriveMs] = [&] {
                // The room tells at once, before any poll.
                QTRY_VERIFY_WITH_TIMEOUT(SfuConference::instance()->kelraHere(), 10000);
                QVERIFY(call()->kelraSeen());
                QCOMPARE(call()->error(), QString());
            };
        if (leaveMs >= 0)
            timeline[leaveMs] = [&] {
                _standIn->removeParticipant(kelraIdentity());
                QTRY_VERIFY_WITH_TIMEOUT(!SfuConference::instance()->kelraHere(), 10000);
            };
        for (const auto &[at, step] : timeline) {
            advanceTo(service, clock, std::chrono::milliseconds(at));
            if (QTest::currentTestFailed())
                return;
            step();
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
        // Nothing else was published meanwhile.
        QCOMPARE(published(*_standIn), QStringList{QStringLiteral("audio microphone")});

        QSignalSpy left(_standIn.get(), &LiveKitStandIn::clientLeft);
        awaitTask(call()->finish(), 30000);
        QCOMPARE(call()->phase(), KelraCallPhase::Ended);
        QVERIFY(!SfuConference::instance()->active());
        QTRY_VERIFY_WITH_TIMEOUT(!left.isEmpty(), 10000);
        QVERIFY(_standIn->requests().contains(QStringLiteral("leave")));
        QCOMPARE(count(service, "POST", endPath), 1);
        QCOMPARE(call()->documentId(), QStringLiteral("doc-7"));
    }

    // The room of a running stand-up, joined with the meeting's id: its
    // page, opened from the team board, embeds the room view; back leaves
    // the LiveKit room and the meeting without ending it.
    void standupRoom()
    {
        StandupsBench bench;
        MeetingsArea::install();
        QJsonObject meeting = bench.standups->meetings.value("m-next");
        meeting.insert("status", "live");
        meeting.insert("lines",
                       QJsonArray{QJsonObject{{"id", 1}, {"at_s", 2}, {"speaker", "Анна"}, {"text", "Начнём"}}});
        bench.standups->meetings.insert("m-next", meeting);

        SfuConference *conference = SfuConference::instance();
        QVERIFY2(awaitTask(conference->join(QString(), "m-next", tokenFor("u-demo"), _standIn->url(), false), 40000),
                 qPrintable(conference->error()));
        QCOMPARE(conference->conferenceId(), QStringLiteral("m-next"));
        QVERIFY(_standIn->connected());
        QCOMPARE(_standIn->clientIdentity(), QStringLiteral("u-demo"));

        auto *board = new TeamBoardScreen("team-demo");
        bench.navigator.push(board);
        QWidget *row = nullptr;
        QVERIFY(spinUntil([&] {
            row = board->findChild<QWidget *>("standup-team.meeting.m-next");
            return row && row->isVisible();
        }));
        QTest::mouseClick(row->findChild<QLabel *>("standup-team.meeting.open"), Qt::LeftButton, {}, QPoint(3, 3));
        StandupMeetingScreen *page = nullptr;
        QVERIFY(spinUntil([&] {
            page = qobject_cast<StandupMeetingScreen *>(bench.top());
            return page && page->meeting().has_value() && page->inRoom();
        }));
        QCoreApplication::processEvents();
        auto *view = page->findChild<SfuRoomView *>();
        QVERIFY(view && view->isVisible());
        QVERIFY(!shown(page, "meeting.header"));

        QSignalSpy left(_standIn.get(), &LiveKitStandIn::clientLeft);
        QPointer<StandupMeetingScreen> guard(page);
        page->findChild<QToolButton *>("meeting.back")->click();
        QVERIFY(spinUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return guard.isNull();
            },
            30000));
        QVERIFY(qobject_cast<TeamBoardScreen *>(bench.top()));
        QVERIFY(!conference->active());
        QTRY_VERIFY_WITH_TIMEOUT(!left.isEmpty(), 10000);
        QVERIFY(_standIn->requests().contains(QStringLiteral("leave")));
        QCOMPARE(count(bench.service, "POST", "/api/standups/m-next/leave"), 1);
        QCOMPARE(count(bench.service, "POST", "/api/standups/m-next/end"), 0);
    }

    // Kelra's voice talk from a team task: the service's pass joins the
    // LiveKit room with the microphone only, the room view replaces the
    // conversation, and hanging up leaves the room.
    void kelraVoiceTalk()
    {
        StandupsBench bench;
        MeetingsArea::install();
        qputenv("NOLVA_DEMO_LIVEKIT_URL", _standIn->url().toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("NOLVA_DEMO_LIVEKIT_URL"); });

        bench.navigator.push(new TeamTaskScreen("demo-task"));
        QPushButton *ask = nullptr;
        QVERIFY(spinUntil([&] { return (ask = shownButton(bench.top(), "team-task.ask-kelra")) != nullptr; }));
        ask->click();
        auto *page = qobject_cast<KelraAskScreen *>(bench.top());
        QVERIFY(page);
        QPushButton *voice = nullptr;
        QVERIFY(spinUntil([&] { return (voice = shownButton(page, "kelra-ask.voice")) != nullptr; }));
        voice->click();
        QVERIFY(spinUntil([&] { return page->inRoom() && !page->busy(); }, 40000));

        SfuConference *sfu = SfuConference::instance();
        QVERIFY2(sfu->active(), qPrintable(sfu->error()));
        QCOMPARE(sfu->conferenceId(), QStringLiteral("kelra-demo-task"));
        QVERIFY(_standIn->connected());
        QVERIFY(!sfu->cameraOn());
        QTRY_COMPARE_WITH_TIMEOUT(published(*_standIn), QStringList{QStringLiteral("audio microphone")}, 10000);
        QCoreApplication::processEvents();
        QVERIFY(page->findChild<SfuRoomView *>()->isVisibleTo(page));
        QVERIFY(!shown(page, "kelra-ask.question"));

        QSignalSpy left(_standIn.get(), &LiveKitStandIn::clientLeft);
        QPushButton *hang = shownButton(page, "conference.leave");
        QVERIFY(hang);
        hang->click();
        QVERIFY(spinUntil([&] { return !page->inRoom(); }, 30000));
        QVERIFY(!sfu->active());
        QTRY_VERIFY_WITH_TIMEOUT(!left.isEmpty(), 10000);
        QVERIFY(_standIn->requests().contains(QStringLiteral("leave")));
        QCoreApplication::processEvents();
        QVERIFY(shown(page, "kelra-ask.question"));
    }

private:
    PrivateMic _mic;
    std::unique_ptr<LiveKitStandIn> _standIn;
    std::chrono::milliseconds _liveAt{0};
};

int main(int argc, char **argv)
{
    TestNetwork::enter(argc, argv);
    QApplication app(argc, argv);
    TstLiveRooms test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_live_rooms.moc"
