#include "core/test_resets.h"
#include "services/express_screens/express_journal_view_state.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonArray>
#include <QtTest>

namespace {
const QString journalPath = QStringLiteral("/api/projects/p1/express/versions/3/journal");
const QString turnId = QStringLiteral("0123abcd-0000-0000-0000-000000000000");

// Makes count turns with consecutive seq values beginning at from: turns(1, 4) is the single turn
// 4. The same number goes into status.current as text, so a check can tell that both the outer and
// the nested field were read from the right turn.
QJsonArray turns(int count, int from = 1)
{
    QJsonArray list;
    for (int i = from; i < from + count; ++i)
        list.append(QJsonObject{{"seq", i},
                                {"created_at", "10:00"},
                                {"revision", "r1"},
                                {"status", QJsonObject{{"state", "done"}, {"current", QString::number(i)}}}});
    return list;
}
} // namespace

class TstExpressJournalViewState : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

    QList<RecordedRequest> pageReads() const { return _service->requestsTo("GET", journalPath); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Made after start(), because the running service's address goes into the settings.
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
    }
    void cleanup()
    {
        // The settings go first, as they hold the address of the service dropped next.
        _settings.reset();
        _service.reset();
    }

    // Pages are read at the offset reached; a full page (of turns or of
    // clarifications) means more; a failure keeps what was read and is
    // cleared by the next load.
    void pages_data()
    {
        QTest::addColumn<int>("turnCount");
        QTest::addColumn<int>("changeCount");
        QTest::addColumn<bool>("more");
        // A page holds 50. Fifty turns fill it, and so do 50 clarifications beside 3 turns; 3
        // turns with 2 clarifications fill neither list, so nothing more is expected.
        QTest::newRow("full page of turns") << 50 << 0 << true;
        QTest::newRow("full page of clarifications") << 3 << 50 << true;
        QTest::newRow("last page") << 3 << 2 << false;
    }
    void pages()
    {
        QFETCH(int, turnCount);
        QFETCH(int, changeCount);
        QFETCH(bool, more);
        QJsonArray changes;
        for (int i = 0; i < changeCount; ++i)
            changes.append(QJsonObject{{"turn_id", turnId}, {"created_at", "11:00"}});
        // One answer for each load below, in this order: the page under test, a failure, then a
        // page with the one turn that follows the first page.
        _service->answerSequence(
            "GET", journalPath,
            {StandInAnswer::json(200, QJsonObject{{"items", turns(turnCount)}, {"clarifications", changes}}),
             StandInAnswer::json(500, QJsonObject{{"detail", "Журнал недоступен"}}),
             StandInAnswer::json(200, QJsonObject{{"items", turns(1, turnCount + 1)}})});
        ExpressJournalViewState state("p1", 3);
        QList<std::pair<qsizetype, bool>> appended;
        QObject context;
        // Each signal is kept as a pair: the index of the first new entry and whether
        // clarifications came with the page.
        connect(&state, &ExpressJournalViewState::appended, &context, [&](qsizetype from, bool withChanges) {
            appended << std::pair{from, withChanges};
        });
        // The task is held without being awaited, so the page is still being read when load() is
        // called again. A QCoro task starts running on the call, which is why loading() is already
        // true.
        auto first = state.load();
        QVERIFY(state.loading());
        auto again = state.load(); // while a page loads: nothing
        // The second call ends without a request. Had it sent one, it would have used up the
        // scripted failure and the count below would be 2.
        awaitTask(std::move(again));
        awaitTask(std::move(first));
        QCOMPARE(pageReads().size(), 1);
        QCOMPARE(pageReads().first().query.queryItemValue("offset"), QString("0"));
        QCOMPARE(state.entries().size(), turnCount);
        QCOMPARE(state.clarifications().size(), changeCount);
        QCOMPARE(state.hasMore(), more);
        // The offset moves by the page size and not by the turns received: it is 50 even for the
        // rows with 3 turns.
        QCOMPARE(state.offset(), 50);
        QCOMPARE(appended, (QList<std::pair<qsizetype, bool>>{{0, changeCount > 0}}));
        QCOMPARE(state.entries().last().seq, QString::number(turnCount));
        QCOMPARE(state.entries().last().current, QString::number(turnCount));

        // Takes the scripted 500. The call returns normally, and the failure shows in error().
        awaitTask(state.load());
        QVERIFY2(state.error().startsWith("Журнал недоступен"), qPrintable(state.error()));
        QVERIFY(!state.loading());
        QCOMPARE(state.entries().size(), turnCount);
        // With the offset unmoved, the next load asks for the page that failed.
        QCOMPARE(state.offset(), 50);

        awaitTask(state.load());
        QVERIFY(state.error().isEmpty());
        QCOMPARE(pageReads().last().query.queryItemValue("offset"), QString("50"));
        QCOMPARE(state.entries().size(), turnCount + 1);
        // One turn arrived, yet the offset again grows by a whole page, from 50 to 100. In the
        // "last page" row this load ran although hasMore() was already false, so load() itself
        // does not stop there.
        QCOMPARE(state.offset(), 100);
        QVERIFY(!state.hasMore());
        // The new entry stands right after the earlier ones, at index 3 when the first page had 3
        // turns. The page has no clarifications key, which counts as none.
        QCOMPARE(appended.last(), (std::pair<qsizetype, bool>{turnCount, false}));
    }

    // A page without a list of turns is refused whole.
    void brokenPage()
    {
        _service->answer("GET", journalPath, 200, QJsonObject{{"items", "none"}});
        ExpressJournalViewState state("p1", 3);
        awaitTask(state.load());
        QCOMPARE(state.error(), QString("Сервис вернул страницу журнала без списка ходов."));
        // The offset stays at the start, so another load would ask for the first page again.
        QCOMPARE(state.offset(), 0);
        QVERIFY(state.entries().isEmpty());
    }

    // Typed turns and clarifications, as the service writes them.
    void records()
    {
        const JournalTurn turn = JournalTurn::of(QJsonObject{{"seq", 4},
                                                             {"created_at", "10:00"},
                                                             {"revision", "r2"},
                                                             {"report_md", "Готово"},
                                                             {"status",
                                                              QJsonObject{{"current", "3"},
                                                                          {"state", "done"},
                                                                          {"input_sha", "aaa"},
                                                                          {"commit_sha", "bbb"},
                                                                          {"checks", QJsonArray{"ctest"}}}}});
        QCOMPARE(turn.seq, QString("4"));
        QCOMPARE(turn.commitSha, QString("bbb"));
        // The list of checks is kept as compact JSON text, not as a list of strings.
        QCOMPARE(turn.checks, std::optional<QString>("[\"ctest\"]"));
        // A status that is not an object does not fail the turn; the checks are simply absent.
        QCOMPARE(JournalTurn::of(QJsonObject{{"status", "broken"}}).checks, std::nullopt);
        const JournalClarification decided = JournalClarification::of(
            QJsonObject{{"turn_id", turnId},
                        {"decision", QJsonObject{{"reason", "в план"}, {"affected_tasks", QJsonArray{"2", 5}}}}});
        QCOMPARE(decided.reason, QString("в план"));
        QCOMPARE(decided.affectedTasks, std::optional<QStringList>(QStringList{"2", "5"}));
        // Without a decision the tasks are nullopt, which stays distinct from a decision with an
        // empty list.
        QCOMPARE(JournalClarification::of(QJsonObject{{"turn_id", turnId}}).affectedTasks, std::nullopt);
    }

    // The details read on demand; a failure is the journal's error.
    void details()
    {
        _service->answer("GET", "/api/projects/p1/express/versions/3/revisions/r1", 200,
                         QJsonObject{{"plan_sha", "abc123"}, {"plan_md", "- [ ] 1. Экспорт"}});
        _service->answer("GET", "/api/projects/p1/interview/turns/" + turnId, 200,
                         QJsonObject{{"author", "Заказчик"}, {"text", "Добавьте экспорт"}});
        ExpressJournalViewState state("p1", 3);
        const std::optional<JournalPlan> plan = awaitTask(state.plan("r1"));
        QVERIFY(plan);
        QCOMPARE(plan->sha, QString("abc123"));
        QCOMPARE(plan->markdown, QString("- [ ] 1. Экспорт"));
        JournalClarification change;
        change.turnId = turnId;
        const std::optional<InterviewSource> source = awaitTask(state.turnOf(change));
        QVERIFY(source);
        QCOMPARE(source->author, QString("Заказчик"));
        QVERIFY(state.error().isEmpty());
        // A failed detail gives an empty optional and sets error(); it does not throw.
        QVERIFY(!awaitTask(state.plan("r9"))); // unscripted: 404
        QVERIFY(!state.error().isEmpty());
        // A turn id of the wrong form is refused with its own text, which replaces the error left
        // by the 404 above.
        change.turnId = "../x";
        QVERIFY(!awaitTask(state.turnOf(change)));
        QCOMPARE(state.error(), QString("Неизвестная ссылка на источник."));
    }

    // The view state goes away while a page is read: the answer is dropped.
    void goneDuringLoad()
    {
        // The answer is held back 300 ms, which leaves time to delete the state between the
        // request and the answer.
        _service->answer("GET", journalPath, StandInAnswer::json(200, QJsonObject{{"items", turns(3)}}, 300));
        bool answered = false;
        bool ended = false;
        QObject context;
        connect(_service.get(), &StandInService::answerSent, &context, [&] { answered = true; });
        auto *state = new ExpressJournalViewState("p1", 3);
        // The state and the flag are passed as parameters because a coroutine copies those into
        // its own frame, while captures would stay in the lambda object. Either way of ending, by
        // return or by exception, sets the flag.
        auto run = [](ExpressJournalViewState *s, bool *flag) -> QCoro::Task<void> {
            try {
                co_await s->load();
            } catch (...) {
            }
            *flag = true;
        };
        auto task = run(state, &ended);
        QVERIFY(_service->waitForRequests(1));
        // Confirms that the deletion really falls inside the read; after the answer the test would
        // prove nothing.
        QVERIFY(!answered);
        delete state;
        // Waits for both: the service has sent its answer with the state gone, and the waiting
        // coroutine has still been brought to its end.
        QVERIFY(spinUntil([&] { return answered && ended; }));
    }
};

QTEST_GUILESS_MAIN(TstExpressJournalViewState)
#include "tst_express_journal_view_state.moc"
