#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/wizard/wizard_busy.h"
#include "services/wizard/wizard_state.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QHash>
#include <QJsonArray>

#include <QSignalSpy>
#include <QtTest>
#include <functional>

namespace {
const QString base = QStringLiteral("/api/projects/p1");

// The block names drive the requests: a phase selected for the team loads the data of its blocks.
// Documents matter only to the "documents" block.
QJsonObject phase(const QString &key, const QStringList &blocks, const QJsonArray &documents = {})
{
    return QJsonObject{{"key", key}, {"blocks", QJsonArray::fromStringList(blocks)}, {"documents", documents}};
}

// With team false or no phases, a load asks for nothing beyond the record itself, which keeps
// request counts simple in the operation tests.
QJsonObject wizardRecord(bool team, const QJsonArray &phases, const QString &current)
{
    return QJsonObject{{"team", team}, {"phases", phases}, {"current_phase", current}};
}

// Cuts by length without checking the prefix, so the caller has to filter on base first, as log()
// does.
QString tail(const RecordedRequest &r)
{
    return r.path.mid(base.size());
}
} // namespace

// Tests hold their WizardState as a local, so it is destroyed before cleanup() deletes the
// service.
class TstWizardState : public QObject
{
    Q_OBJECT
private:
    StandInService *_service = nullptr;

