#include "core/clock.h"
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/express_screens/pending_actions_view_state.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString expressPath = QStringLiteral("/api/projects/p1/express");
const QString actionsPath = expressPath + QStringLiteral("/actions");
const QString questionsPath = expressPath + QStringLiteral("/versions/2/questions");

// The express record of version 2; `attempt` blocked on questions when not empty.
QJsonObject record(const QString &attempt = QStringLiteral("a1"), const QJsonObject &extra = {})
{
    QJsonObject version{{"number", 2},
                        {"state", "building"},
                        {"attempt_id", attempt},
                        {"revision", "r1"},
                        {"device_id", "dev-1"},
                        {"owner_id", "u1"},
                        {"build", QJsonObject{{"state", "blocked"}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        version.insert(it.key(), it.value());
    return QJsonObject{{"version", version}};
}

QJsonObject questions(const QStringList &texts)
{
    QJsonArray items;
    for (const QString &text : texts)
        items.append(QJsonObject{{"key", "k-" + text}, {"text", text}, {"answer", ""}, {"attempt_id", "a1"}});
    return QJsonObject{{"items", items}};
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
    while (!condition() && timer.elapsed() < timeoutMs) {
        waitForEvents(10);
        const qint64 now = timer.elapsed();
        if (now - ticked >= 10) {
            clock.advance(std::chrono::milliseconds(10));
            ticked = now;
        }
    }
    return condition();
}

QStringList titles(const QList<PendingAction> &rows)
{
    QStringList out;
    for (const PendingAction &row : rows)
        out << row.title;
    return out;
}
} // namespace

class TstPendingActionsViewState : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _root;
    Project _project;

    int reads(const QString &path) const { return int(_service->requestsTo("GET", path).size()); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _service->answer("GET", actionsPath, 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", questionsPath, 200, QJsonObject{{"items", QJsonArray{}}});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"device_id", "dev-1"},
                                                               {"user_id", "u1"},
                                                               {"sync_dir_p1", _root->path()}});
        _project = Project{};
        _project.id = "p1";
    }
    void cleanup()
    {
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    // Loads only while active; the three reads merge into typed rows, and a
    // failed or hung read leaves its error while the other rows stay.
    void loads_data()
    {
        QTest::addColumn<int>("status"); // of the action cards
        QTest::addColumn<bool>("hang");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("error");
        const QStringList both{"Какой порт?", "Карточка"}; // own rows first
        QTest::newRow("cards and questions") << 200 << false << both << QString();
        QTest::newRow("no cards yet") << 404 << false << QStringList{"Какой порт?"} << QString();
        QTest::newRow("service failure") << 500 << false << QStringList{"Какой порт?"} << QString("Сбой сервиса");
        QTest::newRow("hung") << 200 << true << QStringList{} << QString("Сервис не ответил за 15 с.");
    }
    void loads()
    {
        QFETCH(int, status);
        QFETCH(bool, hang);
        QFETCH(QStringList, rows);
        QFETCH(QString, error);
        ManualClock clock;
        Clock::install(&clock);
        auto uninstall = qScopeGuard([] { Clock::install(nullptr); });
        const QJsonObject card{{"project", "p1"},      {"source", "git/finish"}, {"title", "Карточка"},
                               {"command", "Открыть"}, {"version", 0},           {"machine_id", "dev-2"},
                               {"owner_id", "u9"},     {"owner_name", "Иван"}};
        if (hang)
            _service->answer("GET", actionsPath, StandInAnswer::stall());
        else
            _service->answer("GET", actionsPath, status,
                             status == 200 ? QJsonObject{{"items", QJsonArray{card}}}
                                           : QJsonObject{{"detail", status == 404 ? "Not Found" : "Сбой сервиса"}});
        if (hang)
            _service->answer("GET", questionsPath, StandInAnswer::stall());
        else
            _service->answer("GET", questionsPath, 200, questions({"Какой порт?"}));

        PendingActionsViewState state(_project);
        state.setRecord(record(), 1, false);
        QCoreApplication::processEvents();
        QCOMPARE(reads(actionsPath), 0); // not active: nothing read
        state.setActive(true);
        QVERIFY(state.loading());
        if (hang) {
            QVERIFY(tickUntil(clock, [&] { return reads(actionsPath) == 1 && reads(questionsPath) == 1; }));
            clock.advance(PendingActionsViewState::readLimit);
        }
        QVERIFY(tickUntil(clock, [&] { return !state.loading(); }));
        QCOMPARE(titles(state.rows()), rows);
        QVERIFY2(state.loadError().startsWith(error), qPrintable(state.loadError()));
        QCOMPARE(state.loadError().isEmpty(), error.isEmpty());
        if (rows.contains("Карточка")) {
            const PendingAction other = state.rows().last();
            QCOMPARE(other.ownerName, QString("Иван"));
            QVERIFY(other.belongsToOther("dev-1", "u1"));
            QCOMPARE(state.button(other, false).label, QString("На исходной машине"));
            QVERIFY(!state.begin(other)); // another machine's card is not run here
        }
        // Then every refresh interval, and nothing while inactive.
        _service->answer("GET", actionsPath, 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", questionsPath, 200, questions({"Какой порт?"}));
        // Counted from the activation (the cut took readLimit of it).
        clock.advance(PendingActionsViewState::refreshInterval
                      - (hang ? PendingActionsViewState::readLimit : std::chrono::seconds(0)));
        QVERIFY(tickUntil(clock, [&] { return reads(actionsPath) == 2 && !state.loading(); }));
        QVERIFY2(state.loadError().isEmpty(), qPrintable(state.loadError()));
        state.setActive(false);
        clock.advance(PendingActionsViewState::refreshInterval * 2);
        QCoreApplication::processEvents();
        QCOMPARE(reads(actionsPath), 2);
    }

    // A record of a new load arrives while the questions of the old one are
    // being read: the old answer is not shown, one follow-up load reads the
    // new attempt's questions.
    void recordChangesDuringLoad()
    {
        ManualClock clock;
        Clock::install(&clock);
        auto uninstall = qScopeGuard([] { Clock::install(nullptr); });
        _service->answerSequence("GET", questionsPath,
                                 {StandInAnswer::json(200, questions({"Старый вопрос"}), 1000),
                                  StandInAnswer::json(200, questions({"Новый вопрос"}), 1000)});
        PendingActionsViewState state(_project);
        int loaded = 0;
        QObject context;
        connect(&state, &PendingActionsViewState::loaded, &context, [&] { ++loaded; });
        state.setRecord(record("a1"), 1, false);
        state.setActive(true);
        QVERIFY(tickUntil(clock, [&] { return reads(questionsPath) == 1; }));
        state.setRecord(record("a2"), 2, false);
        QVERIFY(state.loading());
        QVERIFY(tickUntil(clock, [&] { return loaded >= 1; }));
        QCOMPARE(loaded, 1);
        QVERIFY(!titles(state.rows()).contains("Старый вопрос"));
        QVERIFY(tickUntil(clock, [&] { return loaded == 2; }));
        QCOMPARE(titles(state.rows()), QStringList{"Новый вопрос"});
        // Two loads in all (the stand-in may see a read twice: the client
        // repeats a GET whose kept-alive connection the server closed).
        QCOMPARE(loaded, 2);
        // The same load number again is not a new record: no load starts
        // (a refresh the clock's interval started meanwhile ends first).
        QTRY_VERIFY(!state.loading());
        state.setRecord(record("a2"), 2, false);
        QVERIFY(!state.loading());
    }

    // An answer to a build question: sent with the question's own keys;
    // accepted, the row goes; refused (409), the rows stay for a reload;
    // any other failure is the service's message.
    void answerTask_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome"); // "sent", "refused" or the error
        QTest::newRow("accepted") << 200 << "sent";
        QTest::newRow("refused") << 409 << "refused";
        QTest::newRow("failed") << 500 << "Сбой сервиса";
    }
    void answerTask()
    {
        QFETCH(int, status);
        QFETCH(QString, outcome);
        _service->answer("GET", questionsPath, 200, questions({"Какой порт?"}));
        _service->answer("POST", questionsPath, status, QJsonObject{{"detail", "Сбой сервиса"}});
        PendingActionsViewState state(_project);
        state.setRecord(record(), 1, false);
        state.setActive(true);
        QVERIFY(spinUntil([&] { return !state.loading() && state.rows().size() == 1; }));
        const PendingAction row = state.rows().first();
        QCOMPARE(row.source, QString("task/k-Какой порт?"));
        QVERIFY(state.begin(row));
        QVERIFY(state.isRunning(row));
        QVERIFY(!state.begin(row)); // once at a time
        QString result;
        try {
            result = awaitTask(state.answerTask(row, "8080")) ? "sent" : "refused";
        } catch (const ApiError &e) {
            result = e.text();
        }
        QVERIFY2(result.startsWith(outcome), qPrintable(result));
        const QJsonObject body
            = QJsonDocument::fromJson(_service->requestsTo("POST", questionsPath).first().body).object();
        QCOMPARE(body.value("key").toString(), QString("k-Какой порт?"));
        QCOMPARE(body.value("attempt_id").toString(), QString("a1"));
        QCOMPARE(body.value("answer").toString(), QString("8080"));
        QCOMPARE(state.rows().isEmpty(), outcome == "sent");
        state.end(row, outcome == "sent" || outcome == "refused" ? QString() : result);
        QVERIFY(!state.isRunning(row));
        QCOMPARE(state.actionError(), outcome == "sent" || outcome == "refused" ? QString() : result);
        // The next action clears the last one's error.
        QVERIFY(state.begin(row));
        QVERIFY(state.actionError().isEmpty());
    }

    // A failed agent step is retried only while the service's record still
    // shows that failure.
    void retryAgentStep_data()
    {
        QTest::addColumn<QJsonObject>("express"); // the service's record now
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("posted"); // "" nothing
        const QJsonObject briefFailed
            = record("a1", {{"brief_operation", QJsonObject{{"state", "failed"}, {"operation_id", "o1"}}}});
        const QJsonObject briefAgain
            = record("a1", {{"brief_operation", QJsonObject{{"state", "failed"}, {"operation_id", "o2"}}}});
        QJsonObject agentFailed = record();
        agentFailed.insert("interview", QJsonObject{{"session_id", "s1"}, {"agent", QJsonObject{{"state", "failed"}}}});
        QJsonObject agentRunning = record();
        agentRunning.insert("interview",
                            QJsonObject{{"session_id", "s1"}, {"agent", QJsonObject{{"state", "running"}}}});
        QTest::newRow("brief still failed") << briefFailed << "brief-retry" << expressPath + "/brief";
        QTest::newRow("brief failed again since") << briefAgain << "brief-retry" << QString();
        QTest::newRow("interview agent still failed")
            << agentFailed << "interview-retry" << QString("/api/projects/p1/interview/step");
        QTest::newRow("interview agent running again") << agentRunning << "interview-retry" << QString();
    }
    void retryAgentStep()
    {
        QFETCH(QJsonObject, express);
        QFETCH(QString, source);
        QFETCH(QString, posted);
        _service->answer("GET", expressPath, 200, express);
        _service->answer("POST", "*", 200, QJsonObject{});
        PendingActionsViewState state(_project);
        PendingAction row;
        row.project = "p1";
        row.source = source;
        row.version = 2;
        row.operationId = "o1";
        row.sessionId = "s1";
        awaitTask(state.retryAgentStep(row));
        QStringList posts;
        for (const RecordedRequest &r : _service->requests())
            if (r.method == "POST")
                posts << r.path;
        QCOMPARE(posts, posted.isEmpty() ? QStringList{} : QStringList{posted});
    }
};

QTEST_GUILESS_MAIN(TstPendingActionsViewState)
#include "tst_pending_actions_view_state.moc"
