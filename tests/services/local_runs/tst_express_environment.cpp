// test-kind: end-to-end
#include <QDir>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/local_runs/express_environment.h"
#include "services/local_runs/run_plan.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/docker_stand_in.h"
#include "support/file_tree.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <memory>

namespace {

// Turns the typed exceptions of the environment check into plain strings, so that a data row can
// name the failure it expects. Four empty fields mean that the call returned without one.
struct Refusal
{
    QString kind; // "env", "docker", "format", "state", "acceptance", ""
    QString code;
    // For an "acceptance" refusal this holds the port in decimal instead of a program name, and
    // "0" when the error carries no port.
    QString tool;
    QString message;
};

// Runs the call and sorts what it throws by type. The handlers are tried from top to bottom, so a
// base class has to stay below the types derived from it. An exception of another type passes
// through and fails the test.
Refusal refusalOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const DockerEngineUnavailable &e) {
        return {"docker", e.code(), e.tool(), e.message()};
    } catch (const ExpressEnvironmentError &e) {
        return {"env", e.code(), e.tool(), e.message()};
    } catch (const EnvironmentFormatError &e) {
        return {"format", {}, {}, e.message()};
    } catch (const AcceptanceCommandError &e) {
        return {"acceptance", e.code(), QString::number(e.port().value_or(0)), e.message()};
    } catch (const StateError &e) {
        return {"state", {}, {}, e.message()};
    }
    return {};
}

} // namespace

// Runs the check against a temporary project folder, with a scripted docker first in PATH whose
// calls can be read back. Tests shape the outcome through environment.json, the scripts, a manual
// clock or a loopback HTTP program, then compare the refusal or the returned value.
class TestExpressEnvironment : public QObject
{
    Q_OBJECT
private:
    // Holds the project folder and the scripted tools, so it is the last thing cleanup() lets go.
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    QString _tools;
    // PATH as it was before init(), put back by cleanup() so that one test's scripts do not leak
    // into the next.
    QByteArray _oldPath;
    // Programs started by app(). Their parent is the test object, which outlives a single test, so
    // cleanup() has to end them itself.
    QList<ChildProcess *> _apps;