    // Keeps the recorded order, which lets a test compare positions as well as contents.
    QStringList log() const
    {
        QStringList out;
        for (const RecordedRequest &r : _service->requests())
            if (r.path.startsWith(base))
                out << tail(r);
        return out;
    }
    // The number of wizard requests is how these tests measure loads and reloads.
    int wizardGets() const { return int(_service->requestsTo("GET", base + "/wizard").size()); }
    // The defaults describe finished work, so no watcher stays active. Passing "running" or
    // "generating" leaves something to wait for and makes the matching watcher poll.
    void answerExtras(const QString &prepState = "done", const QString &conclusionState = "ready")
    {
        _service->answer(
            "GET", base + "/prep/runs", 200,
            QJsonObject{{"items",
                         QJsonArray{QJsonObject{{"id", "r1"},
                                                {"state", prepState},
                                                {"stage", "epics"},
                                                {"summary", QJsonObject{{"epics", 3}, {"progress", 10}}}}}}});
        // Of these three entries one survives: the resolved question is filtered out, and the
        // plain string is skipped because it is not an object. That is why tests expect one
        // question.
        _service->answer("GET", base + "/prep/questions", 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"id", "q1"}, {"state", "open"}},
                                                 QJsonObject{{"id", "q2"}, {"state", "resolved"}}, "не вопрос"}}});
        _service->answer("GET", base + "/reviews", 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"kind", "full"}}}}});
        _service->answer("GET", base + "/review-conclusion", 200,
                         QJsonObject{{"conclusion", QJsonObject{{"state", conclusionState}}}});
        _service->answer("GET", base + "/changes", 200, QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "c1"}}}}});
        _service->answer("GET", base + "/critic", 200, QJsonObject{{"items", QJsonArray{}}, {"can_edit", true}});
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = new StandInService;
        QVERIFY(_service->start());
        // Can be set only after start(), when the service's URL is known.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // Cleared before the service is deleted, so that no request is built for an endpoint that
        // is gone.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    // Rows pair a phase's blocks with the exact requests they cause. "estimate" adds none, and a
    // record with team false causes none whatever its blocks are.
    void requestsPerPhase_data()
    {
        QTest::addColumn<bool>("team");
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QJsonArray>("documents");
        QTest::addColumn<QStringList>("requests");
        const QJsonArray brd{QJsonObject{{"exists", true}, {"type", "brd"}}};
        // Neither entry counts as a main document: the mockup exists but has the wrong type, and
        // the srs has the right type but does not exist. So "/critic" must not be asked for.
        const QJsonArray prototypeOnly{QJsonObject{{"exists", true}, {"type", "mockup"}},
                                       QJsonObject{{"exists", false}, {"type", "srs"}}};
        QTest::newRow("preparation and review")
            << true << QStringList{"prep", "review", "estimate"} << QJsonArray{}
            << QStringList{"/prep/runs", "/prep/questions", "/reviews", "/review-conclusion"};
        QTest::newRow("changes") << true << QStringList{"changes"} << QJsonArray{} << QStringList{"/changes"};
        QTest::newRow("main document") << true << QStringList{"documents"} << brd << QStringList{"/critic"};
        QTest::newRow("no main document") << true << QStringList{"documents"} << prototypeOnly << QStringList{};
        QTest::newRow("not the team") << false << QStringList{"prep", "review", "changes", "documents"} << brd
                                      << QStringList{};
    }
    void requestsPerPhase()
    {
        QFETCH(bool, team);
        QFETCH(QStringList, blocks);
        QFETCH(QJsonArray, documents);
        QFETCH(QStringList, requests);
        answerExtras();
        // The current phase is second in the list, so a state that simply took the first phase
        // would end on "start" and fail.
        _service->answer(
            "GET", base + "/wizard", 200,
            wizardRecord(team, QJsonArray{phase("start", {"interview"}), phase("work", blocks, documents)}, "work"));
        auto memory = std::make_shared<WizardMemory>();
        WizardState state("p1", 0, memory);
        QVERIFY(spinUntil([&] { return state.wizard() && !state.loading(); }));
        QCOMPARE(state.phase(), QString("work"));
        // Drops the first request, the wizard record itself, which has to arrive before the blocks
        // are known.
        QStringList got = log().mid(1);
        // The list requests go out together; the conclusion follows the reviews.
        if (requests.contains("/review-conclusion")) {
            QCOMPARE(got.last(), QString("/review-conclusion"));
            // indexOf() gives -1 for an absent path, which would pass here; the full comparison
            // below is what proves that "/reviews" was sent.
            QVERIFY(got.indexOf("/reviews") < got.indexOf("/review-conclusion"));
        }
        // Requests that go out together may arrive in any order, so both lists are sorted before
        // they are compared.
        std::sort(got.begin(), got.end());
        std::sort(requests.begin(), requests.end());
        QCOMPARE(got, requests);
        // A finished load fills the shared memory while the state is still alive; nothing has to
        // be closed first.
        QVERIFY(memory->last.has_value());
        QCOMPARE(memory->last->phase, QString("work"));
        // Selecting it again asks for nothing until the next wizard load.
        const int before = int(_service->requests().size());
        // Leaves the phase and returns to it. The blocks of "work" are already loaded, and
        // "interview" in "start" needs no request, so the count must not move.
        state.select("start");
        state.select("work");
        QApplication::processEvents();
        QCOMPARE(int(_service->requests().size()), before);
        if (requests.contains("/prep/runs")) {
            QCOMPARE(state.prepQuestions().size(), 1);
            QCOMPARE(state.prepRun()->id, QString("r1"));
            QCOMPARE(state.reviews().size(), 1);
        }
    }

    // Calls made while a load is in flight are merged into a single follow-up: one initial load
    // and three calls give two requests, not four.
    void loadDuringLoadRunsOnceMore()
    {
        // Declared before the state, so the clock is destroyed after it.
        ManualClock clock;
        _service->answer("GET", base + "/wizard", StandInAnswer::json(200, wizardRecord(false, {}, "a"), 500));
        WizardState state("p1", 0, nullptr);
        // The first load must be on its way before the calls below, otherwise they would not
        // overlap it.
        QVERIFY(_service->waitForRequests(1));
        detach(state.load(), &state, "test");
        detach(state.load(), &state, "test");
        detach(state.load(), &state, "test");
        // Moves time inside the predicate, 100 ms a turn, because both answers are held for 500 ms
        // and the second hold starts only after the first load ends.
        QVERIFY(spinUntil([&] {
            clock.advance(std::chrono::milliseconds(100));
            return wizardGets() == 2 && !state.loading();
        }));
        // Gives a wrongly queued third load time to show up.
        clock.advance(std::chrono::seconds(5));
        QApplication::processEvents();
        QCOMPARE(wizardGets(), 2);
    }

    void debouncedLoads()
    {
        ManualClock clock;
        _service->answer("GET", base + "/wizard", 200, wizardRecord(false, {}, "a"));
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.wizard() && !state.loading(); }));
        // Calls fall at 0, 100 and 200 ms and the loop ends at 300 ms. Only 100 ms have then
        // passed since the last call, so nothing has been sent yet.
        for (int i = 0; i < 3; ++i) {
            state.scheduleLoad();
            clock.advance(std::chrono::milliseconds(100));
        }
        QCOMPARE(wizardGets(), 1);
        // Brings the time since the last call to 300 ms, when the one merged load is due.
        clock.advance(std::chrono::milliseconds(200));
        QVERIFY(spinUntil([&] { return wizardGets() == 2; }));
        // Without further calls the delay must not fire again.
        clock.advance(std::chrono::seconds(2));
        QApplication::processEvents();
        QCOMPARE(wizardGets(), 2);
    }

    // Follows a run from "running" to "done": the watcher asks for the runs every 4 s, and when
    // the run ends it stops and reloads the wizard exactly once.
    void preparationWatcherStopsAndReloadsOnce()
    {
        ManualClock clock;
        answerExtras("running");
        _service->answer("GET", base + "/wizard", 200, wizardRecord(true, QJsonArray{phase("prep", {"prep"})}, "prep"));
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.prepRun() && !state.loading(); }));
        QVERIFY(state.watchingPrep());
        QCOMPARE(wizardGets(), 1);
        // A tick while it still runs changes nothing else.
        clock.advance(std::chrono::seconds(4));
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", base + "/prep/runs").size() == 2; }));
        QVERIFY(state.watchingPrep());
        // Replaced between two ticks, so the next poll is the first one to see the run finished.
        _service->answer("GET", base + "/prep/runs", 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "r1"}, {"state", "done"}}}}});
        clock.advance(std::chrono::seconds(4));
        QVERIFY(spinUntil([&] { return wizardGets() == 2 && !state.loading(); }));
        QVERIFY(!state.watchingPrep());
        // Enough time for five more ticks of 4 s; a watcher left running would poll again and
        // could reload again.
        clock.advance(std::chrono::seconds(20));
        QApplication::processEvents();
        QCOMPARE(wizardGets(), 2);
    }

    // Unlike the preparation watcher, this one ends without reloading the wizard, so the count of
    // wizard requests stays at one.
    void conclusionWatcher()
    {
        ManualClock clock;
        answerExtras("done", "generating");
        _service->answer("GET", base + "/wizard", 200, wizardRecord(true, QJsonArray{phase("rev", {"review"})}, "rev"));
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.conclusion() && !state.loading(); }));
        QVERIFY(state.watchingConclusion());
        // The watcher already runs on "generating"; its next poll reads "ready" and ends it.
        _service->answer("GET", base + "/review-conclusion", 200,
                         QJsonObject{{"conclusion", QJsonObject{{"state", "ready"}}}});
        clock.advance(std::chrono::seconds(4));
        QVERIFY(spinUntil([&] { return !state.watchingConclusion(); }));
        QCOMPARE(wizardGets(), 1);
    }

    // A snapshot is reused while it is younger than 120 s and the event count is unchanged. 119 s
    // is the last quiet second, 120 s already loads again, and one event forces a load after just
    // 10 s.
    void snapshot_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("events");
        QTest::addColumn<bool>("requested");
        QTest::newRow("119 s") << 119 << 0 << false;
        QTest::newRow("120 s") << 120 << 0 << true;
        QTest::newRow("an event") << 10 << 1 << true;
    }
    void snapshot()
    {
        QFETCH(int, seconds);
        QFETCH(int, events);
        QFETCH(bool, requested);
        ManualClock clock;
        answerExtras();
        _service->answer("GET", base + "/wizard", 200,
                         wizardRecord(true, QJsonArray{phase("a", {"changes"}), phase("b", {"prep"})}, "a"));
        // Shared by both states: it outlives the first one and is the only thing the second one
        // inherits.
        auto memory = std::make_shared<WizardMemory>();
        {
            WizardState first("p1", 0, memory);
            QVERIFY(spinUntil([&] { return first.wizard() && !first.loading(); }));
            // Moves off the current phase "a", so that finding "b" later proves the selected phase
            // was restored and not recomputed from the record.
            first.select("b");
            // Waits for the block's data as well, since the snapshot should hold the questions
            // that are checked after the return.
            QVERIFY(spinUntil([&] { return first.loaded().contains("prep"); }));
        }
        // From here the counts cover the second state only.
        _service->clearRequests();
        clock.advance(std::chrono::seconds(seconds));
        // The first state was given 0 events, so passing 1 marks the snapshot as outdated.
        WizardState again("p1", events, memory);
        if (!requested) {
            // Checked before any event is processed: the restore happens inside the constructor.
            QVERIFY(again.wizard().has_value());
            QCOMPARE(again.phase(), QString("b"));
            QCOMPARE(again.prepQuestions().size(), 1);
            QApplication::processEvents();
            QCOMPARE(wizardGets(), 0);
            // The restore remembered again: a later return within 120 s is quiet too.
            QCOMPARE(memory->last->takenAt, clock.now());
        } else {
            // The load ends here: a request still on its way when the service goes would be
            // retried against the next test's service.
            QVERIFY(spinUntil([&] { return wizardGets() == 1 && !again.loading(); }));
        }
    }

    // Progress events patch the run in place: they change the fields they carry and leave the rest
    // of the run as loaded.
    void progressEvents()
    {
        answerExtras("running");
        _service->answer("GET", base + "/wizard", 200, wizardRecord(true, QJsonArray{phase("p", {"prep"})}, "p"));
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.prepRun().has_value(); }));
        // A copy, because the state's own run is what the next calls may change.
        const PrepRun before = *state.prepRun();
        // The run id does not match r1, so the whole event is ignored, its stage and progress
        // included.
        state.onPrepProgress({{"run_id", "other"}, {"stage", "tasks"}, {"progress", 50}});
        QCOMPARE(*state.prepRun(), before);
        state.onPrepProgress({{"run_id", "r1"}, {"stage", "tasks"}, {"progress", 60}});
        QCOMPARE(state.prepRun()->stage, QString("tasks"));
        // The event carries the number 60 and the run keeps it as text.
        QCOMPARE(state.prepRun()->progress, QString("60"));
        // This value came with the loaded summary and is missing from the event, so it has to
        // survive the update.
        QCOMPARE(state.prepRun()->epics, std::optional<qint64>(3));
        QCOMPARE(state.prepRun()->state, QString("running"));
    }

    // The service's current phase picks the selection on the first load only. Later loads update
    // the record but do not move the user away from the chosen phase.
    void firstLoadSelectsTheCurrentPhaseOnly()
    {
        _service->answerSequence("GET", base + "/wizard",
                                 {StandInAnswer::json(200, wizardRecord(false, {phase("a", {}), phase("b", {})}, "a")),
                                  StandInAnswer::json(200, wizardRecord(false, {phase("a", {}), phase("b", {})}, "b")),
                                  StandInAnswer::json(500, QJsonObject{{"detail", "Мастер недоступен"}})});
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.wizard() && !state.loading(); }));
        QCOMPARE(state.phase(), QString("a"));
        // The second answer names "b" as current: the record takes it over, while the selection
        // stays on "a".
        awaitTask(state.load());
        QCOMPARE(state.phase(), QString("a"));
        QCOMPARE(state.wizard()->currentPhase, QString("b"));
        // The failed load sets the error from the answer's "detail" and keeps the last good
        // record.
        awaitTask(state.load());
        QCOMPARE(state.error(), QString("Мастер недоступен"));
        QCOMPARE(state.wizard()->currentPhase, QString("b"));
        // No phase has this block, so the selection stays where it is.
        state.openBlock("missing");
        QCOMPARE(state.phase(), QString("a"));
    }

    // Success shows the state's own text and reloads once. A refusal shows the service's text and
    // does not reload, since nothing has changed.
    void operations_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("snacks");
        QTest::addColumn<int>("reloads");
        QTest::newRow("done") << 200 << QStringList{"Отмечено: проект работает локально"} << 1;
        QTest::newRow("refused") << 503 << QStringList{"Журнал не принял отметку"} << 0;
    }
    void operations()
    {
        QFETCH(int, status);
        QFETCH(QStringList, snacks);
        QFETCH(int, reloads);
        _service->answer("GET", base + "/wizard", 200, wizardRecord(false, {}, "a"));
        _service->answer("POST", base + "/app-events", status,
                         status == 200 ? QJsonObject{} : QJsonObject{{"detail", "Журнал не принял отметку"}});
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.wizard() && !state.loading(); }));
        QSignalSpy spy(&state, &WizardState::snack);
        QStringList acting;
        QObject listening; // the connection goes with the function's locals
        // The mark exists only while the operation runs, so it is collected from the changed
        // signal; after the await it is already empty.
        connect(&state, &WizardState::changed, &listening, [&] { acting << state.acting(); });
        awaitTask(state.markLocalChecked());
        QStringList got;
        for (const auto &args : spy)
            got << args.first().toString();
        QCOMPARE(got, snacks);
        QVERIFY(acting.contains("local"));
        QVERIFY(state.acting().isEmpty());
        // One request from the initial load plus the expected reloads: 2 when done, 1 when
        // refused.
        QCOMPARE(wizardGets(), 1 + reloads);
        const auto posts = _service->requestsTo("POST", base + "/app-events");
        // A refused POST must not be sent again, so one request is expected in both rows.
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().json().toObject().value("action").toString(), QString("app.local.checked"));
    }

    // The blocks' operations: each request, its busy key, the snack bar's
    // texts and the reload after it; a refusal shows the service's text.
    void blockOperations_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QString>("acting");
        QTest::addColumn<QStringList>("snacks");
        const QJsonValue none = QJsonObject{};
        QTest::newRow("repo") << "repo"
                              << "/repo" << 200 << none << "repo"
                              << QStringList{"Репозиторий создан — синхронизируйте папку с кодом во вкладке «Файлы»"};
        QTest::newRow("repo refused") << "repo"
                                      << "/repo" << 409 << QJsonValue(QJsonObject{{"detail", "Репозиторий уже есть"}})
                                      << "repo" << QStringList{"Репозиторий уже есть"};
        QTest::newRow("prep") << "prep"
                              << "/prep/runs" << 200 << none << "prep" << QStringList{"запущена"};
        // The test passes the id "q 1", so this path checks that ids are percent-encoded before
        // they go into a path.
        QTest::newRow("prep answer") << "answer"
                                     << "/prep/questions/q%201/answer" << 200 << none << "prep-q"
                                     << QStringList{"Ответ принят — подготовка продолжит с ним"};
        QTest::newRow("change retry") << "retry"
                                      << "/changes/c1/retry" << 200 << none << "change" << QStringList{"снова"};
        QTest::newRow("change apply") << "apply"
                                      << "/changes/c1/apply" << 200 << none << "change" << QStringList{"принята"};
        QTest::newRow("change reject") << "reject"
                                       << "/changes/c1/reject" << 200 << none << "change" << QStringList{"отклонена"};
        QTest::newRow("change audit") << "audit"
                                      << "/changes/c1/audit" << 200 << none << "change" << QStringList{"аудит"};
        QTest::newRow("change decisions") << "decide"
                                          << "/changes/c1/audit/decide" << 200 << none << "change"
                                          << QStringList{"Решения приняты — агент переписывает разбор правки по ним"};
        // The number in the text comes from the answer: 12 gives "Правка №12".
        QTest::newRow("new change") << "create"
                                    << "/changes" << 200 << QJsonValue(QJsonObject{{"number", 12}}) << "change"
                                    << QStringList{"Правка №12 заведена — агент разбирает её по документам"};
        QTest::newRow("approve component") << "approve"
                                           << "/dev-components/42" << 200 << none << "comp" << QStringList{};
        // The text is built from the infrastructure entries in the answer, where kind "backend"
        // reads as "сервис".
        QTest::newRow("approve all")
            << "approve-all"
            << "/dev-components/approve-all" << 200
            << QJsonValue(QJsonObject{
                   {"infra", QJsonObject{{"added", QJsonArray{QJsonObject{{"infra", "api"}, {"kind", "backend"}}}}}}})
            << "comp" << QStringList{"В «Инфраструктуре»: api — сервис"};
        QTest::newRow("conclusion") << "conclude"
                                    << "/review-conclusion" << 200 << none << "conclusion" << QStringList{};
        // The ids of the applied epics are joined with a comma, in the order of the answer.
        QTest::newRow("conclusion apply")
            << "conclusion-apply"
            << "/review-conclusion/k1/apply" << 200
            << QJsonValue(QJsonObject{{"applied", QJsonArray{QJsonObject{{"id", "E7"}}, QJsonObject{{"id", "E8"}}}}})
            << "conclusion" << QStringList{"В план внесены эпики: E7, E8"};
    }
    // Each row performs one operation, then checks its snacks, its mark, the reload and the
    // request it sent.
    void blockOperations()
    {
        QFETCH(QString, op);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QJsonValue, answer);
        QFETCH(QString, acting);
        QFETCH(QStringList, snacks);
        _service->answer("GET", base + "/wizard", 200, wizardRecord(false, {}, "a"));
        // Approving a component changes an existing one and goes out as PATCH; the other rows use
        // POST.
        _service->answer(op == "approve" ? "PATCH" : "POST", base + path, status, answer);
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.wizard() && !state.loading(); }));
        QStringList got;
        QStringList marks;
        QString created;
        QObject listening; // the connection goes with the function's locals
        connect(&state, &WizardState::snack, &listening, [&got](const QString &t) { got << t; });
        connect(&state, &WizardState::changed, &listening, [&] { marks << state.acting(); });
        using Step = WizardState::ChangeStep;
        // The whole table is built for every row, but only the chosen entry runs. The lambdas are
        // plain functions that return the state's task and not coroutines themselves, so no
        // coroutine depends on their captures.
        const QHash<QString, std::function<QCoro::Task<void>()>> ops{
            {"repo", [&] { return state.createRepo(); }},
            {"prep", [&] { return state.startPrep("Подготовка запущена"); }},
            {"answer", [&] { return state.answerPrep("q 1", "Да", QString()); }},
            {"retry", [&] { return state.changeStep(Step::Retry, "c1", "Правка №1 снова у агента"); }},
            {"apply", [&] { return state.changeStep(Step::Apply, "c1", "Правка принята"); }},
            {"reject", [&] { return state.changeStep(Step::Reject, "c1", "Правка отклонена"); }},
            {"audit", [&] { return state.changeStep(Step::Audit, "c1", "Технический аудит запущен"); }},
            {"decide",
             [&] {
                 return state.decideChangeAudit("c1", {{"p1", "o2"}});
             }},
            {"create",
             [&] { return state.createChange("Поменять цвет", [&created](const QString &n) { created = n; }); }},
            {"approve", [&] { return state.approveComponent("42"); }},
            {"approve-all", [&] { return state.approveAllComponents(); }},
            {"conclude", [&] { return state.startConclusion(); }},
            {"conclusion-apply", [&] { return state.applyConclusion("k1", true); }},
        };
        // Without this check an unknown name would yield an empty std::function, and calling that
        // throws.
        QVERIFY(ops.contains(op));
        // The function is a temporary copy that lives until the end of this statement, and the
        // task is awaited within it.
        awaitTask(ops.value(op)());
        // Comes before the loop because a mismatch ends the test here, which keeps got.at(i)
        // within range.
        QCOMPARE(got.size(), snacks.size());
        for (int i = 0; i < snacks.size(); ++i)
            QVERIFY2(got.at(i).contains(snacks.at(i)), qPrintable(got.at(i)));
        QVERIFY(marks.contains(acting));
        QVERIFY(state.acting().isEmpty());
        // Two requests after a success, the initial load and the reload; only the initial one
        // after a refusal.
        QCOMPARE(wizardGets(), status == 200 ? 2 : 1);
        const auto sent = _service->requestsTo(op == "approve" ? "PATCH" : "POST", base + path);
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = sent.first().json().toObject();
        if (op == "answer")
            QCOMPARE(body.value("option").toString(), QString("Да"));
        if (op == "create") {
            QCOMPARE(body.value("text").toString(), QString("Поменять цвет"));
            // The callback gets the number from the answer as text, not as the number 12.
            QCOMPARE(created, QString("12"));
        }
        if (op == "decide")
            QCOMPARE(body.value("decisions").toObject().value("p1").toString(), QString("o2"));
        if (op == "approve")
            QCOMPARE(body.value("state").toString(), QString("approved"));
        // The second argument of applyConclusion() is sent as "force".
        if (op == "conclusion-apply")
            QCOMPARE(body.value("force").toBool(), true);
    }

    // A reload that a project event starts while an operation runs applies
    // at once; the operation's own reload follows it.
    void loadDuringAnOperation()
    {
        ManualClock clock;
        _service->answerSequence("GET", base + "/wizard",
                                 {StandInAnswer::json(200, wizardRecord(false, {}, "a")),
                                  StandInAnswer::json(200, wizardRecord(true, {}, "b")),
                                  StandInAnswer::json(200, wizardRecord(true, {}, "c"))});
        // Held for 1000 ms of the clock, which keeps the operation open while another load runs
        // from start to end.
        _service->answer("POST", base + "/prep/runs", StandInAnswer::json(200, QJsonObject{}, 1000));
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.wizard() && !state.loading(); }));
        // The task is kept and not awaited yet; the mark is already set when the call returns, as
        // the next line checks.
        auto start = state.startPrep("Подготовка запущена");
        QCOMPARE(state.acting(), QString("prep"));
        // The initial wizard request and the POST: the second load may start only when the
        // operation is truly in flight.
        QVERIFY(_service->waitForRequests(2));
        awaitTask(state.load());
        // The second record is applied without waiting for the operation, and its mark must
        // survive that load.
        QCOMPARE(state.wizard()->currentPhase, QString("b"));
        QCOMPARE(state.acting(), QString("prep"));
        // Passes the 1000 ms hold, so the POST can be answered and the task can finish.
        clock.advance(std::chrono::seconds(2));
        awaitTask(std::move(start));
        QVERIFY(state.acting().isEmpty());
        // The third answer can come only from the operation's own reload after its POST.
        QCOMPARE(state.wizard()->currentPhase, QString("c"));
        QCOMPARE(wizardGets(), 3);
    }

    // Decisions on the conclusion read the conclusion again; a critic step
    // shows its failure and clears its mark.
    void conclusionAndCriticSteps()
    {
        answerExtras();
        // The record has no phases, so no block reads the conclusion by itself and the counts
        // below come from the decisions.
        _service->answer("GET", base + "/wizard", 200, wizardRecord(false, {}, "a"));
        _service->answer("POST", base + "/requirements/FR-1/decision", 200, QJsonObject{});
        _service->answer("POST", base + "/review-conclusion/k1/finish", 200, QJsonObject{{"document_id", "d9"}});
        _service->answer("POST", base + "/critic/documents/d1/review", 500, QJsonObject{{"detail", "Критик занят"}});
        _service->answer("POST", base + "/critic/reviews/rv1/check", 200, QJsonObject{});
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.wizard() && !state.loading(); }));
        QStringList got;
        QObject listening; // the connection goes with the function's locals
        connect(&state, &WizardState::snack, &listening, [&got](const QString &t) { got << t; });
        const auto conclusions = [&] { return _service->requestsTo("GET", base + "/review-conclusion").size(); };
        // Later checks are relative to this count: each decision must add exactly one read.
        const qsizetype before = conclusions();
        awaitTask(state.decideRequirement("FR-1", "accepted", "Так решили"));
        QCOMPARE(conclusions(), before + 1);
        QCOMPARE(
            _service->requestsTo("POST", base + "/requirements/FR-1/decision").first().json().toObject().value("note"),
            QJsonValue("Так решили"));
        // The text says that a list of deviations is in the files; the answer to this request
        // carries a document id.
        awaitTask(state.finishConclusion("k1", "С пробелами"));
        QCOMPARE(conclusions(), before + 2);
        QCOMPARE(got.last(), QString("Разработка завершена. Перечень отклонений — в «Файлах»"));
        // A "review" step addresses the document d1. The 500 answer reaches the snack bar through
        // its "detail", and the mark is cleared on failure too.
        awaitTask(state.criticStep("d1", "review", QString(), {}));
        QCOMPARE(got.last(), QString("Критик занят"));
        QVERIFY(state.acting().isEmpty());
        // A "check" step addresses the review rv1 instead of the document, and sends the chosen
        // findings in its body.
        awaitTask(state.criticStep("d1", "check", "rv1", {"f1", "f2"}));
        QCOMPARE(_service->requestsTo("POST", base + "/critic/reviews/rv1/check")
                     .first()
                     .json()
                     .toObject()
                     .value("findings"),
                 QJsonValue(QJsonArray{"f1", "f2"}));
        QVERIFY(state.acting().isEmpty());
    }

    // Checks how nested JSON becomes plain values: numbers such as version 3 and change 7 turn
    // into text, while nested lists keep their order.
    void documentVersionsAndChange()
    {
        _service->answer("GET", base + "/wizard", 200, wizardRecord(false, {}, "a"));
        _service->answer(
            "GET", base + "/documents/d1/versions", 200,
            QJsonObject{{"items",
                         QJsonArray{QJsonObject{
                             {"version", 3},
                             {"source_label", "ИИ"},
                             {"author", "Анна"},
                             {"created_at", "2026-01-14T10:00:00Z"},
                             {"audit",
                              QJsonObject{{"state", "pending"},
                                          {"summary", "Сходится"},
                                          {"questions_contradicted", QJsonArray{"В1"}},
                                          {"questions_answered", QJsonArray{"В2", "В3"}},
                                          {"changes",
                                           QJsonArray{QJsonObject{
                                               {"kind", "added"}, {"section", "2"}, {"what", "оплата"}}}}}}}}}});
        _service->answer("GET", base + "/documents/d2/versions", 404, QJsonObject{{"detail", "Документа нет"}});
        _service->answer(
            "GET", base + "/changes/c1", 200,
            QJsonObject{
                {"id", "c1"},
                {"state", "proposed"},
                {"number", 7},
                {"proposal",
                 QJsonObject{{"affects_estimate", true},
                             {"documents",
                              QJsonArray{QJsonObject{
                                  {"title", "SRS"},
                                  {"new_document", true},
                                  {"edits", QJsonArray{QJsonObject{{"action", "add"}, {"section", "4.2"}}}}}}}}},
                {"tech_audit",
                 QJsonObject{{"state", "done"},
                             {"decisions", QJsonObject{{"p1", "o2"}}},
                             {"question_ids", QJsonArray{"q1", "q2"}},
                             {"items",
                              QJsonArray{QJsonObject{{"id", "p1"},
                                                     {"recommended", "o1"},
                                                     {"options",
                                                      QJsonArray{QJsonObject{{"id", "o1"}, {"effort", "M"}},
                                                                 QJsonObject{{"id", "o2"}}}}}}}}},
                {"outcome", QJsonObject{{"new_ids", QJsonArray{"E9"}}}}});
        // The reads below do not depend on the first load, so the test does not wait for it.
        WizardState state("p1", 0, nullptr);
        const QList<WizardDocumentVersion> versions = awaitTask(state.documentVersions("d1"));
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions[0].version, QString("3"));
        QCOMPARE(versions[0].sourceLabel, QString("ИИ"));
        QCOMPARE(versions[0].auditState, QString("pending"));
        QCOMPARE(versions[0].contradicted, QStringList{"В1"});
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(versions[0].answered, (QStringList{"В2", "В3"}));
        QCOMPARE(versions[0].changes.size(), 1);
        QCOMPARE(versions[0].changes[0].what, QString("оплата"));
        // Here a failure reaches the caller as an exception, unlike the operations, which turn it
        // into a snack. The test asks only that something is thrown, not of which type.
        bool refused = false;
        try {
            (void)awaitTask(state.documentVersions("d2"));
        } catch (...) {
            refused = true;
        }
        QVERIFY(refused);
        const WizardChange change = awaitTask(state.change("c1"));
        QCOMPARE(change.state, QString("proposed"));
        QCOMPARE(change.number, QString("7"));
        QVERIFY(change.affectsEstimate);
        QCOMPARE(change.documents.size(), 1);
        QVERIFY(change.documents[0].newDocument);
        QCOMPARE(change.documents[0].edits[0].section, QString("4.2"));
        QCOMPARE(change.auditState, QString("done"));
        QCOMPARE(change.points.size(), 1);
        QCOMPARE(change.points[0].options.size(), 2);
        QCOMPARE(change.points[0].options[0].effort, QString("M"));
        // The decision taken, o2, is kept apart from the recommended option o1.
        QCOMPARE(change.decisions.value("p1"), QString("o2"));
        // Only the number of question ids is kept: q1 and q2 give 2.
        QCOMPARE(change.auditQuestions, 2);
        QCOMPARE(change.newIds, QStringList{"E9"});
    }

    void componentSaveReportsInfrastructure()
    {
        _service->answer("GET", base + "/wizard", 200, wizardRecord(false, {}, "a"));
        // The last entry of the list is a string and not an object; the report must skip it
        // without losing the two before it.
        _service->answer(
            "PATCH", base + "/dev-components/42", 200,
            QJsonObject{{"infra",
                         QJsonObject{{"added",
                                      QJsonArray{QJsonObject{{"infra", "shop-app"},
                                                             {"kind", "client"},
                                                             {"targets", QJsonArray{"ios", "android"}}},
                                                 QJsonObject{{"infra", "api"}, {"kind", "backend"}}, "не карта"}}}}});
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.wizard() && !state.loading(); }));
        QSignalSpy spy(&state, &WizardState::snack);
        // Passing an id makes this a change of component 42, sent as PATCH.
        awaitTask(state.saveComponent(QJsonObject{{"name", "Магазин"}}, QString::number(42)));
        // Two snacks in a fixed order: the infrastructure report first, then the confirmation.
        QCOMPARE(spy.size(), 2);
        // A client lists its targets after "сборка", a backend reads "сервис", and the entries are
        // joined with a semicolon.
        QCOMPARE(spy.at(0).first().toString(),
                 QString("В «Инфраструктуре»: shop-app — сборка ios, android; api — сервис"));
        QCOMPARE(spy.at(1).first().toString(), QString("Компонент изменён"));
        // An answer without an infrastructure part gives an empty report.
        QCOMPARE(WizardState::infraReport({}), QString());
        // A library is reported as a build like a client. It has no targets here, so the text ends
        // with the space that would precede them.
        QCOMPARE(
            WizardState::infraReport(
                {{"infra", QJsonObject{{"added", QJsonArray{QJsonObject{{"infra", "lib"}, {"kind", "library"}}}}}}}),
            QString("В «Инфраструктуре»: lib — сборка "));
    }

    // Links the two classes: when the busy list of the project changes, the wizard is loaded again
    // after a short delay.
    void busyChangeReloads()
    {
        ManualClock clock;
        _service->answer("GET", base + "/wizard", 200, wizardRecord(false, {}, "a"));
        auto busy = [](const QStringList &keys) {
            QJsonArray items;
            for (const QString &k : keys)
                items.append(QJsonObject{{"key", k}, {"label", k}});
            return StandInAnswer::json(200, QJsonObject{{"items", items}});
        };
        // One answer per poll: the first for watch(), the others for the two refreshes. The second
        // holds the same keys in another order, and that alone counts as a change.
        _service->answerSequence("GET", base + "/busy", {busy({"a", "b"}), busy({"b", "a"}), busy({"b", "a"})});
        WizardBusy::instance()->watch("p1", "Флора");
        // The first list has to be in place before the state exists, so that its arrival cannot
        // cause a reload.
        QVERIFY(spinUntil([] { return WizardBusy::instance()->busyFor("p1").size() == 2; }));
        WizardState state("p1", 0, nullptr);
        QVERIFY(spinUntil([&] { return state.wizard() && !state.loading(); }));
        awaitTicking(WizardBusy::instance()->refresh("p1"), clock);
        // The reload is delayed like scheduleLoad(), so 300 ms have to pass before it is sent.
        clock.advance(std::chrono::milliseconds(300));
        QVERIFY(spinUntil([&] { return wizardGets() == 2; }));
        // Unchanged keys: no reload.
        awaitTicking(WizardBusy::instance()->refresh("p1"), clock);
        clock.advance(std::chrono::milliseconds(300));
        QApplication::processEvents();
        QCOMPARE(wizardGets(), 2);
        // WizardBusy is shared beyond this test; without this it would go on polling p1 after the
        // clock and the service are gone.
        WizardBusy::instance()->unwatch("p1");
    }
};

QTEST_MAIN(TstWizardState)
#include "tst_wizard_state.moc"
