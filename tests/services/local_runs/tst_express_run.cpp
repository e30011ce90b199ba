// test-kind: end-to-end
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/agents/agent_processes.h"
#include "services/local_env/runtime_services.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/local_run.h"
#include "services/local_runs/local_runs_area.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/file_tree.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <memory>

namespace {

// Joins name and key as "name/key", so one list comparison covers both and the order of the
// components.
QStringList names(const QList<ExpressComponent> &list)
{
    QStringList out;
    for (const ExpressComponent &c : list)
        out << c.name + "/" + c.key;
    return out;
}

// The loopback HTTP program in a mode; its port once it listens.
struct App
{
    // Owned by the parent given to startApp(). Tests kill it themselves, as that parent outlives
    // them.
    ChildProcess *process = nullptr;
    int port = 0;
};

// Starts the program on a port picked by the system and returns once it has printed a line, or
// after 60 s. The port is the last word of that output, so empty output leaves it 0.
App startApp(QObject *parent, const QString &mode)
{
    ProcessSpec spec;
    spec.program = QStringLiteral(NOLVA_TEST_BIN_DIR "/http-app");
    spec.arguments = {"--port", "0", "--mode", mode};
    spec.environment = ChildProcess::ownEnvironment();
    App app;
    app.process = awaitTask(ChildProcess::start(spec, parent));
    auto *out = new QByteArray;
    QObject::connect(app.process, &ChildProcess::output, app.process, [out](const QByteArray &b) { *out += b; });
    spinUntil([out] { return out->contains('\n'); }, 60000);
    app.port = out->trimmed().split(' ').last().toInt();
    delete out;
    return app;
}

} // namespace

