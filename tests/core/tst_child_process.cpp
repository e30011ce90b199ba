#include "core/child_process.h"
#include "core/shell_env.h"

#include "support/await.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
ProcessSpec shell(const QString &script, std::chrono::milliseconds timeout = 20s)
{
    ProcessSpec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"), script};
    spec.environment = ChildProcess::ownEnvironment();
    spec.timeout = timeout;
    return spec;
}
} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("ok") << "printf 'привет'" << int(ProcessOutcome::Ok) << 0 << QByteArray("привет")
                            << QByteArray();
        QTest::newRow("exit code") << "echo oops >&2; exit 3" << int(ProcessOutcome::ExitCode) << 3 << QByteArray()
                                   << QByteArray("oops\n");
        QTest::newRow("crash") << "kill -SEGV $$" << int(ProcessOutcome::Crashed) << -1 << QByteArray() << QByteArray();
        QTest::newRow("large output") << "head -c 3000000 /dev/zero | tr '\\0' a" << int(ProcessOutcome::Ok) << 0
                                      << QByteArray(3000000, 'a') << QByteArray();
    }
    void outcomes()
    {
        QFETCH(QString, script);
        QFETCH(int, kind);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const ProcessOutcome o = awaitTask(ChildProcess::run(shell(script)));
        QCOMPARE(int(o.kind), kind);
        if (kind != ProcessOutcome::Crashed)
            QCOMPARE(o.exitCode, exitCode);
        QCOMPARE(o.standardOutput, out);
        QCOMPARE(o.standardError, err);
        QCOMPARE(o.ok(), kind == ProcessOutcome::Ok);
        QCOMPARE(o.message.isEmpty(), kind == ProcessOutcome::Ok);
        QVERIFY(o.pid > 0);
    }

    void inputEnvironmentAndFolder()
    {
        QTemporaryDir dir;
        auto spec = shell(QStringLiteral("read line; printf '%s|%s|%s' \"$line\" \"$NOLVA_X\" \"$(pwd)\""));
        spec.input = "строка\n";
        spec.workingDirectory = dir.path();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOLVA_X"), QStringLiteral("значение"));
        spec.environment = env;
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec));
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.stdoutText(), QStringLiteral("строка|значение|") + QDir(dir.path()).canonicalPath());
    }

    void stdinClosedWithoutInput()
    {
        // A program reading stdin must see end of input, not hang.
        const ProcessOutcome o = awaitTask(ChildProcess::run(shell(QStringLiteral("cat; echo done"), 10s)));
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.standardOutput, QByteArray("done\n"));
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("folder");
        QTest::newRow("unknown name") << "nolva-no-such-program-xyz" << QString();
        QTest::newRow("missing path") << "/nonexistent/bin/tool" << QString();
        QTest::newRow("not executable") << "/etc/hostname" << QString();
        QTest::newRow("missing folder") << "/bin/sh"
                                        << "/nonexistent/folder";
        QTest::newRow("empty program") << "" << QString();
    }
    void startFailures()
    {
        QFETCH(QString, program);
        QFETCH(QString, folder);
        ProcessSpec spec;
        spec.program = program;
        spec.arguments = {QStringLiteral("-c"), QStringLiteral("true")};
        spec.workingDirectory = folder;
        spec.environment = ChildProcess::ownEnvironment();
        spec.timeout = 10s;
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec));
        QCOMPARE(int(o.kind), int(ProcessOutcome::StartFailed));
        QVERIFY(!o.message.isEmpty());
    }

    void programFoundOnGivenPath()
    {
        QTemporaryDir dir;
        const QString tool = dir.filePath(QStringLiteral("nolva-probe-tool"));
        QFile f(tool);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho found\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ProcessSpec spec;
        spec.program = QStringLiteral("nolva-probe-tool");
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), dir.path() + QStringLiteral(":/usr/bin:/bin"));
        spec.environment = env;
        spec.timeout = 10s;
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec));
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.standardOutput, QByteArray("found\n"));
    }

    // The whole tree goes on a stop, also members that ignore SIGTERM.
    void stopKillsWholeGroup_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("timeout") << "sleep 100 & sleep 100" << false;
        QTest::newRow("timeout, TERM ignored") << "trap '' TERM; sleep 100 & sleep 100" << false;
        QTest::newRow("cancel") << "sleep 100 & sleep 100" << true;
    }
    void stopKillsWholeGroup()
    {
        QFETCH(QString, script);
        QFETCH(bool, cancel);
        auto spec = shell(script, cancel ? 60s : 1s);
        spec.killGrace = 300ms;
        qint64 startedPid = 0;
        spec.started = [&startedPid](qint64 pid) { startedPid = pid; };
        auto token = std::make_shared<ProcessCancel>();
        if (cancel) {
            spec.cancel = token;
            QTimer::singleShot(0, token.get(), [&startedPid, token] {
                spinUntil([&] { return startedPid > 0 && process_probe::groupMembers(startedPid).size() >= 2; });
                token->cancel();
            });
        }
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec), 30000);
        QCOMPARE(int(o.kind), int(cancel ? ProcessOutcome::Cancelled : ProcessOutcome::TimedOut));
        QVERIFY(!o.message.isEmpty());
        QCOMPARE(startedPid, o.pid);
        QVERIFY2(spinUntil([&] { return !process_probe::groupAlive(o.pid); }, 10000), "processes of the group remain");
    }

    void cancelledBeforeStart()
    {
        auto spec = shell(QStringLiteral("echo never"));
        spec.cancel = std::make_shared<ProcessCancel>();
        spec.cancel->cancel();
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec));
        QCOMPARE(int(o.kind), int(ProcessOutcome::Cancelled));
        QVERIFY(o.standardOutput.isEmpty());
    }

    void loginShellEnvironment()
    {
        ShellEnv::resetForTests();
        auto spec = shell(QStringLiteral("printf %s \"$PATH\""));
        spec.environment = awaitTask(ShellEnv::processEnvironment(), 60000);
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec), 60000);
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.stdoutText(), ShellEnv::cached());
    }
};

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_child_process.moc"
