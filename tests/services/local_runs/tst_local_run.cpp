// test-kind: end-to-end
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/async.h"
#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/local_runs/local_run.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/file_tree.h"
#include "support/test_settings.h"

#include <memory>

using file_tree::write;

namespace {

// Output of a started process up to its end.
struct Run
{
    // Stays -100 when the wait ran out; -99 stands for a process that ended without an exit code.
    int code = -100;
    QByteArray out;
    QByteArray err;
};

// Collects both output streams until the process ends, for at most 30 seconds. On a timeout the
// output so far is returned and the code is left at its initial value, so a comparison with a real
// exit code fails.
Run finish(ChildProcess *process)
{
    Run run;
    // The listeners go with this function: output of a program that has
    // already ended is handed over from a queued call, after we return.
    QObject listening;
    QObject::connect(process, &ChildProcess::output, &listening, [&run](const QByteArray &b) { run.out += b; });
    QObject::connect(process, &ChildProcess::errorOutput, &listening, [&run](const QByteArray &b) { run.err += b; });
    QSignalSpy spy(process, &ChildProcess::finished);
    // A process that has already ended may have sent its signal before the spy was attached;
    // waiting for it would then use up the whole timeout.
    if (process->running() && !spy.wait(30000))
        return run;
    // Delivers the calls still queued for the process, so that late output reaches the listeners
    // before they go.
    QCoreApplication::sendPostedEvents(process, QEvent::MetaCall);
    run.code = process->exitCode().value_or(-99);
    return run;
}

} // namespace

