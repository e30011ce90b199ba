// The one-shot runner with Claude Code and the agent command, against the
// scripted stand-ins run as real processes: outcomes, the settle after a
// final line that does not end the program, stops, the task file, the
// progress lines, the registry, the AI log and the sign-in check.
#include "core/async.h"
#include "runner_fixture.h"
#include "services/account/account.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ports/agent_setup.h"
#include "support/await.h"
#include "support/install_port.h"
#include "support/manual_clock.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

namespace {

// The agent setup's test of Claude Code's lines for an expired sign-in,
// and what it was told of one.
class LoginLines final : public AgentSetupPort
{
public:
    // The test is chosen per case, so each case decides which lines count as an expired sign-in.
    // The list of reports is borrowed, not owned: it has to outlive the port, and null means that
    // reports are dropped.
    explicit LoginLines(std::function<bool(const QString &)> test, QStringList *reports = nullptr)
        : _test(std::move(test)), _reports(reports)
    {}
    bool loginLine(const QString &line) const override { return _test(line); }
    // Joins the agent and the place into one string, so a case can compare the whole report at
    // once, as in "claude:Тест · запуск". The third argument is ignored.
    void reportLogin(const QString &agent, const QString &where, const QString & = {}) override
    {
        if (_reports)
            *_reports << agent + ":" + where;
    }

private:
    std::function<bool(const QString &)> _test;
    QStringList *_reports;
};

// Two lines of non-ASCII text, so a lost line break or a broken encoding shows: doneRun expects it
// whole as one log text, taskFileHoldsThePrompt as two progress lines.
const QString prompt = QStringLiteral("Сделай документ «А»\nи проверь его");
const int runMs = 60000;
} // namespace

// Each case makes its own runner, while the fixture is shared and is set up and torn down around
// every case and every data row. Most cases start a real process and then check what must be gone
// after it: the task file, the registry entry and the process tree.
class TestAgentRunner : public QObject
{
    Q_OBJECT

    RunnerFixture f;

