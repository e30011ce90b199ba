// Usage-limit continuations: the stored form across a restart, what loads,
// scheduling, the delivery hook's answers (also when the user cancels or
// the account changes meanwhile), pauses, the switches, the countdown and
// message texts, and the reset times found in limit texts.
#include "core/async.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_resume.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimeZone>
#include <QtTest>

namespace {

using Values = QVariantMap;

// Holds a delivery until the test answers it.
class Gate : public QObject
{
    Q_OBJECT
public:
    // The answer is stored before the signal goes out, because a waiting delivery reads it once
    // the signal has woken it.
    void open(ResumeDelivery answer)
    {
        _answer = answer;
        Q_EMIT opened();
    }
    ResumeDelivery answer() const { return _answer; }
    // Counts the deliveries that have started, whether or not they have been answered.
    int calls = 0;
    // Keeps the continuations handed to the hook, so a test can still look at one after it has
    // left the list.
    QList<ContinuationPtr> seen;

Q_SIGNALS:
    void opened();

private:
    ResumeDelivery _answer = ResumeDelivery::wait;
};

// The delivery hook of most tests below. The task starts running at the call, so the counter and
// the list are up to date before the first wait. The gate is held by pointer and must outlive the
// delivery.
QCoro::Task<ResumeDelivery> heldDelivery(Gate *gate, ContinuationPtr c)
{
    ++gate->calls;
    gate->seen << c;
    // Waits for the next signal, so open() has to be called after the delivery began; an earlier
    // call would not release it. Two deliveries waiting on one gate would both get the same
    // answer.
    auto opened = qCoro(gate, &Gate::opened);
    co_await std::move(opened);
    co_return gate->answer();
}

// Settings of an account that is signed in and has automatic continuation switched on. Values
// passed in replace those with the same key, since insert overwrites.
Values signedIn(Values more = {})
{
    Values v{{"server_url", "https://srv.example"}, {"user_id", "u1"}, {"token", "tok"}, {"auto_continue_limits", "1"}};
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        v.insert(it.key(), it.value());
    return v;
}

// A continuation in project p1 without a lane, due at the given time and created one hour before
// that.
AgentContinuation continuation(const QDateTime &at, const QString &chat = "c1", const QString &agent = "claude")
{
    AgentContinuation c;
    c.project = "p1";
    c.chat = chat;
    c.agent = agent;
    c.at = at;
    c.created = at.addSecs(-3600);
    return c;
}

// Builds one sub-agent entry with the two keys that the stored form uses as well.
QMap<QString, QString> sub(const QString &description, const QString &id)
{
    return {{"description", description}, {"agentId", id}};
}

} // namespace