// Checks LocalRun from naming and script text up to programs that are really started. Docker is
// replaced twice: a scripted tool in _tools, which is on PATH and in the docker_path setting,
// records the calls of started scripts and of container commands, while _cli answers and records
// the compose calls of running and stop. Tests therefore look at toolCalls or at _cli->calls(),
// depending on the path taken.
class TestLocalRun : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<DockerCliConfig> _cli;
    // PATH belongs to the whole process, so the value from before init is kept here and put back
    // in cleanup.
    QByteArray _oldPath;
    QString _tools;
    Project _project;

    // Builds the value under test from the current project and the folder "p"; an empty version
    // leaves the version part out of the names.
    LocalRun run(const QString &version = {}) const { return LocalRun{_project, _root->path() + "/p", version, {}}; }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(_root->path() + "/p");
        _project = Project{};
        _project.id = "p-1";
        _project.slug = "Shop";
        _tools = _root->path() + "/tools";
        docker_stand_in::scriptedDocker(_tools);
        _oldPath = docker_stand_in::prependPath(_tools);
        _settings = std::make_unique<TempSettings>(QVariantMap{{"docker_path", _tools + "/docker"}});
        _cli = std::make_unique<DockerCliConfig>();
        // A failed check in init makes Qt Test skip the test function, so nothing runs with a
        // half-built set-up.
        QVERIFY(_cli->isValid());
        _cli->install();
    }

    void cleanup()
    {
        _cli.reset();
        _settings.reset();
        qputenv("PATH", _oldPath);
        // The folder goes last, because _tools lies inside it and the settings and PATH pointed
        // there until now.
        _root.reset();
    }

    void names_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("composeProject");
        QTest::newRow("plain") << ""
                               << "Web API"
                               << "nolva-shop-web-api"
                               << "nolva-shop-web-api";
        // The container name keeps the dot of "2.1"; the compose project turns it into a dash.
        QTest::newRow("version with a dot") << "2.1"
                                            << "Web API"
                                            << "nolva-shop-2.1-web-api"
                                            << "nolva-shop-2-1-web-api";
        // A run of refused characters becomes one dash: "//" gives "-" in both names. The ".."
        // stays in the container name and shrinks to "-" in the project name, while "__" is kept
        // in both.
        QTest::newRow("runs of others") << ""
                                        << "a//b__c..d"
                                        << "nolva-shop-a-b__c..d"
                                        << "nolva-shop-a-b__c-d";
        // All six letters fall into a single dash, which follows the separating dash, hence the
        // two at the end. Names without Latin letters or digits can therefore coincide.
        QTest::newRow("cyrillic") << "v1"
                                  << "бэкенд"
                                  << "nolva-shop-v1--"
                                  << "nolva-shop-v1--";
    }
    void names()
    {
        QFETCH(QString, version);
        QFETCH(QString, name);
        // QTEST compares with the column of that name in the current row.
        QTEST(run(version).containerOf(name), "container");
        QTEST(run(version).composeProjectOf(name), "composeProject");
    }

    void servicesSection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        // The next key without indentation ends the section, so "data" under volumes is not taken
        // for a service.
        QTest::newRow("two blanks, next top key ends it")
            << "version: '3'\nservices:\n  web:\n    image: x\n  db:\n    image: y\nvolumes:\n  data:\n"
            << QStringList{"web", "db"};
        // The first service sets the depth that counts, and a blank line between two services does
        // not end the section.
        QTest::newRow("four blanks") << "services:\n    api.v1:\n        image: x\n\n    db-2:\n        image: y\n"
                                     << QStringList{"api.v1", "db-2"};
        // A comment line is not a name, and keys below the depth of the services, such as
        // environment and KEY, are passed over.
        QTest::newRow("comments and deeper keys")
            << "services:\n  # the app\n  web:\n    environment:\n      KEY: v\n  cache:\n"
            << QStringList{"web", "cache"};
        QTest::newRow("tabs and CRLF") << "services:\r\n\tweb:\r\n\t\timage: x\r\n" << QStringList{"web"};
        QTest::newRow("never opens") << "web:\n  image: x\n" << QStringList{};
        // Names are read from indented lines only, so a mapping written on one line yields none.
        QTest::newRow("inline") << "services: {web: {image: x}}\n" << QStringList{};
    }
    void servicesSection()
    {
        QFETCH(QString, text);
        QTEST(LocalRun::servicesSection(text), "names");
    }

    // Both rows lead to the same override text: its indentation does not follow that of the
    // project's file.
    void composeScriptAndOverride_data()
    {
        QTest::addColumn<QByteArray>("compose");
        QTest::newRow("two blanks") << QByteArray("services:\n  web:\n    build: .\n  worker:\n    build: .\n");
        QTest::newRow("four blanks") << QByteArray(
            "services:\n    web:\n        build: .\n    worker:\n        build: .\n");
    }
    void composeScriptAndOverride()
    {
        QFETCH(QByteArray, compose);
        const LocalRun r = run("2.1");
        write(r.dir + "/deploy/compose.yml", compose);
        RunPlan plan("compose", ".");
        plan.composeFile = "deploy/compose.yml";
        // The plan names no device, so the marker is expected to stay in the script as it is.
        plan.prepare = {"make {device}"};
        plan.env = {{"GREETING", "say \"hi\""}};
        // Besides returning the text, this call writes the override file that is read back further
        // down.
        const QString script = r.script("Web", plan, "http://127.0.0.1:1", "abc123", {});
        // The order matters: docker compose lets a later -f file override an earlier one, so the
        // override has to come second.
        const QString files = "-f " + LocalRun::quote(r.dir + "/deploy/compose.yml") + " -f "
            + LocalRun::quote(r.dir + "/.nolva/dev/run-Web.override.yml") + " -p nolva-shop-2-1-web";
        QCOMPARE(script,
                 QStringList({"set -e", "(cd " + LocalRun::quote(r.dir) + " && make {device})",
                              "docker compose " + files + " up -d --build", "docker compose " + files + " ps"})
                     .join('\n'));
        // Each service found in the project's file gets the commit label and the whole
        // environment, since the plan does not say which service a variable is for.
        QCOMPARE(QString::fromUtf8(file_tree::read(r.dir + "/.nolva/dev/run-Web.override.yml")),
                 QStringLiteral("services:\n"
                                "  web:\n    labels:\n      io.nolva.commit: \"abc123\"\n"
                                "    environment:\n      \"GREETING\": \"say \\\"hi\\\"\"\n"
                                "  worker:\n    labels:\n      io.nolva.commit: \"abc123\"\n"
                                "    environment:\n      \"GREETING\": \"say \\\"hi\\\"\"\n"));

        // Nothing to lay over: no override, only the project's file.
        plan.env.clear();
        // With neither a variable nor a commit there is nothing to write, and an empty path tells
        // script to leave out the second -f.
        QCOMPARE(r.overrideFile("Web", plan, {}), QString());
        // A project name handed in replaces the derived one. It is put into the allowed form
        // first, so "My.Stack" becomes my-stack, and it is quoted for the shell.
        QVERIFY(r.script("Web", plan, {}, {}, "My.Stack")
                    .endsWith("-f " + LocalRun::quote(r.dir + "/deploy/compose.yml") + " -p 'my-stack' ps"));
    }

    // Keys and values of the environment stay one scalar each, whatever
    // they hold: nothing in them adds keys to a service.
    void overrideKeysCannotAddKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // The complete line expected for the variable, including its six blanks of indentation.
        QTest::addColumn<QString>("line");
        QTest::newRow("line break in the key") << "A\n    privileged: true\n    x"
                                               << "1"
                                               << "      \"A\\n    privileged: true\\n    x\": \"1\"";
        QTest::newRow("mapping in the key") << "B: {privileged: true}"
                                            << "1"
                                            << "      \"B: {privileged: true}\": \"1\"";
        // YAML may take U+2028 and U+0085 for line breaks although splitting at \n does not show
        // them. They must appear as the escapes \L and \N inside the quotes.
        QTest::newRow("YAML-only line breaks")
            << QString("C") + QChar(0x2028) + "privileged: true" << QString("v") + QChar(0x85) + "cap_add: [ALL]"
            << "      \"C\\Lprivileged: true\": \"v\\Ncap_add: [ALL]\"";
    }
    void overrideKeysCannotAddKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const LocalRun r = run();
        write(r.dir + "/compose.yml", "services:\n  web:\n    image: x\n");
        RunPlan plan("compose", ".");
        plan.composeFile = "compose.yml";
        plan.env = {{key, value}};
        const QString file = r.overrideFile("web", plan, {});
        const QStringList lines = QString::fromUtf8(file_tree::read(file)).split('\n');
        // No commit is given, so there are no label lines and the variable follows the three
        // opening lines at index 3.
        QTEST(lines.value(3), "line");
        QCOMPARE(lines.mid(0, 3), (QStringList{"services:", "  web:", "    environment:"}));
        // Three opening lines, one variable and the empty piece after the last line break make
        // five; an injected key would add a line.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.value(4), QString());
    }

    void overrideNameIsOneSegment()
    {
        const LocalRun r = run();
        write(r.dir + "/compose.yml", "services:\n  web:\n    image: x\n");
        RunPlan plan("compose", ".");
        plan.composeFile = "compose.yml";
        // Slashes become dashes and dots stay, so the name can't leave the folder. The commit "c1"
        // is needed because the plan has no environment, and without either no file would be
        // named.
        QCOMPARE(r.overrideFile("../../evil", plan, "c1"), r.dir + "/.nolva/dev/run-..-..-evil.override.yml");
        // A name of dots alone is replaced by "component".
        QCOMPARE(r.overrideFile("..", plan, "c1"), r.dir + "/.nolva/dev/run-component.override.yml");
        QVERIFY(!QFile::exists(_root->path() + "/evil.override.yml"));
    }

    // The environment values go through bash to docker exactly as given.
    void dockerfileScriptReachesDocker()
    {
        const LocalRun r = run();
        write(r.dir + "/api/Dockerfile", "FROM busybox\n");
        RunPlan plan("dockerfile", "api");
        plan.dockerfile = "api/Dockerfile";
        plan.context = "api";
        plan.port = 8000;
        // Covers what a shell would change in unquoted text: a blank, both kinds of quotes, a
        // variable, a command in backticks and an empty value.
        plan.env = {{"MESSAGE", "two words"}, {"QUOTES", "it's \"x\" $HOME `id`"}, {"EMPTY", ""}};
        const QString script = r.script("API", plan, {}, "c0ffee", {});
        QVERIFY(script.contains("\necho \"== запущен: nolva-shop-api → http://127.0.0.1:8000\""));
        ChildProcess *process = awaitTask(r.start("API", plan, {}, this, "c0ffee"));
        const Run done = finish(process);
        QVERIFY2(done.code == 0, done.err.constData());
        const QList<QStringList> calls = docker_stand_in::toolCalls(_tools, "docker");
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.at(0),
                 (QStringList{"build", "-f", r.dir + "/api/Dockerfile", "-t", "nolva-shop-api:local", r.dir + "/api"}));
        // A container name can be used once only, so the container of an earlier run is removed
        // before the new one starts.
        QCOMPARE(calls.at(1), (QStringList{"rm", "-f", "nolva-shop-api"}));
        QCOMPARE(calls.at(2),
                 (QStringList{"run", "-d", "--name", "nolva-shop-api", "--label", "io.nolva.commit=c0ffee", "-p",
                              "8000:8000", "-e", "MESSAGE=two words", "-e", "QUOTES=it's \"x\" $HOME `id`", "-e",
                              "EMPTY=", "nolva-shop-api:local"}));

        // Port 0 means that no port is published: both the -p option and the address in the
        // closing message disappear.
        plan.port = 0;
        plan.env.clear();
        const QString bare = r.script("API", plan, {}, {}, {});
        // The two blanks before the image mark the place of the options that are now empty.
        QVERIFY(bare.contains("\ndocker run -d --name nolva-shop-api  nolva-shop-api:local\n"));
        QVERIFY(bare.endsWith("echo \"== запущен: nolva-shop-api\""));
    }

    // An app runs in its folder with its device and backend; a folder with a
    // quote reaches the shell unchanged.
    void commandScriptRuns()
    {
        LocalRun r = run();
        r.dir = _root->path() + "/it's here";
        QDir().mkpath(r.dir + "/app");
        RunPlan plan("android", "app");
        plan.device = "emulator-5554";
        // Runs in the project folder inside a subshell, so its cd does not carry over to the lines
        // that follow.
        plan.prepare = {"echo prep-{device} > prep.txt"};
        // The command runs in "app", so ../seen.txt lands in the project folder. Markers in braces
        // are replaced when the script is built; the $ names are left for the shell.
        plan.run = "echo \"$PWD|{device}|{backend}|$ANDROID_SERIAL|$APP_MODE\" > ../seen.txt";
        plan.env = {{"APP_MODE", "a b"}};
        const QString script = r.script("App", plan, "http://10.0.2.2:8000", {}, {});
        QCOMPARE(
            script,
            QStringList({"set -e", "(cd " + LocalRun::quote(r.dir) + " && echo prep-emulator-5554 > prep.txt)",
                         "cd " + LocalRun::quote(r.dir + "/app"),
                         "echo \"$PWD|emulator-5554|http://10.0.2.2:8000|$ANDROID_SERIAL|$APP_MODE\" > ../seen.txt"})
                .join('\n'));
        const Run done = finish(awaitTask(r.start("App", plan, "http://10.0.2.2:8000", this)));
        QCOMPARE(done.code, 0);
        // The script text has no assignment for ANDROID_SERIAL or APP_MODE, so their values can
        // only have come through the environment that start gives the process.
        QCOMPARE(QString::fromUtf8(file_tree::read(r.dir + "/seen.txt")).trimmed(),
                 r.dir + "/app|emulator-5554|http://10.0.2.2:8000|emulator-5554|a b");
        QCOMPARE(file_tree::read(r.dir + "/prep.txt"), QByteArray("prep-emulator-5554\n"));

        // The exit code of the command comes through the shell unchanged, and the preparation line
        // still runs before it.
        plan.kind = "command";
        plan.run = "exit 7";
        QCOMPARE(finish(awaitTask(r.start("App", plan, {}, this))).code, 7);
    }

    // The caller's run and the owner of the process may go while the
    // programs are looked up: the start works on its own copy of the run,
    // and starts nothing for an owner that went.
    void aStartOutlivesItsCaller()
    {
        write(_root->path() + "/p/api/Dockerfile", "FROM busybox\n");
        RunPlan plan("dockerfile", "api");
        plan.dockerfile = "api/Dockerfile";
        plan.context = "api";
        // Kept on the heap so that it can be destroyed while the start is still pending.
        auto held = std::make_unique<LocalRun>(run());
        auto starting = held->start("API", plan, {}, this);
        held.reset();
        const Run done = finish(awaitTask(std::move(starting)));
        QVERIFY2(done.code == 0, done.err.constData());
        // value(1) gives an empty list when there is no second call, so the comparison fails
        // without an index out of range.
        QCOMPARE(docker_stand_in::toolCalls(_tools, "docker").value(1), (QStringList{"rm", "-f", "nolva-shop-api"}));

        held = std::make_unique<LocalRun>(run());
        auto owner = std::make_unique<QObject>();
        // This time the process would belong to the owner, which is gone before the result is
        // awaited.
        auto orphaned = held->start("API", plan, {}, owner.get());
        held.reset();
        owner.reset();
        QVERIFY_THROWS_EXCEPTION(ContextGone, awaitTask(std::move(orphaned)));
        // The three calls are build, rm and run of the first start; a fourth would mean that the
        // orphaned start had launched its script.
        QCOMPARE(docker_stand_in::toolCalls(_tools, "docker").size(), 3);
    }

    void unsafeBackendOrDeviceRefused_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("refused");
        QTest::newRow("tunnel address") << "https://shop-api.tunnel.example:443/v1"
                                        << "emulator-5554" << false;
        QTest::newRow("no backend, no device") << ""
                                               << "" << false;
        QTest::newRow("command in the backend") << "http://x/$(touch pwned)"
                                                << "d" << true;
        QTest::newRow("semicolon") << "http://x;touch pwned"
                                   << "d" << true;
        QTest::newRow("blank") << "http://x touch"
                               << "d" << true;
        QTest::newRow("not http") << "file:///etc/passwd"
                                  << "d" << true;
        QTest::newRow("device with a command") << "http://x"
                                               << "a;touch pwned" << true;
        // Every character is harmless in a shell here, but a program could read the value as an
        // option.
        QTest::newRow("device with a leading dash") << "http://x"
                                                    << "-rf" << true;
        // Colons and dots have to pass, because adb names a device reached over the network by
        // address and port.
        QTest::newRow("device address") << "http://x"
                                        << "192.168.0.5:5555" << false;
    }
    void unsafeBackendOrDeviceRefused()
    {
        QFETCH(QString, backend);
        QFETCH(QString, device);
        QFETCH(bool, refused);
        const LocalRun r = run();
        RunPlan plan("flutter", ".");
        plan.device = device;
        // The file "ran" is made by the first command, so it shows whether the script was executed
        // at all, whatever follows it.
        plan.run = "touch ran; echo {backend} {device}";
        bool threw = false;
        try {
            finish(awaitTask(r.start("App", plan, backend, this)));
        } catch (const LocalRunError &error) {
            threw = true;
            QVERIFY(error.message().contains("запуск отменён"));
        }
        QCOMPARE(threw, refused);
        // Refusal has to come before execution: the file exists exactly in the rows that are
        // allowed.
        QCOMPARE(QFile::exists(r.dir + "/ran"), !refused);
        QVERIFY(!QFile::exists(r.dir + "/pwned"));
    }

    void runningAndStopThroughDocker()
    {
        const LocalRun r = run("2.1");
        RunPlan compose("compose", ".");
        compose.composeFile = "compose.yml";
        // Running is decided by whether "ps -q" prints a container id: "3f2a" counts as running, a
        // line of blanks does not.
        _cli->script({{"ps", QJsonObject{{"out", "3f2a\n"}}}});
        QVERIFY(awaitTask(r.running("Web", compose)));
        // The override file is not named here; the project's file and the project name are enough
        // to find the containers.
        QCOMPARE(_cli->calls().last(),
                 (QStringList{"-f", r.dir + "/compose.yml", "-p", "nolva-shop-2-1-web", "ps", "-q"}));
        _cli->script({{"ps", QJsonObject{{"out", "  \n"}}}});
        QVERIFY(!awaitTask(r.running("Web", compose)));
        _cli->script({{"down", QJsonObject{{"code", 3}, {"err", "boom"}}}});
        const ProcessOutcome stopped = awaitTask(r.stop("Web", compose));
        // A failed stop is not thrown but handed back as an outcome, with the exit code and the
        // error text of docker.
        QCOMPARE(stopped.exitCode, 3);
        QCOMPARE(stopped.stderrText().trimmed(), QStringLiteral("boom"));
        // A plan that runs neither compose nor a container has nothing to ask docker about and
        // counts as not running.
        QVERIFY(!awaitTask(r.running("Web", RunPlan("node", "."))));

        const ProcessOutcome removed = awaitTask(r.stop("API", RunPlan("dockerfile", ".")));
        QVERIFY(removed.ok());
        // The container is addressed with its dot, 2.1, where the compose project above has 2-1.
        QCOMPARE(docker_stand_in::toolCalls(_tools, "docker").last(), (QStringList{"rm", "-f", "nolva-shop-2.1-api"}));
    }

    void containerCommit_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same commit") << "true abc" << 0 << true;
        QTest::newRow("other commit") << "true abd" << 0 << false;
        // The commit is the right one, but the first word says that the container is not running,
        // and both have to hold.
        QTest::newRow("stopped") << "false abc" << 0 << false;
        QTest::newRow("no label") << "true " << 0 << false;
        QTest::newRow("no container") << "" << 1 << false;
    }
    void containerCommit()
    {
        QFETCH(QString, answer);
        QFETCH(int, code);
        // Replaces the docker made in init. Both texts go into one arg() call, so the answer can't
        // be searched for %2.
        docker_stand_in::scriptTool(_tools, "docker", QString("echo '%1'; exit %2").arg(answer, QString::number(code)));
        QTEST(awaitTask(run().containerMatchesCommit("API", "abc")), "matches");
        // The template prints the state and the label with one blank between them, which is the
        // shape of the answers in the rows.
        QCOMPARE(docker_stand_in::toolCalls(_tools, "docker").last(),
                 (QStringList{"inspect", "--format", "{{.State.Running}} {{index .Config.Labels \"io.nolva.commit\"}}",
                              "nolva-shop-api"}));
    }

    void tools()
    {
        QVERIFY(!awaitTask(LocalRun::toolFound("no-such-tool-nolva")));
        QVERIFY(awaitTask(LocalRun::toolFound("docker")));
        QVERIFY(awaitTask(LocalRun::toolFound("bash")));
        RunPlan plan("node", ".");
        plan.requires_ = {"no-such-a", "bash", "no-such-b"};
        // The missing tools keep the order in which the plan lists them, and "bash", which is
        // found, drops out.
        QCOMPARE(awaitTask(LocalRun::missingTools(plan)), (QStringList{"no-such-a", "no-such-b"}));
        // Destroyed before the next one is built; a plain assignment would build the new settings
        // first and tear down the old ones after that.
        _settings.reset();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"docker_path", _tools + "/gone/docker"}});
        // A working docker is still on PATH, yet the configured path decides, and that path does
        // not exist.
        QVERIFY(!awaitTask(LocalRun::toolFound("docker")));
    }

    void backendUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("address");
        QTest::newRow("android, port only") << "" << 8000 << "android"
                                            << ""
                                            << "http://10.0.2.2:8000";
        QTest::newRow("flutter on linux") << "" << 8000 << "flutter"
                                          << "linux"
                                          << "http://127.0.0.1:8000";
        // Only the host is exchanged; the port 9 and the path /api stay.
        QTest::newRow("flutter on an emulator, localhost") << "http://localhost:9/api" << 0 << "flutter"
                                                           << "emulator-5554"
                                                           << "http://10.0.2.2:9/api";
        // A given url is used before the port, and a host other than the local one is left alone.
        QTest::newRow("url wins") << "https://api.example" << 8000 << "node"
                                  << ""
                                  << "https://api.example";
        QTest::newRow("nothing") << "" << 0 << "android"
                                 << ""
                                 << "";
    }
    void backendUrl()
    {
        QFETCH(QString, url);
        QFETCH(int, port);
        QFETCH(QString, kind);
        QFETCH(QString, device);
        RunPlan backend("dockerfile", ".");
        backend.url = url;
        backend.port = port;
        RunPlan app(kind, ".");
        app.device = device;
        QTEST(LocalRun::backendUrl(backend, app), "address");
    }

    void deviceListings_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("devices");
        // Text before the JSON list is skipped. The label is the name with the platform in
        // brackets, or with the id where no platform is given.
        QTest::newRow("flutter after a banner")
            << "flutter"
            << "Waiting...\n[{\"id\":\"linux\",\"name\":\"Linux\",\"targetPlatform\":\"linux-x64\"},"
               "{\"id\":\"emulator-5554\",\"name\":\"sdk gphone\"}]"
            << QStringList{"linux=Linux (linux-x64)", "emulator-5554=sdk gphone (emulator-5554)"};
        // An opening bracket followed by broken JSON gives an empty list, not an error.
        QTest::newRow("flutter garbage") << "flutter"
                                         << "[not json" << QStringList{};
        QTest::newRow("flutter nothing") << "flutter"
                                         << "no devices" << QStringList{};
        // Only lines in the state "device" count, so the unauthorised phone is dropped. The label
        // is the model, or the id where the line has none.
        QTest::newRow("adb with an unauthorised phone")
            << "android"
            << "List of devices attached\nemulator-5554          device product:sdk model:sdk_gphone64 "
               "transport_id:1\nR58M unauthorized usb:1-1 transport_id:2\n192.168.0.5:5555 device \n\n"
            << QStringList{"emulator-5554=sdk_gphone64", "192.168.0.5:5555=192.168.0.5:5555"};
        QTest::newRow("ios has no simulator here") << "ios"
                                                   << "" << QStringList{};
    }
    void deviceListings()
    {
        QFETCH(QString, kind);
        QFETCH(QString, output);
        const QString tool = kind == "flutter" ? "flutter" : kind == "android" ? "adb" : "xcrun";
        QFile f(_tools + "/" + tool + ".out");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(output.toUtf8());
        // Closed before the tool runs, so that buffered text is on disk when cat reads it.
        f.close();
        docker_stand_in::scriptTool(_tools, tool, "cat \"$(dirname \"$0\")/" + tool + ".out\"");
        QStringList got;
        for (const RunDevice &d : awaitTask(LocalRun::devices(kind)))
            got << d.id + "=" + d.label;
        QTEST(got, "devices");
        if (kind == "ios")
            QVERIFY(docker_stand_in::toolCalls(_tools, tool).isEmpty());
        else
            QCOMPARE(docker_stand_in::toolCalls(_tools, tool).size(), 1);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed, while signals and queued calls
// still have an event loop.
QTEST_GUILESS_MAIN(TestLocalRun)
#include "tst_local_run.moc"
