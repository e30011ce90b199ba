#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/method_channel.h"
#include "core/test_resets.h"
#include "services/docker_desktop/docker_desktop_recovery.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/docker_stand_in.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <memory>

namespace {

// Expected texts are compared as whole strings, so a change of wording in the service has to be
// repeated here.
const QString kNoQuit = QStringLiteral(
    "Не удалось закрыть Docker Desktop. Завершите его командой systemctl --user stop docker-desktop и откройте "
    "снова. Когда движок ответит, нажмите «Повторить запуск».");
// Expected for two host codes, DOCKER_OPEN_FAILED and DOCKER_APP_NOT_FOUND: the user has to do the
// same thing in both cases.
const QString kNoOpen = QStringLiteral(
    "Не удалось открыть Docker Desktop из Helper. Откройте его из меню приложений и нажмите «Повторить запуск».");
// Expected when the host gives no usable answer: it does not implement the call, or stays silent
// until the limit.
const QString kNoRestart = QStringLiteral("Docker Desktop не удалось перезапустить из Helper. Закройте и снова "
                                          "откройте Docker Desktop, затем нажмите «Повторить запуск».");
// Expected when the endpoint in force is no longer the one the recovery was built with.
const QString kChanged
    = QStringLiteral("Подключение к Docker изменилось. Повторите запуск проекта, чтобы проверить новый контекст.");
// Expected when the host reports success but the engine gives no valid answer in time.
const QString kNotBack = QStringLiteral("Docker Desktop перезапустился, но движок пока не отвечает. Дождитесь "
                                        "готовности Docker Desktop и нажмите «Повторить запуск».");

// Drives the task; the clock moves only while no child process runs, so
// the limits of the probes measure the programs, not the test's turns.
QString failureOf(QCoro::Task<void> task, ManualClock &clock,
                  std::chrono::milliseconds step = std::chrono::milliseconds(500))
{
    // Only DockerDesktopRecoveryException becomes a string. An exception of another type leaves
    // the function, so it cannot pass for an expected failure.
    try {
        awaitTickingWhen(
            std::move(task), clock, step,
            [] { return ProcessTree::descendantsOf(QCoreApplication::applicationPid()).isEmpty(); }, 90000);
        // An empty string stands for a restart that ended without a failure, which is why the
        // success test compares with QString().
        return {};
    } catch (const DockerDesktopRecoveryException &e) {
        return e.message();
    }
}

} // namespace

