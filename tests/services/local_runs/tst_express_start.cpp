// test-kind: end-to-end
#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build_area.h"
#include "services/local_runs/express_run.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/file_tree.h"
#include "support/free_port.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <csignal>
#include <memory>

namespace {

// NOLVA_TEST_BIN_DIR has to be a string literal from the build, because it is joined to the file
// name at compile time. The recipes put this path between single quotes for the shell, so it may
// contain spaces but not a single quote.
const QString httpApp = QStringLiteral(NOLVA_TEST_BIN_DIR "/http-app");

} // namespace

// Starts, stops and repairs the components of a run recipe in a temporary project folder, with
// real child processes and ports but a scripted docker found through PATH. A test writes its
// recipe with runWith, awaits a call on the run, then reads the outcome by component name from
// state, note, log and holder. The environment hooks of ExpressRun, the settings and PATH belong
// to the whole process, so init sets them up afresh for each test and cleanup puts them back.
class TestExpressStart : public QObject
{
    Q_OBJECT
private:
    // Qt Test runs the test functions on one object, so these are pointers that init fills and
    // cleanup empties, giving each test its own folder and settings.
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<DockerCliConfig> _cli;
    // Holds the scripted programs, and is also the directory given to toolCalls to read back how
    // they were called.
    QString _tools;
    // PATH as it was before the scripted tools were put in front; set by init and needed by
    // cleanup.
    QByteArray _oldPath;
    Project _project;

