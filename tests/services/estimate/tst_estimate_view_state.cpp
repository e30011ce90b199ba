/*
 * Runs EstimateViewState against a loopback service and checks what it requests, keeps and
 * signals. Each test gets a new service, and an endpoint override sends the requests there. Loads
 * fill a record that outlives later failures and ignore answers overtaken by a newer load. A build
 * is one POST followed by polling GETs until the state changes. Delays and poll intervals follow a
 * manual clock, so a test must wait for a request to arrive before it moves the time.
 */
#include "core/test_resets.h"
#include "services/api/error_text.h"
#include "services/api/request_path.h"
#include "services/estimate/estimate_view_state.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString estimatePath = QStringLiteral("/api/projects/p1/estimate");

// The state word and the number of rows differ between answers, which lets a test tell which of
// them was applied.
QJsonObject record(const QString &state, int rows = 1)
{
    QJsonArray list;
    for (int i = 0; i < rows; ++i)
        list.append(QJsonObject{{"title", QStringLiteral("Позиция %1").arg(i)}, {"hours", 4}});
    return QJsonObject{{"ready", true},
                       {"main", QJsonObject{{"id", "e1"}, {"status", "draft"}, {"state", state}, {"rows", list}}}};
}
} // namespace

class TstEstimateViewState : public QObject
{
    Q_OBJECT
    StandInService *_service = nullptr;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = new StandInService;
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    // The override is cleared before the service is deleted, so it does not go on naming the
    // address of a closed server.
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    void loadAndFailure()
    {
        // The answers are used up in order: the first load succeeds and the second gets the 503.
        _service->answerSequence("GET", estimatePath,
                                 {StandInAnswer::json(200, record("ready", 2)),
                                  StandInAnswer::json(503, QJsonObject{{"detail", "Смета недоступна"}})});
        EstimateViewState state("p1");
        QSignalSpy loaded(&state, &EstimateViewState::loaded);
        awaitTask(state.load());
        QCOMPARE(state.mainEstimate().id, QString("e1"));
        QCOMPARE(state.mainEstimate().asSent.value("rows").toArray().size(), 2);
        QVERIFY(state.record()->ready);
        // These fields are absent from the answer and show the defaults; the epics count is text
        // and defaults to "0".
        QVERIFY(!state.record()->canManage);
        QCOMPARE(state.record()->basisEpics, QString("0"));
        QVERIFY(state.record()->addenda.isEmpty());
        QVERIFY(state.error().isEmpty());
        awaitTask(state.load());
        QCOMPARE(state.error(), QString("Смета недоступна"));
        // A failed reload sets the error but keeps the record already shown. The loaded signal
        // comes after a failure too, hence two in all.
        QVERIFY(state.record());
        QCOMPARE(loaded.size(), 2);
    }

    void overtakenLoadIsDropped()
    {
        ManualClock clock;
        // The first answer is held for 2000 ms of clock time, the second comes at once.
        _service->answerSequence(
            "GET", estimatePath,
            {StandInAnswer::json(200, record("old"), 2000), StandInAnswer::json(200, record("new"))});
        EstimateViewState state("p1");
        QSignalSpy loaded(&state, &EstimateViewState::loaded);
        auto first = state.load();
        // The first request must have arrived before the second load starts, otherwise the two
        // could swap answers.
        QVERIFY(_service->waitForRequests(1));
        awaitTask(state.load());
        // Three seconds pass the 2000 ms delay, so the old answer now arrives. It must neither
        // replace the newer record nor emit loaded.
        clock.advance(std::chrono::seconds(3));
        awaitTask(std::move(first));
        QCOMPARE(state.mainEstimate().state, QString("new"));
        QCOMPARE(loaded.size(), 1);
    }

    // The build polls while the main estimate says "generating"; a reload
    // the owner starts meanwhile applies, and one that ends the build stops
    // the polling at its next look.
    void buildPollsUntilItEnds()
    {
        ManualClock clock;
        _service->answerSequence("GET", estimatePath,
                                 {StandInAnswer::json(200, record("generating")),
                                  StandInAnswer::json(200, record("generating")),
                                  StandInAnswer::json(200, record("ready", 3))});
        _service->answer("POST", estimatePath + "/generate", 200, QJsonObject{{"ok", true}});
        EstimateViewState state("p1");
        auto build = state.generate();
        // The flag is up as soon as generate() returns, before the POST is answered. That is what
        // blocks a second build.
        QVERIFY(state.generating());
        // Waits until the first poll is applied, so that the reload below takes the second answer
        // of the sequence.
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", estimatePath).size() == 1 && state.record(); }));
        awaitTask(state.generate()); // a second build request while one runs sends nothing
        awaitTask(state.load());
        QVERIFY(state.generating());
        // Lets the next poll become due. It takes the third answer, whose state "ready" ends the
        // build.
        clock.advance(std::chrono::seconds(3));
        awaitTask(std::move(build));
        QVERIFY(!state.generating());
        QCOMPARE(state.mainEstimate().asSent.value("rows").toArray().size(), 3);
        QCOMPARE(_service->requestsTo("POST", estimatePath + "/generate").size(), 1);
        // One GET from the first poll, one from the reload and one from the last poll.
        QCOMPARE(_service->requestsTo("GET", estimatePath).size(), 3);
    }

    void refusedBuildIsASnack()
    {
        _service->answer("POST", estimatePath + "/generate", 409, QJsonObject{{"detail", "Смета подписана"}});
        EstimateViewState state("p1");
        QSignalSpy snack(&state, &EstimateViewState::snack);
        awaitTask(state.generate());
        QCOMPARE(snack.size(), 1);
        QCOMPARE(snack.first().first().toString(), QString("Смета подписана"));
        QVERIFY(!state.generating());
        // A refused POST never starts the polling.
        QVERIFY(_service->requestsTo("GET", estimatePath).isEmpty());
    }

    void estimateOperations()
    {
        _service->answer("PUT", estimatePath + "/e1", 200, QJsonObject{});
        _service->answer("POST", estimatePath + "/e1/approve", 200, QJsonObject{});
        // Signing goes through the project's documents path, while saving and approving use the
        // estimate path.
        _service->answer("POST", "/api/projects/p1/documents/e1/sign", 403,
                         QJsonObject{{"detail", "Подписать может заказчик"}});
        const QJsonArray rows{QJsonObject{{"title", "Каталог"}, {"hours", 8}}};
        awaitTask(EstimateViewState::saveDraft("p1", "e1", 2500, rows));
        const QJsonObject body = _service->requestsTo("PUT", estimatePath + "/e1").first().json().toObject();
        QCOMPARE(body.value("rate").toDouble(), 2500.0);
        QCOMPARE(body.value("rows").toArray(), rows);
        awaitTask(EstimateViewState::act("p1", "e1", "approve"));
        QCOMPARE(_service->requestsTo("POST", estimatePath + "/e1/approve").size(), 1);
        QString refused;
        try {
            awaitTask(EstimateViewState::sign("p1", "e1"));
        } catch (...) {
            // The text stays empty if nothing is thrown, so the comparison below also fails when
            // the refusal gets lost.
            refused = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        }
        QCOMPARE(refused, QString("Подписать может заказчик"));
    }
};

QTEST_GUILESS_MAIN(TstEstimateViewState)
#include "tst_estimate_view_state.moc"
