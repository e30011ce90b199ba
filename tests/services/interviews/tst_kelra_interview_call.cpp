// The live call with Kelra against the loopback service and the one meeting
// room over an in-process room client, with Kelra a scripted participant
// that arrives after a set time, leaves, or never comes. The 3 s poll and
// the 45 s no-show run on the manual clock.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/interviews/interviews_service.h"
#include "services/interviews/kelra_interview.h"
#include "services/meetings/sfu_conference.h"
#include "services/ports/interviews.h"
#include "support/await.h"
#include "support/livekit_room_stand_in.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

// Lets finishInEveryPhase() keep the expected phase in a data column. It has to be at global scope
// and ahead of the first use with QTest::addColumn.
Q_DECLARE_METATYPE(KelraCallPhase)

namespace {

using Script = LiveKitRoomStandIn::Script;

// The "c1" in the two paths below must match the conference_id of startAnswer(), since the polls
// and the end are addressed with the id that the start returned.
const QString startPath = QStringLiteral("/api/projects/p1/interview/kelra-room");
const QString livePath = QStringLiteral("/api/projects/p1/interview/kelra-room/c1");
const QString endPath = QStringLiteral("/api/projects/p1/interview/kelra-room/c1/end");

SfuParticipant kelra()
{
    SfuParticipant p;
    // Uses the conference's own constant, so the scripted participant keeps being recognised as
    // Kelra if that identity changes.
    p.identity = QString::fromLatin1(SfuConference::kelraIdentity);
    p.name = QStringLiteral("Келра");
    return p;
}

QJsonObject question(const QString &id, const QString &text, const QString &status)
{
    return QJsonObject{{"id", id}, {"text", text}, {"status", status}};
}

// Three statuses are mixed on purpose: one asked, two open, one answered. Together with the sets
// in liveAnswer() this yields a different question for the current, skipped, remaining and
// answered places.
QJsonArray demoQuestions()
{
    return QJsonArray{question("q1", "Кто ваши клиенты?", "asked"), question("q2", "Сколько у вас точек?", "open"),
                      question("q3", "Как вы принимаете заказы?", "open"),
                      question("q4", "Что болит сильнее всего?", "answered")};
}

// Builds a new object on each call, so a test can remove or replace keys without touching the
// answer another test gets.
QJsonObject startAnswer()
{
    return QJsonObject{{"conference_id", "c1"},
                       {"livekit", QJsonObject{{"url", "ws://127.0.0.1:7880"}, {"token", "pass-1"}}},
                       {"questions", demoQuestions()}};
}

// q3 is open in the question list but named as skipped by the interview, and q1 is the current
// one, so q2 alone is left as remaining. The state argument sets Kelra's presence and leaves the
// rest as it is.
QJsonObject liveAnswer(const QString &state = QStringLiteral("here"))
{
    return QJsonObject{{"kelra", QJsonObject{{"state", state}, {"speaking", true}, {"thinking", false}}},
                       {"interview",
                        QJsonObject{{"current", QJsonObject{{"id", "q1"}, {"text", "Кто ваши клиенты?"}}},
                                    {"answered", QJsonArray{"q4"}},
                                    {"skipped", QJsonArray{"q3"}}}},
                       {"questions", demoQuestions()},
                       {"agent", QJsonObject{{"state", "idle"}}}};
}

} // namespace

class TstKelraInterviewCall : public QObject
{
    Q_OBJECT

    KelraInterviewCall *call() { return KelraInterviewCall::instance(); }

    // Installs the in-process room client; every room shares the script's log.
    void rooms()
    {
        // The conference owns the rooms it makes, so the test keeps guarded pointers, which turn
        // null once a room is deleted. The lambda reads _script when a room is made, so the script
        // has to be set by then.
        SfuConference::setRoomFactory([this] {
            auto room = std::make_unique<LiveKitRoomStandIn>(_script);
            _made << room.get();
            return std::unique_ptr<SfuRoom>(std::move(room));
        });
    }

    // Kelra enters the current room `after` from now.
    void kelraArrives(std::chrono::milliseconds after)
    {
        // The timer runs on the manual clock, so the arrival happens inside an advance. The
        // participant is added before the room raises its signal, because listeners look at the
        // list when they hear it.
        Clock::singleShot(after, this, [this] {
            _script->remotes << kelra();
            if (!_made.isEmpty() && _made.last())
                _made.last()->raiseOther();
        });
    }
    void kelraLeaves(std::chrono::milliseconds after)
    {
        // Mirrors the arrival: the list is emptied first, and then the room that is still alive
        // tells its listeners.
        Clock::singleShot(after, this, [this] {
            _script->remotes.clear();
            if (!_made.isEmpty() && _made.last())
                _made.last()->raiseOther();
        });
    }