class TestAgentResume : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> _clock;

    // Asks for the instance at each call and keeps no pointer, because resetForTests in the middle
    // of a test may replace the object.
    AgentResume *resume() { return AgentResume::instance(); }

    // Reads the stored text and not the list in memory, which shows what a restart would find.
    // Empty or unreadable text gives an empty array.
    QJsonArray storedList(TempSettings &settings)
    {
        return QJsonDocument::fromJson(settings->agentResumeJobs().toUtf8()).array();
    }

    // Settings are written in the background, so a test drains them before it looks at the stored
    // list. The limit is 5 seconds.
    void drain(TempSettings &settings) { awaitTask(settings->waitDrained(std::chrono::seconds(5))); }
    // The hook's answer arrives queued: waits until the delivery ended.
    bool delivered(const ContinuationPtr &c)
    {
        return spinUntil([&] { return !resume()->sending(c); });
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Time stands at 14:00 UTC on 5 March 2026 and moves when a test advances the clock, so due
    // times and retries can be checked to the second.
    void init()
    {
        TestResets::resetAll();
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 5), QTime(14, 0), QTimeZone::utc()));
    }
    void cleanup()
    {
        // The objects are reset while the manual clock still exists, and the clock goes after
        // them.
        TestResets::resetAll();
        _clock.reset();
    }

    // Schedules a continuation with a lane, a checkpoint and a sub-agent, checks its stored form,
    // then loads it into a new object and compares the fields.
    void survivesARestart()
    {
        TempSettings settings(signedIn());
        resume()->useSettings(settings.settings());
        QVERIFY(resume()->enabled());
        AgentContinuation c = continuation(_clock->now().addSecs(600));
        c.lane = "l2";
        c.checkpoint = QJsonObject{{"version", 3}, {"step", "build"}};
        c.subagents = {sub("Тесты", "a-1")};
        QVERIFY(resume()->schedule(c));
        drain(settings);
        const QJsonArray stored = storedList(settings);
        QCOMPARE(stored.size(), 1);
        const QJsonObject o = stored.first().toObject();
        // 600 seconds after 14:00 is 14:10, and the creation time lies an hour before that. Both
        // are stored in UTC with milliseconds.
        QCOMPARE(o.value("at").toString(), QString("2026-03-05T14:10:00.000Z"));
        QCOMPARE(o.value("created").toString(), QString("2026-03-05T13:10:00.000Z"));
        QCOMPARE(o.value("lane").toString(), QString("l2"));
        QCOMPARE(o.value("subagents").toArray().first().toObject().value("agentId").toString(), QString("a-1"));
        QVERIFY(resume()->timerRunning());

        // Stands for the restart: the object with its memory is dropped and the settings are
        // opened again, so what follows can come just from the stored list.
        AgentResume::resetForTests();
        settings.reopen();
        resume()->useSettings(settings.settings());
        const ContinuationPtr loaded = resume()->forChat("p1", "l2", "c1");
        QVERIFY(loaded);
        QCOMPARE(loaded->at, c.at);
        QCOMPARE(loaded->created, c.created);
        QCOMPARE(loaded->checkpoint, c.checkpoint);
        QCOMPARE(loaded->subagents, c.subagents);
        QVERIFY(loaded->express());
        // The key is made of project, lane and chat, in this order.
        QCOMPARE(loaded->key(), QString("p1/l2/c1"));
        QCOMPARE(resume()->forProject("p1").size(), 1);
    }

    // Loads a list of eight entries of which two are usable. The damaged ones stand between the
    // good ones, so that a loader which gave up at the first bad entry would fail.
    void whatLoads()
    {
        const QDateTime now = _clock->now();
        // A well-formed entry, created a minute before it is due. The damaged ones below start
        // from it and spoil one field each, so that field alone is the reason for skipping them.
        auto entry = [&](const QString &chat, const QDateTime &at) {
            return QJsonObject{{"project", "p1"},
                               {"chat", chat},
                               {"at", AgentContinuation::timeText(at)},
                               {"created", AgentContinuation::timeText(at.addSecs(-60))}};
        };
        QJsonObject badCheckpoint = entry("bad-checkpoint", now);
        badCheckpoint.insert("checkpoint", "x");
        QJsonObject badSubagents = entry("bad-subagents", now);
        badSubagents.insert("subagents", QJsonObject{});
        QJsonObject badTime = entry("bad-time", now);
        badTime.insert("at", "yesterday");
        // A chat given as a number makes the entry unusable; it is not turned into text.
        QJsonObject numberChat = entry("x", now);
        numberChat.insert("chat", 5);
        // Inside the sub-agent list the reader is more lenient than for the entry itself. The
        // string "s" is dropped, and the object with the number 3 stays, with "3" as its
        // description and an empty id.
        QJsonObject mixedSubagents = entry("mixed", now.addSecs(60));
        mixedSubagents.insert("subagents", QJsonArray{"s", QJsonObject{{"description", 3}}});
        // The age of the due time matters too: an entry 25 hours overdue is dropped, one 23 hours
        // overdue is kept.
        const QJsonArray list{entry("old", now.addSecs(-25 * 3600)),
                              7,
                              badCheckpoint,
                              badSubagents,
                              badTime,
                              numberChat,
                              entry("recent", now.addSecs(-23 * 3600)),
                              mixedSubagents};
        // The list is stored per account: the key carries the server address in percent-encoded
        // form and the user id.
        TempSettings settings(signedIn({{"agent_resume_jobs@https%3A%2F%2Fsrv.example@u1",
                                         QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}}));
        Gate gate;
        // The hook is in place before the settings are loaded, so the overdue entry finds it at
        // the first tick.
        resume()->setDeliver([&gate](ContinuationPtr c) { return heldDelivery(&gate, c); });
        resume()->useSettings(settings.settings());
        QStringList chats;
        for (const ContinuationPtr &c : resume()->continuations())
            chats << c->chat;
        // A damaged entry is skipped; the entries after it still load.
        QCOMPARE(chats, (QStringList{"recent", "mixed"}));
        QCOMPARE(resume()->forChat("p1", "", "mixed")->subagents, (QList<QMap<QString, QString>>{sub("3", "")}));
        // The one due 23 hours ago goes out at the first tick.
        _clock->advance(std::chrono::seconds(1));
        // The entry "mixed" is due in 60 seconds and stays where it is.
        QCOMPARE(gate.calls, 1);
        QCOMPARE(gate.seen.first()->chat, QString("recent"));
        QVERIFY(resume()->sending(gate.seen.first()));
        gate.open(ResumeDelivery::sent);
        QVERIFY(delivered(gate.seen.first()));
        QVERIFY(!resume()->forChat("p1", "", "recent"));
        drain(settings);
        // The delivered entry has left the stored list as well; "mixed" remains.
        QCOMPARE(storedList(settings).size(), 1);
    }

    // The text breaks off in the middle of an object. Nothing is loaded from it, and with nothing
    // to wait for the timer does not run.
    void unreadableListLoadsNothing()
    {
        TempSettings settings(signedIn({{"agent_resume_jobs@https%3A%2F%2Fsrv.example@u1", "[{\"project\":"}}));
        resume()->useSettings(settings.settings());
        QVERIFY(resume()->continuations().isEmpty());
        QVERIFY(!resume()->timerRunning());
    }

    // Covers a second limit for the same chat, first while the continuation is waiting and then
    // while it is being delivered. The first is due 30 seconds from the start, the second at 90.
    void rescheduling()
    {
        TempSettings settings(signedIn());
        Gate gate;
        resume()->setDeliver([&gate](ContinuationPtr c) { return heldDelivery(&gate, c); });
        resume()->useSettings(settings.settings());
        const QDateTime at = _clock->now().addSecs(30);
        QVERIFY(resume()->schedule(continuation(at)));
        AgentContinuation later = continuation(at.addSecs(60));
        later.subagents = {sub("Сборка", "b-2")};
        // False means that no new continuation was made. The waiting one keeps its earlier time
        // but takes over the sub-agents of the later one, as the next checks show.
        QVERIFY(!resume()->schedule(later));
        const ContinuationPtr first = resume()->forChat("p1", "", "c1");
        QCOMPARE(first->at, at);
        QCOMPARE(first->subagents, later.subagents);

        // A later limit while the first is being delivered replaces it.
        _clock->advance(std::chrono::seconds(31));
        QCOMPARE(gate.calls, 1);
        AgentContinuation close = continuation(at.addSecs(2));
        // During the delivery the distance in time decides. A limit 2 seconds after the one being
        // delivered counts as the same and is refused; the one 60 seconds after it is accepted.
        QVERIFY(!resume()->schedule(close));
        QVERIFY(resume()->schedule(later));
        const ContinuationPtr replacement = resume()->forChat("p1", "", "c1");
        // It is a new object and not the old one with another time, which is how the answer to the
        // old delivery can be told apart.
        QVERIFY(replacement != first);
        // The old delivery's answer changes nothing.
        gate.open(ResumeDelivery::sent);
        QVERIFY(delivered(first));
        QCOMPARE(resume()->forChat("p1", "", "c1"), replacement);
    }

    // The user cancels while the hook is still at work. The continuation stops being current at
    // once, and the late answer "wait" must neither bring it back nor write a status into it.
    void cancelDuringDelivery()
    {
        TempSettings settings(signedIn());
        Gate gate;
        resume()->setDeliver([&gate](ContinuationPtr c) { return heldDelivery(&gate, c); });
        resume()->useSettings(settings.settings());
        QVERIFY(resume()->schedule(continuation(_clock->now())));
        _clock->advance(std::chrono::seconds(1));
        QCOMPARE(gate.calls, 1);
        const ContinuationPtr c = gate.seen.first();
        // A hook can ask this before it sends: true while the continuation still stands, false
        // after the cancellation.
        QVERIFY(resume()->current(c));
        resume()->cancel(c);
        QVERIFY(!resume()->current(c));
        gate.open(ResumeDelivery::wait);
        QVERIFY(delivered(c));
        QVERIFY(resume()->continuations().isEmpty());
        QVERIFY(c->status.isEmpty());
        drain(settings);
        QCOMPARE(storedList(settings).size(), 0);
    }

    // The answer arrives when another account is active. It must not touch that account's list,
    // nor remove the entry of the account it came from.
    void accountSwitchDuringDelivery()
    {
        TempSettings settings(signedIn());
        Gate gate;
        resume()->setDeliver([&gate](ContinuationPtr c) { return heldDelivery(&gate, c); });
        resume()->useSettings(settings.settings());
        QVERIFY(resume()->schedule(continuation(_clock->now())));
        // Makes sure the entry has been written before the account changes, since it is expected
        // back later.
        drain(settings);
        _clock->advance(std::chrono::seconds(1));
        QCOMPARE(gate.calls, 1);
        awaitTask(settings->setUserId("u2"));
        // The list in memory follows the account: u2 has no continuations.
        QVERIFY(resume()->continuations().isEmpty());
        gate.open(ResumeDelivery::sent);
        QVERIFY(delivered(gate.seen.first()));
        // Back on the first account its continuation is still there.
        awaitTask(settings->setUserId("u1"));
        QCOMPARE(resume()->continuations().size(), 1);
    }

    // One continuation goes through three deliveries, answered wait, wait and gone. Each wait
    // leads to a new try 30 seconds later, and the answer gone removes the entry.
    void waitKeepsTheHooksStatus()
    {
        TempSettings settings(signedIn());
        Gate gate;
        resume()->setDeliver([&gate](ContinuationPtr c) { return heldDelivery(&gate, c); });
        resume()->useSettings(settings.settings());
        QVERIFY(resume()->schedule(continuation(_clock->now())));
        _clock->advance(std::chrono::seconds(1));
        // The test writes the status in place of a real hook, which may explain on the
        // continuation itself why it has to wait.
        gate.seen.first()->status = "Продолжение ждёт, пока освободится чат и будут решены вопросы агента.";
        gate.open(ResumeDelivery::wait);
        QVERIFY(delivered(gate.seen.first()));
        const ContinuationPtr c = resume()->forChat("p1", "", "c1");
        // A status takes the place of the countdown text.
        QCOMPARE(c->countdown(_clock->now()),
                 QString("Продолжение ждёт, пока освободится чат и будут решены вопросы агента."));
        // 29 seconds after the answer nothing has happened; the next second completes the 30 and
        // starts the second delivery.
        _clock->advance(std::chrono::seconds(29));
        QCOMPARE(gate.calls, 1);
        _clock->advance(std::chrono::seconds(1));
        QCOMPARE(gate.calls, 2);
        // Without a status of its own the wait gets the default one.
        gate.open(ResumeDelivery::wait);
        QVERIFY(delivered(c));
        // The hook's text from the first wait is gone: a new delivery does not inherit the old
        // status.
        QCOMPARE(c->status, QString("Автопродолжение отложено. Повторю проверку через 30 секунд."));
        _clock->advance(std::chrono::seconds(30));
        QCOMPARE(gate.calls, 3);
        gate.open(ResumeDelivery::gone);
        QVERIFY(delivered(c));
        QVERIFY(resume()->continuations().isEmpty());
    }

    // Both kinds of exception are expected to lead to the same result, so the rows differ in the
    // type thrown and have no expectations of their own.
    void throwingHook_data()
    {
        QTest::addColumn<bool>("contextGone");
        QTest::newRow("failure") << false;
        // The chat's own service went away during the delivery.
        QTest::newRow("context gone") << true;
    }

    // A hook that throws must not cost the user the continuation. It stays in the list with a
    // status that announces another try, and the next call comes after 30 seconds.
    void throwingHook()
    {
        QFETCH(bool, contextGone);
        TempSettings settings(signedIn());
        int calls = 0;
        // The lambda has no co_await or co_return, so it is an ordinary function and the exception
        // leaves the call itself, before any task exists. That is why the status can be checked
        // right after the tick, without waiting for a delivery to end.
        resume()->setDeliver([&calls, contextGone](ContinuationPtr) -> QCoro::Task<ResumeDelivery> {
            ++calls;
            if (contextGone)
                throw ContextGone();
            throw std::runtime_error("chat service gone");
        });
        resume()->useSettings(settings.settings());
        QVERIFY(resume()->schedule(continuation(_clock->now())));
        _clock->advance(std::chrono::seconds(1));
        QCOMPARE(calls, 1);
        const ContinuationPtr c = resume()->forChat("p1", "", "c1");
        QVERIFY(c);
        QCOMPARE(c->status, QString("Пока не удалось проверить готовность к продолжению. Попробую снова."));
        _clock->advance(std::chrono::seconds(29));
        QCOMPARE(calls, 1);
        _clock->advance(std::chrono::seconds(1));
        QCOMPARE(calls, 2);
    }

    // While development of the project is paused, a due continuation does not reach the hook; it
    // shows why it waits instead.
    void pausedDevelopment()
    {
        TempSettings settings(signedIn());
        Gate gate;
        resume()->setDeliver([&gate](ContinuationPtr c) { return heldDelivery(&gate, c); });
        resume()->useSettings(settings.settings());
        awaitTask(settings->setDevelopmentPaused("p1", true));
        QVERIFY(resume()->schedule(continuation(_clock->now())));
        _clock->advance(std::chrono::seconds(1));
        QCOMPARE(gate.calls, 0);
        const ContinuationPtr c = resume()->forChat("p1", "", "c1");
        QCOMPARE(c->status, QString("Автопродолжение ждёт снятия паузы."));
        awaitTask(settings->setDevelopmentPaused("p1", false));
        // A pause is looked at more often than a failed delivery: every 5 seconds. Four seconds
        // after the pause ended nothing has been sent, and the fifth brings the call.
        _clock->advance(std::chrono::seconds(4));
        QCOMPARE(gate.calls, 0);
        _clock->advance(std::chrono::seconds(1));
        QCOMPARE(gate.calls, 1);
        gate.open(ResumeDelivery::sent);
        QVERIFY(delivered(c));
    }

    // Signing out and switching the feature off both empty the visible list, but they treat the
    // stored one differently. After signing in again the entry returns; after switching the
    // feature on again it does not.
    void switches()
    {
        TempSettings settings(signedIn());
        resume()->useSettings(settings.settings());
        QVERIFY(resume()->schedule(continuation(_clock->now().addSecs(60))));
        drain(settings);
        // Signed out: hidden, the stored list stays.
        awaitTask(settings->setToken(QString()));
        QVERIFY(!resume()->enabled());
        QVERIFY(resume()->continuations().isEmpty());
        // Without an account a new continuation is refused, and the stored list still holds the
        // one entry from before.
        QVERIFY(!resume()->schedule(continuation(_clock->now().addSecs(90), "c2")));
        drain(settings);
        QCOMPARE(storedList(settings).size(), 1);
        awaitTask(settings->setToken("tok"));
        QCOMPARE(resume()->continuations().size(), 1);
        // Switched off: dropped for good.
        awaitTask(settings->setAutoContinueLimits(false));
        drain(settings);
        // Dropping leaves an empty text in the settings, not an empty JSON list.
        QCOMPARE(settings->agentResumeJobs(), QString());
        awaitTask(settings->setAutoContinueLimits(true));
        QVERIFY(resume()->continuations().isEmpty());
    }

    // The continuation is due at once, so without the suspension the next tick would deliver it.
    // After suspend() the timer is stopped, the hook stays uncalled and new continuations are
    // refused.
    void suspendStopsEverything()
    {
        TempSettings settings(signedIn());
        Gate gate;
        resume()->setDeliver([&gate](ContinuationPtr c) { return heldDelivery(&gate, c); });
        resume()->useSettings(settings.settings());
        QVERIFY(resume()->schedule(continuation(_clock->now())));
        resume()->suspend();
        QVERIFY(!resume()->timerRunning());
        _clock->advance(std::chrono::seconds(5));
        QCOMPARE(gate.calls, 0);
        QVERIFY(!resume()->schedule(continuation(_clock->now(), "c3")));
        QVERIFY(!resume()->current(resume()->forChat("p1", "", "c1")));
    }

    // Seconds are shown below one hour and left out from there on: 65 gives 1 minute 5 seconds,
    // while 3930, which is 1 hour 5 minutes 30 seconds, gives 1 hour 5 minutes. Zero and negative
    // values share the text for a limit that is due.
    void countdown_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("subagents");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << 59 << false << "Через 59 с отправлю «Продолжай».";
        QTest::newRow("1 min 5 s") << 65 << false << "Через 1 мин 5 с отправлю «Продолжай».";
        QTest::newRow("sub-agents") << 59 << true
                                    << "Через 59 с отправлю «Продолжай» и попрошу возобновить субагентов.";
        QTest::newRow("1 h 5 min 30 s") << 3930 << false << "Через 1 ч 5 мин отправлю «Продолжай».";
        QTest::newRow("due") << 0 << false << "Лимит должен сброситься. Проверяю, можно ли отправить «Продолжай».";
        QTest::newRow("past") << -30 << false << "Лимит должен сброситься. Проверяю, можно ли отправить «Продолжай».";
    }

    void countdown()
    {
        QFETCH(int, seconds);
        QFETCH(bool, subagents);
        QFETCH(QString, text);
        AgentContinuation c = continuation(_clock->now().addSecs(seconds));
        // Real times rarely fall on a whole second. With 400 milliseconds more, 59.4 seconds must
        // still read as 59, and 0.4 seconds must already count as due.
        c.at = c.at.addMSecs(400);
        if (subagents)
            c.subagents = {sub("x", "y")};
        QCOMPARE(c.countdown(_clock->now()), text);
    }

    // The fixed opening is there for each agent. Sub-agents add a paragraph after an empty line:
    // for codex it is compared word for word, one line per sub-agent with its id in brackets.
    void message()
    {
        const QString base = "Продолжай с места остановки. Сначала проверь уже выполненную работу. Если использовал "
                             "субагентов, верни в работу только незавершённые поручения.";
        AgentContinuation c = continuation(_clock->now());
        QCOMPARE(c.message(), base);
        c.agent = "codex";
        c.subagents = {sub("Тесты", "a-1"), sub("Сборка", "a-2")};
        QCOMPARE(c.message(),
                 base
                     + "\n\nПродолжи и незавершённые субагентские задачи из прежней сессии. Используй "
                       "существующие ветки, если они доступны, и сверяй уже сделанное.\n- Тесты (a-1)\n- "
                       "Сборка (a-2)");
        // For claude just the join with the opening and the presence of the id are checked, so the
        // wording in between is free to differ from that for codex.
        c.agent = "claude";
        QVERIFY(c.message().startsWith(base + "\n\n"));
        QVERIFY(c.message().contains("a-1"));
    }

    // An invalid time in the second column means that no reset time may be found. The number
    // 1767225600 counts seconds since 1970 and is midnight UTC on 1 January 2026. That is before
    // the test's clock, so a time in the past is returned as well.
    void limitReset_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("at");
        const QDateTime newYear(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
        QTest::newRow("bar") << "limit reached|1767225600" << newYear;
        QTest::newRow("resets_at") << "Rate limit, resets_at: 1767225600" << newYear;
        // Capital letters, a blank in place of the underscore and an equals sign are accepted too.
        QTest::newRow("resets at =") << "RESETS AT=1767225600 ok" << newYear;
        // A longer number is not cut to its first ten digits; it is ignored as a whole.
        QTest::newRow("eleven digits") << "x|17672256001" << QDateTime();
        QTest::newRow("iso with reset") << "Limit will reset at 2026-03-05T18:30:00Z"
                                        << QDateTime(QDate(2026, 3, 5), QTime(18, 30), QTimeZone::utc());
        // The offset is applied and the fraction kept: 18:30:00.5 at +03:00 is 15:30:00.500 in
        // UTC.
        QTest::newRow("iso with offset") << "reset 2026-03-05T18:30:00.5+03:00"
                                         << QDateTime(QDate(2026, 3, 5), QTime(15, 30, 0, 500), QTimeZone::utc());
        // The same kind of time as above, but without the word "reset" it is not taken as the
        // reset time.
        QTest::newRow("iso without reset") << "Usage limit until 2026-03-05T18:30:00Z" << QDateTime();
        QTest::newRow("nothing") << "something else" << QDateTime();
    }

    void limitReset()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, at);
        // The clock's time is passed in, which lets relative texts be worked out against a fixed
        // moment.
        const auto found = agentLimitReset(text, _clock->now());
        if (!at.isValid()) {
            // Falls through to the provider and session readers, which find nothing here.
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        QCOMPARE(found->toUTC(), at);
    }

    // The ISO time comes first in the text but lacks the word "reset", so it must not end the
    // search. The later reader takes the 120 seconds and adds them to the clock: 14:00 becomes
    // 14:02.
    void limitResetFallsThrough()
    {
        const QDateTime now = _clock->now();
        const auto retry = agentLimitReset("Usage limit 2026-03-05T18:30:00Z, retry after 120 seconds", now);
        QVERIFY(retry);
        QCOMPARE(*retry, now.addSecs(120));
    }
};

QTEST_GUILESS_MAIN(TestAgentResume)
#include "tst_agent_resume.moc"
