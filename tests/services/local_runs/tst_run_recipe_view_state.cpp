// The local run wizard's service side without the wizard: storing a recipe,
// the model's suggestion, their failures and the busy mark while one runs.
#include "core/test_resets.h"
#include "services/local_runs/run_recipe_view_state.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// Each test scripts an answer on a local service, starts an operation on the view state, and
// checks the result, the state left behind and the request that arrived. The view state is not
// given the service's address directly: it reaches the service through the settings.
class TestRunRecipeViewState : public QObject
{
    Q_OBJECT

    const QString _path = "/api/projects/p1/local-runs/web";
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        // The service has to be running before the settings are written, because its address goes
        // into "server_url".
        QVERIFY(_service->start());
        _settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}});
    }
    void cleanup()
    {
        // The settings go first, so they do not point at a service that is already gone.
        _settings.reset();
        _service.reset();
    }

    // An empty "run" means that no plan is expected. If "error" is empty as well, any text will
    // do, as long as there is one.
    void save_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("error");
        // The service answers with "./serve.sh" while the test sends "./run.sh", so the result can
        // be told apart from the plan that was passed in.
        QTest::newRow("stored as the service keeps it")
            << 200 << QJsonObject{{"settings", QJsonObject{{"kind", "command"}, {"run", "./serve.sh"}}}} << "./serve.sh"
            << QString();
        QTest::newRow("refused") << 500 << QJsonObject{{"detail", "база недоступна"}} << QString() << "база недоступна";
        // A success status is not enough: without "settings" there is no recipe to return, and the
        // operation counts as failed.
        QTest::newRow("answer without settings") << 200 << QJsonObject{{"ok", true}} << QString() << "";
    }
    void save()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, run);
        QFETCH(QString, error);
        _service->answer("PUT", _path, status, answer, 100);
        RunRecipeViewState state("p1", "web", "web");
        QSignalSpy changed(&state, &RunRecipeViewState::changed);
        RunPlan plan("command", ".");
        plan.run = "./run.sh";
        auto saving = state.save(plan);
        // Checked before the task is awaited: save() marks the state busy and signals the change
        // during the call itself, so a view can react at once.
        QVERIFY(state.busy());
        QCOMPARE(changed.size(), 1);
        const std::optional<RunPlan> stored = awaitTask(std::move(saving));
        QVERIFY(!state.busy());
        // One signal at the start and one at the end, for success and failure alike. The busy mark
        // is already off when the task is finished.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(bool(stored), !run.isEmpty());
        if (stored) {
            QCOMPARE(stored->run, run);
            // The answer names no source; the plan is marked "saved" because it came back from
            // storing.
            QCOMPARE(stored->source, QStringLiteral("saved"));
            QVERIFY(state.error().isEmpty());
        } else if (!error.isEmpty()) {
            QCOMPARE(state.error(), error);
        } else {
            // A malformed answer is a failure with its own text.
            QVERIFY(!state.error().isEmpty());
        }
        // Holds for the failed rows too, since the request goes out before the outcome is known.
        // The recipe is wrapped in "settings", the same shape the answer uses.
        const QJsonObject sent = _service->requestsTo("PUT", _path).first().json().toObject();
        QCOMPARE(sent.value("settings").toObject().value("run").toString(), QStringLiteral("./run.sh"));
    }

    void suggest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("error");
        QTest::newRow("suggested") << 200
                                   << QJsonObject{{"settings", QJsonObject{{"kind", "node"}, {"run", "npm start"}}}}
                                   << "npm start" << QString();
        // The service's own text gets a prefix here, while save() shows it unchanged.
        QTest::newRow("model asleep") << 502 << QJsonObject{{"detail", "модель спит"}} << QString()
                                      << "ИИ не ответил: модель спит";
    }
    void suggest()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, run);
        QFETCH(QString, error);
        _service->answer("POST", _path + "/suggest", status, answer);
        // The second and third arguments differ here, which shows their roles: "web" is part of
        // the address and "apps/web" is sent as "path" in the body.
        RunRecipeViewState state("p1", "web", "apps/web");
        const std::optional<RunPlan> suggested = awaitTask(state.suggest());
        QCOMPARE(bool(suggested), !run.isEmpty());
        // On success the expected error is empty, so a good suggestion must leave no message
        // behind.
        QCOMPARE(state.error(), error);
        if (suggested) {
            QCOMPARE(suggested->run, run);
            // Marks the plan as the model's suggestion, in contrast to the "saved" of a stored
            // one.
            QCOMPARE(suggested->source, QStringLiteral("ai"));
        }
        QCOMPARE(_service->requestsTo("POST", _path + "/suggest").first().json().toObject().value("path").toString(),
                 QStringLiteral("apps/web"));
    }

    // A new operation clears the last failure at once.
    void failureClearedByTheNextOperation()
    {
        // The failure comes from saving and the next operation is a suggestion, so the error is
        // shared by both and not kept for each.
        _service->answer("PUT", _path, 500, QJsonObject{{"detail", "база недоступна"}});
        _service->answer("POST", _path + "/suggest", 200,
                         QJsonObject{{"settings", QJsonObject{{"kind", "node"}, {"run", "npm start"}}}}, 100);
        RunRecipeViewState state("p1", "web", "web");
        QVERIFY(!awaitTask(state.save(RunPlan("command", "."))));
        QCOMPARE(state.error(), QStringLiteral("база недоступна"));
        // Not awaited yet: the old error must be gone while the new request is still running, not
        // just once it has succeeded.
        auto asking = state.suggest();
        QVERIFY(state.error().isEmpty());
        QVERIFY(state.busy());
        QVERIFY(awaitTask(std::move(asking)));
        QVERIFY(state.error().isEmpty());
    }
};

// QTEST_GUILESS_MAIN supplies the application object whose event loop the network requests and
// awaited tasks need, without a display.
QTEST_GUILESS_MAIN(TestRunRecipeViewState)
#include "tst_run_recipe_view_state.moc"