// Covers the run of a project's components: reading run.json, deriving addresses, probing,
// stopping, and taking over a running Docker stack. Docker is a script that records its calls,
// while the launched programs and git are real, so process trees and commits are checked for real.
class TestExpressRun : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    QString _tools;
    // Its id forms the settings key that points at the folder, and its slug becomes part of the
    // Docker names.
    Project _project;

    QString folder() const { return _root->path() + "/shop"; }
    // The text takes effect at the next load() or refresh(); writing it does not touch a run that
    // is already loaded.
    void writeRunFile(const QByteArray &text) { file_tree::write(folder() + "/.nolva/express/run.json", text); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Gives every test and data row a new folder, project and settings, after dropping the
    // program-wide state left by the one before.
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _tools = _root->path() + "/tools";
        // The script prints the file answer-<first argument> that lies beside it and succeeds in
        // any case. So "docker ps" prints tools/answer-ps if a test wrote it, and nothing
        // otherwise.
        docker_stand_in::scriptTool(_tools, "docker", "cat \"$(dirname \"$0\")/answer-$1\" 2>/dev/null; exit 0");
        _project = Project{};
        _project.id = "p-7";
        _project.slug = "shop";
        // The second key reads sync_dir_p-7; it is how ExpressRun::of() arrives at the project's
        // folder.
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"docker_path", _tools + "/docker"}, {"sync_dir_" + _project.id, folder()}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
    }
    // Program-wide state goes first, while the settings and the folder it may refer to still
    // exist.
    void cleanup()
    {
        TestResets::resetAll();
        _git.reset();
        _settings.reset();
        _root.reset();
    }

    // Rows with broken input expect an empty list, not an exception.
    void parseRunFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("components");
        // The four items cover the fallbacks. "services/API" gives the key services-api, ahead of
        // the name. The 7 is skipped but keeps its position, so the unnamed third item becomes
        // component-3, with the key web from "./web/". The last has no folder and no Latin letters
        // in its name, so its key is c4, from its position.
        const QString list = R"([{"name":"api","kind":"dockerfile","path":"services/API"},
                                  7,
                                  {"kind":"node","cwd":"./web/"},
                                  {"name":"Бэкенд"}])";
        const QStringList expected{"api/services-api", "component-3/web", "Бэкенд/c4"};
        QTest::newRow("bare list") << list << expected;
        QTest::newRow("object with components") << R"({"acceptance":{},"components":)" + list + "}" << expected;
        QTest::newRow("components a number") << R"({"components":5})" << QStringList{};
        QTest::newRow("no components") << R"({"acceptance":{}})" << QStringList{};
        QTest::newRow("not json") << "{components: [" << QStringList{};
        // A wrong type in "after" drops the component instead of starting it without its order;
        // "env" in the next row is treated alike.
        QTest::newRow("after not a list") << R"([{"name":"a","after":"b"}])" << QStringList{};
        QTest::newRow("env not an object") << R"([{"name":"a","env":[1]}])" << QStringList{};
        QTest::newRow("a top-level text") << R"("web")" << QStringList{};
        // The name decides what is a duplicate, so the differing kind does not save the second
        // web. Parsing goes on after it, and db is kept.
        QTest::newRow("second of a name skipped")
            << R"([{"name":"web","kind":"node"},{"name":"web","kind":"compose"},{"name":"db"}])"
            << QStringList{"web/web", "db/db"};
    }
    // Every component read from run.json must carry the source "express", whatever its kind.
    void parseRunFile()
    {
        QFETCH(QString, text);
        const QList<ExpressComponent> got = ExpressRun::parseRunFile(text);
        QTEST(names(got), "components");
        for (const ExpressComponent &c : got)
            QCOMPARE(c.plan.source, QStringLiteral("express"));
    }

    // Items of "after" that are not strings are turned into text and not dropped: 5 becomes "5"
    // and null an empty string. The kind node shows that the first web won, since the second has
    // none.
    void afterAndDuplicates()
    {
        const QList<ExpressComponent> got
            = ExpressRun::parseRunFile(R"([{"name":"web","kind":"node","after":["db",5,null]},{"name":"web"}])");
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().after, (QStringList{"db", "5", ""}));
        QCOMPARE(got.first().plan.kind, QStringLiteral("node"));
    }

    // The prefix uses the folder without "./" and the closing slash. A command that starts with
    // cd, even after spaces, is left alone because it picks its own folder; "cdx" merely begins
    // with the same letters and gets the prefix.
    void inComponentDir_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QStringList>("prepare");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("component folder") << "./api/" << QStringList{"npm ci", "  cd other && make", "cdx"}
                                          << QStringList{"cd 'api' && npm ci", "  cd other && make", "cd 'api' && cdx"};
        QTest::newRow("root") << "." << QStringList{"npm ci"} << QStringList{"npm ci"};
        QTest::newRow("blank") << "  " << QStringList{"npm ci"} << QStringList{"npm ci"};
        // A quote inside a single-quoted shell word is written by closing the word, adding an
        // escaped quote and opening it again, so it's becomes 'it'\''s'.
        QTest::newRow("quote") << "it's" << QStringList{"make"} << QStringList{"cd 'it'\\''s' && make"};
    }
    void inComponentDir()
    {
        QFETCH(QString, cwd);
        QFETCH(QStringList, prepare);
        RunPlan plan("node", cwd);
        plan.prepare = prepare;
        const RunPlan fitted = ExpressRun::inComponentDir(plan);
        QTEST(fitted.prepare, "after");
        // The commands are rewritten but the plan's own folder stays as given, trailing slash
        // included.
        QCOMPARE(fitted.cwd, cwd);
    }

    // One plan yields three values: the address to show, the port for a demo, and the address to
    // probe. They differ on purpose, so each row gives all of them.
    void addresses_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("demoPort");
        QTest::addColumn<QString>("probed");
        QTest::newRow("any host to loopback")
            << "node"
            << "http://0.0.0.0:5173/app" << 0 << "http://127.0.0.1:5173/app" << 5173 << "http://127.0.0.1:5173/app";
        QTest::newRow("port only") << "dockerfile"
                                   << "" << 8000 << "http://127.0.0.1:8000" << 8000 << "http://127.0.0.1:8000";
        // The spaces are trimmed, and port 80 follows from the http scheme. The name localhost is
        // kept as written.
        QTest::newRow("localhost, default port")
            << "node"
            << " http://localhost/ " << 0 << "http://localhost/" << 80 << "http://localhost/";
        QTest::newRow("no host") << "node"
                                 << "/relative" << 0 << "/relative" << 0 << "";
        // Another machine's address is shown, and https gives port 443, but it is not probed as a
        // local run.
        QTest::newRow("another machine") << "node"
                                         << "https://shop.example" << 0 << "https://shop.example" << 443 << "";
        QTest::newRow("link local") << "node"
                                    << "http://169.254.1.2:81" << 0 << "http://127.0.0.1:81" << 81
                                    << "http://127.0.0.1:81";
        // An app on a device has no web page of its own to offer, so the address is shown but
        // there is no demo port and no probe, even for a loopback URL.
        QTest::newRow("device app") << "android"
                                    << "http://127.0.0.1:8000" << 8000 << "http://127.0.0.1:8000" << 0 << "";
        QTest::newRow("nothing") << "command"
                                 << "" << 0 << "" << 0 << "";
    }
    // All three functions get the same plan, and the url field reaches them untrimmed.
    void addresses()
    {
        QFETCH(QString, kind);
        QFETCH(QString, url);
        QFETCH(int, port);
        RunPlan plan(kind, ".");
        plan.url = url;
        plan.port = port;
        QTEST(ExpressRun::componentUrl(plan), "address");
        QTEST(ExpressRun::componentDemoPort(plan), "demoPort");
        QTEST(ExpressRun::localRunUrl(plan), "probed");
    }

    // Readiness is recognised by phrases in the output of flutter run. The first and third samples
    // have varying text after or around the phrase, and the "Launching" line comes too early to
    // count.
    void appReady()
    {
        QVERIFY(ExpressRun::appReady("Syncing files to device sdk gphone..."));
        QVERIFY(ExpressRun::appReady("Flutter run key commands."));
        QVERIFY(ExpressRun::appReady("A Dart VM Service on Linux is available at: http://127.0.0.1:1/"));
        QVERIFY(!ExpressRun::appReady("Launching lib/main.dart"));
    }

    // The question is whether something is serving at the address, not whether the page is right:
    // 404 and an unfollowed 302 count, 503 does not.
    void probe_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("ready");
        QTest::newRow("200") << "200" << true;
        QTest::newRow("404 counts") << "404" << true;
        QTest::newRow("302 not followed") << "302" << true;
        QTest::newRow("503") << "503" << false;
        // The body never finishes, so a probe that read it to the end would never return.
        QTest::newRow("endless body ends with the head") << "endless" << true;
    }
    void probe()
    {
        QFETCH(QString, mode);
        const App app = startApp(this, mode);
        // A clock that does not move: the answer alone decides, however slow
        // the machine is.
        ManualClock still;
        // The 10 s here are the limit of the test's own wait, in real time.
        QTEST(awaitTask(ExpressRun::respondsAt(QStringLiteral("http://127.0.0.1:%1/health").arg(app.port)), 10000),
              "ready");
        app.process->kill();
    }

    // A probe has to come back with false when the server is silent, when the port is closed and
    // when the scheme is not HTTP.
    void probeBounds()
    {
        ManualClock clock;
        // Slow: the head comes after 10 min, the probe gives up after 1 s on the clock.
        const App slow = startApp(this, "slow");
        const auto before = clock.steady();
        QVERIFY(!awaitTicking(ExpressRun::respondsAt(QStringLiteral("http://127.0.0.1:%1/").arg(slow.port)), clock,
                              std::chrono::milliseconds(100)));
        // The clock moves in steps of 100 ms, so the 1 s limit may be overshot a little; 1500 ms
        // leaves room for five extra steps.
        QVERIFY(clock.steady() - before <= std::chrono::milliseconds(1500));
        slow.process->kill();

        // Refused: a port nobody listens on.
        QTcpServer server;
        // Listening for a moment makes the system pick a free port; closing the server then leaves
        // the number without a listener.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        server.close();
        QVERIFY(!awaitTicking(ExpressRun::respondsAt(QStringLiteral("http://127.0.0.1:%1/").arg(port)), clock));
        // The manual clock stands still during this wait, so the answer cannot come from the time
        // limit.
        QVERIFY(!awaitTask(ExpressRun::respondsAt("ftp://127.0.0.1/")));
    }

    // There is one object for the project and one for each version of it, so repeated lookups have
    // to return the same pointer.
    void registry()
    {
        ExpressRun *work = ExpressRun::of(_project);
        QCOMPARE(ExpressRun::of(_project), work);
        QCOMPARE(work->dir(), folder());
        ExpressRun *copy = ExpressRun::forVersion(_project, "2.1", "/tmp/a");
        // A new folder for a known version moves the existing copy instead of creating a second
        // one, so pointers held elsewhere stay valid.
        QCOMPARE(ExpressRun::forVersion(_project, "2.1", "/tmp/b"), copy);
        QCOMPARE(copy->dir(), QStringLiteral("/tmp/b"));
        QCOMPARE(copy->version(), QStringLiteral("2.1"));
        QVERIFY(copy != work);
        QCOMPARE(ExpressRun::all().size(), 2);
        // The spy has to exist before forget(). Its wait() counts just the signals that come after
        // it starts, so the object must be deleted later from the event loop and not inside
        // forget().
        QSignalSpy gone(copy, &QObject::destroyed);
        ExpressRun::forget(_project, "2.1");
        QVERIFY(gone.wait(5000));
        QCOMPARE(ExpressRun::all(), QList<ExpressRun *>{work});
    }

    // A missing run.json gives an empty list. A library is loaded as a component but left out of
    // runnable(), as there is nothing to start.
    void loadAndRunnable()
    {
        ExpressRun *run = ExpressRun::of(_project);
        QSignalSpy changed(run, &ExpressRun::changed);
        QVERIFY(run->load().isEmpty());
        writeRunFile(R"({"components":[{"name":"db","kind":"compose","compose_file":"compose.yml"},
                        {"name":"shared","kind":"library"},{"name":"web","kind":"node","run":"npm start"}]})");
        QCOMPARE(run->load().size(), 3);
        QCOMPARE(names(run->runnable()), (QStringList{"db/db", "web/web"}));
        // Both loads announce a change, including the first, which found no file.
        QCOMPARE(changed.size(), 2);
        QVERIFY(!run->running());
    }

    // Apps end at exit, services keep running; listeners are not told.
    void stopAppsAtExit()
    {
        ExpressRun *run = ExpressRun::of(_project);
        writeRunFile(R"([{"name":"db","kind":"compose","compose_file":"compose.yml"},
                         {"name":"web","kind":"command","run":"sleep 600"}])");
        run->load();
        ProcessSpec spec;
        spec.program = "sleep";
        spec.arguments = {"600"};
        spec.environment = ChildProcess::ownEnvironment();
        ChildProcess *app = awaitTask(ChildProcess::start(spec, this));
        // web gets a real process, while db has nothing but a state; the stop has to tell them
        // apart by kind.
        run->setProcess("web", app);
        run->setState("web", "running");
        run->setState("db", "running");
        // Created after the setup, so that it counts only what the stop itself emits.
        QSignalSpy changed(run, &ExpressRun::changed);
        QSignalSpy ended(app, &ChildProcess::finished);
        awaitTask(ExpressRun::stopAppsEverywhere());
        // The process must really end; the state alone could say "stopped" while it lives on.
        QVERIFY(ended.wait(10000));
        QCOMPARE(run->state("web"), QStringLiteral("stopped"));
        QCOMPARE(run->state("db"), QStringLiteral("running"));
        QCOMPARE(changed.size(), 0);
        QVERIFY(docker_stand_in::toolCalls(_tools, "docker").isEmpty());
    }

    // Stops one component, then the whole run, and reads the recorded docker calls to see what was
    // asked and in which order.
    void stopOneAndAll()
    {
        ExpressRun *run = ExpressRun::of(_project);
        writeRunFile(R"([{"name":"db","kind":"dockerfile","path":"db"},
                         {"name":"api","kind":"compose","compose_file":"compose.yml"},
                         {"name":"web","kind":"node"}])");
        run->load();
        run->setState("db", "running");
        run->setNote("db", "работает");
        // A dockerfile component is stopped by removing its container. The name joins nolva, the
        // slug and the key: nolva-shop-db.
        awaitTask(run->stopOne(run->components().at(0)));
        QCOMPARE(run->state("db"), QStringLiteral("stopped"));
        QVERIFY(run->note("db").isEmpty());
        // The component must be free for the next action once the stop has been awaited.
        QVERIFY(!run->busy("db"));
        QCOMPARE(docker_stand_in::toolCalls(_tools, "docker").last(), (QStringList{"rm", "-f", "nolva-shop-db"}));

        docker_stand_in::scriptTool(_tools, "docker", "exit 0");
        awaitTask(run->stopAll());
        const QList<QStringList> calls = docker_stand_in::toolCalls(_tools, "docker");
        // Reverse file order: web (no docker), api, then db.
        QCOMPARE(calls.at(calls.size() - 2),
                 (QStringList{"compose", "-f", folder() + "/compose.yml", "-p", "nolva-shop-api", "down"}));
        QCOMPARE(calls.last(), (QStringList{"rm", "-f", "nolva-shop-db"}));
        // web had no process and caused no docker call, yet it ends as stopped like the others.
        for (const char *name : {"db", "api", "web"})
            QCOMPARE(run->state(name), QStringLiteral("stopped"));
    }

    // A launcher that puts its server in the background and exits: stopping
    // the component ends the server and frees its port.
    void stopEndsTheServerOfAnEndedLauncher_data()
    {
        QTest::addColumn<QString>("background");
        QTest::newRow("nohup") << "nohup";
        QTest::newRow("new session") << "setsid -f";
    }
    void stopEndsTheServerOfAnEndedLauncher()
    {
        QFETCH(QString, background);
        // Processes orphaned by the launcher's exit are handed to this process instead of init,
        // which keeps them findable as its descendants. It must come before the launcher starts.
        ProcessTree::becomeSubreaper();
        ExpressRun *run = ExpressRun::of(_project);
        writeRunFile(R"([{"name":"web","kind":"command","run":"serve"}])");
        run->load();
        // The server's output goes to a file, because the launcher that would have passed it on is
        // already gone.
        const QString portFile = _root->path() + "/port";
        ProcessSpec spec;
        spec.program = "sh";
        spec.arguments = {"-c",
                          QStringLiteral("%1 '%2' --port 0 >'%3' 2>&1 </dev/null & exit 0")
                              .arg(background, QStringLiteral(NOLVA_TEST_BIN_DIR "/http-app"), portFile)};
        spec.environment = ChildProcess::ownEnvironment();
        ChildProcess *launcher = awaitTask(ChildProcess::start(spec, this));
        run->setProcess("web", launcher);
        run->setState("web", "running");
        // The launcher must have ended first, or the stop could reach the server through a living
        // parent.
        QVERIFY(spinUntil([launcher] { return !launcher->running(); }));
        int port = 0;
        // The file may be missing or still empty at first; both give 0 and the wait goes on until
        // a port number can be read.
        QVERIFY(spinUntil(
            [&] {
                QFile f(portFile);
                port = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().split(' ').last().toInt() : 0;
                return port > 0;
            },
            60000));
        // Tries to take the port: a failed bind means somebody holds it. The probing server closes
        // when the lambda returns, so the check itself does not occupy the port.
        const auto listens = [port] {
            QTcpServer probe;
            return !probe.listen(QHostAddress::LocalHost, quint16(port));
        };
        // Makes sure that the port is really held before the stop; otherwise the last check would
        // prove nothing.
        QVERIFY(listens());

        awaitTask(run->stopOne(run->components().at(0)));
        QCOMPARE(run->state("web"), QStringLiteral("stopped"));
        // The server may need a moment to exit and release its port, hence the repeated attempts
        // for up to 10 s.
        QVERIFY2(spinUntil([&] { return !listens(); }, 10000), "the server still holds its port");
    }

    // A component's launcher is recorded like an agent: after a crash of the
    // program the next start ends it and what it started.
    void componentsAreReapedAfterACrash()
    {
        // A record file of its own keeps the test from reading, or reaping, processes listed
        // elsewhere.
        QTemporaryDir state;
        const QByteArray saved = qgetenv("NOLVA_AGENT_PROCESSES_FILE");
        qputenv("NOLVA_AGENT_PROCESSES_FILE", state.filePath("agent-processes.json").toUtf8());
        // Runs on every way out, including a failed check that returns early, and before the
        // temporary folder is deleted. isNull() tells a variable that was unset from one that was
        // empty.
        const auto restore = qScopeGuard([&saved] {
            AgentProcesses::resetForTests();
            if (saved.isNull())
                qunsetenv("NOLVA_AGENT_PROCESSES_FILE");
            else
                qputenv("NOLVA_AGENT_PROCESSES_FILE", saved);
        });
        RunPlan plan("command", "");
        // The shell starts sleep 300 in the background and then becomes sleep 301 itself. The
        // launcher's pid therefore stays alive and has exactly one descendant.
        plan.run = "sleep 300 & exec sleep 301";
        ChildProcess *launcher = awaitTask(LocalRun{_project, folder(), {}, {}}.start("web", plan, {}, this));
        const qint64 pid = launcher->pid();
        // The shell needs a moment to start its background child, so the count is polled.
        QVERIFY(spinUntil([pid] { return ProcessTree::descendantsOf(pid).size() == 1; }));
        const qint64 server = ProcessTree::descendantsOf(pid).first();
        QFile file(AgentProcesses::recordPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray items = QJsonDocument::fromJson(file.readAll()).array();
        // Only the launcher is recorded; its child has to be found through the process tree.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).toObject().value("pid").toInteger(), pid);
        QCOMPARE(items.at(0).toObject().value("mark").toString().toLatin1(), launcher->mark());

        // The program's knowledge goes with it; the record stays.
        AgentProcesses::resetForTests();
        // The result counts recorded launchers, not processes: it is 1 although two processes end.
        QCOMPARE(awaitTask(AgentProcesses::reapOrphans()), 1);
        QVERIFY(spinUntil([&] { return !launcher->running() && !ProcessTree::alive(server); }, 10000));
    }

    // A stack started by the build agent at the clean working commit is
    // taken over; at another commit it is not.
    void refreshTakesOverTheCleanStack()
    {
        writeRunFile(R"([{"name":"db","kind":"compose","compose_file":"compose.yml","port":5432}])");
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        // Keeps run.json out of git's status, where it would make the tree look dirty.
        file_tree::write(folder() + "/.gitignore", ".nolva/\n");
        git_fixture::commitFile(folder(), "compose.yml", "services:\n  db:\n    image: postgres\n", "stack");
        const QString head = git_fixture::must(folder(), {"rev-parse", "HEAD"}).trimmed();
        // One tab-separated line as docker ps would print it. It ties the container to this
        // folder, compose file, commit and service, and ends with a configuration hash.
        const QString row
            = QStringList{"c1", "agent-db-1", "agent", folder(), folder() + "/compose.yml", "running", head, "db", "h1"}
                  .join('\t');
        file_tree::write(_tools + "/answer-ps", row.toUtf8() + "\n");
        // The hash for db equals the last column of the row above, so the running container
        // matches the current compose file.
        file_tree::write(_tools + "/answer-compose", "db h1\n");
        ExpressRun *run = ExpressRun::of(_project);
        awaitTask(run->refresh());
        QCOMPARE(run->state("db"), QStringLiteral("running"));
        QCOMPARE(run->commit("db"), head);
        // The stack keeps the project name it was started under. A name built from the slug would
        // address a different stack.
        QCOMPARE(run->stackProject("db"), QStringLiteral("agent"));
        QCOMPARE(run->note("db"), QStringLiteral("работает (Docker, проект «agent»: agent-db-1)"));
        // The address comes from the port in run.json, since the docker answers contain none.
        QCOMPARE(run->backendUrl(), QStringLiteral("http://127.0.0.1:5432"));
        QVERIFY(run->running());

        // The runtime panel lists it.
        LocalRunsArea::install();
        const QList<RuntimeService> services = RuntimeServices::of(_project);
        QVERIFY(std::any_of(services.begin(), services.end(), [](const RuntimeService &s) {
            return s.title == "Продукт · db" && s.address == "http://127.0.0.1:5432";
        }));

        // A dirty working tree: nothing is taken over.
        ExpressRun::resetForTests();
        file_tree::write(folder() + "/compose.yml", "services:\n  db:\n    image: mysql\n");
        ExpressRun *again = ExpressRun::of(_project);
        awaitTask(again->refresh());
        QVERIFY(again->state("db").isEmpty());
    }

    // The runtime panel's row of a running component.
    void productRows_data()
    {
        QTest::addColumn<QJsonObject>("recipe");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("description");
        // With no url in the recipe, the address is built from the port on loopback.
        QTest::newRow("compose") << QJsonObject{{"kind", "compose"}, {"compose_file", "dev.yml"}, {"port", 5432}}
                                 << "running"
                                 << ""
                                 << "Продукт · c"
                                 << "http://127.0.0.1:5432"
                                 << "Docker Compose (dev.yml)";
        // The url is used as given, path included, and the state "starting" adds a remark to the
        // title.
        QTest::newRow("dockerfile in a folder starting")
            << QJsonObject{{"kind", "dockerfile"}, {"cwd", "api"}, {"url", "http://127.0.0.1:8000/docs"}} << "starting"
            << ""
            << "Продукт · c (запускается)"
            << "http://127.0.0.1:8000/docs"
            << "Docker · папка api";
        QTest::newRow("flutter on a device") << QJsonObject{{"kind", "flutter"}, {"device", "linux"}} << "running"
                                             << ""
                                             << "Продукт · c"
                                             << ""
                                             << "Flutter на linux";
        QTest::newRow("command of a version")
            << QJsonObject{{"kind", "command"}, {"run", "npm start"}, {"cwd", "web"}} << "running"
            << "2.1"
            << "Продукт · c (версия 2.1)"
            << ""
            << "npm start · папка web";
        // With neither a command nor a folder to show, the description falls back to a general
        // word.
        QTest::newRow("no command") << QJsonObject{{"kind", "node"}} << "running"
                                    << ""
                                    << "Продукт · c"
                                    << ""
                                    << "процесс";
    }
    void productRows()
    {
        QFETCH(QJsonObject, recipe);
        QFETCH(QString, state);
        QFETCH(QString, version);
        QFETCH(QString, title);
        QFETCH(QString, address);
        QFETCH(QString, description);
        ExpressComponent c;
        c.name = "c";
        c.plan = RunPlan::fromJson(recipe);
        // Compares the whole row at once, so an empty address is checked as strictly as a filled
        // one.
        QCOMPARE(LocalRunsArea::productService(c, state, version), (RuntimeService{title, address, description}));
    }

    // Output arrives in arbitrary pieces; the log has to rebuild lines from them and stay bounded
    // whatever a program prints.
    void outputLines()
    {
        ExpressRun *run = ExpressRun::of(_project);
        // The piece after the line break is held back until its own end arrives, so the log shows
        // one line so far.
        run->appendOutput("web", "first\nsecond par");
        QCOMPARE(run->log("web"), QStringList{"first"});
        // Completes the held line to "second part" and drops the carriage return. The two bytes
        // that are not valid UTF-8 become one replacement character each.
        run->appendOutput("web", "t\r\n\xff\xfe bad\n");
        QCOMPARE(run->log("web"),
                 (QStringList{"first", "second part", QString(QChar(0xfffd)) + QChar(0xfffd) + " bad"}));
        // A 10 MB line without an end is cut into bounded lines.
        run->appendOutput("big", QByteArray(10 * 1024 * 1024, 'x'));
        for (const QString &line : run->log("big"))
            QVERIFY(line.size() <= ExpressRun::logLineLimit + 1);
        // The pieces of the long line count as lines of their own, and they are plenty to fill the
        // log to its limit.
        QCOMPARE(run->log("big").size(), ExpressRun::logLines);
        // A flood keeps the last 200.
        QByteArray flood;
        for (int i = 0; i < 5000; ++i)
            flood += "line " + QByteArray::number(i) + "\n";
        run->appendOutput("flood", flood);
        QCOMPARE(run->log("flood").size(), ExpressRun::logLines);
        // Lines are numbered 0 to 4999, so the last 200 begin at 5000 - 200 = 4800.
        QCOMPARE(run->log("flood").first(), QStringLiteral("line 4800"));
        QCOMPARE(run->log("flood").last(), QStringLiteral("line 4999"));
    }
};

QTEST_GUILESS_MAIN(TestExpressRun)
#include "tst_express_run.moc"