    QString folder() const { return _root->path() + "/shop"; }
    // The recipe has to be on disk before load() reads it. ExpressRun::of gets only the project;
    // what ties that project to folder() is the sync_dir_p-9 setting made in init. The pointer is
    // not the caller's to delete, and after a reset it has to be fetched again, as
    // cycleAndLibraries does.
    ExpressRun *runWith(const QByteArray &runJson)
    {
        file_tree::write(folder() + "/.nolva/express/run.json", runJson);
        ExpressRun *run = ExpressRun::of(_project);
        run->load();
        return run;
    }
    // A listener in a child process; its port.
    ChildProcess *listener(int port, const QStringList &more = {})
    {
        ProcessSpec spec;
        spec.program = httpApp;
        spec.arguments = QStringList{"--port", QString::number(port)} + more;
        spec.environment = ChildProcess::ownEnvironment();
        ChildProcess *process = awaitTask(ChildProcess::start(spec, this));
        auto *seen = new bool(false);
        connect(process, &ChildProcess::output, process, [seen](const QByteArray &) { *seen = true; });
        // The first output is taken as the sign that the server is up, so that a caller can then
        // start an app that competes for the same port.
        spinUntil([seen] { return *seen; }, 60000);
        delete seen;
        return process;
    }

private Q_SLOTS:
    // Sends QStandardPaths to separate test locations, away from the settings and data of the user
    // who runs the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The order counts: old state is dropped first, the temporary root exists before anything is
    // written below it, the docker script exists before PATH points to it, and the project id is
    // set before the settings key is built from it.
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _tools = _root->path() + "/tools";
        docker_stand_in::scriptedDocker(_tools);
        _oldPath = docker_stand_in::prependPath(_tools);
        _project = Project{};
        _project.id = "p-9";
        // The slug ends up in Docker names: "shop" with the component "db" gives the image
        // nolva-shop-db:local and the compose project nolva-shop-db, both of which tests below
        // expect.
        _project.slug = "shop";
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"docker_path", _tools + "/docker"}, {"sync_dir_" + _project.id, folder()}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        _cli = std::make_unique<DockerCliConfig>();
        QVERIFY(_cli->isValid());
        _cli->install();
    }
    // Qt Test calls this also after a test that failed or returned early, so tests need not undo
    // the shared setup themselves. The hooks go first because they may hold references to locals
    // of the finished test, such as the reports list; the temporary root goes last because the
    // settings and PATH refer to paths inside it.
    void cleanup()
    {
        ExpressRun::setEnvironmentCheck({});
        ExpressRun::setEnvironmentReport({});
        TestResets::resetAll();
        _cli.reset();
        _git.reset();
        _settings.reset();
        qputenv("PATH", _oldPath);
        _root.reset();
    }

    // The service first (its prepare step leaves a mark), then the app that
    // needs the mark, ready once it answers at its address.
    void dependentsStartInOrder()
    {
        const int port = freePort();
        // "web" is listed before "db" and names no dependency, so the right order has to come from
        // the run itself: if web started first, `test -f db.ready` would fail and the server would
        // never be reached. `exec` replaces the shell with the server, so the tracked process is
        // the server. The two-argument arg() fills both places in one pass, so a "%2" inside the
        // path would stay untouched.
        ExpressRun *run = runWith(QStringLiteral(R"([
            {"name":"web","kind":"command","run":"test -f db.ready && exec '%1' --port %2","port":%2},
            {"name":"db","kind":"dockerfile","dockerfile":"Dockerfile","prepare":["touch db.ready"]}])")
                                      .arg(httpApp, QString::number(port))
                                      .toUtf8());
        // The await ends only when the start has been decided, which is why the states can be read
        // straight away without polling.
        awaitTask(run->startAll(), 60000);
        QCOMPARE(run->state("db"), QStringLiteral("running"));
        QCOMPARE(run->state("web"), QStringLiteral("running"));
        QVERIFY(run->process("web") && run->process("web")->running());
        QVERIFY(!run->anyBusy());
        // The build uses the project folder as its context, and the image name is made of the
        // project slug and the component name.
        QVERIFY(
            docker_stand_in::toolCalls(_tools, "docker")
                .contains(QStringList{"build", "-f", folder() + "/Dockerfile", "-t", "nolva-shop-db:local", folder()}));
        awaitTask(run->stopAll());
        QCOMPARE(run->state("web"), QStringLiteral("stopped"));
    }

    // A launcher that starts its server in the background and ends: the app
    // runs while the server does, and reads stopped once the server is gone.
    void backgroundedServerKeepsTheAppRunning()
    {
        // A check that finishes at once without an error; the co_return is what makes the lambda a
        // coroutine that yields a Task.
        ExpressRun::setEnvironmentCheck([](QString, bool) -> QCoro::Task<void> { co_return; });
        const int port = freePort();
        // All three streams of the server are redirected, so it does not hold the launcher's
        // output open after the shell ends. The shell leaves with 0, which must not be read as the
        // end of the app.
        ExpressRun *run = runWith(
            QStringLiteral(
                R"([{"name":"web","kind":"command","run":"nohup '%1' --port %2 >/dev/null 2>&1 </dev/null & exit 0","port":%2}])")
                .arg(httpApp, QString::number(port))
                .toUtf8());
        awaitTask(run->startAll(), 60000);
        ChildProcess *launcher = run->process("web");
        QVERIFY(launcher);
        QVERIFY(spinUntil([&] { return !launcher->running(); }));
        QCOMPARE(run->state("web"), QStringLiteral("running"));
        // The server has outlived the shell that started it, so it is looked up by the launcher's
        // mark and not as a child of a living process.
        const QList<qint64> server = ProcessTree::marked(launcher->mark());
        QVERIFY(!server.isEmpty());
        for (qint64 pid : server)
            ::kill(pid_t(pid), SIGTERM);
        // Nobody reports the end of a background server to the run as an exit of its own child, so
        // the state follows with a delay and is polled for up to 20 s.
        QVERIFY(spinUntil([&] { return run->state("web") == QLatin1String("stopped"); }, 20000));
    }

    // An open port is not enough to be ready: this server accepts connections but answers 503, so
    // the start has to run out of time and fail. The manual clock lets that waiting time pass
    // without a real wait.
    void answering503Fails()
    {
        // The clock runs far faster than the tools: no environment check here.
        ExpressRun::setEnvironmentCheck([](QString, bool) -> QCoro::Task<void> { co_return; });
        ManualClock clock;
        const int port = freePort();
        ExpressRun *run = runWith(
            QStringLiteral(R"([{"name":"web","kind":"command","run":"exec '%1' --port %2 --mode 503","port":%2}])")
                .arg(httpApp, QString::number(port))
                .toUtf8());
        awaitTicking(run->startAll(), clock, std::chrono::milliseconds(300), 60000);
        QCOMPARE(run->state("web"), QStringLiteral("failed"));
        QCOMPARE(run->log("web").last(),
                 QStringLiteral("Не дождались ответа по http://127.0.0.1:%1. Проверьте вывод запуска.").arg(port));
        // A failed start must not leave its server behind. The process is dropped from the run at
        // once, while the port is polled because the system may need a moment to close the
        // listening socket.
        QVERIFY(!run->process("web"));
        QVERIFY(spinUntil([port] { return PortConflicts::listeningInodes(port).isEmpty(); }, 60000));
    }

    // Two recipes from which nothing can be started, reported in two ways: a cycle is thrown as
    // StateError, while a recipe of libraries only leaves its text in error().
    void cycleAndLibraries()
    {
        ExpressRun *run = runWith(R"([{"name":"a","kind":"command","run":"true","after":["b"]},
                                      {"name":"b","kind":"command","run":"true","after":["a"]}])");
        try {
            awaitTask(run->startAll());
            QFAIL("a cycle started");
        } catch (const StateError &error) {
            // Both components are in the cycle, but the message names just one, here the first of
            // the recipe.
            QCOMPARE(error.message(), QStringLiteral("В рецепте запуска цикл зависимостей: a."));
        }
        // Drops the run that loaded the cycle, so the second recipe is read into a new one.
        ExpressRun::resetForTests();
        run = runWith(R"([{"name":"a","kind":"library"},{"name":"b","kind":"library"}])");
        awaitTask(run->startAll());
        QCOMPARE(run->error(),
                 QStringLiteral("В папке нет .nolva/express/run.json — агент сборки описывает запуск в конце сборки"));
    }

    // "web" names no dependencies and gets the compose and dockerfile components, db and api.
    // "cli" names only an unknown component and ends up with none. "app" gets api from its
    // "requires", where "flutter" is no component and therefore counts as a program to look for,
    // and "two words" counts as neither.
    void dependencies()
    {
        ExpressRun *run = runWith(R"([{"name":"db","kind":"compose"},{"name":"api","kind":"dockerfile"},
            {"name":"web","kind":"node"},{"name":"cli","kind":"command","after":["nobody"]},
            {"name":"app","kind":"flutter","requires":["api","flutter","two words"]}])");
        // Names keep the order depsOf gives, so the comparisons below check the order too. The
        // result of byName is dereferenced unchecked: pass only names that are in the recipe.
        const auto deps = [run](const QString &name) {
            QStringList out;
            for (const ExpressComponent &c : run->depsOf(*run->byName(name)))
                out << c.name;
            return out;
        };
        QCOMPARE(deps("web"), (QStringList{"db", "api"}));
        QCOMPARE(deps("db"), QStringList{});
        QCOMPARE(deps("cli"), QStringList{});
        QCOMPARE(deps("app"), QStringList{"api"});
        // The second list holds the component names: api is in it and drops out, and of the other
        // two only "flutter" is taken for a program.
        QCOMPARE(ExpressRun::toolsOf({"api", "flutter", "two words"}, {"api", "db"}), QStringList{"flutter"});
    }

    void environmentFailureAndItsResolution()
    {
        QStringList reports;
        // Captures a local by reference, which is sound only because cleanup removes the hook
        // before it resets anything else.
        ExpressRun::setEnvironmentReport([&reports](const Project &, const QString &error) { reports << error; });
        // A dockerfile component makes needsDocker true, so this check fails. Being thrown inside
        // a coroutine, the error reaches whoever awaits the task; startAll turns it into error()
        // instead of passing it on.
        ExpressRun::setEnvironmentCheck([](QString, bool needsDocker) -> QCoro::Task<void> {
            if (needsDocker)
                throw StateError(QStringLiteral("Docker не отвечает."));
            co_return;
        });
        ExpressRun *run = runWith(R"([{"name":"db","kind":"dockerfile"}])");
        awaitTask(run->startAll());
        QCOMPARE(run->error(), QStringLiteral("Среда для запуска ещё не готова: Docker не отвечает."));
        // The check comes before any work: the component has not even got a state, and docker has
        // not been called once.
        QVERIFY(run->state("db").isEmpty());
        QVERIFY(docker_stand_in::toolCalls(_tools, "docker").isEmpty());
        ExpressRun::setEnvironmentCheck([](QString, bool) -> QCoro::Task<void> { co_return; });
        awaitTask(run->startAll());
        QVERIFY(run->error().isEmpty());
        // A check that passes is reported too, with an empty text. That second report is what lets
        // a listener withdraw the problem it showed.
        QCOMPARE(reports, (QStringList{"Среда для запуска ещё не готова: Docker не отвечает.", ""}));
        QCOMPARE(run->state("db"), QStringLiteral("running"));
    }

    // The express build area's report keeps the problem as the open card
    // "Подготовьте среду запуска" until a later check passes.
    void environmentCardOfTheArea()
    {
        // Has to come before the first start, since the area learns of the failed check only
        // through the report it installs here.
        ExpressBuildArea::install();
        ExpressRun::setEnvironmentCheck([](QString, bool) -> QCoro::Task<void> {
            throw StateError(QStringLiteral("нет docker."));
            // Never reached, but needed: without a co_return the lambda would be a plain function
            // that throws when called, and not a coroutine whose task carries the error.
            co_return;
        });
        ExpressRun *run = runWith(R"([{"name":"db","kind":"dockerfile"}])");
        awaitTask(run->startAll());
        ExpressActions *actions = ExpressActions::instance();
        // The problem is kept under the project id and this key, so the later check that passes
        // can close the same entry.
        QVERIFY(actions->pending(_project.id, "run/environment"));
        const QList<QJsonObject> cards = actions->local();
        const auto card = std::find_if(cards.begin(), cards.end(), [](const QJsonObject &c) {
            return c.value("title").toString() == QStringLiteral("Подготовьте среду запуска");
        });
        QVERIFY(card != cards.end());
        QCOMPARE(card->value("command").toString(), QStringLiteral("Проверить снова"));
        QCOMPARE(card->value("detail").toString(), QStringLiteral("Среда для запуска ещё не готова: нет docker."));
        ExpressRun::setEnvironmentCheck([](QString, bool) -> QCoro::Task<void> { co_return; });
        awaitTask(run->startAll());
        QVERIFY(!actions->pending(_project.id, "run/environment"));
    }

    // Of the two required programs only "no-such-tool" is missing, since the scripted docker is on
    // PATH, and the note names that one. The second component is meant for macOS, so its result
    // holds on a host with another system. Neither problem is thrown: each one fails its own
    // component and explains itself in the note.
    void missingProgramsAndOtherSystems()
    {
        ExpressRun *run = runWith(R"([{"name":"app","kind":"command","run":"true","requires":["no-such-tool","docker"]},
                                      {"name":"ios","kind":"ios","host_only":["macos"]}])");
        awaitTask(run->startAll());
        QCOMPARE(run->state("app"), QStringLiteral("failed"));
        QCOMPARE(run->note("app"),
                 QStringLiteral("на компьютере нет программы «no-such-tool» — без неё «app» не запустить"));
        QCOMPARE(run->state("ios"), QStringLiteral("failed"));
        QCOMPARE(run->note("ios"), QStringLiteral("Компонент рассчитан на другую ОС."));
    }

    // An app that ended with 3 after a bind failure: the listener holds the
    // port; freeing it ends that listener and the second start runs, also
    // when the listener takes a while to end after SIGTERM.
    void busyPortFreedAndRetried_data()
    {
        QTest::addColumn<int>("termDelayMs");
        QTest::newRow("ends at once") << 0;
        QTest::newRow("ends 1.5 s after SIGTERM") << 1500;
    }
    void busyPortFreedAndRetried()
    {
        QFETCH(int, termDelayMs);
        const int port = freePort();
        // With a delay of 0 the option is left out altogether, so the first row runs the listener
        // with its default behaviour.
        ChildProcess *holder = listener(
            port, termDelayMs ? QStringList{"--term-delay-ms", QString::number(termDelayMs)} : QStringList{});
        ExpressRun *run
            = runWith(QStringLiteral(R"([{"name":"web","kind":"command","run":"exec '%1' --port %2","port":%2}])")
                          .arg(httpApp, QString::number(port))
                          .toUtf8());
        awaitTask(run->startAll());
        // The search for the holder may finish after startAll has returned, so it is polled before
        // the state and the holder are read.
        QVERIFY(spinUntil([run] { return run->holder("web").has_value(); }, 60000));
        QCOMPARE(run->state("web"), QStringLiteral("failed"));
        const PortHolder found = *run->holder("web");
        QCOMPARE(int(found.kind), int(HolderKind::process));
        QCOMPARE(found.pid, holder->pid());
        QVERIFY(ExpressRun::mayKillHolder(found));

        // The spy is created before the retry because the listener may end during it. The check
        // below therefore accepts a signal that has already been counted; wait() alone would look
        // only for a further one and time out.
        QSignalSpy ended(holder, &ChildProcess::finished);
        awaitTask(run->freeAndRetry("web"), 60000);
        QVERIFY(ended.count() == 1 || ended.wait(10000));
        QCOMPARE(run->state("web"), QStringLiteral("running"));
        // A start that succeeds also clears the holder, so the component no longer offers to free
        // the port.
        QVERIFY(!run->holder("web"));
        awaitTask(run->stopAll());
    }

    // A real listener holds the port: the build agent is asked to move the
    // component; a build that refuses keeps the holder and gives its text.
    void movedToAFreePort()
    {
        const int port = freePort();
        ChildProcess *holder = listener(port);
        ExpressRun *run
            = runWith(QStringLiteral(R"([{"name":"web","kind":"command","run":"exec '%1' --port %2","port":%2}])")
                          .arg(httpApp, QString::number(port))
                          .toUtf8());
        QStringList asked;
        auto agent = [&asked](QString answer) {
            return [&asked, answer](QString text, QString label) -> QCoro::Task<QString> {
                asked << label << text;
                co_return answer;
            };
        };
        // Nothing has been started, so no holder is known; the call returns empty and does not
        // bother the agent.
        QCOMPARE(awaitTask(run->moveToFreePort("web", agent({}))), QString());
        QVERIFY(asked.isEmpty());

        awaitTask(run->startAll());
        QVERIFY(spinUntil([run] { return run->holder("web").has_value(); }, 60000));
        QCOMPARE(awaitTask(run->moveToFreePort("web", agent("План ещё не утверждён."))),
                 QStringLiteral("План ещё не утверждён."));
        QVERIFY(run->holder("web").has_value());
        QCOMPARE(asked.value(0), QStringLiteral("Запуск: порт %1 занят").arg(port));
        const QString task = asked.value(1);
        QVERIFY2(task.startsWith(QStringLiteral("При запуске продукта компонент «web» не поднялся: порт %1 на этой "
                                                "машине занят (программа ")
                                     .arg(port)),
                 qPrintable(task));
        QVERIFY(task.contains(QStringLiteral(" (процесс %1)) и он нам не принадлежит.").arg(holder->pid())));
        // Picks the proposed port out of the task text; it must be a number and differ from the
        // busy one.
        const QRegularExpression moved(QStringLiteral("Перенеси «web» с порта %1 на свободный (\\d+):").arg(port));
        const QRegularExpressionMatch m = moved.match(task);
        QVERIFY2(m.hasMatch(), qPrintable(task));
        QVERIFY(m.captured(1).toInt() != port);

        // Emptied so that 0 and 1 again point to the latest request; the new port is then read
        // from that request, since it may differ from the one proposed before the refusal.
        asked.clear();
        QCOMPARE(awaitTask(run->moveToFreePort("web", agent({}))), QString());
        // Once the agent accepts, the conflict counts as handed over: the holder is gone and the
        // note tells the user to start again later.
        QVERIFY(!run->holder("web"));
        const QString newPort = moved.match(asked.value(1)).captured(1);
        QCOMPARE(run->note("web"),
                 QStringLiteral("агент переносит «web» на порт ") + newPort
                     + QStringLiteral(" — когда закончит, нажмите «Запустить продукт»"));
    }

    // The kinds travel as int and are cast back in the test. A holder of the same project has no
    // wording of its own and reads like an unknown one.
    void holderDescriptions_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("docker") << int(HolderKind::docker) << "контейнер a-1, a-2 проекта «a»";
        QTest::newRow("process") << int(HolderKind::process) << "программа node (процесс 42)";
        QTest::newRow("windows") << int(HolderKind::windowsReserved) << "номер зарезервирован Windows";
        QTest::newRow("unknown") << int(HolderKind::unknown) << "неизвестная программа";
        QTest::newRow("same project") << int(HolderKind::sameProject) << "неизвестная программа";
    }
    void holderDescriptions()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The fields are filled the same way for all rows, so the kind alone decides which of them
        // are shown: containers and project for docker, command and pid 42 for a process.
        PortHolder h{5432, HolderKind(kind), {"a-1", "a-2"}, "a", 42, "node", 0};
        QCOMPARE(ExpressRun::holderDescription(h), text);
    }

    void reusedPidSpared_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("same listener") << 0;
        QTest::newRow("other start time") << 1;
        QTest::newRow("other command") << 2;
        QTest::newRow("this program") << 3;
        QTest::newRow("pid 1") << 4;
    }
    // A pid may be given to another process between finding the holder and ending it, so the pid
    // alone is not enough: start time and command have to match as well. Only the unchanged
    // record, row 0, may be killed.
    void reusedPidSpared()
    {
        QFETCH(int, change);
        const int port = freePort();
        ChildProcess *holder = listener(port);
        // The matching record, taken from the live listener; each row then changes one thing about
        // it.
        PortHolder seen{
            port, HolderKind::process, {}, {}, holder->pid(), "http-app", ProcessTree::startTimeOf(holder->pid())};
        if (change == 1)
            seen.startTime += 1;
        if (change == 2)
            seen.command = "postgres";
        if (change == 3) {
            seen.pid = QCoreApplication::applicationPid();
            // The start time is made to fit the new pid, so a wrong time cannot be the reason for
            // the refusal.
            seen.startTime = ProcessTree::startTimeOf(seen.pid);
        }
        if (change == 4)
            seen.pid = 1;
        QCOMPARE(ExpressRun::mayKillHolder(seen), change == 0);
        holder->kill();
    }

    // A second launch replaces the process of the first. The end of the old process is then
    // reported while the new one runs, and it must not change the state of the component.
    void replacedProcessIgnored()
    {
        ExpressRun *run = runWith(R"([{"name":"job","kind":"command","run":"exec sleep 600"}])");
        awaitTask(run->launch(*run->byName("job")));
        QCOMPARE(run->state("job"), QStringLiteral("running"));
        // A QPointer turns null if the run deletes the replaced process, so the comparison further
        // down never touches a dangling pointer.
        QPointer<ChildProcess> first = run->process("job");
        QVERIFY(first);
        QSignalSpy ended(first.data(), &ChildProcess::finished);
        awaitTask(run->launch(*run->byName("job")));
        QVERIFY(ended.count() == 1 || ended.wait(10000));
        // An end by signal is reported the way a shell does it, as 128 plus the signal number: 128
        // + 9 = 137 for SIGKILL.
        QCOMPARE(ended.first().first().toInt(), 128 + SIGKILL);
        QCOMPARE(run->state("job"), QStringLiteral("running"));
        QVERIFY(run->process("job") != first);

        // The current one ending by a signal fails the component.
        ChildProcess *second = run->process("job");
        QSignalSpy secondEnded(second, &ChildProcess::finished);
        // The process is ended directly and not through the run, so the run has not asked for this
        // end and treats it as a failure, not as a stop.
        second->terminate();
        QVERIFY(secondEnded.wait(10000));
        QCOMPARE(run->state("job"), QStringLiteral("failed"));
    }

    void twoDevicesNeedAChoice()
    {
        docker_stand_in::scriptTool(_tools, "flutter",
                                    "echo '[{\"id\":\"linux\",\"name\":\"Linux\",\"targetPlatform\":\"linux-x64\"},"
                                    "{\"id\":\"emulator-5554\",\"name\":\"sdk\",\"targetPlatform\":\"android-x64\"}]'");
        ExpressRun *run = runWith(R"([{"name":"app","kind":"flutter","run":"flutter run"}])");
        // No device is given and the script lists two, so the run does not pick one: it stops at
        // needs_device and offers both.
        awaitTask(run->launch(*run->byName("app")));
        QCOMPARE(run->state("app"), QStringLiteral("needs_device"));
        QCOMPARE(run->deviceChoices("app").size(), 2);

        // With a device chosen the start goes on it; the app is ready on its line.
        docker_stand_in::scriptTool(_tools, "flutter",
                                    "echo \"device=$3\"; echo 'Flutter run key commands.'; exec sleep 600");
        // The script echoes its third argument, so the log line checked below proves that the
        // chosen id was really passed to the program. The sleep keeps the process alive after the
        // ready line, as the state would not stay "running" otherwise.
        awaitTask(run->launch(*run->byName("app"), "linux"));
        QVERIFY(spinUntil([run] { return run->state("app") == "running"; }, 60000));
        QCOMPARE(run->device("app"), QStringLiteral("linux"));
        QVERIFY(run->log("app").contains("device=linux"));
        awaitTask(run->stopAll());
    }

    void foreignStack_data()
    {
        QTest::addColumn<bool>("sameCommit");
        QTest::newRow("clean working commit: taken over") << true;
        QTest::newRow("another commit: held") << false;
    }
    // Containers of another compose project already serve this folder. The run may take them over
    // only if they were started from the commit now checked out; otherwise it holds the component
    // back and leaves the choice to the user.
    void foreignStack()
    {
        QFETCH(bool, sameCommit);
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        // Keeps the recipe that runWith writes later from showing up as an untracked file, which
        // would make the working tree differ from the commit.
        file_tree::write(folder() + "/.gitignore", ".nolva/\n");
        git_fixture::commitFile(folder(), "compose.yml", "services:\n  db:\n    image: postgres\n", "stack");
        const QString head = git_fixture::must(folder(), {"rev-parse", "HEAD"}).trimmed();
        // One tab-separated line describing a running container. Only the commit field depends on
        // the row: the real HEAD or "0ld". The last two fields agree with the "db h1" that the
        // script prints for compose calls, so the commit is the only difference.
        const QString row = QStringList{"c1",
                                        "agent-db-1",
                                        "agent",
                                        folder(),
                                        folder() + "/compose.yml",
                                        "running",
                                        sameCommit ? head : "0ld",
                                        "db",
                                        "h1"}
                                .join('\t');
        // Replaces the docker script from init. It prints the same container for each ps call,
        // whatever the filter, and succeeds silently for commands other than ps and compose.
        docker_stand_in::scriptTool(_tools, "docker",
                                    "if [ \"$1\" = ps ]; then printf '%s\\n' '" + row
                                        + "'; exit 0; fi\nif [ \"$1\" = compose ]; then echo 'db h1'; fi\nexit 0");
        ExpressRun *run = runWith(R"([{"name":"db","kind":"compose","compose_file":"compose.yml","port":5432}])");
        awaitTask(run->startAll());
        if (sameCommit) {
            QCOMPARE(run->state("db"), QStringLiteral("running"));
            QCOMPARE(run->stackProject("db"), QStringLiteral("agent"));
            QCOMPARE(run->note("db"),
                     QStringLiteral("уже работают — их поднял агент сборки (Docker, проект «agent»: agent-db-1)"));
            return;
        }
        QCOMPARE(run->state("db"), QStringLiteral("failed"));
        // The port is held by containers, so the process fields stay empty: pid 0, no command,
        // start time 0.
        QCOMPARE(*run->holder("db"), (PortHolder{5432, HolderKind::sameProject, {"agent-db-1"}, "agent", 0, {}, 0}));
        // Taking over the stack by hand is refused as well: the note asks for a restart that keeps
        // the volumes, and the component stays failed.
        awaitTask(run->useRunning("db"));
        QCOMPARE(run->note("db"), QStringLiteral("Для запуска текущей версии перезапустите стек с сохранением томов."));
        QCOMPARE(run->state("db"), QStringLiteral("failed"));
        awaitTask(run->restartFresh("db"));
        // The fresh restart has to look up the containers of both projects, the foreign "agent"
        // and the run's own nolva-shop-db. The -a flag includes stopped ones.
        const QList<QStringList> calls = docker_stand_in::toolCalls(_tools, "docker");
        QVERIFY(calls.contains(QStringList{"ps", "-aq", "--filter", "label=com.docker.compose.project=agent"}));
        QVERIFY(calls.contains(QStringList{"ps", "-aq", "--filter", "label=com.docker.compose.project=nolva-shop-db"}));
    }

    // The static call reaches each loaded run of the project, the main one and the copy for a
    // version. Components of the kinds compose and dockerfile lose their containers and become
    // stopped; the node one does not live in Docker and keeps running.
    void dockerRestartedStopsServices()
    {
        ExpressRun *run = runWith(R"([{"name":"db","kind":"compose"},{"name":"api","kind":"dockerfile"},
                                      {"name":"web","kind":"node"}])");
        ExpressRun *copy = ExpressRun::forVersion(_project, "1.0", folder());
        copy->load();
        // States are set directly, without starting anything, since only the reaction to the
        // restart matters here.
        for (ExpressRun *r : {run, copy})
            for (const char *name : {"db", "api", "web"})
                r->setState(name, "running");
        // Connected after the states are set, so their own signals are not counted. The single
        // signal expected at the end covers both changed components of the copy.
        QSignalSpy changed(copy, &ExpressRun::changed);
        ExpressRun::dockerRestarted();
        for (ExpressRun *r : {run, copy}) {
            QCOMPARE(r->state("db"), QStringLiteral("stopped"));
            QCOMPARE(r->state("api"), QStringLiteral("stopped"));
            QCOMPARE(r->state("web"), QStringLiteral("running"));
            QCOMPARE(r->note("api"),
                     QStringLiteral("Docker перезапущен. Запустите или проверьте этот компонент снова."));
        }
        QCOMPARE(changed.size(), 1);
    }
};

// Gives the tests a QCoreApplication, whose event loop the awaits, spies and child processes need,
// without requiring a display.
QTEST_GUILESS_MAIN(TestExpressStart)
#include "tst_express_start.moc"
