// The express action store against the loopback service: cards and
// attempts kept per account in the settings, sent one by one with only
// their wire fields, refusals retried every 20 s, a changed record sent
// again, cut-off attempts reported as interrupted, and an account switch
// that stops the drain. Plus the attempt chain and the completion rules.
#include "services/express_build/express_actions.h"

#include "core/app_settings.h"
#include "core/test_resets.h"
#include "models/project.h"
#include "support/await.h"
#include "support/express_stand_in.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using ExpressStandIn::actionsPath;
using ExpressStandIn::attemptsPath;

namespace {

// The name is built from the id, so cards of two projects differ in both.
Project project(const QString &id = QStringLiteral("p1"))
{
    Project p;
    p.id = id;
    p.name = QStringLiteral("Магазин ") + id;
    return p;
}

// QJsonObject returns its keys sorted, so an expected list must be in alphabetical order.
QStringList keysOf(const QJsonObject &o)
{
    return o.keys();
}

} // namespace

// Each test drives the one shared ExpressActions store with its own clock, service and settings.
// Reports and attempts start a drain by themselves. Tests therefore call settle() to wait for it,
// and flush() only where a drain has to be started by hand.
class TestExpressActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    // Looked up at each use, so no test keeps a pointer across TestResets::resetAll().
    ExpressActions *actions() { return ExpressActions::instance(); }
    // Starts a drain (or joins the running one) and waits for its end.
    void flush() { awaitTask(actions()->flush()); }
    // Waits until no drain runs.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!actions()->delivering(), 10000); }
    // Bodies of the cards that reached the service for one project, including those it refused.
    // Tests read first() as the oldest and last() as the newest.
    QList<QJsonObject> sentCards(const QString &id = QStringLiteral("p1"))
    {
        return ExpressStandIn::bodies(*_service, actionsPath(id));
    }
    QList<QJsonObject> sentAttempts(const QString &id = QStringLiteral("p1"))
    {
        return ExpressStandIn::bodies(*_service, attemptsPath(id));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // The clock comes first, so that the service and the store created after it already run on
        // manual time.
        _clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The wildcard accepts posts for any project. Tests put an answer for an exact path over
        // it to refuse, delay or stall.
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        // The user's email is part of the settings key the records are stored under, so changing
        // it later switches to another set of records.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"user_name", "Анна"}});
    }

    void cleanup()
    {
        // The store is reset while its settings and service still exist; these then go in the
        // reverse order of their creation.
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    void sameReportSendsNothingAndChangesSendOnlyWireFields()
    {
        QSignalSpy changed(actions(), &ExpressActions::changed);
        const QJsonObject checkpoint{{"attempt_id", "a1"}, {"task", "3"}};
        actions()->report(project(), "agent/main", "Повторить", "Пункт 3 стоит", "Задача осталась незавершённой", 3,
                          checkpoint);
        settle();
        QCOMPARE(sentCards().size(), 1);
        const QJsonObject wire = sentCards().first();
        // Only these six fields leave the machine. The checkpoint, the owner and the machine id
        // stay in the stored card.
        QCOMPARE(keysOf(wire), (QStringList{"command", "is_open", "sequence", "source", "title", "version"}));
        QCOMPARE(wire.value("source").toString(), QStringLiteral("agent/main"));
        QCOMPARE(wire.value("version").toInt(), 3);
        QVERIFY(wire.value("is_open").toBool());
        QCOMPARE(_service->requestsTo("POST", actionsPath("p1")).first().header("X-Nolva-Device"),
                 _settings->settings()->deviceId().toUtf8());
        // An open card stays in the store after delivery with its dirty mark cleared. Clearing the
        // mark emits no changed signal, so the count below is still 1.
        const QJsonObject stored = actions()->card("p1", "agent/main");
        QVERIFY(!stored.value("dirty").toBool());
        QCOMPARE(stored.value("owner_name").toString(), QStringLiteral("Анна"));
        QCOMPARE(stored.value("machine_id").toString(), _settings->settings()->deviceId());
        QCOMPARE(changed.size(), 1);

        // The same open card once more: nothing changes, nothing is sent.
        actions()->report(project(), "agent/main", "Повторить", "Пункт 3 стоит", "Задача осталась незавершённой", 3,
                          QJsonObject{{"task", "3"}, {"attempt_id", "a1"}});
        // The checkpoint is the same although its keys were given in another order, because
        // QJsonObject compares by content.
        settle();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(sentCards().size(), 1);

        // A changed checkpoint alone is a new state with a new sequence.
        actions()->report(project(), "agent/main", "Повторить", "Пункт 3 стоит", "Задача осталась незавершённой", 3,
                          QJsonObject{{"attempt_id", "a1"}, {"task", "4"}});
        settle();
        QCOMPARE(sentCards().size(), 2);
        // The sequence grows with each new state of a card, so the later of two sends can be told
        // by its number.
        QVERIFY(sentCards().last().value("sequence").toDouble() > wire.value("sequence").toDouble());

        // An environment is sent with the card's sequence; the same entries agree.
        const QJsonObject env = ExpressActions::startBuildEnvironment("TOOL_MISSING", "docker");
        QCOMPARE(env.value("os").toString(), QStringLiteral("linux"));
        actions()->report(project(), "environment/start-build", "Открыть план", "Нет docker",
                          "Проверка среды сборки не пройдена", 3, {}, env);
        settle();
        const QJsonObject withEnv = sentCards().last();
        QCOMPARE(withEnv.value("environment").toObject().value("os").toString(), QStringLiteral("linux"));
        // The environment carries the same sequence as its card. Reporting equal entries again
        // must not count as a change, so the total stays at 3: two sends of agent/main and one of
        // the environment card.
        QCOMPARE(withEnv.value("environment").toObject().value("sequence"), withEnv.value("sequence"));
        actions()->report(project(), "environment/start-build", "Открыть план", "Нет docker",
                          "Проверка среды сборки не пройдена", 3, {}, env);
        settle();
        QCOMPARE(sentCards().size(), 3);

        // Resolving sends the closed card once; an acknowledged closed card is gone.
        actions()->resolve("p1", "agent/main");
        // A resolved card is kept until the service has accepted its closed state, and is removed
        // only then. Dropping it earlier would lose the closing if the send failed.
        settle();
        QCOMPARE(sentCards().size(), 4);
        QVERIFY(!sentCards().last().value("is_open").toBool());
        QVERIFY(actions()->card("p1", "agent/main").isEmpty());
        QVERIFY(!actions()->pending("p1", "agent/main"));
        // Resolving a card that is gone or never existed changes nothing and sends nothing.
        actions()->resolve("p1", "agent/main");
        actions()->resolve("p1", "missing");
        settle();
        QCOMPARE(sentCards().size(), 4);
        // Only the environment card is left, which is still open.
        QCOMPARE(actions()->local().size(), 1);
    }

    void refusalsAreRetriedEveryTwentySeconds()
    {
        // Two cards wait while the service is down, so one drain takes both.
        _service->stop();
        actions()->report(project(), "git/finish", "Сохранить и синхронизировать", "d", "Сохраните итог сборки в Git",
                          2);
        actions()->report(project("p2"), "plan", "Открыть план", "d", "План задач не получен", 2);
        // With the service down the pass ends and both cards stay dirty; the next try is due 20 s
        // later.
        settle();
        QVERIFY(_service->restart());
        _service->answer("POST", actionsPath("p1"), 404, QJsonObject{{"detail", "no"}});
        _clock->advance(20s);
        // The count covers requests to both projects: the refused card of p1 and the accepted one
        // of p2.
        QVERIFY(_service->waitForRequests(2));
        settle();
        // A refusal of one record goes on with the next.
        QCOMPARE(sentCards("p1").size(), 1);
        QCOMPARE(sentCards("p2").size(), 1);
        // A refusal keeps the card dirty for the next try instead of dropping it.
        QVERIFY(actions()->card("p1", "git/finish").value("dirty").toBool());
        QVERIFY(!actions()->card("p2", "plan").value("dirty").toBool());

        _service->answer("POST", actionsPath("p1"), 403, QJsonObject{});
        // One second short of the interval nothing may be sent. The next second makes it due, and
        // only p1 is sent, since the card of p2 is already delivered.
        _clock->advance(19s);
        QCOMPARE(sentCards("p1").size(), 1);
        _clock->advance(1s);
        QVERIFY(_service->waitForRequests(3));
        settle();
        QCOMPARE(sentCards("p1").size(), 2);
        QCOMPARE(sentCards("p2").size(), 1);

        // Another failure ends the pass: the card after it waits for the retry.
        _service->answer("POST", actionsPath("p1"), 500, QJsonObject{});
        // The new report starts a pass at once, without waiting for the retry. The older card of
        // p1 comes first and gets the 500, so the new card is not tried in this pass.
        actions()->report(project("p2"), "stage/build", "Повторить", "d", "Подготовьте новую редакцию плана", 2);
        settle();
        QCOMPARE(sentCards("p1").size(), 3);
        QCOMPARE(sentCards("p2").size(), 1);
        _service->answer("POST", actionsPath("p1"), 200, QJsonObject{});
        _clock->advance(20s);
        // Four requests were made so far: two in the first pass, the 403 and the 500. The retry
        // sends the waiting cards of p1 and p2, which makes six.
        QVERIFY(_service->waitForRequests(6));
        settle();
        QCOMPARE(sentCards("p2").size(), 2);
        QVERIFY(!actions()->card("p1", "git/finish").value("dirty").toBool());
        // Nothing dirty: no more retries.
        _clock->advance(60s);
        // The timer must not go on when nothing is dirty: 60 s would fit three more tries, yet the
        // count stays at 6.
        QCOMPARE(_service->requests().size(), 6);
    }

    void attemptRefusalHoldsBackTheProject()
    {
        _service->stop();
        // Two attempts of p1 and one of p2 wait together, so one pass shows which of them a
        // refusal affects.
        const auto a = actions()->beginAttempt("p1", 1, "prepare_plan", "plan");
        const auto b = actions()->beginAttempt("p1", 1, "start_build", "start");
        const auto c = actions()->beginAttempt("p2", 1, "start_build", "start");
        QVERIFY(a && b && c);
        settle();
        QVERIFY(_service->restart());
        _service->answer("POST", attemptsPath("p1"), 403, QJsonObject{});
        _clock->advance(20s);
        // Two requests, not three: after the refusal of the first attempt the second one of p1 is
        // held back, while p2 is still served. Sending it anyway could deliver attempts of a
        // project out of order.
        QVERIFY(_service->waitForRequests(2));
        settle();
        QCOMPARE(sentAttempts("p1").size(), 1);
        QCOMPARE(sentAttempts("p2").size(), 1);
        QVERIFY(actions()->attempt(*b).value("dirty").toBool());
        const QJsonObject wire = sentAttempts("p2").first();
        // The dirty mark and the project id are for the store only; the project is already in the
        // request path.
        QVERIFY(!wire.contains("dirty") && !wire.contains("project"));
        QCOMPARE(wire.value("outcome").toString(), QStringLiteral("started"));
        // In the started state both times are the same moment.
        QCOMPARE(wire.value("started"), wire.value("at"));
        // A delivered started attempt stays, marked delivered; its end is sent and then it goes.
        QVERIFY(!actions()->attempt(*c).value("dirty").toBool());
        _service->answer("POST", attemptsPath("p1"), 200, QJsonObject{});
        // Ending an attempt starts a pass of its own, which also takes the two attempts of p1 that
        // were waiting.
        actions()->finishAttempt(c, "succeeded", "start");
        settle();
        QCOMPARE(sentAttempts("p2").last().value("outcome").toString(), QStringLiteral("succeeded"));
        QVERIFY(actions()->attempt(*c).isEmpty());
        // The refused send, then one send each for the two attempts.
        QCOMPARE(sentAttempts("p1").size(), 3);
    }

    void recordChangedDuringItsSendIsSentAgain()
    {
        // The answer is held for one second of clock time, which leaves room to change the record
        // while it is being sent.
        _service->answer("POST", attemptsPath("p1"), StandInAnswer::json(200, QJsonObject{}, 1000));
        const auto id = actions()->beginAttempt("p1", 2, "prepare_plan", "plan");
        // Without this wait the attempt could end before the first send, and only its final state
        // would go out.
        QVERIFY(_service->waitForRequests(1));
        // The attempt ends while its started state is on the way.
        actions()->finishAttempt(id, "failed", "plan", {.reason = "plan_failed"});
        _clock->advance(1s);
        settle();
        // The answer belongs to the started state, so it must not mark the newer failed state as
        // delivered. The record stays dirty and waits for the 20 s retry; it is not sent again in
        // the same pass.
        QCOMPARE(sentAttempts().size(), 1);
        QVERIFY(actions()->attempt(*id).value("dirty").toBool());
        _service->answer("POST", attemptsPath("p1"), 200, QJsonObject{});
        _clock->advance(20s);
        QVERIFY(_service->waitForRequests(2));
        settle();
        QCOMPARE(sentAttempts().last().value("outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(sentAttempts().last().value("reason").toString(), QStringLiteral("plan_failed"));
        // The end of the attempt has been accepted, so the record leaves the store.
        QVERIFY(actions()->attempt(*id).isEmpty());

        // The same for a card changed while it is sent.
        _service->answer("POST", actionsPath("p1"), StandInAnswer::json(200, QJsonObject{}, 1000));
        actions()->report(project(), "plan", "Открыть план", "первое", "План задач не получен", 2);
        QVERIFY(_service->waitForRequests(3));
        // The two reports differ in one text only, but that is a new state, and the answer to the
        // first no longer covers it.
        actions()->report(project(), "plan", "Открыть план", "второе", "План задач не получен", 2);
        _clock->advance(1s);
        settle();
        QVERIFY(actions()->card("p1", "plan").value("dirty").toBool());
        _service->answer("POST", actionsPath("p1"), 200, QJsonObject{});
        _clock->advance(20s);
        QVERIFY(_service->waitForRequests(4));
        settle();
        QCOMPARE(sentCards().size(), 2);
        // The last sequence sent is the one stored, so the service has the newest state and the
        // dirty mark may go.
        QCOMPARE(sentCards().last().value("sequence"), actions()->card("p1", "plan").value("sequence"));
        QVERIFY(!actions()->card("p1", "plan").value("dirty").toBool());
    }

    void stalledSendEndsThePassAfterFifteenSeconds()
    {
        // This answer never comes, so only the time limit can end the send.
        _service->answer("POST", actionsPath("p1"), StandInAnswer::stall());
        actions()->report(project(), "plan", "Открыть план", "d", "План задач не получен", 2);
        actions()->report(project(), "stage/build", "Повторить", "d", "Подготовьте новую редакцию плана", 2);
        QVERIFY(_service->waitForRequests(1));
        _clock->advance(15s);
        settle();
        // The limit ends the whole pass: the second card is not tried, and the first stays open
        // and dirty for a later one.
        QCOMPARE(sentCards().size(), 1);
        QVERIFY(actions()->pending("p1", "plan"));
        QVERIFY(actions()->card("p1", "plan").value("dirty").toBool());
    }

    void restartTurnsStartedIntoInterrupted()
    {
        const auto id = actions()->beginAttempt("p1", 4, "start_build", "start");
        settle();
        QCOMPARE(sentAttempts().size(), 1);
        const double startedAt = actions()->attempt(*id).value("at").toDouble();
        // Moves the time on, so that the moment of the interruption differs from the start.
        _clock->advance(5s);

        // Reopening the settings stands for a restart of the program. An attempt stored as started
        // can no longer be running, so on loading it becomes interrupted, gets a new time and is
        // marked for sending.
        _settings->reopen();
        const QJsonObject loaded = actions()->attempt(*id);
        QCOMPARE(loaded.value("outcome").toString(), QStringLiteral("interrupted"));
        QVERIFY(loaded.value("dirty").toBool());
        QVERIFY(loaded.value("at").toDouble() > startedAt);
        // The pass is started by hand here, because no new report or attempt does it.
        flush();
        QCOMPARE(sentAttempts().size(), 2);
        QCOMPARE(sentAttempts().last().value("outcome").toString(), QStringLiteral("interrupted"));
        QVERIFY(actions()->attempt(*id).isEmpty());
        // Finishing it now does nothing: it is no longer running.
        actions()->finishAttempt(id, "succeeded", "start");
        QVERIFY(actions()->attempt(*id).isEmpty());
    }

    void scopeSwitchDuringTheDrainStopsSending()
    {
        // Holds the first card in flight while the account changes.
        _service->answer("POST", actionsPath("p1"), StandInAnswer::json(200, QJsonObject{}, 1000));
        actions()->report(project(), "plan", "Открыть план", "d", "План задач не получен", 2);
        actions()->report(project(), "git/finish", "Сохранить и синхронизировать", "d", "Сохраните итог сборки в Git",
                          2);
        QVERIFY(_service->waitForRequests(1));
        // The switch happens in the middle of a pass. The second card belongs to the first account
        // and must not go out under the new one.
        awaitTask(_settings->settings()->setUserEmail("boris@example.com"));
        _clock->advance(1s);
        settle();
        QCOMPARE(sentCards().size(), 1);
        // The other account has no records of its own.
        QVERIFY(actions()->local().isEmpty());
        // Three retry intervals pass without a send, so the old account's records are not retried
        // in the background.
        _clock->advance(60s);
        QCOMPARE(sentCards().size(), 1);

        // Back in the first account its records are delivered.
        _service->answer("POST", actionsPath("p1"), 200, QJsonObject{});
        awaitTask(_settings->settings()->setUserEmail("anna@example.com"));
        QCOMPARE(actions()->local().size(), 2);
        flush();
        // One send before the switch and two after the return. The first card is sent again
        // because its answer came under the other account and did not mark it delivered.
        QCOMPARE(sentCards().size(), 3);
        QVERIFY(!actions()->card("p1", "git/finish").value("dirty").toBool());
    }

    void storedPerAccountAndBadValuesIgnored()
    {
        actions()->report(project(), "plan", "Открыть план", "d", "План задач не получен", 2);
        actions()->report(project(), "agent/ui", "Повторить", "d", "Задача осталась незавершённой", 2);
        settle();
        // Settings are written in the background, so the test waits for them before it reads the
        // stored text.
        awaitTask(_settings->settings()->waitDrained(5s));
        const QString key = _settings->settings()->keyOf(SettingKey::ExpressActions);
        // The key begins with the setting's name and ends with the account's email, which keeps
        // the records of two accounts apart.
        QVERIFY(key.startsWith(QStringLiteral("express_actions@")));
        QVERIFY(key.endsWith(QStringLiteral("|anna@example.com")));
        const QJsonObject stored = QJsonDocument::fromJson(_settings->settings()->expressActions().toUtf8()).object();
        // Rows are stored under the project id and the source joined by a slash. The last sequence
        // is saved beside them, so numbers can go on growing after a restart.
        QVERIFY(stored.value("rows").toObject().contains("p1/plan"));
        QVERIFY(stored.value("sequence").toDouble() > 0);

        // The store order survives a restart.
        _settings->reopen();
        QCOMPARE(actions()->local().size(), 2);
        // As JSON keys "p1/agent/ui" sorts before "p1/plan", so plan coming first shows that the
        // order of reporting is kept apart from the key order.
        QCOMPARE(actions()->local().first().value("source").toString(), QStringLiteral("plan"));

        // Text that is no JSON object gives an empty scope; the next change overwrites it.
        awaitTask(_settings->settings()->setExpressActions("not json"));
        _settings->reopen();
        QVERIFY(actions()->local().isEmpty());
        awaitTask(_settings->settings()->setExpressActions(
            QStringLiteral("{\"rows\": {\"p1/x\": 3, \"p1/plan\": {\"is_open\": true}}, \"attempts\": [1], "
                           "\"failures\": {\"a\": \"b\"}}")));
        // Each bad value is skipped by itself: the 3 is no card, the attempts are no map and the
        // failure is no number. Only "p1/plan" is left, and even its missing fields do not matter.
        _settings->reopen();
        QCOMPARE(actions()->local().size(), 1);
    }

    void withoutStoreNothingHappens()
    {
        _settings.reset();
        QVERIFY(!AppSettings::instance());
        actions()->report(project(), "plan", "Открыть план", "d", "t", 2);
        // Without settings there is nowhere to keep an attempt, so no id is given. Callers pass
        // that empty id on to finishAttempt(), which ignores it.
        QVERIFY(!actions()->beginAttempt("p1", 2, "prepare_plan", "plan"));
        QVERIFY(actions()->local().isEmpty());
        // The short limit checks that a flush with nothing to do ends by itself.
        awaitTask(actions()->flush(), 1000);
    }

    void attemptChain()
    {
        // Version 0 is not a valid version and starts no attempt.
        QVERIFY(!actions()->beginAttempt("p1", 0, "start_build", "start"));
        actions()->finishAttempt(std::nullopt, "failed", "start");

        const auto first = actions()->beginAttempt("p1", 1, "start_build", "start");
        QVERIFY(!actions()->attempt(*first).contains("previous"));
        actions()->finishAttempt(first, "failed", "start", {.reason = "start_failed", .exitCode = 2});
        // The failure is recorded under project, version and operation. The value is the id of the
        // failed attempt, and 0 means there is none.
        QCOMPARE(actions()->lastFailure("p1", 1, "start_build"), *first);
        // Read at once, without settle(): an ended attempt leaves the store when the service has
        // accepted it.
        QCOMPARE(actions()->attempt(*first).value("exit_code").toInt(), 2);
        QCOMPARE(actions()->attempt(*first).value("reason").toString(), QStringLiteral("start_failed"));

        const auto second = actions()->beginAttempt("p1", 1, "start_build", "start");
        // A new attempt names the last failure of its chain as previous. JSON keeps the id as a
        // double, so it is cast back before the comparison.
        QCOMPARE(qint64(actions()->attempt(*second).value("previous").toDouble()), *first);
        // Begun before the newest attempt below but ended after it, so it has a lower id and a
        // later end.
        const auto older = actions()->beginAttempt("p1", 1, "start_build", "start");
        actions()->finishAttempt(second, "failed", "start");
        QCOMPARE(actions()->lastFailure("p1", 1, "start_build"), *second);
        // Finishing twice keeps the first outcome.
        actions()->finishAttempt(second, "succeeded", "start");
        QCOMPARE(actions()->attempt(*second).value("outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(actions()->lastFailure("p1", 1, "start_build"), *second);

        const auto newest = actions()->beginAttempt("p1", 1, "start_build", "start");
        // A success clears the recorded failure, and the next attempt starts without a previous
        // one.
        actions()->finishAttempt(newest, "succeeded", "start");
        QCOMPARE(actions()->lastFailure("p1", 1, "start_build"), 0);
        QVERIFY(!actions()->attempt(*actions()->beginAttempt("p1", 1, "start_build", "start")).contains("previous"));
        // An older attempt that fails after the newer success does not bring the failure back.
        actions()->finishAttempt(older, "failed", "start");
        // Ids decide here, not the order of ending: the success belongs to a higher id, so the
        // late failure of the lower one is ignored.
        QCOMPARE(actions()->lastFailure("p1", 1, "start_build"), 0);
        QVERIFY(!actions()->attempt(*actions()->beginAttempt("p1", 1, "start_build", "start")).contains("previous"));
        // ... and the success is remembered across a restart.
        _settings->reopen();
        // Attempts still running at the restart become interrupted, which does not touch the
        // chain.
        QCOMPARE(actions()->lastFailure("p1", 1, "start_build"), 0);

        // Other operations, versions and projects have chains of their own.
        const auto other = actions()->beginAttempt("p1", 1, "prepare_plan", "plan");
        actions()->finishAttempt(other, "failed", "plan", {.reason = "plan_failed"});
        QVERIFY(!actions()->attempt(*actions()->beginAttempt("p1", 2, "prepare_plan", "plan")).contains("previous"));
        QVERIFY(!actions()->attempt(*actions()->beginAttempt("p2", 1, "prepare_plan", "plan")).contains("previous"));
        // Only the same project, version and operation as the failure above gets a previous id.
        QVERIFY(actions()->attempt(*actions()->beginAttempt("p1", 1, "prepare_plan", "plan")).contains("previous"));
    }

    // An outcome counts only if it is one of the known endings. The word "started" is known but
    // ends nothing, and "done" is not known.
    void onlyAnEndingFinishesAnAttempt_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("finished");
        QTest::newRow("cancelled") << "cancelled" << true;
        QTest::newRow("interrupted") << "interrupted" << true;
        QTest::newRow("started again") << "started" << false;
        QTest::newRow("a stray word") << "done" << false;
    }

    void onlyAnEndingFinishesAnAttempt()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, finished);
        const auto id = actions()->beginAttempt("p1", 2, "accept_release", "commit");
        actions()->finishAttempt(id, outcome, "scenario", {.reason = "command_failed"});
        QCOMPARE(actions()->attempt(*id).value("outcome").toString(), finished ? outcome : QStringLiteral("started"));
        // A rejected outcome changes nothing at all: the stage stays at "commit" as given to
        // beginAttempt().
        QCOMPARE(actions()->attempt(*id).value("stage").toString(),
                 finished ? QStringLiteral("scenario") : QStringLiteral("commit"));
        // Still open: a real ending is taken later.
        actions()->finishAttempt(id, "failed", "tag");
        // After a true ending the second call is ignored; after a rejected one the attempt is
        // still running and takes "failed".
        QCOMPARE(actions()->attempt(*id).value("outcome").toString(), finished ? outcome : QStringLiteral("failed"));
    }

    void olderAttemptBelowTheRecordedFailure()
    {
        const auto older = actions()->beginAttempt("p1", 1, "submit_evidence", "evidence");
        const auto newer = actions()->beginAttempt("p1", 1, "submit_evidence", "evidence");
        actions()->finishAttempt(newer, "failed", "evidence");
        // The success belongs to the lower id, so it cannot clear a failure recorded for a newer
        // attempt.
        actions()->finishAttempt(older, "succeeded", "evidence");
        QCOMPARE(actions()->lastFailure("p1", 1, "submit_evidence"), *newer);
        // Cancelled and interrupted outcomes leave the chain alone.
        const auto cancelled = actions()->beginAttempt("p1", 1, "submit_evidence", "evidence");
        actions()->finishAttempt(cancelled, "cancelled", "evidence");
        QCOMPARE(actions()->lastFailure("p1", 1, "submit_evidence"), *newer);
    }

    // A port is kept from 1 to 65535. A commit hash is kept with 40 or 64 lower-case hex digits;
    // upper case, 39 digits or a letter past f drop it.
    void attemptFields_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<bool>("hasPort");
        QTest::addColumn<bool>("hasSha");
        const QString sha40(40, u'a');
        QTest::newRow("port 0") << 0 << sha40 << false << true;
        QTest::newRow("port 70000") << 70000 << sha40 << false << true;
        QTest::newRow("port 8080") << 8080 << sha40 << true << true;
        QTest::newRow("64 digits") << 1 << QString(64, u'0') << true << true;
        QTest::newRow("upper case") << 65535 << QString(40, u'A') << true << false;
        QTest::newRow("39 digits") << 80 << QString(39, u'a') << true << false;
        QTest::newRow("not hex") << 80 << QString(40, u'g') << true << false;
    }

    void attemptFields()
    {
        QFETCH(int, port);
        QFETCH(QString, sha);
        QFETCH(bool, hasPort);
        QFETCH(bool, hasSha);
        const auto id = actions()->beginAttempt("p1", 1, "accept_release", "commit");
        // A bad value drops only its own field. The attempt still ends and keeps its stage and the
        // other fields.
        actions()->finishAttempt(id, "failed", "scenario",
                                 {.reason = "command_failed", .port = port, .expectedSha = sha, .workspaceSha = sha});
        const QJsonObject a = actions()->attempt(*id);
        QCOMPARE(a.contains("port"), hasPort);
        QCOMPARE(a.contains("expected_sha"), hasSha);
        QCOMPARE(a.contains("workspace_sha"), hasSha);
        // No exit code was given, so the key is left out instead of being stored as 0.
        QVERIFY(!a.contains("exit_code"));
        QCOMPARE(a.value("stage").toString(), QStringLiteral("scenario"));
    }

    // Each source has its own point at which the card counts as done. A plan card needs a plan,
    // local or known by its sha. A stage card is done once building starts, git/finish only at
    // "ready", and run/scenario only at "fixed". A source without a rule, such as sync/report, is
    // never done by itself.
    void completedRules_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("planSha");
        QTest::addColumn<bool>("localPlan");
        QTest::addColumn<bool>("done");
        QTest::newRow("plan while planning") << "plan"
                                             << "interview"
                                             << "" << false << false;
        QTest::newRow("plan with a local plan") << "plan"
                                                << "interview"
                                                << "" << true << true;
        QTest::newRow("plan with a plan sha") << "plan"
                                              << "interview"
                                              << "abc" << false << true;
        QTest::newRow("stage/build building") << "stage/build"
                                              << "building"
                                              << "" << false << true;
        // Only the plain "plan" source looks at the local plan; in the interview state stage/plan
        // stays open in spite of it.
        QTest::newRow("stage/plan ignores the local plan") << "stage/plan"
                                                           << "interview"
                                                           << "" << true << false;
        QTest::newRow("start-build ready") << "environment/start-build"
                                           << "ready"
                                           << "" << false << true;
        QTest::newRow("scenario ready") << "run/scenario"
                                        << "ready"
                                        << "" << false << false;
        QTest::newRow("scenario fixed") << "run/scenario"
                                        << "fixed"
                                        << "" << false << true;
        QTest::newRow("git/finish building") << "git/finish"
                                             << "building"
                                             << "" << false << false;
        QTest::newRow("git/finish ready") << "git/finish"
                                          << "ready"
                                          << "" << false << true;
        QTest::newRow("incomplete fixed") << "build/incomplete"
                                          << "fixed"
                                          << "" << false << true;
        QTest::newRow("agent lane ready") << "agent/ui"
                                          << "ready"
                                          << "" << false << true;
        QTest::newRow("other never") << "sync/report"
                                     << "fixed"
                                     << "abc" << true << false;
    }

    void completedRules()
    {
        QFETCH(QString, source);
        QFETCH(QString, state);
        QFETCH(QString, planSha);
        QFETCH(bool, localPlan);
        QFETCH(bool, done);
        QCOMPARE(ExpressActions::completed(source, {{"state", state}, {"plan_sha", planSha}}, localPlan), done);
    }

    void reconcileResolvesSettledCardsOfTheVersion()
    {
        actions()->report(project(), "agent/main", "Повторить", "d", "t", 3);
        actions()->report(project(), "git/finish", "Сохранить", "d", "t", 3);
        actions()->report(project(), "run/scenario", "Проверить", "d", "t", 3);
        // The same card reported twice stays one card, so one reconcile closes it.
        actions()->report(project(), "git/finish", "Сохранить", "d", "t", 3);
        actions()->report(project("p2"), "git/finish", "Сохранить", "d", "t", 3);
        actions()->report(project(), "agent/ui", "Повторить", "d", "t", 2);
        // Closes the open cards of this project and version that completed() calls done. "ready"
        // is enough for agent/main and git/finish but not for run/scenario. The p2 card is of
        // another project and agent/ui of version 2, so both stay.
        actions()->reconcile("p1", {{"number", 3}, {"state", "ready"}}, false);
        QVERIFY(!actions()->pending("p1", "agent/main"));
        QVERIFY(!actions()->pending("p1", "git/finish"));
        QVERIFY(actions()->pending("p1", "run/scenario"));
        QVERIFY(actions()->pending("p2", "git/finish"));
        QVERIFY(actions()->pending("p1", "agent/ui"));
        // The same version moving on to "fixed" is what settles the scenario card.
        actions()->reconcile("p1", {{"number", 3}, {"state", "fixed"}}, false);
        QVERIFY(!actions()->pending("p1", "run/scenario"));
        // A closed card reported again opens with a new sequence.
        const double before = actions()->card("p1", "git/finish").value("sequence").toDouble();
        actions()->report(project(), "git/finish", "Сохранить", "d", "t", 3);
        // No settle() came before, so the closing may not have been sent yet. The new report must
        // still win, which the higher sequence below ensures.
        QVERIFY(actions()->pending("p1", "git/finish"));
        QVERIFY(actions()->card("p1", "git/finish").value("sequence").toDouble() > before);
    }
};

// The store needs an event loop for its network calls and timers but no GUI, so a core application
// is enough.
QTEST_GUILESS_MAIN(TestExpressActions)
#include "tst_express_actions.moc"