    int count(const QByteArray &method, const QString &path) const
    {
        // Counts requests as they arrive, answered or not. A poll whose answer is held back
        // therefore counts already, which failingAndSlowPolls() relies on.
        return int(_service->requestsTo(method, path).size());
    }

    // Starts p1's call on the default answers and waits until it is live.
    void goLive(const QString &interview = QStringLiteral("s1"))
    {
        // Waits without moving the clock, so the start answer must carry no delay. Tests that
        // delay it start the call themselves and wait with awaitTicking().
        awaitTask(call()->start("p1", interview));
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
    }

    // Moves the clock by `by` and waits until the polls that fall due were
    // answered and applied (every applied poll notifies, after its answer).
    void advance(std::chrono::milliseconds by)
    {
        // Counts poll times on a 3 s grid that begins when the call went live. Moving 44 s from
        // the start gives 0 before and 14 after, so 14 polls are due. The next second goes from 14
        // to 15, one poll, although the step is shorter than a period.
        const qint64 before = (_clock->steady() - _liveAt) / KelraInterviewCall::pollEvery;
        const qint64 after = (_clock->steady() - _liveAt + by) / KelraInterviewCall::pollEvery;
        const int due = int(after - before);
        QSignalSpy applied(call(), &KelraInterviewCall::changed);
        int sent = 0;
        // Holds how many changes had been seen when the last due answer went out. A higher count
        // later means that something was applied after that answer, while the total alone could
        // come from earlier polls.
        qsizetype appliedAtLast = 0;
        const QMetaObject::Connection watch
            = connect(_service.get(), &StandInService::answerSent, this, [&](const RecordedRequest &request, int) {
                  // The counter grows for poll requests alone, since the path is compared first
                  // and other answers leave it untouched.
                  if (request.path == livePath && ++sent == due)
                      appliedAtLast = applied.size();
              });
        _clock->advance(by);
        // With no poll due there is no change to wait for, and a call that is no longer live sends
        // no more of them, so waiting in either case would run into the time limit.
        if (due > 0 && call()->phase() == KelraCallPhase::Live)
            QVERIFY(spinUntil([&] { return sent >= due && applied.size() > appliedAtLast; }));
        // The lambda refers to local variables of this method, so it must not stay connected once
        // they are gone.
        disconnect(watch);
    }

private Q_SLOTS:
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
        // The clock is in place before any call starts, so the poll timer, the no-show timer and
        // the delayed answers of the service all run on it.
        _clock = std::make_unique<ManualClock>();
        _script = std::make_shared<Script>();
        _made.clear();
        rooms();
        // These are the answers for a call that goes well. A test replaces the one it is about,
        // and a replacement for the start or the first poll must come before goLive().
        _service->answer("POST", startPath, 200, startAnswer());
        _service->answer("GET", livePath, 200, liveAnswer());
        _service->answer("POST", endPath, 200, QJsonObject{{"document_id", "doc-7"}});
        // Remembers the moment the call goes live, which advance() uses as the origin of its grid.
        // Each applied poll also raises the signal, so _wasLive keeps those from moving the
        // origin. After again() the call has left the live phase, and the new start sets a new
        // origin.
        connect(call(), &KelraInterviewCall::changed, this, [this] {
            if (call()->phase() == KelraCallPhase::Live && !_wasLive)
                _liveAt = _clock->steady();
            _wasLive = call()->phase() == KelraCallPhase::Live;
        });
    }

    void cleanup()
    {
        // The end request may have been given a delayed answer that waits for the manual clock, so
        // the clock is moved while the finish is awaited. A plain wait could hang there.
        if (call()->active())
            awaitTicking(call()->finish(), *_clock);
        TestResets::resetAll();
        // Without this the next test's first live phase would look like an old one and _liveAt
        // would keep the value from the clock before.
        _wasLive = false;
        _clock.reset();
        _settings.reset();
        _service.reset();
    }

    // Starts that fail: the error text, the code kept, whether the service
    // was asked and whether a room was joined and then the persona room ended.
    void startFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("ended");

        // The key is missing here and holds a string in the next object. Both must give the same
        // error as a start without a pass, before any room is made.
        QJsonObject noPass = startAnswer();
        noPass.remove("livekit");
        QJsonObject passNoMap = startAnswer();
        passNoMap.insert("livekit", "ws://x");
        QTest::newRow("no livekit") << 200 << noPass << QString() << "Сервер не выдал пропуск в комнату"
                                    << "" << false;
        QTest::newRow("livekit not a map") << 200 << passNoMap << QString() << "Сервер не выдал пропуск в комнату"
                                           << "" << false;
        // For this code the call shows its own sentence and not the service's detail. The busy row
        // below shows the detail as it came, and the code is kept for the caller in both.
        QTest::newRow("disabled") << 403
                                  << QJsonObject{{"detail", "Kelra is not configured"}, {"code", "KELRA_DISABLED"}}
                                  << QString() << "Келра не настроена на этой платформе — голосом не выйдет."
                                  << "KELRA_DISABLED" << false;
        QTest::newRow("busy") << 409
                              << QJsonObject{{"detail", "Келра сейчас занята другим разговором"},
                                             {"code", "KELRA_BUSY"}}
                              << QString() << "Келра сейчас занята другим разговором"
                              << "KELRA_BUSY" << false;
        // An empty body carries neither detail nor code, so the status number is all that is left
        // to show.
        QTest::newRow("status only") << 502 << QJsonObject{} << QString() << "HTTP 502"
                                     << "" << false;
        // By now the service has opened the persona room, so a failed join has to end it again.
        // That is why this row and the next expect an end request while the refused starts expect
        // none.
        QTest::newRow("join fails") << 200 << startAnswer() << "connect"
                                    << "Не удалось войти в комнату: сеть недоступна"
                                    << "" << true;
        QTest::newRow("microphone fails") << 200 << startAnswer() << "mic"
                                          << "Не удалось войти в комнату: нет микрофона"
                                          << "" << true;
    }
    void startFailures()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, failure);
        QFETCH(QString, error);
        QFETCH(QString, code);
        QFETCH(bool, ended);
        _service->answer("POST", startPath, status, answer);
        if (failure == "connect")
            _script->failures.insert("connect", "сеть недоступна");
        if (failure == "mic")
            _script->failures.insert("mic", "нет микрофона");

        awaitTask(call()->start("p1", "s1"));
        QCOMPARE(call()->phase(), KelraCallPhase::Failed);
        QCOMPARE(call()->error(), error);
        QCOMPARE(call()->errorCode(), code);
        QVERIFY(!call()->active());
        QVERIFY(!SfuConference::instance()->active());
        QVERIFY(!call()->polling());
        // The end request may still be under way when start() returns, so both the start and the
        // end are awaited before counting.
        if (ended)
            QVERIFY(_service->waitForRequests(2));
        QCOMPARE(count("POST", endPath), ended ? 1 : 0);
        // When the service refuses or sends no usable pass, the call must stop before it creates a
        // room client.
        if (failure.isEmpty())
            QVERIFY(_made.isEmpty());
        // The failed call can be started again.
        _service->answer("POST", startPath, 200, startAnswer());
        // The scripted failure has to be taken out as well, or the second start would fail at the
        // same step. The checks after it show that a good start wipes the old error text and code.
        _script->failures.clear();
        awaitTask(call()->start("p1", "s1"));
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
        QCOMPARE(call()->error(), QString());
        QCOMPARE(call()->errorCode(), QString());
    }

    // A meeting in the one room: refused at once, nothing asked, the meeting stays.
    void refusedWhileMeeting()
    {
        QVERIFY(awaitTask(SfuConference::instance()->join("p2", "meet-5", "tok", "ws://m", true)));
        awaitTask(call()->start("p1", "s1"));
        QCOMPARE(call()->phase(), KelraCallPhase::Failed);
        QCOMPARE(call()->error(), QStringLiteral("Сейчас идёт другая встреча — сначала выйдите из неё."));
        // The room is checked before the service is asked. A start request sent anyway would open
        // a persona room that nobody joins.
        QVERIFY(_service->requests().isEmpty());
        QCOMPARE(SfuConference::instance()->conferenceId(), QStringLiteral("meet-5"));
    }

    // The start joins with the microphone only; "session_id" names the
    // interview of the polls, the end and a new start.
    void sessionFromStart_data()
    {
        QTest::addColumn<QJsonValue>("session");
        QTest::addColumn<QString>("used");
        QTest::newRow("given") << QJsonValue("s-77") << "s-77";
        // An undefined value marks the row where the key stays out of the answer. The call then
        // keeps the interview id it was started with.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "s1";
    }
    void sessionFromStart()
    {
        QFETCH(QJsonValue, session);
        QFETCH(QString, used);
        QJsonObject answer = startAnswer();
        if (!session.isUndefined())
            answer.insert("session_id", session);
        _service->answer("POST", startPath, 200, answer);
        goLive();
        // The exact log shows that the room was joined with the address and pass from the start
        // answer and that the microphone was the one thing switched on.
        QCOMPARE(_script->log, (QStringList{"connect ws://127.0.0.1:7880 pass-1", "mic on"}));
        QVERIFY(!SfuConference::instance()->cameraOn());
        QCOMPARE(SfuConference::instance()->projectId(), QStringLiteral("p1"));
        QCOMPARE(call()->conferenceId(), QStringLiteral("c1"));
        QCOMPARE(call()->interviewId(), used);
        // The first start has to use "s1", since the service's own id is not known yet. The polls,
        // the end and the second start carry the id learned from the answer, "s-77" in the first
        // row.
        QCOMPARE(_service->requestsTo("POST", startPath).first().query.queryItemValue("interview"),
                 QStringLiteral("s1"));
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 1; }));
        QCOMPARE(_service->requestsTo("GET", livePath).first().query.queryItemValue("interview"), used);
        awaitTask(call()->again());
        QCOMPARE(_service->requestsTo("POST", endPath).first().query.queryItemValue("interview"), used);
        QCOMPARE(_service->requestsTo("POST", startPath).last().query.queryItemValue("interview"), used);
    }

    // One poll at once, then one every 3 s; none after the finish.
    void pollsEveryThreeSeconds()
    {
        goLive();
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 1; }));
        QVERIFY(call()->polling());
        // One millisecond short of the period, so the next step of 1 ms lands exactly on 3 s and
        // pins the interval from both sides.
        _clock->advance(2999ms);
        // A request that should not happen cannot be waited for, so the event loop runs for a
        // short real time to let a stray one arrive before the count is checked.
        spinFor(20);
        QCOMPARE(count("GET", livePath), 1);
        _clock->advance(1ms);
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 2; }));
        _clock->advance(3s);
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 3; }));
        awaitTask(call()->finish());
        QVERIFY(!call()->polling());
        // Three poll periods pass after the finish, so a timer left running would show up as extra
        // requests.
        _clock->advance(9s);
        spinFor(20);
        QCOMPARE(count("GET", livePath), 3);
    }

    // Kelra's presence by the room and by the service: the problem line at
    // 44 s and at 45 s, and what it shows at the end.
    void presence_data()
    {
        QTest::addColumn<int>("arriveMs");  // -1: never
        QTest::addColumn<int>("leaveMs");   // -1: stays
        QTest::addColumn<QString>("state"); // the live state's "state" from the start
        QTest::addColumn<QString>("at44");
        QTest::addColumn<QString>("at45");
        QTest::addColumn<QString>("lateState"); // from 50 s on
        QTest::addColumn<QString>("at60");

        const QString noShow = "Келра не пришла в комнату. Позовите её снова или закончите.";
        const QString left = "Келра вышла из разговора. Позовите её снова или закончите.";
        const QString unreachable = "Сервис Келры не отвечает — разговор может прерваться.";
        // The service reports no presence and nobody enters the room, so the line is empty at 44 s
        // and the no-show text appears at 45 s.
        QTest::newRow("never comes") << -1 << -1 << ""
                                     << "" << noShow << "" << noShow;
        QTest::newRow("arrives at 10 s") << 10000 << -1 << ""
                                         << ""
                                         << ""
                                         << "here"
                                         << "";
        // "gone" from the service counts as leaving only once Kelra has been seen. Here that never
        // happened, so the wait goes on to 45 s and the no-show text still stands at 60 s.
        QTest::newRow("gone before seen") << -1 << -1 << "gone"
                                          << "" << noShow << "gone" << noShow;
        // She leaves the room at 40 s, yet no line shows at 44 s or 45 s. The text about leaving
        // comes once the service reports "gone" as well. Having been seen at 5 s also rules out
        // the no-show line at 45 s.
        QTest::newRow("comes and leaves") << 5000 << 40000 << ""
                                          << ""
                                          << ""
                                          << "gone" << left;
        // Nobody enters the room here: the service's "here" is enough to count as seen, so a later
        // "gone" reads as having left.
        QTest::newRow("here by the service") << -1 << -1 << "here"
                                             << ""
                                             << ""
                                             << "gone" << left;
        // This text shows before the no-show time is up and also replaces the no-show text when
        // that time comes.
        QTest::newRow("unreachable wins")
            << -1 << -1 << "unreachable" << unreachable << unreachable << "unreachable" << unreachable;
    }
    void presence()
    {
        QFETCH(int, arriveMs);
        QFETCH(int, leaveMs);
        QFETCH(QString, state);
        QFETCH(QString, at44);
        QFETCH(QString, at45);
        QFETCH(QString, lateState);
        QFETCH(QString, at60);
        // Set before the call goes live, because the first poll is sent at once and would
        // otherwise bring the default "here" and count as seen.
        _service->answer("GET", livePath, 200, liveAnswer(state));
        goLive();
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 1; }));
        // The clock has not moved since the call went live, so these delays count from the same
        // moment as the 45 s of the no-show.
        if (arriveMs >= 0)
            kelraArrives(std::chrono::milliseconds(arriveMs));
        if (leaveMs >= 0)
            kelraLeaves(std::chrono::milliseconds(leaveMs));
        advance(44s);
        QCOMPARE(call()->error(), at44);
        advance(1s);
        QCOMPARE(call()->error(), at45);
        // The poll due at 45 s has been applied by now, so the late state comes in with the one at
        // 48 s. Moving on by 15 s covers five polls, the last exactly at 60 s.
        _service->answer("GET", livePath, 200, liveAnswer(lateState));
        advance(15s);
        QCOMPARE(call()->error(), at60);
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
    }

    // The no-show line goes the moment Kelra enters the room, before any poll.
    void arrivalClearsNoShow()
    {
        _service->answer("GET", livePath, 200, liveAnswer(""));
        goLive();
        advance(45s);
        QVERIFY(call()->error().startsWith("Келра не пришла"));
        const int polls = count("GET", livePath);
        // Changes the list and raises the signal by hand, without the timer helper, so the clock
        // stands still and no poll can fall due. The unchanged count below then shows that the
        // room alone cleared the line.
        _script->remotes << kelra();
        _made.last()->raiseOther();
        QCOMPARE(call()->error(), QString());
        QVERIFY(call()->kelraSeen());
        QCOMPARE(count("GET", livePath), polls);
    }

    // A failing poll keeps the call live with its line; the next good one replaces it.
    void failingAndSlowPolls()
    {
        goLive();
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 1; }));
        // The shown line is a fixed beginning followed by the service's detail. The phase stays
        // live, because one failed poll must not end a running conversation.
        _service->answer("GET", livePath, 503, QJsonObject{{"detail", "шлюз недоступен"}});
        advance(3s);
        QTRY_COMPARE(call()->error(), QStringLiteral("Платформа не ответила: шлюз недоступен"));
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
        _service->answer("GET", livePath, 200, liveAnswer());
        advance(3s);
        QTRY_COMPARE(call()->error(), QString());

        // A slow poll that answers after the finish changes nothing.
        QJsonObject late = liveAnswer("unreachable");
        _service->answer("GET", livePath, StandInAnswer::json(200, late, 10000));
        // Moves the clock directly, because advance() would wait for an answer that is due 10 s
        // later. The count of four is made up of the poll at the start and those at 3, 6 and 9 s.
        _clock->advance(3s);
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 4; }));
        awaitTask(call()->finish());
        // The spies are attached after the finish, so its own change is not counted and any signal
        // seen later must come from the late answer.
        QSignalSpy changed(call(), &KelraInterviewCall::changed);
        QSignalSpy answered(_service.get(), &StandInService::answerSent);
        _clock->advance(10s);
        QTRY_VERIFY(!answered.isEmpty());
        spinFor(20);
        QCOMPARE(changed.size(), 0);
        // "here" is from the last poll applied before the finish. The late answer said
        // "unreachable" and must leave no trace.
        QCOMPARE(call()->kelraState(), QStringLiteral("here"));
        QCOMPARE(call()->phase(), KelraCallPhase::Ended);
    }

    // What a poll answer sets, also from answers of the wrong shapes.
    void liveState_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("speaking");
        QTest::addColumn<QString>("current");      // id|text|status, "" for none
        QTest::addColumn<QStringList>("answered"); // ids
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QStringList>("answeredList");
        QTest::addColumn<QString>("agent");

        // q3 is open in the list but skipped by the interview, and q1 is the current one, so the
        // remaining list holds q2 alone.
        QTest::newRow("full") << liveAnswer() << "here" << true << "q1|Кто ваши клиенты?|asked" << QStringList{"q4"}
                              << QStringList{"q3"} << QStringList{"q2"} << QStringList{"q4"} << "idle";
        // Ids sent as numbers turn into text: 17 becomes "17" and 4 becomes "4". The current
        // question is not in the list, so it is built from the answer itself with the status
        // "asked". With nothing skipped and another question current, q1, q2 and q3 all remain,
        // and q4 is answered by its own status.
        QJsonObject unknownCurrent = liveAnswer();
        unknownCurrent.insert("interview",
                              QJsonObject{{"current", QJsonObject{{"id", 17}, {"text", "А цены?"}}},
                                          {"answered", QJsonArray{4, "q9"}},
                                          {"skipped", QJsonArray{}}});
        unknownCurrent.insert("agent", QJsonObject{{"state", "thinking"}});
        QTest::newRow("current not in the list, numeric ids")
            << unknownCurrent << "here" << true << "17|А цены?|asked" << QStringList{"4", "q9"} << QStringList{}
            << QStringList{"q1", "q2", "q3"} << QStringList{"q4"} << "thinking";
        // Each part falls back separately: Kelra's state becomes empty and not speaking, the agent
        // reads as "idle", and of the three questions only the one that is an object is kept.
        QJsonObject wrongShapes{{"kelra", "here"},
                                {"interview", QJsonArray{}},
                                {"questions", QJsonArray{"q1", 5, question("q2", "Сколько у вас точек?", "open")}},
                                {"agent", "busy"}};
        // Without an "interview" map the current question and the sets stay.
        QTest::newRow("not maps") << wrongShapes << "" << false << "q1|Кто ваши клиенты?|asked" << QStringList{"q4"}
                                  << QStringList{"q3"} << QStringList{"q2"} << QStringList{} << "idle";
        QJsonObject noCurrent = liveAnswer();
        // Unlike the row before, there is an interview map here. Its unusable current question
        // clears the shown one, and the missing sets become empty instead of keeping their old
        // ids.
        noCurrent.insert("interview", QJsonObject{{"current", "q2"}});
        noCurrent.remove("questions");
        QTest::newRow("current not a map, no questions") << noCurrent << "here" << true << "" << QStringList{}
                                                         << QStringList{} << QStringList{} << QStringList{} << "idle";
    }
    void liveState()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, state);
        QFETCH(bool, speaking);
        QFETCH(QString, current);
        QFETCH(QStringList, answered);
        QFETCH(QStringList, skipped);
        QFETCH(QStringList, remaining);
        QFETCH(QStringList, answeredList);
        QFETCH(QString, agent);
        goLive();
        // Waits until the first, complete answer has been applied and not merely requested. The
        // row "not maps" expects values from that answer to survive the second one.
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 1 && !call()->kelraState().isEmpty(); }));
        _service->answer("GET", livePath, 200, answer);
        // Attached after the first poll was applied, so the change awaited below belongs to the
        // answer under test.
        QSignalSpy changed(call(), &KelraInterviewCall::changed);
        _clock->advance(3s);
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(call()->kelraState(), state);
        QCOMPARE(call()->kelraSpeaking(), speaking);
        QVERIFY(!call()->kelraThinking());
        const std::optional<Question> &q = call()->current();
        const QString shownCurrent = q ? QStringList{q->id, q->text, q->status}.join('|') : QString();
        QCOMPARE(shownCurrent, current);
        // A QSet has no fixed order, so the ids are sorted before they are compared with the
        // expected list.
        auto sorted = [](const QSet<QString> &set) {
            QStringList list(set.begin(), set.end());
            list.sort();
            return list;
        };
        QCOMPARE(sorted(call()->answeredIds()), answered);
        QCOMPARE(sorted(call()->skippedIds()), skipped);
        auto ids = [](const QList<Question> &list) {
            QStringList out;
            for (const Question &x : list)
                out << x.id;
            return out;
        };
        QCOMPARE(ids(call()->remaining()), remaining);
        QCOMPARE(ids(call()->answered()), answeredList);
        QCOMPARE(call()->agentState(), agent);
    }

    // Finish in every phase: what it sends and where the call ends.
    void finishInEveryPhase_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("ends");
        QTest::addColumn<KelraCallPhase>("after");
        QTest::addColumn<QString>("error");
        QTest::newRow("idle") << "idle" << 0 << KelraCallPhase::Idle << "";
        // Finishing a call that has failed sends nothing and keeps both the phase and the error,
        // so the reason stays readable.
        QTest::newRow("failed") << "failed" << 0 << KelraCallPhase::Failed
                                << "Сейчас идёт другая встреча — сначала выйдите из неё.";
        QTest::newRow("starting, service asked") << "asking" << 1 << KelraCallPhase::Ended << "";
        QTest::newRow("starting, joining") << "joining" << 1 << KelraCallPhase::Ended << "";
        QTest::newRow("live") << "live" << 1 << KelraCallPhase::Ended << "";
        QTest::newRow("live, end refused") << "refused" << 1 << KelraCallPhase::Ended
                                           << "Разговор закрыт, но платформа не подтвердила: комната уже закрыта";
        QTest::newRow("ending") << "ending" << 1 << KelraCallPhase::Ended << "";
        // The call is finished twice in this row, and the expected single end request shows that
        // the second one does nothing.
        QTest::newRow("ended") << "ended" << 1 << KelraCallPhase::Ended << "";
    }
    void finishInEveryPhase()
    {
        QFETCH(QString, phase);
        QFETCH(int, ends);
        QFETCH(KelraCallPhase, after);
        QFETCH(QString, error);
        // Filled in the two rows that finish during a start. The task has to be kept so that it
        // can be awaited after the finish.
        std::optional<QCoro::Task<void>> starting;
        if (phase == "failed") {
            QVERIFY(awaitTask(SfuConference::instance()->join("p2", "meet-5", "tok", "ws://m", true)));
            awaitTask(call()->start("p1", "s1"));
        } else if (phase == "asking") {
            // The answer is held for 5 s of the manual clock. Nothing moves that clock before the
            // finish, so the finish surely comes while the service is still being asked.
            _service->answer("POST", startPath, StandInAnswer::json(200, startAnswer(), 5000));
            starting.emplace(call()->start("p1", "s1"));
            QVERIFY(_service->waitForRequests(1));
        } else if (phase == "joining") {
            // The gate holds the room at switching on the microphone until the test fires it, so
            // the finish falls between joining and going live.
            auto gate = std::make_shared<MeetingWake>();
            _script->gates.insert("mic", gate);
            starting.emplace(call()->start("p1", "s1"));
            QVERIFY(spinUntil([&] { return _script->log.contains("mic on"); }));
        } else if (phase != "idle") {
            goLive();
        }
        if (phase == "refused")
            _service->answer("POST", endPath, 410, QJsonObject{{"detail", "комната уже закрыта"}});
        if (phase == "ending") {
            _service->answer("POST", endPath, StandInAnswer::json(200, QJsonObject{}, 2000));
            auto first = call()->finish();
            QCOMPARE(call()->phase(), KelraCallPhase::Ending);
            // The second finish returns while the first is still waiting for the service, and it
            // neither changes the phase nor sends another request. The clock then moves on and
            // lets the first one complete.
            awaitTask(call()->finish());
            QCOMPARE(call()->phase(), KelraCallPhase::Ending);
            awaitTicking(std::move(first), *_clock);
        } else if (phase == "ended") {
            awaitTask(call()->finish());
            awaitTask(call()->finish());
        } else {
            awaitTask(call()->finish());
        }
        if (phase == "asking") {
            // The start that completes later leaves nobody in the room.
            awaitTicking(std::move(*starting), *_clock);
            // The conference id is unknown until the start answer comes, so the end request can go
            // out only then. No room client may be made for a call that is already over.
            QVERIFY(spinUntil([&] { return count("POST", endPath) == 1; }));
            QVERIFY(_made.isEmpty());
        }
        if (phase == "joining") {
            // Lets the held join run on after the finish. The call must stay ended and must not
            // turn live when the start completes.
            _script->gates.value("mic")->fire();
            awaitTask(std::move(*starting));
            QVERIFY(spinUntil([&] { return count("POST", endPath) == 1; }));
        }
        QCOMPARE(call()->phase(), after);
        QCOMPARE(call()->error(), error);
        // Gives a surplus end request time to arrive before the exact count is checked.
        spinFor(20);
        QCOMPARE(count("POST", endPath), ends);
        // In the failed row the other meeting still holds the room and has to keep it.
        if (phase != "failed")
            QVERIFY(!SfuConference::instance()->active());
        QVERIFY(!call()->polling());
        // The document id is known only where an end answer carrying it reached the finishing
        // call. In "asking" the finish had no conference to end yet, in "refused" the service said
        // no, and in "ending" the replaced answer is an empty object.
        const bool confirmed = phase == "live" || phase == "ended" || phase == "joining";
        QCOMPARE(call()->documentId(), confirmed ? QStringLiteral("doc-7") : QString());
    }

    // Again ends the persona room and leaves the room before a new start.
    void again()
    {
        goLive();
        // Clears what the first start left behind, so the first four entries are those of again():
        // the old room is left and disposed of before the new one is joined.
        _script->log.clear();
        _service->clearRequests();
        awaitTask(call()->again());
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
        QCOMPARE(_script->log.mid(0, 4),
                 (QStringList{"disconnect", "dispose", "connect ws://127.0.0.1:7880 pass-1", "mic on"}));
        QList<RecordedRequest> sent;
        // Polls may fall between the two requests, so the POST requests alone are compared for
        // their order. The size check after the loop keeps the two index accesses in range.
        for (const RecordedRequest &r : _service->requests())
            if (r.method == "POST")
                sent << r;
        QVERIFY(sent.size() >= 2);
        QCOMPARE(sent.at(0).path, endPath);
        QCOMPARE(sent.at(1).path, startPath);
    }

    // Again while a finish is still waiting for the service: the new call
    // opens after that finish has left the room, and keeps its own room.
    void againWhileEnding()
    {
        goLive();
        _service->answer("POST", endPath, StandInAnswer::json(200, QJsonObject{}, 2000));
        auto finishing = call()->finish();
        QCOMPARE(call()->phase(), KelraCallPhase::Ending);
        auto calling = call()->again();
        // The three requests are the first start, its first poll and the end. With the end answer
        // still held back, the start count must stay at one, which shows that again() waits for
        // the running finish.
        QVERIFY(_service->waitForRequests(3));
        QCOMPARE(count("POST", startPath), 1);
        awaitTicking(std::move(calling), *_clock);
        awaitTask(std::move(finishing));
        QCOMPARE(call()->phase(), KelraCallPhase::Live);
        QCOMPARE(count("POST", startPath), 2);
        // A finish that completes late must not close the room of the new call. The room may carry
        // the same id, c1, so the test also checks that it is active and that polling goes on.
        QVERIFY(SfuConference::instance()->active());
        QCOMPARE(SfuConference::instance()->conferenceId(), QStringLiteral("c1"));
        QVERIFY(call()->polling());
    }

    // activeFor and the interviews port, while the phases move.
    void activeFor()
    {
        Ports::install<Interviews>(std::make_unique<InterviewsService>());
        const Interviews *port = Ports::get<Interviews>();
        QSignalSpy portChanged(port, &Interviews::changed);
        QVERIFY(!call()->activeFor("p1") && !port->kelraCall("p1"));
        _service->answer("POST", startPath, StandInAnswer::json(200, startAnswer(), 1000));
        // The start runs up to its first wait before it returns, so the phase is already Starting
        // although the answer takes 1 s of the manual clock.
        auto starting = call()->start("p1", "s1");
        QCOMPARE(call()->phase(), KelraCallPhase::Starting);
        QVERIFY(call()->activeFor("p1") && port->kelraCall("p1"));
        // An empty project id must match no call, just like the id of another project.
        QVERIFY(!call()->activeFor("p2") && !port->kelraCall("p2") && !call()->activeFor(""));
        // One notice for the start. The step from starting to live leaves kelraCall() as it was,
        // so the count is still one after the polls and grows to two at the finish.
        QCOMPARE(portChanged.size(), 1);
        awaitTicking(std::move(starting), *_clock);
        QVERIFY(port->kelraCall("p1"));
        // Polls change no badge.
        _clock->advance(6s);
        // Three polls: one as the call goes live, then those at 3 s and 6 s.
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 3; }));
        QCOMPARE(portChanged.size(), 1);
        awaitTask(call()->finish());
        QVERIFY(!call()->activeFor("p1") && !port->kelraCall("p1"));
        QCOMPARE(portChanged.size(), 2);
    }

    // A meeting that joins the one room ends the call: no more polls, the
    // persona room ended quietly, the reason shown.
    void meetingTakesTheRoom()
    {
        goLive();
        QVERIFY(spinUntil([&] { return count("GET", livePath) == 1; }));
        // The meeting joins the conference directly, without telling the call. By the time the
        // join is done the call must have noticed that the room is no longer its own.
        QVERIFY(awaitTask(SfuConference::instance()->join("p2", "meet-5", "tok", "ws://m", true)));
        QCOMPARE(call()->phase(), KelraCallPhase::Ended);
        QCOMPARE(call()->error(), QStringLiteral("Разговор прерван: комнату заняла другая встреча."));
        QVERIFY(!call()->activeFor("p1"));
        QVERIFY(!call()->polling());
        // The persona room is still open on the service although the local room has changed hands,
        // so an end request must follow. It may arrive after the join has returned.
        QVERIFY(spinUntil([&] { return count("POST", endPath) == 1; }));
        _clock->advance(9s);
        spinFor(20);
        QCOMPARE(count("GET", livePath), 1);
        // The meeting keeps its room; finishing does nothing now.
        awaitTask(call()->finish());
        QCOMPARE(SfuConference::instance()->conferenceId(), QStringLiteral("meet-5"));
    }

private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<ManualClock> _clock;
    // Shared with every room made in the test, so the log runs on across rooms. again() depends on
    // that to see the old room's end and the new one's start in one list.
    std::shared_ptr<Script> _script;
    QList<QPointer<LiveKitRoomStandIn>> _made;
    // Time on the manual clock at which the current call went live. It means something only while
    // the clock of the same test exists.
    std::chrono::milliseconds _liveAt{0};
    bool _wasLive = false;
};

QTEST_GUILESS_MAIN(TstKelraInterviewCall)
#include "tst_kelra_interview_call.moc"
