// The runner's own procedures for Codex, Kimi Code and the built-in agent:
// how each decides the outcome, Codex's reconnect watch on the manual
// clock, and that the built-in agent leaves no task file and no record.
#include "runner_fixture.h"
#include "support/await.h"
#include "support/chat_model_stand_in.h"
#include "support/manual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>
#include <csignal>

namespace {
// Cyrillic on purpose: builtInAgent looks for these characters as UTF-8 bytes in the request body,
// so text damaged on the way would be noticed.
const QString prompt = QStringLiteral("Задание для агента");
// Limit in milliseconds handed to the waits on a run. It is separate from ManualClock, whose
// seconds pass only when a case advances them.
const int runMs = 60000;
const QString codexTurns = QStringLiteral(NOLVA_TEST_DATA_DIR "/agents/codex/");
const QString kimiTurns = QStringLiteral(NOLVA_TEST_DATA_DIR "/agents/kimi/");
} // namespace

class TestRunnerEngines : public QObject
{
    Q_OBJECT

    RunnerFixture f;

    // A missing file and an empty one both read as empty bytes, so a comparison before and after a
    // run also holds when no record was ever written.
    QByteArray record() const
    {
        QFile file(f.state.filePath("agent-processes.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Waits for the run to end and returns its result. Cases that must act while Codex is still
    // working call run() themselves and keep the task instead.
    bool runCodex(AgentRunner &runner, const QString &scenarioFile)
    {
        qputenv("FAKE_CODEX_SCENARIO", scenarioFile.toUtf8());
        AgentRunner::Options options;
        options.engine = "codex";
        return awaitTask(runner.run(prompt, f.folder(), "ctx", "coding", options), runMs);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The model and the effort set here come back in codexDone as the arguments after -m and -c.
    void init() { f.setUp({{"mockup_codex_model", "gpt-test"}, {"codex_effort", "high"}}); }
    void cleanup() { f.tearDown(); }

    void codexDone()
    {
        // Must be in the environment before the run, because the child gets its variables when it
        // starts. It is removed afterwards so that later runs do not log their arguments.
        qputenv("FAKE_CODEX_ARGS", f.state.filePath("codex-args.jsonl").toUtf8());
        AgentRunner runner;
        QList<AgentStep> steps;
        runner.onStep = [&steps](const AgentStep &s) { steps << s; };
        QVERIFY(runCodex(runner, RunnerFixture::scenario("codex_ok")));
        qunsetenv("FAKE_CODEX_ARGS");
        QCOMPARE(runner.phase(), AgentPhase::done);
        // The whole list is compared, so an extra progress line fails as surely as a lost one. The
        // first line announces the command and the last gives the outcome.
        QCOMPARE(runner.lines(),
                 (QStringList{"codex exec…", "· ls -la", "· файлы: a.ts, b.ts", "Готово", "Агент закончил (готово)"}));
        QVERIFY(!steps.isEmpty());
        QFile args(f.state.filePath("codex-args.jsonl"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        // The log holds one JSON array per line, and the first line belongs to this run.
        const QJsonArray list = QJsonDocument::fromJson(args.readAll().split('\n').first()).array();
        QStringList words;
        for (const auto &v : list)
            words << v.toString();
        // Order counts here as well as content. The last argument is the fixed instruction, which
        // takes no parameter and so cannot carry the prompt; the prompt itself never appears on
        // the command line.
        QCOMPARE(
            words,
            (QStringList{"exec", "--sandbox", "workspace-write", "--skip-git-repo-check", "--json", "-C", f.folder(),
                         "-m", "gpt-test", "-c", "model_reasoning_effort=\"high\"", AgentRunner::taskInstruction()}));
        // The task file leaves an entry under the engine's title, while the file itself must be
        // gone once the run has ended.
        QCOMPARE(RunnerFixture::entries("Задание (файл .nolva-task.md)").first().source, QString("Codex"));
        QVERIFY(f.taskFileGone());
        QVERIFY(f.treeGone());
    }

    void codexEndings_data()
    {
        // The rows set the final line against the exit code. A final line decides whatever the
        // code is: completed with exit 1 is a success, failed with exit 0 is a failure. Without a
        // final line, exit 0 is enough for success.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("error");
        QTest::newRow("completed, exit 1") << codexTurns + "completed_exit1.json" << true << "";
        QTest::newRow("failed, exit 0") << codexTurns + "failed_exit0.json" << false
                                        << "Codex завершился с кодом 0.\nboom status 500 server_error Retry-After: 30";
        // A recognised cause gets a sentence of its own in place of the exit code, with the
        // agent's own words kept on the second line.
        QTest::newRow("quota") << RunnerFixture::scenario("codex_quota") << false
                               << "Лимит Codex исчерпан. Проверьте лимит аккаунта или выберите другого агента в "
                                  "настройках.\nYou exceeded your current quota, please check your plan";
        QTest::newRow("no final line, exit 0") << codexTurns + "no_end_exit0.json" << true << "";
    }

    void codexEndings()
    {
        QFETCH(QString, file);
        QFETCH(bool, done);
        QFETCH(QString, error);
        AgentRunner runner;
        QCOMPARE(runCodex(runner, file), done);
        // Prints the actual error on failure, since the expected texts run over two lines.
        QVERIFY2(runner.error() == error, qPrintable(runner.error()));
        QVERIFY(f.taskFileGone());
    }

    // Reconnecting on a rate limit without progress ends the run after 75 s.
    void codexReconnectWithoutProgress()
    {
        // Declared before the runner, so the clock is destroyed after it and outlives any timer
        // the runner may hold on it.
        ManualClock clock;
        AgentRunner runner;
        qputenv("FAKE_CODEX_SCENARIO", RunnerFixture::scenario("codex_reconnect").toUtf8());
        AgentRunner::Options options;
        options.engine = "codex";
        // The task is kept and not awaited, so that the case can move the clock while the run is
        // under way.
        auto task = runner.run(prompt, f.folder(), "ctx", {}, options);
        // The first line is the runner's own announcement, so a second one means that output from
        // Codex has been read. Moving the clock before that would not test the reconnect watch.
        QVERIFY(spinUntil([&] { return runner.lines().size() >= 2; }, runMs));
        // One second short of the limit the run must still be going. From here five steps of 200
        // ms make up the missing second: 74 + 5 × 0.2 = 75.
        clock.advance(std::chrono::seconds(74));
        QVERIFY(runner.running());
        const bool result = awaitTicking(std::move(task), clock, std::chrono::milliseconds(200), runMs);
        QVERIFY(!result);
        const QStringList parts = runner.error().split('\n');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0],
                 QString("Codex временно ограничил запросы (429). Подождите и повторите действие или "
                         "выберите другого агента в настройках."));
        // The second line quotes the last reconnect message, which tells the user what Codex
        // itself reported.
        QCOMPARE(parts[1], QString("Reconnecting... 1/5 (stream error: 429 Too Many Requests: rate limit reached)"));
        // Exactly one entry, because ending a run that hangs must be noted once, however many
        // clock steps follow.
        QCOMPARE(RunnerFixture::entries("Процесс агента не закрылся сам").size(), 1);
        QVERIFY(f.treeGone());
    }

    void codexProgressCancelsTheWatch()
    {
        ManualClock clock;
        AgentRunner runner;
        qputenv("FAKE_CODEX_SCENARIO", RunnerFixture::scenario("codex_reconnect_progress").toUtf8());
        AgentRunner::Options options;
        options.engine = "codex";
        auto task = runner.run(prompt, f.folder(), "ctx", {}, options);
        // The command line is the progress that matters here; once it is shown, the reconnect
        // watch must already be off.
        QVERIFY(spinUntil([&] { return runner.lines().contains("· ls"); }, runMs));
        // Well beyond the 75 s limit, so a watch that was still active would have ended the run.
        clock.advance(std::chrono::seconds(120));
        QVERIFY(runner.running());
        // Both the run and its process id are checked before the signal is sent, since the next
        // line dereferences them.
        const AgentRunPtr entry = RunnerFixture::registered();
        QVERIFY(entry && entry->pid());
        ::kill(pid_t(*entry->pid()), SIGINT);
        QVERIFY(awaitTask(std::move(task), runMs));
        QCOMPARE(runner.phase(), AgentPhase::done);
    }

    void codexMissing()
    {
        QFile::remove(f.path->first() + "/codex");
        AgentRunner runner;
        QVERIFY(!runCodex(runner, RunnerFixture::scenario("codex_ok")));
        QVERIFY(runner.error().startsWith("Codex не найден. Установите: npm i -g @openai/codex"));
    }

    void kimi_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("error");
        QTest::newRow("done") << RunnerFixture::scenario("kimi_ok") << true << "";
        // Exit code 75 is reported as a passing failure that is worth repeating, followed by the
        // reason Kimi printed.
        QTest::newRow("exit 75") << RunnerFixture::scenario("kimi_exit75") << false
                                 << "Kimi: временный сбой — лимит запросов, ошибка сервера или сети. Повторите чуть "
                                    "позже: server overloaded";
    }

    void kimi()
    {
        QFETCH(QString, file);
        QFETCH(bool, done);
        QFETCH(QString, error);
        qputenv("FAKE_KIMI_SCENARIO", file.toUtf8());
        AgentRunner runner;
        AgentRunner::Options options;
        options.engine = "kimi";
        QCOMPARE(awaitTask(runner.run(prompt, f.folder(), {}, {}, options), runMs), done);
        QCOMPARE(runner.error(), error);
        QCOMPARE(runner.lines().first(), QString("kimi -p…"));
        // The text Kimi wrote before ending is shown in both outcomes, so a failed run does not
        // lose its progress.
        QVERIFY(runner.lines().contains(done ? "Сделал" : "Пробую"));
        QCOMPARE(runner.tune().agent(), QString("kimi"));
        QVERIFY(f.taskFileGone());
    }

    void kimiMissing()
    {
        QFile::remove(f.path->first() + "/kimi");
        AgentRunner runner;
        AgentRunner::Options options;
        options.engine = "kimi";
        // The run reports failure through its result and error() when the program is absent, just
        // as a run that started and failed does.
        QVERIFY(!awaitTask(runner.run(prompt, f.folder(), {}, {}, options), runMs));
        QCOMPARE(runner.error(), QString("Kimi не найден — подключите в «Настройки» → «Работа с ИИ» → «Подключения»"));
    }

    void builtInAgent()
    {
        ChatModelStandIn model;
        QVERIFY(model.start());
        // Answers are given in the order they were queued. The tool call comes first, so the agent
        // has to go through one tool round before it receives the closing text.
        model.enqueue(ChatModelStandIn::toolCalls({{"read_file", "{\"path\":\"notes.md\"}"}}));
        model.enqueue(ChatModelStandIn::text("  Всё готово  "));
        QVERIFY(QDir().mkpath(f.folder()));
        AgentRunner runner;
        QList<AgentStep> steps;
        runner.onStep = [&steps](const AgentStep &s) { steps << s; };
        AgentRunner::Options options;
        options.engine = "remote";
        options.conn = RemoteConn{model.baseUrl().toString(), "", "m1", false};
        const bool ok = awaitTask(runner.run(prompt, f.folder(), "Документы", "documents", options), runMs);
        QVERIFY2(ok, qPrintable(runner.error() + " | " + runner.lines().join(" | ")));
        QCOMPARE(runner.phase(), AgentPhase::done);
        QCOMPARE(runner.lines().first(), QString("удалённая модель m1"));
        // The answer was queued with blanks around it, and both the line and the last step must
        // show it trimmed.
        QVERIFY(runner.lines().contains("Всё готово"));
        QCOMPARE(runner.tune().agent(), QString("remote"));
        QVERIFY(!steps.isEmpty());
        QCOMPARE(steps.last().text, QString("Всё готово"));
        // Checked first because first() must not be called on an empty list.
        QVERIFY(!model.received().isEmpty());
        QVERIFY(QJsonDocument(model.received().first().body).toJson().contains(prompt.toUtf8()));
    }

    void builtInAgentFailure()
    {
        ChatModelStandIn model;
        QVERIFY(model.start());
        model.enqueue(ChatModelStandIn::error(500, "{\"error\":\"down\"}"));
        QVERIFY(QDir().mkpath(f.folder()));
        // Taken before the run so that the check needs no empty record, just an unchanged one.
        const QByteArray recordBefore = record();
        AgentRunner runner;
        AgentRunner::Options options;
        options.engine = "remote";
        options.conn = RemoteConn{model.baseUrl().toString(), "", "m1", false};
        const bool ok = awaitTask(runner.run(prompt, f.folder(), {}, {}, options), runMs);
        QVERIFY2(!ok, qPrintable(runner.lines().join(" | ")));
        QVERIFY2(runner.error().startsWith("Удалённая модель не ответила"), qPrintable(runner.error()));
        QVERIFY(f.taskFileGone());
        QCOMPARE(record(), recordBefore);
        // No entry about a task file, in contrast to codexDone: this engine gets its task in the
        // request.
        QCOMPARE(RunnerFixture::entries("Задание (файл .nolva-task.md)").size(), 0);

        // Without a model it fails at once and leaves the earlier lines.
        const QStringList before = runner.lines();
        // A model name made of blanks counts as no model. The same runner is used again so that
        // lines of the earlier run exist to be kept.
        options.conn = RemoteConn{model.baseUrl().toString(), "", "  ", false};
        QVERIFY(!awaitTask(runner.run(prompt, f.folder(), {}, {}, options), runMs));
        QCOMPARE(runner.error(),
                 QString("Удалённая модель не настроена: «Настройки» → «Работа с ИИ» — адрес API и модель"));
        QCOMPARE(runner.lines(), before);
    }

    // With the coding engine "remote", an explicit "kimi" runs the built-in
    // agent over the coding work's connection; "codex" still runs Codex.
    void remoteEngineTakesKimi()
    {
        ChatModelStandIn model;
        QVERIFY(model.start());
        model.enqueue(ChatModelStandIn::text("ok"));
        // The settings are awaited before the run starts, because options carries no connection
        // here and the runner has to take it from them.
        awaitTask(f.settings->settings()->setCodingEngine("remote"));
        awaitTask(f.settings->settings()->setMockupApiBase(model.baseUrl().toString()));
        awaitTask(f.settings->settings()->setMockupApiModel("m2"));
        AgentRunner runner;
        AgentRunner::Options options;
        options.engine = "kimi";
        QVERIFY(awaitTask(runner.run(prompt, f.folder(), {}, {}, options), runMs));
        QCOMPARE(runner.tune().agent(), QString("remote"));
        QCOMPARE(runner.tune().model(), QString("m2"));
        // Runs on the same runner, so tune() must follow the latest run and not keep the values of
        // the one before.
        QVERIFY(runCodex(runner, RunnerFixture::scenario("codex_ok")));
        QCOMPARE(runner.tune().agent(), QString("codex"));
    }

    void stopFromTheRegistryDuringCodex()
    {
        AgentRunner runner;
        qputenv("FAKE_CODEX_SCENARIO", RunnerFixture::scenario("codex_reconnect").toUtf8());
        AgentRunner::Options options;
        options.engine = "codex";
        auto task = runner.run(prompt, f.folder(), {}, {}, options);
        // Waits for output from Codex, so that the stop meets a process that is really at work.
        QVERIFY(spinUntil([&] { return runner.lines().size() >= 2; }, runMs));
        // The stop goes through the registry and not the runner, yet the waiting task has to end
        // too, as a failure that names the manual stop.
        awaitTask(AgentRegistry::instance()->stop(RunnerFixture::registered()));
        QVERIFY(!awaitTask(std::move(task), runMs));
        QCOMPARE(runner.error(), QString("Агент остановлен вручную («Работа с ИИ» → «Запущенные агенты»)"));
        QVERIFY(f.treeGone());
    }
};

QTEST_GUILESS_MAIN(TestRunnerEngines)
#include "tst_runner_engines.moc"
