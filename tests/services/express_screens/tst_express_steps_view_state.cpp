#include "core/clock.h"
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/express_screens/express_steps_view_state.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>

namespace {
using Operation = std::function<QCoro::Task<void>(ExpressStepsViewState *)>;

// Drops the result so that operations returning a value fit Operation, whose task is void. An
// exception still passes through the co_await to the caller.
template<typename T>
QCoro::Task<void> ignore(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Waits for the condition while the clock moves in small steps: a read the
// service client repeats after a pause on the clock gets its turn too.
bool tickUntil(ManualClock &clock, const std::function<bool()> &condition, int timeoutMs = 60000)
{
    // The clock never runs ahead of real time, so a slow machine cannot
    // reach the state's read limit before the stand-in has answered.
    QElapsedTimer timer;
    timer.start();
    qint64 ticked = 0;
    // The condition is tested first, so one that already holds returns without waiting or moving
    // the clock.
    while (!condition() && timer.elapsed() < timeoutMs) {
        waitForEvents(10);
        const qint64 now = timer.elapsed();
        // A turn adds 10 ms at most, however long it really took: after a turn of 35 ms the clock
        // moves 10, and ticked jumps to the present instead of saving up the other 25. This is
        // what keeps the clock from overtaking real time.
        if (now - ticked >= 10) {
            clock.advance(std::chrono::milliseconds(10));
            ticked = now;
        }
    }
    // Tested once more, so a condition met in the very last turn counts even though the time is
    // up.
    return condition();
}

// The operations the steps start, by name.
Operation operation(const QString &name)
{
    // Built on the first call and shared by the later ones. The ids here must match
    // operations_data: "c1" in the keep call is what makes the mark "keep:c1" and the path
    // /dev-components/c1/keep. An unknown name yields an empty function, and calling that throws
    // std::bad_function_call.
    static const QMap<QString, Operation> all{
        {"retry", [](ExpressStepsViewState *s) { return s->retryInterviewStep("s1"); }},
        {"clarify", [](ExpressStepsViewState *s) { return s->addMessage("Уточнение", "s1"); }},
        {"brief", [](ExpressStepsViewState *s) { return s->rebuildBrief(); }},
        {"drafts", [](ExpressStepsViewState *s) { return s->writeDrafts(); }},
        {"components", [](ExpressStepsViewState *s) { return s->proposeComponents(); }},
        {"keep", [](ExpressStepsViewState *s) { return s->keepComponent("c1"); }},
        {"drop", [](ExpressStepsViewState *s) { return s->deleteComponent("c1"); }},
        {"save",
         [](ExpressStepsViewState *s) {
             return s->saveComponent(QJsonObject{{"name", "Карта"}}, "c1");
         }},
        {"approve", [](ExpressStepsViewState *s) { return s->approveMockup("m1"); }},
        {"same", [](ExpressStepsViewState *s) { return s->sameDesignAs("c1", "c2"); }},
        {"system", [](ExpressStepsViewState *s) { return s->rebuildDesignSystem("c1"); }},
        {"design", [](ExpressStepsViewState *s) { return s->chooseDesign("d1", 3, true); }},
        {"review", [](ExpressStepsViewState *s) { return s->criticReview("doc1", true); }},
        {"check", [](ExpressStepsViewState *s) { return s->criticCheck("r1", QStringList{"f1"}); }},
        {"changes", [](ExpressStepsViewState *s) { return s->addChanges(2, "- экспорт"); }},
        {"iterate", [](ExpressStepsViewState *s) { return s->nextVersion("- экспорт"); }},
        {"deploy", [](ExpressStepsViewState *s) { return ignore(s->deploy()); }},
        {"classic",
         [](ExpressStepsViewState *s) {
             Project project;
             project.id = "p1";
             return s->handOver(project, false);
         }},
        {"source",
         [](ExpressStepsViewState *s) { return ignore(s->source("turn:0123abcd-0000-0000-0000-000000000000")); }},
    };
    return all.value(name);
}
} // namespace

class TstExpressStepsViewState : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
    }
    void cleanup()
    {
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
    }

    // Each operation sends its one request, is marked running by its name
    // until the answer, and keeps the service's message of a failure.
    void operations_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path"); // decoded, under /api/projects/p1
        // Operations on one item carry its id in the mark, so the same operation on two items can
        // be told apart. The critic's review and check share the mark "critic", and a source is
        // marked with its whole reference.
        const QList<std::tuple<QString, QString, QByteArray, QString>> rows{
            {"retry", "retry", "POST", "/interview/step"},
            {"clarify", "clarify", "POST", "/interview/messages"},
            {"brief", "brief", "POST", "/express/brief"},
            {"drafts", "drafts", "POST", "/express/drafts"},
            {"components", "components", "POST", "/dev-components/propose"},
            {"keep", "keep:c1", "POST", "/dev-components/c1/keep"},
            {"drop", "drop:c1", "DELETE", "/dev-components/c1"},
            {"save", "save:c1", "PATCH", "/dev-components/c1"},
            {"approve", "approve:m1", "POST", "/mockups/m1/approve"},
            {"same", "same:c1", "PUT", "/design-brief"},
            {"system", "system:c1", "POST", "/design-system"},
            {"design", "design:d1", "POST", "/designs/d1/choose"},
            {"review", "critic", "POST", "/critic/documents/doc1/review"},
            {"check", "critic", "POST", "/critic/reviews/r1/check"},
            {"changes", "changes", "POST", "/express/versions/2/changes"},
            {"iterate", "iterate", "POST", "/express/versions"},
            {"deploy", "deploy", "POST", "/express/deploy"},
            {"classic", "classic", "POST", "/express/to-classic"},
            {"source", "source:turn:0123abcd-0000-0000-0000-000000000000", "GET",
             "/interview/turns/0123abcd-0000-0000-0000-000000000000"},
        };
        for (const auto &[op, running, method, path] : rows) {
            QTest::addRow("%s", qPrintable(op)) << op << running << method << path;
        }
    }
    void operations()
    {
        QFETCH(QString, op);
        QFETCH(QString, running);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        ManualClock clock;
        Clock::install(&clock);
        auto uninstall = qScopeGuard([] { Clock::install(nullptr); });
        // Success and refusal go through the same steps and on the same per-project state.
        for (const int status : {200, 422}) {
            _service->clearRequests();
            // The wildcards answer whatever request comes, so a wrong method or path shows up in
            // the comparisons below and not as a 404. The answer is held back 1000 ms on the
            // clock.
            _service->answer(
                "*", "*",
                StandInAnswer::json(status, status == 200 ? QJsonObject{} : QJsonObject{{"detail", "Отказ сервиса"}},
                                    1000));
            ExpressStepsViewState *state = ExpressStepsViewState::of("p1");
            QCOMPARE(ExpressStepsViewState::of("p1"), state); // one per project
            int changes = 0;
            QObject context;
            connect(state, &ExpressStepsViewState::changed, &context, [&] { ++changes; });
            // The operation starts on this call, so its mark and its first changed signal are
            // there before any event is processed.
            auto task = operation(op)(state);
            QVERIFY(state->isRunning(running));
            QCOMPARE(changes, 1);
            QVERIFY(state->error().isEmpty());
            QVERIFY(tickUntil(clock, [&] { return !_service->requests().isEmpty(); }));
            // The request has arrived but its answer is still held back, so the operation must
            // count as running.
            QVERIFY(state->isRunning(running));
            const RecordedRequest request = _service->requests().first();
            QCOMPARE(request.method, method);
            QCOMPARE(request.path, "/api/projects/p1" + path);
            // Advances by the full delay after the request has arrived, which releases the answer
            // wherever the ticking above left the clock.
            clock.advance(std::chrono::milliseconds(1000));
            QString failure;
            // A refusal ends the task with ApiError while success leaves failure empty, so the
            // same comparisons serve both passes: error() must equal the text that was thrown.
            try {
                awaitTask(std::move(task));
            } catch (const ApiError &e) {
                failure = e.text();
            }
            QVERIFY(!state->isRunning(running));
            // One signal for the start and one for the end, on success and on failure alike.
            QCOMPARE(changes, 2);
            QCOMPARE(failure, status == 200 ? QString() : QString("Отказ сервиса"));
            QCOMPARE(state->error(), failure);
        }
    }

    // Two operations at once: each has its own mark; the failure of one
    // leaves the other running and is cleared by the next start.
    void overlapping()
    {
        ManualClock clock;
        Clock::install(&clock);
        auto uninstall = qScopeGuard([] { Clock::install(nullptr); });
        // The delays fix the order of the endings: a is answered at 100 ms and b at 1000 ms.
        _service->answer("POST", "/api/projects/p1/dev-components/a/keep", 409, QJsonObject{{"detail", "Уже оставлен"}},
                         100);
        _service->answer("POST", "/api/projects/p1/dev-components/b/keep", 200, QJsonObject{}, 1000);
        ExpressStepsViewState *state = ExpressStepsViewState::of("p1");
        auto first = state->keepComponent("a");
        auto second = state->keepComponent("b");
        QCOMPARE(state->running(), (QSet<QString>{"keep:a", "keep:b"}));
        // Both requests must have reached the service before the clock moves, or the advances
        // below would not cover their delays.
        QVERIFY(_service->waitForRequests(2));
        clock.advance(std::chrono::milliseconds(100));
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(std::move(first)));
        // The end of a removes its own mark and no other, while its message goes into the error
        // the operations share.
        QCOMPARE(state->running(), QSet<QString>{"keep:b"});
        QCOMPARE(state->error(), QString("Уже оставлен"));
        auto third = state->keepComponent("c"); // unscripted: 404
        // The old message goes as soon as c starts, before anything is answered.
        QVERIFY(state->error().isEmpty());
        // With the 100 ms above this makes 1000, the whole delay of b.
        clock.advance(std::chrono::milliseconds(900));
        awaitTask(std::move(second));
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(std::move(third)));
        QVERIFY(state->running().isEmpty());
        // This error comes from c, since a's was cleared when c started; the success of b does not
        // wipe it.
        QVERIFY(!state->error().isEmpty());
    }

    // What the steps show of the answers: the deploy notice and the source.
    void typedAnswers()
    {
        // The notice is put together from three facts: provisioning gives the infrastructure part,
        // merge_request.number the "!7", and note the closing words, joined by semicolons.
        _service->answer("POST", "/api/projects/p1/express/deploy", 200,
                         QJsonObject{{"provisioning", true},
                                     {"merge_request", QJsonObject{{"number", 7}}},
                                     {"note", "ждёт кластер"}});
        _service->answer("GET", "/api/projects/p1/interview/turns/0123abcd-0000-0000-0000-000000000000", 200,
                         QJsonObject{{"author", "Заказчик"}, {"text", "Добавьте экспорт"}, {"created_at", "11:00"}});
        ExpressStepsViewState *state = ExpressStepsViewState::of("p1");
        QCOMPARE(awaitTask(state->deploy()),
                 QString("Выкладка: инфраструктура создаётся; слияние !7 local → dev одобрено, платформа сливает; "
                         "ждёт кластер"));
        const InterviewSource source = awaitTask(state->source("turn:0123abcd-0000-0000-0000-000000000000"));
        QCOMPARE(source.author, QString("Заказчик"));
        QCOMPARE(source.text, QString("Добавьте экспорт"));
        QCOMPARE(source.createdAt, QString("11:00"));
        // The answer has no title, which reads as empty text and not as a failure.
        QVERIFY(source.title.isEmpty());
        // A reference of the wrong form asks nothing.
        const qsizetype asked = _service->requests().size();
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(state->source("../x")));
        QCOMPARE(state->error(), QString("Неизвестная ссылка на источник."));
        QCOMPARE(_service->requests().size(), asked);
    }
};

QTEST_GUILESS_MAIN(TstExpressStepsViewState)
#include "tst_express_steps_view_state.moc"