    // The scenario goes through the environment, which the started process inherits, so it has to
    // be set before run(). Cases that need another context or act in the middle of a run set the
    // variable themselves and call run() directly.
    bool runScenario(AgentRunner &runner, const QString &name)
    {
        qputenv("FAKE_CLAUDE_SCENARIO", RunnerFixture::scenario(name).toUtf8());
        return awaitTask(runner.run(prompt, f.folder(), "Тест · запуск", "documents"), runMs);
    }

private Q_SLOTS:
    // Test mode points QStandardPaths at separate locations, so the cases do not touch the user's
    // own files there.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void doneRun()
    {
        AgentRunner runner;
        QList<AgentStep> steps;
        runner.onStep = [&steps](const AgentStep &s) { steps << s; };
        QList<AgentRunPtr> registered;
        QObject listening; // the connection goes with the function's locals
        // The registry is empty again once the run ends, so the entry is caught while it is
        // listed. The pointers kept here let its fields be read afterwards.
        connect(AgentRegistry::instance(), &AgentRegistry::changed, &listening, [&registered] {
            if (const AgentRunPtr run = RunnerFixture::registered())
                registered << run;
        });
        QVERIFY(runScenario(runner, "claude_ok"));
        QCOMPARE(runner.phase(), AgentPhase::done);
        QCOMPARE(runner.error(), QString());
        // Standard error arrives on its own pipe, in no fixed order with the rest.
        QStringList lines = runner.lines();
        // removeAll returns how many it removed, so this both proves that the warning came exactly
        // once and leaves the other lines in an order that can be compared.
        QCOMPARE(lines.removeAll("a warning"), 1);
        // The command carries a sentence that points to the task file, not the prompt itself, and
        // its line is shown cut short with "…".
        QCOMPARE(lines,
                 (QStringList{"claude -p Прочитай файл .nolva-task.md в этой папке и выполни задание из него.…",
                              "· Read", "Готово, всё сделал", "Агент закончил (готово)"}));
        // Two steps are reported although only one "· Read" line is shown, so steps and progress
        // lines do not match one to one.
        QCOMPARE(steps.size(), 2);
        QCOMPARE(steps.first().name, QString("Read"));
        QVERIFY(f.taskFileGone());
        QVERIFY(!registered.isEmpty());
        QCOMPARE(registered.first()->work, QString("documents"));
        QCOMPARE(registered.first()->agent, QString("claude"));
        QCOMPARE(registered.first()->context, QString("Тест · запуск"));
        QVERIFY(AgentRegistry::instance()->runs().isEmpty());

        // The log gets the full prompt although the command line only names the file, so the
        // request can still be read after the task file is deleted.
        const auto request = RunnerFixture::entries("Задание (файл .nolva-task.md)");
        QCOMPARE(request.size(), 1);
        QCOMPARE(request.first().source, QString("Claude Code"));
        QCOMPARE(request.first().text, prompt);
        QCOMPARE(request.first().context, QString("Тест · запуск"));
        QCOMPARE(request.first().meta, runner.tune().line());
        const auto ended = RunnerFixture::entries("Процесс завершился");
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().text, QString("код 0"));
        QCOMPARE(ended.first().kind, AiLogKind::info);
        QCOMPARE(RunnerFixture::entries("stderr").first().text, QString("a warning"));
        QVERIFY(f.treeGone());
    }

    // Claude Code sent to the user's own model server that does not
    // answer: its retries show as progress lines naming the server; a
    // retry after the server's own error status does not.
    void ownServerRetriesShow()
    {
        // init() has already set the fixture up with its defaults. It is taken down first so that
        // the set-up with the server settings replaces it, and cleanup() then has one fixture to
        // tear down, as usual.
        f.tearDown();
        f.setUp({{"coding_engine", "claude-server"}, {"agent_server_url", "http://127.0.0.1:9/"}});
        AgentRunner runner;
        QVERIFY(runScenario(runner, "claude_server_retries"));
        // The whole filtered list is compared, so a second line from the retry after an error
        // status would fail the case. The address is shown without the trailing slash it has in
        // the setting.
        const QStringList retries = runner.lines().filter(QStringLiteral("не отвечает"));
        QCOMPARE(
            retries,
            (QStringList{"Сервер модели http://127.0.0.1:9 не отвечает, Claude Code повторяет запрос (попытка 1 из "
                         "10). Запустите сервер модели или измените адрес: «Настройки» → «Работа с ИИ» → "
                         "«Подключения» → «Свой сервер модели»."}));
    }

    // The task file holds the prompt while the agent runs; what was left
    // under its name goes first, a link is never written through.
    void taskFileHoldsThePrompt_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("nothing left") << "";
        QTest::newRow("file of an earlier run") << "file";
        QTest::newRow("link out of the folder") << "link";
    }

    void taskFileHoldsThePrompt()
    {
        QFETCH(QString, left);
        const QString task = f.folder() + "/" + AgentRunner::taskFileName();
        // The target of the link lies in a different folder from the run's, so a change to it can
        // only come from following the link.
        const QString outside = f.folder("outside") + "/notes.md";
        QVERIFY(QDir().mkpath(f.folder()));
        QVERIFY(QDir().mkpath(f.folder("outside")));
        QFile notes(outside);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("чужой файл\n");
        notes.close();
        if (left == "file") {
            QFile old(task);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // This text is longer than the prompt: writing over it without truncating would leave
            // a tail, which the agent would print as extra progress lines.
            old.write("старое задание, которое длиннее нового и не должно остаться хвостом\n");
        } else if (left == "link") {
            QVERIFY(QFile::link(outside, task));
        }
        // The script prints the task file during the run, so its output, kept as progress lines,
        // shows what the file held at that moment. The relative name works because the program is
        // started in the run's folder.
        const QString agent = TempSearchPath::script(f.path->second(), "my-agent", "cat .nolva-task.md; exit 0");
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent + " --task {prompt}"));
        AgentRunner runner;
        QVERIFY(awaitTask(runner.run(prompt, f.folder(), {}, {}), runMs));
        QCOMPARE(runner.lines(),
                 (QStringList{"my-agent --task Прочитай файл .nolva-task.md в этой папке и выполни "
                              "задание из него.…",
                              "Сделай документ «А»", "и проверь его"}));
        QCOMPARE(runner.tune().agent(), QString("cli"));
        QCOMPARE(RunnerFixture::entries("Задание (файл .nolva-task.md)").first().source, QString("my-agent"));
        QVERIFY(f.taskFileGone());
        // The file outside must survive both steps: the write of the new task must not go through
        // the link, and the removal of the task file must take the link and not its target.
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("чужой файл\n"));
    }

    void lingerAfterTheFinalLine_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("error");
        QTest::newRow("success") << "claude_linger" << true << "";
        QTest::newRow("error") << "claude_error_linger" << false
                               << "Агент завершился с кодом 1: Агент закончил (с ошибкой)";
    }

    // The program stays alive after its final line, and the runner has to end it. The manual clock
    // moves in steps of 100 ms while the task is awaited, so the settle passes without waiting for
    // it in real time.
    void lingerAfterTheFinalLine()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, done);
        QFETCH(QString, error);
        ManualClock clock;
        AgentRunner runner;
        qputenv("FAKE_CLAUDE_SCENARIO", RunnerFixture::scenario(scenario).toUtf8());
        const bool result
            = awaitTicking(runner.run(prompt, f.folder(), "ctx", {}), clock, std::chrono::milliseconds(100), runMs);
        // The verdict comes from the final line and not from how the process died: a success stays
        // a success even though the process had to be killed.
        QCOMPARE(result, done);
        QCOMPARE(runner.error(), error);
        const auto note = RunnerFixture::entries("Процесс агента не закрылся сам");
        QCOMPARE(note.size(), 1);
        QCOMPARE(note.first().source, QString("Helper"));
        QCOMPARE(note.first().text, QString("работа закончена — гасим его с потомками"));
        QCOMPARE(note.first().context, QString("ctx"));
        QVERIFY(f.treeGone());
        QVERIFY(f.taskFileGone());
    }

    void endings_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("error");
        // An error result followed by a clean exit is a failure, not a success.
        QTest::newRow("error result, exit 0")
            << "claude_error_exit0" << false << "Агент завершился с кодом 1: Агент закончил (с ошибкой)";
        // Without a result line the exit code alone decides, and 0 counts as done.
        QTest::newRow("no result, exit 0") << "claude_no_result" << true << "";
        QTest::newRow("exit 3") << "claude_exit3" << false << "Агент завершился с кодом 3: fatal: boom";
        // The program waits for its input to end before it works.
        QTest::newRow("waits for its input") << "claude_stdin" << true << "";
    }

    void endings()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, done);
        QFETCH(QString, error);
        AgentRunner runner;
        QCOMPARE(runScenario(runner, scenario), done);
        // A failed ending has to show in three places that agree: the task's value, the phase and
        // the error text.
        QCOMPARE(runner.phase(), done ? AgentPhase::done : AgentPhase::failed);
        QCOMPARE(runner.error(), error);
        QVERIFY(f.taskFileGone());
        QVERIFY(f.treeGone());
    }

    void stops_data()
    {
        QTest::addColumn<bool>("byHand");
        QTest::newRow("from the registry") << true;
        QTest::newRow("direct") << false;
    }

    // Both ways end the task with false, but they leave different states. A stop from the registry
    // is a failure with a text that says where it was stopped; a direct stop returns the runner to
    // idle with no error.
    void stops()
    {
        QFETCH(bool, byHand);
        AgentRunner runner;
        qputenv("FAKE_CLAUDE_SCENARIO", RunnerFixture::scenario("claude_hang").toUtf8());
        auto task = runner.run(prompt, f.folder(), {}, {});
        // Waits for a line of the agent's own output, so the stop hits a process that is really at
        // work and not one still being started.
        QVERIFY(spinUntil([&] { return runner.lines().contains("Думаю"); }, runMs));
        const AgentRunPtr entry = RunnerFixture::registered();
        QVERIFY(entry);
        QVERIFY(entry->busy());
        QVERIFY(entry->pid());
        // A second run while one is under way is refused and not registered.
        QVERIFY(!awaitTask(runner.run("другое", f.folder("other"), {}, {})));
        QCOMPARE(AgentRegistry::instance()->runs().size(), 1);
        // The refusal must not disturb the run under way: its task file is still in its folder.
        QVERIFY(QFile::exists(f.folder("project") + "/" + AgentRunner::taskFileName()));
        if (byHand)
            awaitTask(AgentRegistry::instance()->stop(entry));
        else
            awaitTask(runner.stop());
        // The task is awaited only after the stop, since the scenario does not end by itself.
        // Awaiting it earlier would use up the whole time limit.
        QVERIFY(!awaitTask(std::move(task), runMs));
        if (byHand) {
            QCOMPARE(runner.phase(), AgentPhase::failed);
            QCOMPARE(runner.error(), QString("Агент остановлен вручную («Работа с ИИ» → «Запущенные агенты»)"));
        } else {
            QCOMPARE(runner.phase(), AgentPhase::idle);
            QCOMPARE(runner.error(), QString());
        }
        QVERIFY(AgentRegistry::instance()->runs().isEmpty());
        QVERIFY(f.taskFileGone());
        QVERIFY(f.treeGone());
    }

    // The task outlives its runner here. It must end with ContextGone rather than with false, so a
    // caller can tell a runner that went away from a run that failed, and the process and the
    // registry entry must go too.
    void deletedWhileRunning()
    {
        auto runner = std::make_unique<AgentRunner>();
        qputenv("FAKE_CLAUDE_SCENARIO", RunnerFixture::scenario("claude_hang").toUtf8());
        auto task = runner->run(prompt, f.folder(), {}, {});
        QVERIFY(spinUntil([&] { return runner->lines().contains("Думаю"); }, runMs));
        runner.reset();
        QVERIFY_THROWS_EXCEPTION(ContextGone, awaitTask(std::move(task)));
        QVERIFY(AgentRegistry::instance()->runs().isEmpty());
        QVERIFY(f.treeGone());
    }

    // The runner keeps the last 50 lines, each cut to 400 characters plus "…". Every line left
    // consists of x's, so the command's own line, which opens the list in other cases, has been
    // pushed out: the oldest go first.
    void linesAreBounded()
    {
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(RunnerFixture::bin("fake-agent") + " lines 60 1000 {prompt}"));
        AgentRunner runner;
        QVERIFY(awaitTask(runner.run(prompt, f.folder(), {}, {}), runMs));
        QCOMPARE(runner.lines().size(), 50);
        for (const QString &line : runner.lines())
            QCOMPARE(line, QString(400, 'x') + "…");
    }

    // An empty context becomes the label of the folder and an empty work becomes "coding". Both
    // are read from the registry entry during the run, because it is gone afterwards.
    void contextAndWorkDefaults()
    {
        AgentRunner runner;
        QString context, work;
        QObject listening; // the connection goes with the function's locals
        connect(AgentRegistry::instance(), &AgentRegistry::changed, &listening, [&] {
            if (const AgentRunPtr run = RunnerFixture::registered()) {
                context = run->context;
                work = run->work;
            }
        });
        qputenv("FAKE_CLAUDE_SCENARIO", RunnerFixture::scenario("claude_no_result").toUtf8());
        QVERIFY(awaitTask(runner.run(prompt, f.state.filePath("work/shop/"), {}, {}), runMs));
        QCOMPARE(context, QString("work/shop"));
        QCOMPARE(work, QString("coding"));
        // The label is the last two parts of the path, joined with "/". A trailing slash adds no
        // empty part, backslashes separate parts too, and a path with a single part gives just
        // that part.
        QCOMPARE(AgentRunner::folderLabel("/Users/me/work/shop/"), QString("work/shop"));
        QCOMPARE(AgentRunner::folderLabel("C:\\x\\y"), QString("x/y"));
        QCOMPARE(AgentRunner::folderLabel("/single"), QString("single"));
    }

    // The port decides which line means an expired sign-in; the runner turns that into its own
    // error text and reports the agent with the run's context, exactly once.
    void expiredSignIn()
    {
        QStringList reports;
        installPort<AgentSetupPort, LoginLines>(
            [](const QString &line) {
                static const QRegularExpression re("Please run /login", QRegularExpression::CaseInsensitiveOption);
                return re.match(line).hasMatch();
            },
            &reports);
        AgentRunner runner;
        QVERIFY(!runScenario(runner, "claude_login"));
        QCOMPARE(runner.error(),
                 QString("Вход в Claude Code истёк — нажмите «Войти заново»: откроется терминал и "
                         "страница входа"));
        QCOMPARE(reports, QStringList{"claude:Тест · запуск"});
        // The port holds a pointer to the local list, so it is removed before the list goes out of
        // scope, and later cases do not meet it.
        Ports::remove<AgentSetupPort>();
    }

    // With no one taking the report the run still fails with the sign-in text.
    void expiredSignInWithoutTheSetup()
    {
        installPort<AgentSetupPort, LoginLines>([](const QString &line) { return line.contains("/login"); });
        AgentRunner runner;
        QVERIFY(!runScenario(runner, "claude_login"));
        QVERIFY(runner.error().startsWith("Вход в Claude Code истёк"));
        Ports::remove<AgentSetupPort>();
    }

    void missingProgram_data()
    {
        QTest::addColumn<bool>("express");
        QTest::addColumn<QString>("error");
        QTest::newRow("express account") << true << "Для этого нужен Claude Code — на этом компьютере он не найден";
        QTest::newRow("other account") << false
                                       << "Программа агента не найдена. Подключите Claude Code или укажите адрес "
                                          "вызова: «Настройки» → «Работа с ИИ» → «Подключения»";
    }

    // The same runner first succeeds and then fails to find its program. The first run supplies
    // lines to compare: a run refused for lack of a program leaves the earlier progress as it was.
    // The account's "express" flag only selects the error text.
    void missingProgram()
    {
        QFETCH(bool, express);
        QFETCH(QString, error);
        AgentRunner runner;
        QVERIFY(runScenario(runner, "claude_no_result"));
        const QStringList before = runner.lines();
        QFile::remove(f.path->first() + "/claude");
        Account::instance()->apply(QJsonObject{{"express", express}});
        QVERIFY(!runScenario(runner, "claude_no_result"));
        QCOMPARE(runner.phase(), AgentPhase::failed);
        QCOMPARE(runner.error(), error);
        QCOMPARE(runner.lines(), before);
        QVERIFY(AgentRegistry::instance()->runs().isEmpty());
    }

    // The program's file exists, so this is not the case of a program that is not found: the start
    // itself fails. The error then names the path on its second line, and the task file does not
    // stay behind.
    void programCannotStart()
    {
        const QString program = TempSearchPath::script(f.path->second(), "claude-broken", "exit 0", false);
        awaitTask(f.settings->settings()->setAgentPath(program));
        AgentRunner runner;
        QVERIFY(!runScenario(runner, "claude_ok"));
        QVERIFY2(runner.error().startsWith("Не удалось запустить агента.\n(" + program + ")"),
                 qPrintable(runner.error()));
        QVERIFY(f.taskFileGone());
    }

    // The first line notifies at once and opens a window; the other four are gathered into one
    // notice when it ends. So five lines give two signals, and a window without new lines gives
    // none. Lines are fed in directly, without a process.
    void newLinesNotifyOncePerWindow()
    {
        ManualClock clock;
        AgentRunner runner;
        QSignalSpy changed(&runner, &AgentRunner::changed);
        for (int i = 0; i < 5; ++i)
            runner.claudeOutput(QStringLiteral("line %1").arg(i));
        QCOMPARE(changed.size(), 1);
        clock.advance(AgentRunner::noticeWindow);
        QCOMPARE(changed.size(), 2);
        clock.advance(AgentRunner::noticeWindow);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(runner.lines().size(), 5);
        // A result line also returns the verdict: a set optional holding false means that the
        // agent finished with an error.
        QCOMPARE(runner.claudeOutput("{\"type\":\"result\",\"is_error\":true}"), std::optional<bool>(false));
    }
};

QTEST_GUILESS_MAIN(TestAgentRunner)
#include "tst_agent_runner.moc"
