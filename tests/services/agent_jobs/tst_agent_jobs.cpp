// The service's agent jobs against the loopback stand-in: nothing while
// disabled, at most two at once, no job claimed twice, refused claims and
// damaged items skipped, answers and failures posted, and at exit the
// service told and the agents stopped.
#include "core/async.h"
#include "services/agent_jobs/agent_jobs.h"
#include "services/agent_runs/runner_fixture.h"
#include "services/agent_runs/wake_up.h"
#include "services/api/api_error.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Holds the answers of jobs until the test releases them.
class Answers : public QObject
{
    Q_OBJECT
public:
    // The result is stored before the signal goes out, because the woken coroutines look it up
    // with has().
    void release(const QString &user, QString answer, bool fail = false)
    {
        _results.insert(user, {answer, fail});
        Q_EMIT released();
    }
    bool has(const QString &user) const { return _results.contains(user); }
    // For an unknown user this gives an empty text and false, which looks like a real empty
    // answer. heldAnswer() therefore reads it after has() is true.
    std::pair<QString, bool> result(const QString &user) const { return _results.value(user); }
    QStringList asked;

Q_SIGNALS:
    void released();

private:
    QMap<QString, std::pair<QString, bool>> _results;
};

// The user is taken by value because the coroutine goes on after its caller has returned. The
// Answers object is held by pointer and must outlive the waiting.
QCoro::Task<QString> heldAnswer(Answers *answers, QString user)
{
    answers->asked << user;
    WakeUp wake;
    QObject::connect(answers, &Answers::released, &wake, &WakeUp::wake);
    // One released() signal wakes all the waiting coroutines, so each checks for its own user.
    // Releasing j1 also wakes j2, which goes back to waiting.
    auto released = wake.until([answers, user] { return answers->has(user); });
    co_await std::move(released);
    const std::pair<QString, bool> result = answers->result(user);
    // A failed release throws as a real request would. The job then posts the message as
    // "Exception: сервис занят" with an empty text.
    if (result.second)
        throw ApiError(500, QStringLiteral("сервис занят"));
    co_return result.first;
}

// The user text equals the id, so a test can recognise a job in the answerer and release it by its
// id.
QJsonObject job(const QString &id)
{
    return QJsonObject{{"id", id}, {"purpose", "Задание " + id}, {"system", "sys"}, {"user", id}};
}

} // namespace