// One temporary home per test. The sockets, contexts and scripts lie below it, so the tests do not
// touch the Docker setup of the person who runs them.
class TestDockerDesktopRecovery : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _home;
    // HOME as it was before the first init(); cleanup() writes it back after each test.
    QByteArray _oldHome;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<DockerCliConfig> _cli;
    // Number of "restart" calls that reached the host side. Tests use it to show that a refused
    // restart never got there and that a failed one was not repeated.
    int _hostCalls = 0;

    QString desktopSocket() const { return _home->path() + "/.docker/desktop/docker.sock"; }
    QString runSocket() const { return _home->path() + "/.docker/run/docker.sock"; }

    // Plays the host side of the channel. The test passes in how to answer: at once, with an
    // error, or by keeping the reply for later. A method other than "restart" is turned down and
    // not counted, so a wrong method name shows up as a failure.
    void hostAnswers(std::function<void(const MethodReply &)> answer)
    {
        MethodChannel("nolva/docker_desktop", MethodChannel::Host)
            .setMethodCallHandler([this, answer](const MethodCall &call, const MethodReply &reply) {
                if (call.method != "restart") {
                    reply.notImplemented();
                    return;
                }
                // Counted before the answer is given, so a call whose reply is held back counts
                // too.
                ++_hostCalls;
                answer(reply);
            });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Has to be read here, once, because init() overwrites HOME before the first test.
        _oldHome = qgetenv("HOME");
    }

    // Starts from the same state each time. DOCKER_HOST and DOCKER_CONTEXT are removed because a
    // value from the developer's shell would choose the engine in place of the test.
    void init()
    {
        TestResets::resetAll();
        _hostCalls = 0;
        _home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", QFile::encodeName(_home->path()));
        qunsetenv("DOCKER_HOST");
        qunsetenv("DOCKER_CONTEXT");
        _settings = std::make_unique<TempSettings>();
        _cli = std::make_unique<DockerCliConfig>();
        _cli->install();
    }

    // Undoes init() in reverse. The temporary folder goes last, when HOME no longer names it, and
    // the variables are cleared so that a failed test leaves nothing to the next.
    void cleanup()
    {
        _cli.reset();
        _settings.reset();
        qputenv("HOME", _oldHome);
        qunsetenv("DOCKER_HOST");
        qunsetenv("DOCKER_CONTEXT");
        _home.reset();
    }

    // The "target" column is where the system socket links to, empty when it is no link. The
    // system socket belongs to Docker Desktop only through that link: with ann's desktop socket as
    // target it is owned, with no target or another one it is not.
    void ownsEndpoint_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("owned");
        const QString h = "/home/ann";
        QTest::newRow("desktop run socket") << "unix:///home/ann/.docker/run/docker.sock" << h << "" << true;
        QTest::newRow("desktop-linux socket") << "unix:///home/ann/.docker/desktop/docker.sock" << h << "" << true;
        QTest::newRow("system socket linked to it")
            << "unix:///var/run/docker.sock" << h << "/home/ann/.docker/desktop/docker.sock" << true;
        QTest::newRow("system socket of its own") << "unix:///var/run/docker.sock" << h << "" << false;
        QTest::newRow("system socket linked elsewhere")
            << "unix:///var/run/docker.sock" << h << "/run/docker.sock" << false;
        // The path has the right shape but lies under another home, so the home has to be part of
        // the comparison.
        QTest::newRow("another user's socket") << "unix:///home/bob/.docker/desktop/docker.sock" << h << "" << false;
        QTest::newRow("tcp") << "tcp://127.0.0.1:2375" << h << "" << false;
        // An empty home joined with the known suffix gives exactly this path. The row makes sure
        // such a match is not taken for ownership.
        QTest::newRow("empty home") << "unix:///.docker/run/docker.sock"
                                    << ""
                                    << "" << false;
        // Begins with an owned path and goes on with ".bak". A test by prefix would accept it; the
        // whole path has to match.
        QTest::newRow("prefix only") << "unix:///home/ann/.docker/desktop/docker.sock.bak" << h << "" << false;
    }
    void ownsEndpoint()
    {
        QFETCH(QString, host);
        QFETCH(QString, home);
        QFETCH(QString, target);
        QFETCH(bool, owned);
        QCOMPARE(DockerDesktopRecovery::ownsEndpoint(host, home, target), owned);
    }

    // Goes through the ways an endpoint is chosen, in one test since they share the contexts
    // created at the start: a named context, the default context, then DOCKER_HOST. The order
    // matters, as each part relies on the variables the part before has set or removed.
    void detectWithTheRealClientAndItsContexts()
    {
        const QString docker = docker_stand_in::client();
        if (docker.isEmpty())
            QSKIP("no docker client installed");
        // Takes the environment anew at each call, so the client sees the HOME that init() has
        // set.
        auto run = [&docker](QStringList args) {
            ProcessSpec spec;
            spec.program = docker;
            spec.arguments = args;
            spec.environment = ChildProcess::ownEnvironment();
            spec.timeout = std::chrono::seconds(20);
            return awaitTask(ChildProcess::run(spec));
        };
        // Creating a context only stores its settings, so neither endpoint has to be reachable.
        QVERIFY(run({"context", "create", "desktop-linux", "--docker", "host=unix://" + desktopSocket()}).ok());
        QVERIFY(run({"context", "create", "remote", "--docker", "host=tcp://192.0.2.1:2376"}).ok());

        qputenv("DOCKER_CONTEXT", "desktop-linux");
        auto found = awaitTask(DockerDesktopRecovery::detect(docker));
        QVERIFY(found);
        QCOMPARE(found->endpoint(), "unix://" + desktopSocket());
        QCOMPARE(found->docker(), docker);

        qputenv("DOCKER_CONTEXT", "remote");
        QVERIFY(!awaitTask(DockerDesktopRecovery::detect(docker)));
        // A context that does not exist makes the client fail. detect() has to answer that with an
        // empty result, not with an exception.
        qputenv("DOCKER_CONTEXT", "no-such-context");
        QVERIFY(!awaitTask(DockerDesktopRecovery::detect(docker)));

        // The default context is the system socket: owned only as a link to the user's.
        qunsetenv("DOCKER_CONTEXT");
        const QString system = _home->path() + "/system.sock";
        // Changes only which file is looked at for a link. The endpoint found is still the system
        // socket the client reports, as the comparison below shows.
        DockerDesktopRecovery::setSystemSocketForTests(system);
        // The desktop socket does not exist in this test, so the link points to nothing. That is
        // enough, because where the link leads decides and not whether something answers there.
        QVERIFY(QFile::link(desktopSocket(), system));
        found = awaitTask(DockerDesktopRecovery::detect(docker));
        QVERIFY(found);
        QCOMPARE(found->endpoint(), QStringLiteral("unix:///var/run/docker.sock"));
        // The link has to go first: opening it for writing would follow it and create a file at
        // the desktop socket's path.
        QFile::remove(system);
        QFile plain(system);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(!awaitTask(DockerDesktopRecovery::detect(docker)));

        // DOCKER_HOST without a context is taken as it is; no client runs.
        qputenv("DOCKER_HOST", ("unix://" + runSocket()).toUtf8());
        found = awaitTask(DockerDesktopRecovery::detect(_home->path() + "/no-docker"));
        QVERIFY(found);
        QCOMPARE(found->endpoint(), "unix://" + runSocket());
        qputenv("DOCKER_HOST", "tcp://127.0.0.1:2375");
        QVERIFY(!awaitTask(DockerDesktopRecovery::detect(docker)));
    }

    // The engine starts with errors and turns normal at the second question for its version. The
    // restart therefore has to live through at least one failed probe and ask again before it can
    // succeed.
    void anEngineThatComesBackEndsTheRestart()
    {
        const QString docker = docker_stand_in::client();
        if (docker.isEmpty())
            QSKIP("no docker client installed");
        DockerEngineStandIn engine;
        QVERIFY(engine.listenLocal(desktopSocket()));
        engine.setMode(DockerEngineStandIn::Mode::Error);
        // Has to equal the endpoint given to the recovery below, or the restart would be refused
        // as a changed connection.
        qputenv("DOCKER_HOST", engine.host().toUtf8());
        int versionAsks = 0;
        // The client puts an API version in front of the path and asks for other paths too, so
        // only the end of the path is compared.
        connect(&engine, &DockerEngineStandIn::requested, &engine, [&engine, &versionAsks](const QString &path) {
            if (path.endsWith("/version") && ++versionAsks == 2)
                engine.setMode(DockerEngineStandIn::Mode::Normal);
        });
        hostAnswers([](const MethodReply &reply) { reply.success(); });
        ManualClock clock;
        const DockerDesktopRecovery recovery(docker, engine.host());
        QStringList stages;
        QCOMPARE(failureOf(recovery.restart([&stages](const QString &s) { stages << s; }), clock), QString());
        QCOMPARE(stages, (QStringList{"Закрываю и снова открываю Docker Desktop…", "Жду ответа движка Docker…"}));
        QCOMPARE(_hostCalls, 1);
        // A single question would mean that the first error had been taken for an answer.
        QVERIFY(versionAsks >= 2);
        QVERIFY(!DockerDesktopRecovery::restarting());
    }

    // Two ways of having no engine: the real client reports an error, or a script stands in for
    // the client, ends normally and prints "<no value>". The second shows that a normal exit is
    // not enough; the printed version has to be a real one.
    void anEngineThatStaysAwayFailsAfter75Seconds_data()
    {
        QTest::addColumn<bool>("noValue");
        QTest::newRow("engine errors") << false;
        QTest::newRow("<no value>") << true;
    }
    void anEngineThatStaysAwayFailsAfter75Seconds()
    {
        QFETCH(bool, noValue);
        QString docker = docker_stand_in::client();
        DockerEngineStandIn engine;
        QVERIFY(engine.listenLocal(desktopSocket()));
        engine.setMode(DockerEngineStandIn::Mode::Error);
        // The script replaces the client before the check for an installed one, so this row also
        // runs on a machine without docker.
        if (noValue)
            docker = docker_stand_in::scriptTool(_home->path() + "/bin", "docker", "echo '<no value>'");
        else if (docker.isEmpty())
            QSKIP("no docker client installed");
        qputenv("DOCKER_HOST", engine.host().toUtf8());
        hostAnswers([](const MethodReply &reply) { reply.success(); });
        ManualClock clock;
        const Stopwatch since;
        const DockerDesktopRecovery recovery(docker, engine.host());
        QCOMPARE(failureOf(recovery.restart({}), clock), kNotBack);
        // The lower bound shows that the engine gets its full 75 s. The upper bound leaves 15 s
        // for a last probe and for the clock's steps of 500 ms.
        QVERIFY(since.elapsed() >= std::chrono::seconds(75));
        QVERIFY(since.elapsed() < std::chrono::seconds(90));
        // Ten calls within 75 s come to one every 7.5 s or less on average, so the wait keeps
        // asking and does not just sleep until its limit.
        if (noValue)
            QVERIFY(docker_stand_in::toolCalls(_home->path() + "/bin", "docker").size() >= 10);
        QVERIFY(!DockerDesktopRecovery::restarting());
    }

    // The empty code and "hang" are marks for the handler below, not codes of the host: the first
    // makes it answer notImplemented, the second makes it keep the reply.
    void hostErrorsAreMapped_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("quit timeout") << "DOCKER_QUIT_TIMEOUT" << kNoQuit;
        QTest::newRow("open failed") << "DOCKER_OPEN_FAILED" << kNoOpen;
        QTest::newRow("not found") << "DOCKER_APP_NOT_FOUND" << kNoOpen;
        QTest::newRow("not implemented") << "" << kNoRestart;
        QTest::newRow("no answer in 38 s") << "hang" << kNoRestart;
    }
    void hostErrorsAreMapped()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        qputenv("DOCKER_HOST", ("unix://" + desktopSocket()).toUtf8());
        // Shared, because the handler is copied into the channel while the test has to reach the
        // same list to answer late.
        auto held = std::make_shared<QList<MethodReply>>();
        hostAnswers([code, held](const MethodReply &reply) {
            if (code == "hang")
                *held << reply;
            else if (code.isEmpty())
                reply.notImplemented();
            else
                reply.error(code, "Job failed");
        });
        ManualClock clock;
        const Stopwatch since;
        // The program does not exist and no engine listens. The messages expected here can thus
        // only come from the host's step, which fails before the engine's answer matters.
        const DockerDesktopRecovery recovery(_home->path() + "/no-docker", "unix://" + desktopSocket());
        QCOMPARE(failureOf(recovery.restart({}), clock), message);
        if (code == "hang") {
            QVERIFY(since.elapsed() >= std::chrono::seconds(38));
            // A late answer changes nothing.
            held->first().success();
            // Gives the late reply a chance to be delivered before the checks below, which would
            // otherwise run too early to notice an effect.
            QCoreApplication::processEvents();
        }
        QCOMPARE(_hostCalls, 1);
        QVERIFY(!DockerDesktopRecovery::restarting());
    }

    // The endpoint is checked before the host is asked, so a Docker Desktop the project no longer
    // uses is not closed. Both refusals leave the host's counter at 0.
    void aChangedContextIsRefusedBeforeTheHostIsAsked()
    {
        qputenv("DOCKER_HOST", "tcp://127.0.0.1:2375");
        hostAnswers([](const MethodReply &reply) { reply.success(); });
        ManualClock clock;
        const DockerDesktopRecovery recovery("docker", "unix://" + desktopSocket());
        QCOMPARE(failureOf(recovery.restart({}), clock), kChanged);
        // This socket belongs to Docker Desktop as well, but it is not the one the recovery was
        // built with. Ownership alone is not enough; the endpoint has to be the same.
        qputenv("DOCKER_HOST", ("unix://" + runSocket()).toUtf8());
        QCOMPARE(failureOf(recovery.restart({}), clock), kChanged);
        QCOMPARE(_hostCalls, 0);
    }

    // Holds the first restart inside the host's call, tries a second one, then lets the first end.
    // The refusal must neither ask the host again nor change how the first one ends.
    void aSecondRestartIsRefusedWhileOneRuns()
    {
        qputenv("DOCKER_HOST", ("unix://" + desktopSocket()).toUtf8());
        auto held = std::make_shared<QList<MethodReply>>();
        hostAnswers([held](const MethodReply &reply) { *held << reply; });
        ManualClock clock;
        const DockerDesktopRecovery recovery(_home->path() + "/no-docker", "unix://" + desktopSocket());
        auto first = std::make_shared<QString>();
        auto done = std::make_shared<bool>(false);
        // Everything comes in as a parameter and nothing is captured. Parameters are copied into
        // the coroutine's frame, while captures would live only as long as the lambda object.
        auto run = [](DockerDesktopRecovery r, std::shared_ptr<QString> into,
                      std::shared_ptr<bool> finished) -> QCoro::Task<void> {
            try {
                co_await r.restart({});
            } catch (const DockerDesktopRecoveryException &e) {
                *into = e.message();
            }
            *finished = true;
        };
        auto task = run(recovery, first, done);
        // Waits for the held reply instead of a fixed time, so the first restart is surely under
        // way when the second begins.
        QVERIFY(spinUntil([&held] { return !held->isEmpty(); }));
        QVERIFY(DockerDesktopRecovery::restarting());
        QCOMPARE(failureOf(recovery.restart({}), clock),
                 QStringLiteral("Docker Desktop уже перезапускается. Дождитесь окончания и повторите запуск проекта."));
        QCOMPARE(_hostCalls, 1);
        // Ends the first restart with an error of its own. Its message arriving in "first" shows
        // that the refused call did not take its place.
        held->first().error("DOCKER_QUIT_TIMEOUT", {});
        QVERIFY(spinUntil([&done] { return *done; }));
        QCOMPARE(*first, kNoQuit);
        QVERIFY(!DockerDesktopRecovery::restarting());
    }
};

QTEST_GUILESS_MAIN(TestDockerDesktopRecovery)
#include "tst_docker_desktop_recovery.moc"
