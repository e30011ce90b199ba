// test-kind: end-to-end
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/spin.h"

// scripts/run on a machine without a desktop session: a fresh home, no
// session bus, no display. The built program is used as it is (no build).
// This test is a child subreaper, so every process the script leaves
// behind (a keyring daemon, a prompter, a bus, an X server) becomes its
// child and is seen.
class TestRunSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;

    // The build passes both paths in as string macros, so the test does not depend on its working
    // directory.
    static QString script() { return QStringLiteral(NOLVA_SOURCE_DIR "/scripts/run"); }
    static QString program() { return QStringLiteral(NOLVA_BUILD_DIR "/src/host/nolva-helper"); }

    // Lies under the temporary home because environment() drops XDG_DATA_HOME. The first three
    // tests share this folder and build on each other's contents.
    QString keyringHome() const { return _home->filePath(".local/share/Nolva Helper/session-keyring"); }

    // Starts from the real environment, so PATH and the like stay, then takes out what could lead
    // the script to a desktop session, and puts home and runtime folder under _home. Tests that
    // want a bus or another home insert it over the returned copy.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                                 "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "QT_QPA_PLATFORM",
                                 "NOLVA_SETTINGS_FILE", "NOLVA_KEYCHAIN_SERVICE", "SSH_AUTH_SOCK"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", _home->path());
        // Both variables name the folder that initTestCase() creates with owner-only access; it
        // has to exist before a run.
        env.insert("XDG_RUNTIME_DIR", _home->filePath("runtime"));
        env.insert("NOLVA_INSTANCE_DIR", _home->filePath("runtime"));
        env.insert("NOLVA_RUN_PREPARED", "1");
        env.insert("NOLVA_BUILD_DIR", NOLVA_BUILD_DIR);
        env.insert("NOLVA_FAILURE_BOX_AUTOCLOSE", "1");
        return env;
    }

    struct Outcome
    {
        // Stays -1 when the script could not start, timed out or was ended by a signal, so a check
        // for 0 fails in those cases too.
        int exitCode = -1;
        QString output;
        QString errors;
    };

    // Runs the script to its end and blocks meanwhile. Both channels are read only afterwards,
    // from what QProcess has buffered, and also after a timeout, so a failing test can print how
    // far the script came.
    Outcome runScript(const QStringList &arguments, const QProcessEnvironment &env)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("bash"), QStringList{script()} + arguments);
        Outcome outcome;
        if (!process.waitForFinished(120000)) {
            // The second wait collects the killed bash; without it the exit would still be pending
            // when the output is read.
            process.kill();
            process.waitForFinished();
        } else if (process.exitStatus() == QProcess::NormalExit) {
            // exitCode() means something only after a normal exit, hence the check of exitStatus()
            // first.
            outcome.exitCode = process.exitCode();
        }
        outcome.output = QString::fromUtf8(process.readAllStandardOutput());
        outcome.errors = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    // Our children other than the test's own (orphans of the script),
    // with their names; ended ones are reaped.
    static QStringList leftOvers()
    {
        // The scan takes every direct child of the test, so a QProcess still running would be
        // listed too, and then killed by leftOversAfterTheRun(). Callers therefore let their own
        // processes end first.
        QStringList names;
        const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool ok = false;
            // Entries of /proc that are not numbers, such as "self", fail the conversion and are
            // skipped.
            const pid_t pid = pid_t(entry.toLongLong(&ok));
            if (!ok)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            // A process can end between the listing and this open; it is then simply passed over.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // The line reads "pid (name) state parent ...", and the name may itself hold spaces
            // and parentheses, so it runs from the first "(" to the last ")". For "12 (a) b) S 7
            // ..." the name is "a) b", and the text from close + 2 splits into "S", "7" and so on:
            // rest[0] is the state, rest[1] the parent's pid.
            const int open = line.indexOf('(');
            const int close = line.lastIndexOf(')');
            const QList<QByteArray> rest = line.mid(close + 2).split(' ');
            if (open < 0 || close < 0 || rest.size() < 2 || rest[1].toLongLong() != ::getpid())
                continue;
            // A zombie has already ended, so it does not count as left behind. As the adopting
            // parent the test has to collect it, or it would stay in /proc until the test ends.
            if (rest[0] == "Z") {
                ::waitpid(pid, nullptr, WNOHANG);
                continue;
            }
            names << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(line.mid(open + 1, close - open - 1)),
                                                   QString::number(pid));
        }
        return names;
    }

    // Processes the script left behind, after a short while to go.
    static QStringList leftOversAfterTheRun()
    {
        // Each poll also reaps what has ended meanwhile. The result of the wait is not used: the
        // list read next decides.
        spinUntil([] { return leftOvers().isEmpty(); }, 5000);
        const QStringList left = leftOvers();
        // Whatever is still there is killed and collected so that the next test does not find it,
        // while the returned names still let the caller fail.
        for (const QString &name : left) {
            // The pid comes from the end of the text made by leftOvers(): "Xvfb (4711)" gives
            // 4711. The "$" keeps digits in parentheses inside a name from being taken instead.
            const pid_t pid
                = pid_t(QRegularExpression(QStringLiteral("\\((\\d+)\\)$")).match(name).captured(1).toLongLong());
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return left;
    }

    // The pid of the program a running script started, by its executable
    // and its home.
    qint64 programPid(const QString &executable = program()) const
    {
        // Looks through all processes, not only children of the test, since the program may run
        // several levels below the script. Returns 0 when none matches.
        const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool ok = false;
            const qint64 pid = entry.toLongLong(&ok);
            // The kernel reports the executable with symbolic links resolved, so the path asked
            // for must be absolute and free of links to match. A process whose link cannot be read
            // gives an empty target and is skipped.
            if (!ok || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != executable)
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            // The entries are separated by zero bytes; splitting compares "HOME=..." as a whole,
            // so a longer path with the same beginning does not match. This tells the program of
            // this run from another copy running on the same machine.
            if (environ.open(QIODevice::ReadOnly)
                && environ.readAll().split('\0').contains("HOME=" + QFile::encodeName(_home->path())))
                return pid;
        }
        return 0;
    }

    // A failing QVERIFY2 leaves only this helper: the failure is recorded, but the calling test
    // goes on with its next line.
    static void checkStoreAnswered(const Outcome &run)
    {
        // Captures the milliseconds at the end of the message: a line ending in ", 120 мс)" gives
        // "120". The dot does not match a line break, so message and time must stand on one line.
        const QRegularExpression answered(QStringLiteral("Хранилище паролей работает: .*, (\\d+) мс\\)"));
        const auto match = answered.match(run.output);
        QVERIFY2(match.hasMatch(), qPrintable(run.output + run.errors));
        // Within a few seconds: no prompt was waited for.
        QVERIFY2(match.captured(1).toInt() < 5000, qPrintable(run.output));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A skip in initTestCase() skips all tests of the class, so the requirements are checked
        // before anything is created.
        if (!QFileInfo::exists(program()))
            QSKIP("nolva-helper is not built");
        for (const char *tool : {"Xvfb", "setsid", "dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        // Has to happen before the first script runs. Orphans go to the nearest subreaper above
        // them; without this they would go elsewhere, and leftOvers(), which compares the parent's
        // pid, would find none.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        // Socket paths stay short under /tmp.
        _home = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/nolva-run-XXXXXX"));
        QVERIFY(_home->isValid());
        QVERIFY(QDir().mkpath(_home->filePath("runtime")));
        // The XDG rules ask for a runtime folder that only its owner can access, and mkpath()
        // alone leaves the permissions to the umask.
        QVERIFY(
            QFile::setPermissions(_home->filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Creates the keyring and the password file that the next two tests start from. Qt Test runs
    // the slots in the order of their declaration, so these three must keep their order, and the
    // later two fail when run alone.
    void withoutASessionSecretsAreKeptInTheProgramsOwnKeyring()
    {
        const Outcome run = runScript({QStringLiteral("--check-credential-store")}, environment());
        QVERIFY2(run.exitCode == 0, qPrintable(run.output + run.errors));
        QVERIFY2(run.output.contains(QStringLiteral("secrets of this run are kept in Nolva Helper's own keyring at ")
                                     + keyringHome() + QStringLiteral("/keyrings, not in the desktop's keyring")),
                 qPrintable(run.output));
        checkStoreAnswered(run);
        QVERIFY(QFileInfo::exists(keyringHome() + "/keyrings/login.keyring"));
        // In QFile::Permissions the lowest two hex digits stand for group and others. Mode 0700
        // reads as 0x7700 and leaves 0 under the mask; 0750 reads as 0x7750, leaves 0x0050 and
        // fails.
        QCOMPARE(QFileInfo(keyringHome()).permissions() & 0x0077, QFile::Permissions());
        QCOMPARE(QFileInfo(keyringHome() + "/password").permissions() & 0x0077, QFile::Permissions());
        const QStringList left = leftOversAfterTheRun();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

    void theNextRunOpensTheSameKeyring()
    {
        QFile password(keyringHome() + "/password");
        QVERIFY(password.open(QIODevice::ReadOnly));
        // Kept for the comparison after the run: equal bytes show that the script reused the
        // password and did not write a new one.
        const QByteArray before = password.readAll();
        password.close();

        const Outcome run = runScript({QStringLiteral("--check-credential-store")}, environment());
        QVERIFY2(run.exitCode == 0, qPrintable(run.output + run.errors));
        checkStoreAnswered(run);
        QVERIFY(password.open(QIODevice::ReadOnly));
        QCOMPARE(password.readAll(), before);
        QVERIFY2(!run.output.contains("kept aside"), qPrintable(run.output));
        // The exact list also rules out a "keyrings.unreadable-*" folder, so the next test starts
        // with none set aside.
        QCOMPARE(QDir(keyringHome()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"keyrings"});
        QVERIFY(leftOversAfterTheRun().isEmpty());
    }

    void aKeyringWithoutItsPasswordIsPutAside()
    {
        // The keyring files of the earlier runs stay, but nothing can unlock them any more. The
        // run must still succeed, with a new keyring in their place.
        QVERIFY(QFile::remove(keyringHome() + "/password"));
        const Outcome run = runScript({QStringLiteral("--check-credential-store")}, environment());
        QVERIFY2(run.exitCode == 0, qPrintable(run.output + run.errors));
        checkStoreAnswered(run);
        QVERIFY2(run.output.contains("kept aside"), qPrintable(run.output));
        const QStringList aside = QDir(keyringHome()).entryList({"keyrings.unreadable-*"}, QDir::Dirs);
        QCOMPARE(aside.size(), 1);
        // The old keyring was moved and not deleted, so its secrets could still be recovered with
        // the password.
        QVERIFY(QFileInfo::exists(keyringHome() + "/" + aside.first() + "/login.keyring"));
        QVERIFY(leftOversAfterTheRun().isEmpty());
    }

    void aBusWithoutSecretServiceIsLeftAlone()
    {
        // The user's own bus, without a Secret Service on it.
        QTemporaryDir dir;
        QFile config(dir.filePath("bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The configuration names no service folder, so this bus cannot start a service by itself.
        // A Secret Service found on it later must have been put there by the run.
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        QProcess bus;
        // With --nofork the daemon stays the direct child of this QProcess, so terminate() reaches
        // it; --print-address=1 writes its address to standard output.
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--print-address=1"),
                   QStringLiteral("--nofork")});
        QVERIFY(bus.waitForStarted());
        // The address line appears once the bus listens, so waiting for it also makes sure that
        // the script finds a working bus.
        QVERIFY(spinUntil([&bus] { return bus.canReadLine(); }));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();

        QProcessEnvironment env = environment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        const Outcome run = runScript({QStringLiteral("--check-credential-store")}, env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output + run.errors));
        QVERIFY2(run.output.contains("Nolva Helper's own keyring"), qPrintable(run.output));
        checkStoreAnswered(run);

        // Nothing was started on the user's bus.
        QProcess ask;
        // NameHasOwner is answered by the bus itself and starts nothing, so the question cannot
        // change the answer. Only the bus address matters here, so the plain system environment
        // will do.
        QProcessEnvironment askEnv = QProcessEnvironment::systemEnvironment();
        askEnv.insert("DBUS_SESSION_BUS_ADDRESS", address);
        ask.setProcessEnvironment(askEnv);
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.freedesktop.secrets")});
        QVERIFY(ask.waitForFinished(10000));
        QVERIFY2(ask.readAllStandardOutput().contains("boolean false"),
                 "a Secret Service was started on the user's bus");
        // The bus is a child of the test as well and has to be gone before the check for
        // left-overs, or it would be listed there.
        bus.terminate();
        QVERIFY(bus.waitForFinished(10000));
        QVERIFY(leftOversAfterTheRun().isEmpty());
    }

    void aRunningSecretServiceIsUsedAsItIs()
    {
        // The test session's own keyring plays the desktop's.
        const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
        if (outer.value("DBUS_SESSION_BUS_ADDRESS").isEmpty())
            QSKIP("no session bus with a credential store around the test");
        // A home of its own, because _home already holds a keyring from the tests before and could
        // not show that none was created.
        QTemporaryDir home(QStringLiteral("/tmp/nolva-run-XXXXXX"));
        QProcessEnvironment env = environment();
        env.insert("HOME", home.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", outer.value("DBUS_SESSION_BUS_ADDRESS"));
        // The keyring used here outlives the test, so the name carries the test's pid to keep runs
        // apart.
        env.insert("NOLVA_KEYCHAIN_SERVICE", QStringLiteral("nolva-run-test-%1").arg(::getpid()));
        const Outcome run = runScript({QStringLiteral("--check-credential-store")}, env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output + run.errors));
        checkStoreAnswered(run);
        QVERIFY2(!run.output.contains("own keyring"), qPrintable(run.output));
        QVERIFY(!QFileInfo::exists(home.filePath(".local/share/Nolva Helper/session-keyring")));
        QVERIFY(leftOversAfterTheRun().isEmpty());
    }

    void theProgramStartsAndEndsWithItsSession()
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        QByteArray errors;
        // Collects standard error as it arrives, because the script keeps running while the test
        // looks for "started" in it.
        connect(&process, &QProcess::readyReadStandardError, this, [&] { errors += process.readAllStandardError(); });
        process.start(QStringLiteral("bash"), {script()});
        // The wait also ends when the script does, so a failed start shows at once and not after a
        // minute; the next check tells the two cases apart.
        QVERIFY2(
            spinUntil([&] { return errors.contains("started") || process.state() == QProcess::NotRunning; }, 60000),
            errors.constData());
        QVERIFY2(errors.contains("started"), errors.constData());
        const qint64 pid = programPid();
        // Must hold before the signal is sent: kill() with pid 0 would signal the test's own
        // process group.
        QVERIFY(pid > 0);
        // The program's quit path ends the script, its session and its X server.
        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
        // The script has to end by itself, not by a signal, before its exit code says anything.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, errors.constData());
        const QStringList left = leftOversAfterTheRun();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

    // Ctrl+C in the terminal (SIGINT to the script's whole process group),
    // again and again: the program takes its quit path and ends with code 0
    // while its display is still there, and the X server goes after it;
    // the script exits with that code. The plain program (scripts/test's
    // NOLVA_PLAIN_BUILD_DIR) ends fast enough to meet the script's own
    // SIGTERM on its way out.
    void ctrlCEndsTheProgramBeforeItsDisplay_data()
    {
        QTest::addColumn<QString>("build");
        QTest::newRow("sanitizer build") << QStringLiteral(NOLVA_BUILD_DIR);
        // An unset variable gives an empty string, on which the test skips this row only.
        QTest::newRow("plain build") << qEnvironmentVariable("NOLVA_PLAIN_BUILD_DIR");
    }
    void ctrlCEndsTheProgramBeforeItsDisplay()
    {
        QFETCH(QString, build);
        const QString executable = build + QStringLiteral("/src/host/nolva-helper");
        // The empty string is tested on its own because the path made from it,
        // "/src/host/nolva-helper", would still be a valid absolute path.
        if (build.isEmpty() || !QFileInfo::exists(executable))
            QSKIP("no plain build (NOLVA_PLAIN_BUILD_DIR; scripts/test builds one)");
        // How the program's exit and the script's clean-up overlap differs from run to run, so one
        // good round proves little. Each round has its own process and environment.
        for (int round = 0; round < 4; ++round) {
            QProcessEnvironment env = environment();
            env.insert("NOLVA_BUILD_DIR", build);
            // A sanitizer finding ends the program with a code of its own.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":exitcode=86");
            // A later option wins over an earlier one of the same name, so this is appended at the
            // end. When the variable is unset the value becomes ":exitcode=86", where the colon is
            // just a separator.
            env.insert("UBSAN_OPTIONS", env.value("UBSAN_OPTIONS") + ":exitcode=86");
            QProcess process;
            process.setProcessEnvironment(env);
            // A process group of its own, as a terminal's foreground job has.
            process.setChildProcessModifier([] { ::setpgid(0, 0); });
            QByteArray errors;
            connect(&process, &QProcess::readyReadStandardError, this,
                    [&] { errors += process.readAllStandardError(); });
            process.start(QStringLiteral("bash"), {script()});
            QVERIFY2(
                spinUntil([&] { return errors.contains("started") || process.state() == QProcess::NotRunning; }, 60000),
                errors.constData());
            QVERIFY2(errors.contains("started"), errors.constData());
            // The program must be up before the signal, or only a starting script would be tested.
            // The negative pid addresses the whole group that bash leads since setpgid(0, 0); the
            // test is in another group and is not hit.
            QVERIFY(programPid(executable) > 0);
            ::kill(-pid_t(process.processId()), SIGINT);
            QVERIFY(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60000));
            // Picks up what came in after the last readyRead signal, so that the checks below see
            // the complete text.
            errors += process.readAllStandardError();
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QVERIFY2(process.exitCode() == 0,
                     qPrintable(QStringLiteral("round %1, code %2: %3")
                                    .arg(round)
                                    .arg(process.exitCode())
                                    .arg(QString::fromUtf8(errors))));
            // This message would show that the X server went away while the program was still
            // connected, even if the exit code were 0.
            QVERIFY2(!errors.contains("X11 connection broke"), errors.constData());
            // leftOvers() sees only direct children of the test; this search covers a program that
            // still runs below some other process.
            QCOMPARE(programPid(executable), 0);
            const QStringList left = leftOversAfterTheRun();
            QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
        }
    }
};

// The test itself opens no window, so it needs no display of its own; the script has to provide
// one for the program.
QTEST_GUILESS_MAIN(TestRunSession)
#include "tst_run_session.moc"