// Plays the job service through handlers that share _waiting, _refused and _claimed with the
// tests, while AgentJobs polls it on a ManualClock. A tick leads to a list request, then a claim
// for each job taken, the answerer or a real agent, and a posted result. The tests judge the
// outcome from the recorded requests and from runningIds(). Since time moves by hand but the
// network is real, a step is usually a tick followed by spinUntil().
class TestAgentJobs : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<ManualClock> _clock;
    QStringList _waiting;    // the service's queue
    QSet<QString> _refused;  // claims answered with 409
    bool _staleList = false; // the list still shows claimed jobs
    QStringList _claimed;

    void serve()
    {
        // The handler reads the members when a request comes in, so a test may change the queue
        // after serve() has run.
        _service->handle("GET", "/api/agent-jobs", [this](const RecordedRequest &) {
            // Every list starts with two damaged items, a bare number and an object without an id.
            // All tests that poll through this handler thus also check that the good jobs behind
            // them are still reached.
            QJsonArray items{7, QJsonObject{{"purpose", "без id"}}};
            for (const QString &id : _waiting)
                items.append(id == "8" ? QJsonObject{{"id", 8}} : job(id));
            // Shows claimed jobs again, as a service whose list lags behind would. The helper has
            // to recognise its own running jobs.
            if (_staleList)
                for (const QString &id : _claimed)
                    items.append(job(id));
            return StandInAnswer::json(200, QJsonObject{{"items", items}});
        });
        _service->handle("POST", "/api/agent-jobs/*", [this](const RecordedRequest &r) {
            // For /api/agent-jobs/j1/claim the parts are an empty one, api, agent-jobs, j1 and
            // claim, so index 3 is the job id.
            const QString id = r.path.section('/', 3, 3);
            if (r.path.endsWith("/claim")) {
                if (_refused.contains(id) || !_waiting.contains(id))
                    return StandInAnswer::json(409, QJsonObject{{"detail", "taken"}});
                // Taking the id out of the queue makes a second claim of the same job get a 409,
                // as if someone else had it.
                _waiting.removeAll(id);
                _claimed << id;
                if (id == "8") // claimed, with nothing in the answer
                    return StandInAnswer::bytes(200, QByteArray(), "application/json");
                // Here the fields have the wrong types: a number as the user, a boolean as the
                // project and an array as the purpose.
                if (id == "9")
                    return StandInAnswer::json(
                        200, QJsonObject{{"id", 9}, {"user", 42}, {"project_id", true}, {"purpose", QJsonArray{"x"}}});
                return StandInAnswer::json(200, job(id));
            }
            return StandInAnswer::json(200, QJsonObject{});
        });
    }

    // Picks out the three fields the tests compare, so other fields in the posted body don't
    // affect the equality checks.
    QList<QJsonObject> results() const
    {
        QList<QJsonObject> out;
        for (const RecordedRequest &r : _service->requests())
            if (r.method == "POST" && r.path.endsWith("/result"))
                out << QJsonObject{{"id", r.path.section('/', 3, 3)},
                                   {"text", r.json().toObject().value("text")},
                                   {"error", r.json().toObject().value("error")}};
        return out;
    }

    int countOf(const QByteArray &method, const QString &suffix) const
    {
        int n = 0;
        // The conditional binds more loosely than && and ==, so 1 is added when both the method
        // and the path ending match.
        for (const RecordedRequest &r : _service->requests())
            n += r.method == method && r.path.endsWith(suffix) ? 1 : 0;
        return n;
    }

    // Moves the clock by exactly one poll interval; no real time passes, so the network exchange
    // that follows still has to be waited for.
    void tick() { _clock->advance(AgentJobs::pollInterval); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The settings need the address of a running service. The token and the docs_engine value
        // local together make AgentJobs enabled, and device_id is sent along with the list
        // request.
        f.setUp({{"server_url", _service->url().toString()},
                 {"token", "tok"},
                 {"device_id", "box#01020304"},
                 {"docs_engine", "local"}});
        // One test object serves all the tests, so the queue and the claims of the previous test
        // have to be emptied here.
        _waiting.clear();
        _refused.clear();
        _claimed.clear();
        _staleList = false;
        serve();
        _clock = std::make_unique<ManualClock>();
    }

    void cleanup()
    {
        // AgentJobs goes first, while the clock, the settings and the service it works with still
        // exist; the rest follows in the reverse order of init().
        AgentJobs::resetForTests();
        _clock.reset();
        f.tearDown();
        _service.reset();
    }

    void nothingWhileDisabled()
    {
        // A job is waiting from the start, so a poll would have something to claim, and silence
        // comes from the disabled state rather than from an empty queue.
        _waiting = {"j1"};
        awaitTask(f.settings->settings()->setDocsEngine("nolva"));
        AgentJobs::instance()->start();
        QCOMPARE(AgentJobs::instance()->start(), AgentJobs::instance()->start());
        _clock->advance(std::chrono::seconds(6));
        QVERIFY(!AgentJobs::enabled());
        awaitTask(f.settings->settings()->setDocsEngine("local"));
        // With the engine back to local, the empty token alone must keep the jobs disabled. The
        // two conditions are tested one after the other.
        awaitTask(f.settings->settings()->setToken(QString()));
        _clock->advance(std::chrono::seconds(6));
        QVERIFY(!AgentJobs::enabled());
        QCoreApplication::processEvents();
        QVERIFY(_service->requests().isEmpty());
        // Signing in takes effect at the next tick.
        awaitTask(f.settings->settings()->setToken("tok"));
        QVERIFY(AgentJobs::enabled());
        AgentJobs::setAnswerer([](QString, QString, QString, QString, QPointer<AgentRunner>) -> QCoro::Task<QString> {
            co_return QStringLiteral("ok");
        });
        tick();
        QVERIFY(spinUntil([&] { return countOf("GET", "/agent-jobs") >= 1; }));
        // The # must reach the service as part of the value. Sent unencoded in the URL it would
        // begin the fragment, and the device would arrive as just box.
        QCOMPARE(_service->requestsTo("GET", "/api/agent-jobs").first().query.queryItemValue("device"),
                 QString("box#01020304"));
    }

    void twoAtATime()
    {
        Answers answers;
        AgentJobs::setAnswerer([&answers](QString, QString user, QString file, QString, QPointer<AgentRunner> runner) {
            Q_ASSERT(file == "answer.md" && runner);
            return heldAnswer(&answers, user);
        });
        // Three jobs for two places: j3 must stay unclaimed until one of the first two is done.
        _waiting = {"j1", "j2", "j3"};
        _staleList = true;
        AgentJobs *jobs = AgentJobs::instance();
        jobs->start();
        tick();
        QVERIFY(spinUntil([&] { return answers.asked.size() == 2; }));
        QCOMPARE(jobs->runningIds(), (QStringList{"j1", "j2"}));
        QCOMPARE(jobs->purposeOf("j1"), QString("Задание j1"));
        QCOMPARE(AgentJobs::workingNow(), QStringList{"агент этого компьютера: заданий 2"});
        QCOMPARE(answers.asked, (QStringList{"j1", "j2"}));
        // Two run: the ticks in between ask nothing.
        const int lists = countOf("GET", "/agent-jobs");
        tick();
        spinFor(100);
        QCOMPARE(countOf("GET", "/agent-jobs"), lists);

        answers.release("j1", "ответ 1");
        // Right after j1 leaves runningIds() its result is already recorded, so a job keeps its
        // place until its result has been sent.
        QVERIFY(spinUntil([&] { return jobs->runningIds() == QStringList{"j2"}; }));
        QCOMPARE(results().size(), 1);
        QCOMPARE(results().first(), (QJsonObject{{"id", "j1"}, {"text", "ответ 1"}, {"error", ""}}));
        tick();
        QVERIFY(spinUntil([&] { return answers.asked.size() == 3; }));
        // The list still shows j2, which runs: it is not claimed again.
        QCOMPARE(jobs->runningIds(), (QStringList{"j2", "j3"}));
        QCOMPARE(countOf("POST", "/j2/claim"), 1);
        QCOMPARE(countOf("POST", "/j3/claim"), 1);

        // One failure and one answer are released together. Their posts may arrive in either
        // order, which is why they are looked up with contains() below.
        answers.release("j2", QString(), true);
        answers.release("j3", "ответ 3");
        QVERIFY(spinUntil([&] { return jobs->runningIds().isEmpty(); }));
        QVERIFY(AgentJobs::workingNow().isEmpty());
        const auto posted = results();
        QCOMPARE(posted.size(), 3);
        QVERIFY(posted.contains(QJsonObject{{"id", "j2"}, {"text", ""}, {"error", "Exception: сервис занят"}}));
        QVERIFY(posted.contains(QJsonObject{{"id", "j3"}, {"text", "ответ 3"}, {"error", ""}}));
    }

    void refusedClaimsAndDamagedItems()
    {
        Answers answers;
        AgentJobs::setAnswerer([&answers](QString, QString user, QString, QString, QPointer<AgentRunner>) {
            return heldAnswer(&answers, user);
        });
        _waiting = {"j1", "j2"};
        // The refused j1 must neither use up a place nor stop the round: j2 is claimed and
        // answered after the same tick.
        _refused = {"j1"};
        AgentJobs::instance()->start();
        tick();
        QVERIFY(spinUntil([&] { return answers.asked.size() == 1; }));
        QCOMPARE(AgentJobs::instance()->runningIds(), QStringList{"j2"});
        QCOMPARE(countOf("POST", "/j1/claim"), 1);
        answers.release("j2", "x");
        QVERIFY(spinUntil([&] { return AgentJobs::instance()->runningIds().isEmpty(); }));
    }

    void failuresOfTheService()
    {
        AgentJobs::setAnswerer([](QString, QString, QString, QString, QPointer<AgentRunner>) -> QCoro::Task<QString> {
            co_return QStringLiteral("ответ");
        });
        // A failed list request must not end the polling. The 100 ms of real time below let the
        // 500 arrive before the test checks that no job has started.
        _service->answer("GET", "/api/agent-jobs", 500, QJsonObject{{"detail", "down"}});
        AgentJobs::instance()->start();
        tick();
        QVERIFY(spinUntil([&] { return countOf("GET", "/agent-jobs") == 1; }));
        spinFor(100);
        QVERIFY(AgentJobs::instance()->runningIds().isEmpty());
        // The next tick asks again; a lost result post is not repeated.
        _service->clearAnswers();
        serve();
        _waiting = {"j9"};
        // Set after serve(), this answer for the exact path takes the place of the wildcard
        // handler's 200 for this one result.
        _service->answer("POST", "/api/agent-jobs/j9/result", 502, QJsonObject{});
        tick();
        QVERIFY(spinUntil([&] { return countOf("POST", "/j9/result") == 1; }));
        // The job gives up its place even though its result was lost; otherwise failed posts would
        // gradually block both places.
        QVERIFY(spinUntil([&] { return AgentJobs::instance()->runningIds().isEmpty(); }));
        // Manual time for a delayed retry passes first, then some real time for such a request to
        // arrive. The count must stay at 1.
        _clock->advance(std::chrono::seconds(4));
        spinFor(100);
        QCOMPARE(countOf("POST", "/j9/result"), 1);
    }

    void emptyAndOddClaimAnswers()
    {
        QStringList asked;
        AgentJobs::setAnswerer([&asked](QString system, QString user, QString, QString project,
                                        QPointer<AgentRunner>) -> QCoro::Task<QString> {
            // The separators make empty fields visible: job 8, claimed with an empty body, gives
            // "||", and job 9 gives "|42|true".
            asked << system + "|" + user + "|" + project;
            co_return QStringLiteral("ответ");
        });
        _waiting = {"8", "9"};
        AgentJobs::instance()->start();
        tick();
        QVERIFY(spinUntil([&] { return countOf("POST", "/9/result") == 1 && countOf("POST", "/8/result") == 1; }));
        // Missing fields read as empty texts, others as their text form.
        QCOMPARE(asked, (QStringList{"||", "|42|true"}));
        QVERIFY(spinUntil([&] { return AgentJobs::instance()->runningIds().isEmpty(); }));
    }

    // Through the documents' text task and a real agent program.
    void answeredByTheAgent()
    {
        // The variable is set before the job starts because a child process receives its
        // environment when it is launched. The 60 seconds allowed below are real time for starting
        // that program.
        qputenv("FAKE_CLAUDE_SCENARIO", RunnerFixture::scenario("claude_answer").toUtf8());
        _waiting = {"j5"};
        AgentJobs::instance()->start();
        _clock->advance(AgentJobs::pollInterval);
        QVERIFY(spinUntil([&] { return countOf("POST", "/j5/result") == 1; }, 60000));
        QCOMPARE(results().first(), (QJsonObject{{"id", "j5"}, {"text", "Ответ агента"}, {"error", ""}}));
    }

    void exitStopsTheAgents()
    {
        qputenv("FAKE_CLAUDE_SCENARIO", RunnerFixture::scenario("claude_hang").toUtf8());
        _waiting = {"j7"};
        AgentJobs::instance()->start();
        _clock->advance(AgentJobs::pollInterval);
        // Waits until a marked process really exists. Calling stopAll() before that would not show
        // that a running agent is stopped.
        QVERIFY(spinUntil([&] { return !process_probe::marked(f.mark).isEmpty(); }, 60000));
        QCOMPARE(AgentJobs::workingNow(), QStringList{"агент этого компьютера: заданий 1"});
        // The clock is handed over because manual time stands still unless someone advances it,
        // and the stopping may wait on it.
        awaitTicking(AgentJobs::stopAll(), *_clock);
        // By the time stopAll() has finished, the service has the failure for j7. Exit can go on
        // without leaving the job claimed and unanswered.
        QCOMPARE(
            results(),
            (QList<QJsonObject>{QJsonObject{{"id", "j7"}, {"text", ""}, {"error", "Helper закрыт до ответа агента"}}}));
        QVERIFY(AgentJobs::workingNow().isEmpty());
        // The agent's tree ends with it, and the job's own end posts nothing.
        QVERIFY(spinUntil(
            [&] {
                // The processes may take several steps of manual time to end, so every check moves
                // the clock on by half a second.
                _clock->advance(std::chrono::milliseconds(500));
                return process_probe::marked(f.mark).isEmpty();
            },
            15000));
        // Leaves room for the stopped job's coroutine to end. A second result from it would raise
        // the count from 1 to 2.
        _clock->advance(std::chrono::seconds(5));
        spinFor(200);
        QCOMPARE(results().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAgentJobs)
#include "tst_agent_jobs.moc"
