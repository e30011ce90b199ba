#include "core/test_resets.h"
#include "services/api/error_text.h"
#include "services/api/request_path.h"
#include "services/tasks/tasks_view_state.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/wizard_fixtures.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using namespace wizard_fixtures;

namespace {
// Both paths name project "p1", the id with which each test constructs its state.
const QString epicsPath = QStringLiteral("/api/projects/p1/epics");
const QString releasesPath = QStringLiteral("/api/projects/p1/releases");
} // namespace

class TstTasksViewState : public QObject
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
        // Comes after start(), because the override needs the address of the running service.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // Taken off before the service is deleted, so that the endpoint does not outlive it.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    void loadTypesTheBoard()
    {
        _service->answer("GET", epicsPath, 200, epicsRecord());
        _service->answer("GET", releasesPath, 200, releasesRecord(2));
        TasksViewState state("p1");
        // The spy has to be connected before load(), or the signal would be missed.
        QSignalSpy changed(&state, &TasksViewState::changed);
        awaitTask(state.load());
        // Two requests but one signal: listeners never hear of a board with just one half filled.
        QCOMPARE(changed.size(), 1);
        QVERIFY(state.error().isEmpty());
        const TasksBoard board = *state.board();
        QCOMPARE(board.totals.epicsDone, QString("1"));
        QCOMPARE(board.totals.tasks, QString("9"));
        QCOMPARE(board.totals.progress, 44.0);
        QCOMPARE(board.epics.size(), 3);
        QCOMPARE(board.epics[1].id, QString("E2"));
        QCOMPARE(board.epics[1].done, 1.0);
        QCOMPARE(board.epics[1].total, 4.0);
        // The mark brings its own separator, so it can be appended straight to a title.
        QCOMPARE(TasksViewState::reviewMark(board.epics[1]), QString(" · ↻ на доработке"));
        QCOMPARE(board.epics[1].tasks.size(), 2);
        QVERIFY(board.epics[1].tasks[0].available);
        // This epic stays on the board although it has no tasks.
        QVERIFY(!board.epics[2].hasTasks);
        QCOMPARE(board.releases.size(), 2);
        // The version is kept as text, while the number of epics in it is a number.
        QCOMPARE(board.releases[0].version, QString("2"));
        QCOMPARE(board.releases[0].epics, 3);
        QCOMPARE(board.releases[1].notesMd, QString("Первая версия"));
        QCOMPARE(board.candidates, 2);
    }

    // Either half failing is the load's failure; the board shown before stays.
    void failureKeepsTheBoard_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("epics") << epicsPath;
        QTest::newRow("releases") << releasesPath;
    }
    void failureKeepsTheBoard()
    {
        QFETCH(QString, failing);
        // The half that does not fail answers well both times, so the error can come from the
        // tested half alone.
        const QString other = failing == epicsPath ? releasesPath : epicsPath;
        const QJsonObject good = failing == epicsPath ? epicsRecord() : releasesRecord();
        // The first load gets the good record and the second the 503, so there is a board to lose
        // when the failure comes.
        _service->answerSequence(
            "GET", failing,
            {StandInAnswer::json(200, good), StandInAnswer::json(503, QJsonObject{{"detail", "Сервис недоступен"}})});
        _service->answer("GET", other, 200, failing == epicsPath ? releasesRecord() : epicsRecord());
        TasksViewState state("p1");
        awaitTask(state.load());
        QVERIFY(state.board());
        awaitTask(state.load());
        // The text is taken from the "detail" field of the answer.
        QCOMPARE(state.error(), QString("Сервис недоступен"));
        // Both halves are checked, because the half that did arrive must not be applied by itself.
        QCOMPARE(state.board()->epics.size(), 3);
        QCOMPARE(state.board()->releases.size(), 2);
    }

    void overtakenLoadIsDropped()
    {
        ManualClock clock;
        QJsonObject older = epicsRecord();
        // An empty epic list marks the older answer, so it can be told from the newer one with its
        // 3 epics.
        older.insert("epics", QJsonArray{});
        _service->answerSequence("GET", epicsPath,
                                 {StandInAnswer::json(200, older, 2000), StandInAnswer::json(200, epicsRecord())});
        _service->answer("GET", releasesPath, 200, releasesRecord());
        TasksViewState state("p1");
        auto first = state.load();
        // Both requests of the first load must have arrived before the second load starts;
        // otherwise the second could take the delayed answer meant for the first.
        QVERIFY(_service->waitForRequests(2));
        awaitTask(state.load());
        QCOMPARE(state.board()->epics.size(), 3);
        // Three seconds outlast the delay of 2000 ms, so the older answer arrives now, after the
        // newer board is in place.
        clock.advance(std::chrono::seconds(3));
        awaitTask(std::move(first));
        // Still 3: the late answer belongs to an overtaken load and must not empty the board.
        QCOMPARE(state.board()->epics.size(), 3);
    }

    // A reload that a project event starts while the version is being built
    // applies at once; a second build request meanwhile sends nothing.
    void loadDuringAVersionBuild()
    {
        ManualClock clock;
        // The reload gets an empty epic list, which makes it visible that its answer was applied.
        QJsonObject newer = epicsRecord();
        newer.insert("epics", QJsonArray{});
        _service->answerSequence("GET", epicsPath,
                                 {StandInAnswer::json(200, epicsRecord()), StandInAnswer::json(200, newer)});
        _service->answer("GET", releasesPath, 200, releasesRecord());
        _service->answer("POST", releasesPath, StandInAnswer::json(200, QJsonObject{{"version", 3}}, 2000));
        TasksViewState state("p1");
        awaitTask(state.load());
        QStringList snacks;
        // Declared after snacks and therefore destroyed before it, so the lambda cannot write to a
        // list that is gone.
        QObject listening; // the connection goes with the function's locals
        connect(&state, &TasksViewState::snack, &listening, [&snacks](const QString &t) { snacks << t; });
        auto build = state.buildRelease();
        // The flag is up as soon as the call returns, before the service has answered.
        QVERIFY(state.building());
        // Two requests from the first load and the POST make three.
        QVERIFY(_service->waitForRequests(3));
        // This returns while the first build is still waiting; the single POST and single snack
        // checked below show that it did nothing.
        awaitTask(state.buildRelease());
        awaitTask(state.load());
        // The reload must not end the build's own state.
        QVERIFY(state.building());
        QVERIFY(state.board()->epics.isEmpty());
        clock.advance(std::chrono::seconds(3));
        awaitTask(std::move(build));
        QVERIFY(!state.building());
        // The number comes from the "version" field of the build's answer.
        QCOMPARE(snacks, QStringList{"Собираю версию 3"});
        QCOMPARE(_service->requestsTo("POST", releasesPath).size(), 1);
        // The test itself loads twice; the third request is the reload that follows a finished
        // build.
        QCOMPARE(_service->requestsTo("GET", epicsPath).size(), 3);
    }

    void refusedBuildIsASnack()
    {
        _service->answer("POST", releasesPath, 409, QJsonObject{{"detail", "Версия уже собирается"}});
        TasksViewState state("p1");
        QStringList snacks;
        QObject listening; // the connection goes with the function's locals
        connect(&state, &TasksViewState::snack, &listening, [&snacks](const QString &t) { snacks << t; });
        // The refusal is handled inside buildRelease(), so awaiting it does not throw.
        awaitTask(state.buildRelease());
        QCOMPARE(snacks, QStringList{"Версия уже собирается"});
        QVERIFY(!state.building());
        // A refused build has changed nothing, so no reload follows.
        QVERIFY(_service->requestsTo("GET", epicsPath).isEmpty());
    }

    void taskCard()
    {
        _service->answer("GET", "/api/projects/p1/tasks/T4", 200, taskRecord());
        _service->answer("GET", "/api/projects/p1/tasks/T9", 404, QJsonObject{{"detail", "Задача не найдена"}});
        TasksViewState state("p1");
        const TaskCard card = awaitTask(state.task("T4"));
        QCOMPARE(card.title, QString("Оплата картой"));
        QCOMPARE(card.epicGoal, QString("Покупатель оплачивает заказ"));
        QCOMPARE(card.acceptance, (QStringList{"Платёж проходит", "Чек уходит на почту", "AC-3", "не карта"}));
        QCOMPARE(card.prerequisites.size(), 2);
        QCOMPARE(card.prerequisites[1].status, QString("blocked"));
        QCOMPARE(card.requirements.size(), 1);
        QCOMPARE(card.requirements[0].sources.size(), 2);
        QCOMPARE(card.requirements[0].sources[0].documentId, QString("doc-1"));
        QCOMPARE(card.requirements[0].sources[1].path, QString("docs/srs.md"));
        // Unlike a load or a build, task() passes its failure on to the caller as an exception.
        QString refused;
        try {
            (void)awaitTask(state.task("T9"));
        } catch (...) {
            // Has to run inside the handler, because std::current_exception() is null once the
            // handler is left.
            refused = errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
        }
        QCOMPARE(refused, QString("Задача не найдена"));
    }
};

QTEST_GUILESS_MAIN(TstTasksViewState)
#include "tst_tasks_view_state.moc"