    // Built from _root, so it may be called only between init() and cleanup().
    QString folder() const { return _root->path() + "/shop"; }
    // Tests that do not call this run with no environment file in the project.
    void environment(const QByteArray &json) { file_tree::write(folder() + "/.nolva/express/environment.json", json); }
    // Starts the HTTP program on port 0, which lets the system pick a free port, and reads the
    // chosen number from the last word of its output. A first line ending in "40123" gives 40123;
    // empty output after the 60 s wait gives 0.
    int app(const QString &mode)
    {
        ProcessSpec spec;
        spec.program = QStringLiteral(NOLVA_TEST_BIN_DIR "/http-app");
        spec.arguments = {"--port", "0", "--mode", mode};
        spec.environment = ChildProcess::ownEnvironment();
        ChildProcess *process = awaitTask(ChildProcess::start(spec, this));
        _apps << process;
        QByteArray out;
        connect(process, &ChildProcess::output, this, [&out](const QByteArray &b) { out += b; });
        // Waits for a whole line, because a pipe may deliver the port number in pieces.
        spinUntil([&out] { return out.contains('\n'); }, 60000);
        // The handler refers to the local buffer, so it must be gone before this method returns;
        // later output would write into dead stack memory.
        disconnect(process, &ChildProcess::output, this, nullptr);
        return out.trimmed().split(' ').last().toInt();
    }

private Q_SLOTS:
    // Moves the standard paths to Qt's test locations, away from the user's real settings and
    // data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before every test and every data row, so rows share no folder, script or
    // setting. The reset comes first, before the new folder and settings are put in place.
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _tools = _root->path() + "/tools";
        docker_stand_in::scriptedDocker(_tools);
        // Docker is now found in the scripts folder first, while git still comes from the rest of
        // PATH.
        _oldPath = docker_stand_in::prependPath(_tools);
        _settings = std::make_unique<TempSettings>(QVariantMap{{"docker_path", _tools + "/docker"}});
    }
    // Undoes init() from the outside in: programs end before the folder is removed, and PATH stops
    // naming the scripts folder before that folder disappears.
    void cleanup()
    {
        for (ChildProcess *p : std::as_const(_apps))
            p->kill();
        _apps.clear();
        _settings.reset();
        qputenv("PATH", _oldPath);
        _root.reset();
    }

    // Spaces and letter case do not matter (" AMD64 " equals linux_x64), and different spellings
    // of one architecture match. The system part counts when both names have one: macos_x64 is not
    // linux_x64 although both are x64.
    void abiNames_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("x86_64") << "x86_64"
                                << "linux_x64" << true;
        QTest::newRow("amd64") << " AMD64 "
                               << "linux_x64" << true;
        QTest::newRow("aarch64") << "aarch64"
                                 << "linux_arm64" << true;
        QTest::newRow("i686") << "i686"
                              << "ia32" << true;
        QTest::newRow("macos name") << "macos_x64"
                                    << "linux_x64" << false;
        QTest::newRow("arm vs x64") << "arm64"
                                    << "x64" << false;
    }
    void abiNames()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QTEST(ExpressEnvironment::expressAbiMatches(a, b), "same");
    }

    // With no environment.json the check still succeeds: it reports this machine and probes docker
    // and git by default, leaving the target empty.
    void noFileProbesGitAndDocker()
    {
        const QJsonObject result = awaitTask(ExpressEnvironment::checkExpressEnvironment(folder(), true, true));
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
        // whole list also catches an added or lost key.
        QCOMPARE(result.keys(),
                 (QStringList{"abi", "external_test_environment", "os", "target", "test_endpoints", "tools"}));
        QCOMPARE(result.value("os").toString(), QStringLiteral("linux"));
        QCOMPARE(result.value("abi").toString(), hostArchitecture());
        QCOMPARE(result.value("tools").toObject().keys(), (QStringList{"docker", "git"}));
        QVERIFY(result.value("tools").toObject().value("git").toString().startsWith("git version"));
        QCOMPARE(result.value("target").toString(), QString());
        QCOMPARE(result.value("external_test_environment").toString(), QString());
        // Shows that the engine itself was queried, not just the docker program's version.
        QVERIFY(docker_stand_in::toolCalls(_tools, "docker").contains(QStringList{"info", "--format", "{{.OSType}}"}));
    }

    // An empty message column means that the text is not compared. Kind, code and tool are
    // compared in every row.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("forLaunch");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("message");
        // The unsupported_host text names the current machine, so its architecture has to be
        // computed at run time.
        const QString arch = hostArchitecture();
        QTest::newRow("other system before docker")
            << QByteArray(R"({"development_os":"macOS","development_abi":["arm64"]})") << false << "env"
            << "unsupported_host"
            << ""
            << "Для разработки нужны ОС [macos] и архитектура [arm64]. Эта машина: linux, " + arch + ".";
        // No installed git has this version, so the row has to fail at the tools. Getting that far
        // on a Linux machine shows that android and ios as targets are not held against the host.
        QTest::newRow("mobile targets pass the system check")
            << QByteArray(R"({"target_os":["android","ios"],"target_abi":"arm64","tools":{"git":"999.77"}})") << true
            << "env"
            << "tool_version_mismatch"
            << "git"
            << "Нужна версия git с «999.77». Проверьте команду git --version. Проверьте установку и PATH. Затем "
               "повторите проверку.";
        // A version has to be a string or null. The number 18 is refused before node is run, while
        // null, used in the rows below, asks for the program without naming a version.
        QTest::newRow("version as a number") << QByteArray(R"({"tools":{"node":18}})") << false << "env"
                                             << "invalid_config"
                                             << ""
                                             << "Проверьте environment.json. Версию в поле «tools.node» нужно указать "
                                                "строкой.";
        QTest::newRow("tools not an object") << QByteArray(R"({"tools":["git"]})") << false << "env"
                                             << "invalid_config"
                                             << ""
                                             << "Проверьте environment.json. В поле «tools» нужен объект с именами "
                                                "программ и их версиями.";
        QTest::newRow("missing tool") << QByteArray(R"({"tools":{"no-such-tool-nolva":null}})") << false << "env"
                                      << "tool_missing"
                                      << "no-such-tool-nolva"
                                      << "Не удалось запустить no-such-tool-nolva. Проверьте установку и PATH. Затем "
                                         "повторите проверку.";
        // The text holds decoys: a nested "tools" object, another one inside a list, and a string
        // with a brace and an escaped quote. The expected name is first in the file but last in
        // the alphabet, so an order taken from sorted JSON keys would report a-nolva-missing
        // instead.
        QTest::newRow("the first failing tool in the order of the file")
            << QByteArray("{\"notes\":{\"tools\":{\"a-nolva-missing\":null}},\"list\":[{\"tools\":1},\"}\\\"\"],"
                          " \"tools\" : {\"zz-nolva-missing\":null, \"a-nolva-missing\":\"1\", "
                          "\"m\\u002dnolva-missing\":null}}")
            << false << "env"
            << "tool_missing"
            << "zz-nolva-missing"
            << "Не удалось запустить zz-nolva-missing. Проверьте установку и PATH. Затем повторите проверку.";
        QTest::newRow("an escaped name keeps its place")
            << QByteArray("{\"tools\":{\"m\\u002dnolva-missing\":null,\"a-nolva-missing\":null}}") << false << "env"
            << "tool_missing"
            << "m-nolva-missing"
            << "Не удалось запустить m-nolva-missing. Проверьте установку и PATH. Затем повторите проверку.";
        // A name with a space breaks the rules for names, which is a format error and not a
        // missing program.
        QTest::newRow("tool name") << QByteArray(R"({"tools":{"rm -rf":null}})") << false << "format"
                                   << ""
                                   << ""
                                   << "Имя инструмента: rm -rf";
        // The syntax error is reported as invalid_config; its wording is left unchecked.
        QTest::newRow("not json") << QByteArray("{") << false << "env"
                                  << "invalid_config"
                                  << ""
                                  << "";
        QTest::newRow("not an object") << QByteArray("[1]") << false << "env"
                                       << "invalid_config"
                                       << ""
                                       << "Проверьте environment.json. В файле нужен объект с параметрами среды.";
        // One blank item spoils the whole list, even though "linux" beside it fits this machine.
        QTest::newRow("blank in a list") << QByteArray(R"({"development_os":["linux"," "]})") << false << "env"
                                         << "invalid_config"
                                         << ""
                                         << "Проверьте environment.json. В поле «development_os» нужна строка или "
                                            "список непустых строк.";
        // The single row in which docker is asked, since the host and the default tools pass
        // before the address is refused. The test recognises it by this name, so both places have
        // to change together.
        QTest::newRow("address with a query")
            << QByteArray("{\"test_endpoints\":\"https://api.example/health?token=1\"}") << false << "format"
            << ""
            << ""
            << "Для проверки тестового контура нужен HTTP-адрес готовности без секретов.";
    }
    // Writes the row's file, runs the check and compares the refusal with the row.
    void refusals()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, forLaunch);
        environment(file);
        // The task is awaited inside the lambda so that its exception surfaces within refusalOf().
        const Refusal r
            = refusalOf([&] { awaitTask(ExpressEnvironment::checkExpressEnvironment(folder(), forLaunch, true)); });
        QTEST(r.kind, "kind");
        QTEST(r.code, "code");
        QTEST(r.tool, "tool");
        QFETCH(QString, message);
        if (!message.isEmpty())
            QCOMPARE(r.message, message);
        // The engine is asked only after the system and the tools passed;
        // the readiness addresses come last.
        QCOMPARE(docker_stand_in::toolCalls(_tools, "docker").contains(QStringList{"info", "--format", "{{.OSType}}"}),
                 QByteArray(QTest::currentDataTag()) == "address with a query");
    }

    void toolTimeOut()
    {
        // With exec the sleep replaces the shell, so ending the tool's process leaves no sleeping
        // child behind.
        docker_stand_in::scriptTool(_tools, "slowtool", "exec sleep 600");
        environment(R"({"tools":{"slowtool":null}})");
        ManualClock clock;
        const Refusal r = refusalOf([&] {
            // The clock moves only once the slow tool runs: git and docker
            // are asked first and must not time out on a busy machine.
            awaitTickingWhen(ExpressEnvironment::checkExpressEnvironment(folder()), clock, std::chrono::seconds(1),
                             [&] { return !docker_stand_in::toolCalls(_tools, "slowtool").isEmpty(); });
        });
        QCOMPARE(r.code, QStringLiteral("tool_timeout"));
        QCOMPARE(r.message,
                 QStringLiteral("Программа slowtool не ответила на команду slowtool --version. Проверьте "
                                "установку и PATH. Затем повторите проверку."));
    }

    // There is no environment.json, so the host and the tools pass and the stopped engine is the
    // first thing to fail.
    void engineStopped()
    {
        docker_stand_in::setScriptedEngine(_tools, "stopped");
        const Refusal r
            = refusalOf([&] { awaitTask(ExpressEnvironment::checkExpressEnvironment(folder(), true, true)); });
        QCOMPARE(r.kind, QStringLiteral("docker"));
        QCOMPARE(r.code, QStringLiteral("docker_unavailable"));
        // Compares just the opening sentence, leaving the advice after it free to change.
        QVERIFY(r.message.startsWith("Docker не подключился к движку. "));
    }

    // Pairs each server behaviour with both values of acceptance, because the same answer is
    // reported through different error types depending on that flag.
    void endpoints_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("acceptance");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        QTest::newRow("200") << "200" << false << ""
                             << "";
        QTest::newRow("200, acceptance") << "200" << true << ""
                                         << "";
        // The code is empty because refusalOf() fills in no code for a StateError.
        QTest::newRow("302") << "302" << false << "state"
                             << "";
        QTest::newRow("302, acceptance") << "302" << true << "acceptance"
                                         << "health_failed";
        QTest::newRow("refused") << "refused" << false << "env"
                                 << "check_failed";
        QTest::newRow("refused, acceptance") << "refused" << true << "acceptance"
                                             << "service_unreachable";
        // Outside acceptance a timeout and a refused connection share check_failed; the acceptance
        // rows tell them apart as health_timeout and service_unreachable.
        QTest::newRow("slow") << "slow" << false << "env"
                              << "check_failed";
        QTest::newRow("slow, acceptance") << "slow" << true << "acceptance"
                                          << "health_timeout";
    }
    void endpoints()
    {
        QFETCH(QString, mode);
        QFETCH(bool, acceptance);
        int port = 0;
        if (mode == "refused") {
            // The server lives just inside this block. Its destructor closes the socket, which
            // leaves a port number that was free a moment ago and has no listener.
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            port = server.serverPort();
        } else {
            port = app(mode);
        }
        const QString address = QStringLiteral("http://127.0.0.1:%1/health").arg(port);
        // The external flag is what makes a loopback address get called here; the last check of
        // this test drops it.
        const QJsonObject env{{"test_endpoints", address}, {"external_test_environment", true}};
        // Declared outside the lambda so that the result outlives the call.
        QStringList answered;
        // The slow server answers after 10 min of real time; the clock runs out first.
        // The other answers decide by themselves, on a clock that does not move.
        ManualClock clock;
        const Refusal r = refusalOf([&] {
            auto check = ExpressEnvironment::checkEndpoints(env, false, acceptance);
            // The slow row moves the manual clock by 500 ms a step until the check gives up. The
            // others get up to 60 s of real time for the server's answer.
            answered = mode == "slow" ? awaitTicking(std::move(check), clock, std::chrono::milliseconds(500))
                                      : awaitTask(std::move(check), 60000);
        });
        QFETCH(QString, kind);
        // Prints the refusal's text on a mismatch, which says more than two differing kinds.
        QVERIFY2(r.kind == kind, qPrintable(r.kind + ": " + r.message));
        QTEST(r.code, "code");
        if (r.kind.isEmpty())
            QCOMPARE(answered, QStringList{address});
        // An acceptance error has to name the port that was called, which refusalOf() stores in
        // this field.
        if (r.kind == "acceptance")
            QCOMPARE(r.tool, QString::number(port));
        // Both 302 rows share this text; the flag changes the error type but not the message.
        if (mode == "302")
            QCOMPARE(r.message, QStringLiteral("Тестовый контур 127.0.0.1 вернул HTTP 302. Проверьте доступ."));

        // Without an external test environment a loopback address is skipped.
        QCOMPARE(awaitTask(ExpressEnvironment::checkEndpoints(QJsonObject{{"test_endpoints", address}}, false)),
                 QStringList{});
    }
};

// Supplies main() with an event loop but no GUI. The .moc include below it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestExpressEnvironment)
#include "tst_express_environment.moc"
