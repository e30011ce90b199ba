/*
 * Puts a small script in SHELL for most of the shell tests, lets ShellEnv run it, and checks both
 * the answer and how often and with which arguments the script was called. The scripts leave their
 * traces in files inside a temporary folder, whose paths reach them through environment variables.
 * The computed path outlives a single call, so a reset runs before each test and guards put the
 * changed variables back. The later tests cover the choice and raising of the open-file limit,
 * first with fake system calls and at the end on the real process.
 */
#include "core/fd_limit.h"
#include "core/shell_env.h"
#include "core/test_resets.h"

#include "support/await.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <sys/resource.h>

namespace {
// A stand-in login shell: records its arguments, prints start-up noise, and
// answers with the path given in its environment (or fails on "-lic").
QString writeShell(const QString &dir, const QString &name, const QString &body)
{
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n");
    f.write(body.toUtf8());
    f.close();
    // The script is started directly as the shell, so it needs the execute bit. Closing the file
    // first makes sure the whole body is on disk before anything runs it.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A file that cannot be opened gives an empty list, so a log nobody wrote to counts as zero calls.
// Skipping empty parts drops the piece after the last newline.
QStringList lines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Saves one environment variable and restores it at the end of the scope, also when a failed
// QCOMPARE or QVERIFY returns early. Unset and empty are kept apart: a variable that was missing
// is removed again rather than set to an empty value.
class EnvGuard
{
public:
    explicit EnvGuard(const char *name) : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {}
    ~EnvGuard()
    {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char *_name;
    bool _had;
    QByteArray _old;
};
} // namespace

class TestShellEnv : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode sends the writable standard paths to separate test locations, away from the user's
    // real settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before each test function and each data row, so a path computed for one
    // row is not carried into the next.
    void init() { TestResets::resetAll(); }

    void mergeKeepsFirstOfExistingFolders()
    {
        QTemporaryDir tmp;
        const QString a = tmp.filePath("a"), b = tmp.filePath("b"), c = tmp.filePath("c");
        for (const QString &d : {a, b, c})
            QDir().mkpath(d);
        const QString missing = tmp.filePath("missing");
        // The three sources are read in order: b, missing, " a " with blanks; then a, an empty
        // entry, b, c; then c, missing, a. Trimming, then dropping empty, absent and repeated
        // entries, leaves b, a, c.
        const QString merged
            = ShellEnv::merge(b + ":" + missing + ": " + a + " ", a + "::" + b + ":" + c, {c, missing, a});
        QCOMPARE(merged, QStringList({b, a, c}).join(':'));
        QCOMPARE(ShellEnv::merge({}, {}, {}), QString());
    }

    void answerIn_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("answer");
        QTest::newRow("plain") << "__NVPATH__/usr/bin:/bin\n"
                               << "/usr/bin:/bin";
        // The "__x" in the noise must not pass for the marker, and the blanks and carriage return
        // after the path must be cut off.
        QTest::newRow("noise first") << "Welcome!\nnvm loaded __x\r\n__NVPATH__/opt/x:/bin  \r\n"
                                     << "/opt/x:/bin";
        // The first marker has only blanks after it, so the search goes on. The second one counts
        // although it stands in the middle of a line.
        QTest::newRow("empty marker line skipped") << "__NVPATH__  \nmotd __NVPATH__/a\n"
                                                   << "/a";
        QTest::newRow("no marker") << "PATH=/usr/bin\n"
                                   << "";
    }
    void answerIn()
    {
        QFETCH(QString, output);
        QFETCH(QString, answer);
        QCOMPARE(ShellEnv::answerIn(output), answer);
    }

    void askShell_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("calls");
        // Each run appends one line, first argument, a bar, second argument, so the log shows
        // which attempts were made and in what order.
        const QString record = "printf '%s|%s\\n' \"$1\" \"$2\" >> \"$NOLVA_SHELL_LOG\"\n";
        QTest::newRow("interactive login answers")
            << "bash" << record + "echo 'Hello from .bashrc'\necho \"__NVPATH__/from/shell:/usr/bin\"\n"
            << "/from/shell:/usr/bin" << QStringList{"-lic|echo \"__NVPATH__$PATH\""};
        // The script exits with 1 on "-lic" before it prints a path, so a second attempt with
        // "-lc" has to supply the answer.
        QTest::newRow("interactive fails, login answers")
            << "zsh" << record + "[ \"$1\" = -lic ] && exit 1\necho \"__NVPATH__/second\"\n"
            << "/second" << QStringList{"-lic|echo \"__NVPATH__$PATH\"", "-lc|echo \"__NVPATH__$PATH\""};
        // The body is still a /bin/sh script; the file name "fish" alone leads to the other
        // command. In fish PATH is a list, which the command joins with colons.
        QTest::newRow("fish joins its list")
            << "fish" << record + "echo \"__NVPATH__/fish/bin\"\n"
            << "/fish/bin" << QStringList{"-lic|echo \"__NVPATH__\"(string join : $PATH)"};
        // Both attempts succeed as processes but print no marker. That too leads on to "-lc", and
        // the final answer is empty.
        QTest::newRow("no marker at all")
            << "sh" << record + "echo nothing\n"
            << "" << QStringList{"-lic|echo \"__NVPATH__$PATH\"", "-lc|echo \"__NVPATH__$PATH\""};
    }
    void askShell()
    {
        QFETCH(QString, name);
        QFETCH(QString, body);
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        QTemporaryDir tmp;
        // Declared after the temporary folder and so destroyed before it: SHELL is restored before
        // the script it points to is deleted.
        EnvGuard shellGuard("SHELL"), logGuard("NOLVA_SHELL_LOG");
        const QString log = tmp.filePath("log");
        qputenv("SHELL", writeShell(tmp.path(), name, body).toUtf8());
        qputenv("NOLVA_SHELL_LOG", log.toUtf8());
        QCOMPARE(awaitTask(ShellEnv::askShell()), answer);
        QCOMPARE(lines(log), calls);
    }

    void hangingShellIsKilledAtTheLimit()
    {
        QTemporaryDir tmp;
        EnvGuard shellGuard("SHELL"), pidGuard("NOLVA_SHELL_PIDS");
        const QString pids = tmp.filePath("pids");
        qputenv("NOLVA_SHELL_PIDS", pids.toUtf8());
        // The shell starts a child and both hang, as a login script waiting
        // for input would.
        qputenv("SHELL",
                writeShell(tmp.path(), "bash",
                           "sleep 300 &\necho $! >> \"$NOLVA_SHELL_PIDS\"\necho $$ >> \"$NOLVA_SHELL_PIDS\"\nwait\n")
                    .toUtf8());
        // The limit holds for each attempt, so with two attempts the wait below takes about six
        // seconds.
        ShellEnv::setAttemptLimit(std::chrono::milliseconds(3000));
        const QString answer = awaitTask(ShellEnv::askShell());
        // Set back before the checks, because a failing check returns at once and would leave the
        // short limit in place for later tests.
        ShellEnv::setAttemptLimit(std::chrono::milliseconds(10000));
        QCOMPARE(answer, QString());
        const QStringList started = lines(pids);
        QCOMPARE(started.size(), 4); // two attempts, a shell and its child each
        // The list holds the background sleep as well as the shell, so ending only the shell would
        // fail here. The check polls because a process may take a moment to disappear.
        for (const QString &pid : started)
            QVERIFY2(spinUntil([&] { return !process_probe::alive(pid.toLongLong()); }), qPrintable(pid));
    }

    void unsetShellAsksBinSh()
    {
        EnvGuard shellGuard("SHELL");
        qunsetenv("SHELL");
        // A real shell answers here and its path differs between machines, so only a non-empty
        // answer can be expected.
        QVERIFY(!awaitTask(ShellEnv::askShell()).isEmpty());
    }

    // Concurrent callers share one computation; later calls come from the
    // cache until refresh.
    void pathIsComputedOnceAndShared()
    {
        QTemporaryDir tmp;
        const QString bin = tmp.filePath("bin");
        QDir().mkpath(bin);
        // A folder that does not exist is left out of the path.
        const QString missing = tmp.filePath("no-such-folder");
        EnvGuard shellGuard("SHELL"), logGuard("NOLVA_SHELL_LOG");
        const QString log = tmp.filePath("log");
        qputenv("SHELL",
                writeShell(tmp.path(), "bash",
                           "echo x >> \"$NOLVA_SHELL_LOG\"\necho \"__NVPATH__" + bin + ":" + missing + "\"\n")
                    .toUtf8());
        qputenv("NOLVA_SHELL_LOG", log.toUtf8());

        // Both calls are made before either is awaited, so that the second can join the first. The
        // single log line checked below shows that the script ran once for the two.
        auto first = ShellEnv::path();
        auto second = ShellEnv::path();
        const QString a = awaitTask(std::move(first));
        const QString b = awaitTask(std::move(second));
        QCOMPARE(a, b);
        // The folders named by the shell come first, and the colon shows that others follow them.
        QVERIFY(a.startsWith(bin + ":"));
        QVERIFY(!a.contains(missing));
        QCOMPARE(ShellEnv::cached(), a);
        QCOMPARE(lines(log).size(), 1);
        QVERIFY(!ShellEnv::lastShellEmpty());

        awaitTask(ShellEnv::path());
        QCOMPARE(lines(log).size(), 1);
        awaitTask(ShellEnv::refresh());
        QCOMPARE(lines(log).size(), 2);

        // Variables passed in win over the computed ones, PATH included.
        const auto vars = awaitTask(ShellEnv::env({{"PATH", "/custom"}, {"FOO", "bar"}}));
        QCOMPARE(vars.value("PATH"), QString("/custom"));
        QCOMPARE(vars.value("FOO"), QString("bar"));
        const auto env = awaitTask(ShellEnv::processEnvironment());
        QCOMPARE(env.value("PATH"), a);
        QCOMPARE(env.value("HOME"), qEnvironmentVariable("HOME"));

        // The tool is found because its folder is the one the script reported; the test's own PATH
        // was not changed.
        const QString tool = writeShell(bin, "nolva-which-probe", "true\n");
        QCOMPARE(ShellEnv::which("nolva-which-probe"), tool);
        QCOMPARE(ShellEnv::which("nolva-which-absent"), QString());
    }

    // An empty answer is retried in the background after 30 s; callers keep
    // the old value meanwhile.
    void emptyAnswerIsRetriedLater()
    {
        QTemporaryDir tmp;
        const QString bin = tmp.filePath("late-bin");
        QDir().mkpath(bin);
        EnvGuard shellGuard("SHELL"), flagGuard("NOLVA_SHELL_READY");
        // Without the flag the script prints nothing yet exits with 0, so the empty answer comes
        // from missing output and not from a failed run.
        qputenv(
            "SHELL",
            writeShell(tmp.path(), "bash", "[ -n \"$NOLVA_SHELL_READY\" ] && echo \"__NVPATH__" + bin + "\"\nexit 0\n")
                .toUtf8());
        qunsetenv("NOLVA_SHELL_READY");
        const QString first = awaitTask(ShellEnv::path());
        QVERIFY(ShellEnv::lastShellEmpty());
        QVERIFY(!first.contains(bin));

        qputenv("NOLVA_SHELL_READY", "1");
        QCOMPARE(awaitTask(ShellEnv::path()), first); // not yet 30 s
        QVERIFY(ShellEnv::lastShellEmpty());
        // Moves the age past the 30 s mark without waiting.
        ShellEnv::ageForTests(31);
        QCOMPARE(awaitTask(ShellEnv::path()), first); // old value, retry started
        // The retry runs in the background, so its result shows up in the cache some time after
        // the call above has returned the old value.
        QVERIFY(spinUntil([&] { return ShellEnv::cached().startsWith(bin + ":"); }));
        QVERIFY(!ShellEnv::lastShellEmpty());
    }

    void knownDirsFollowHomeAndAndroid()
    {
        QProcessEnvironment env;
        env.insert("ANDROID_HOME", "/sdk");
        // Set but empty must count as not set; simply appending the subfolder would give
        // "/platform-tools", which is ruled out below.
        env.insert("ANDROID_SDK_ROOT", "");
        const QStringList dirs = ShellEnv::knownDirs("/home/u", env);
        QVERIFY(dirs.contains("/sdk/platform-tools"));
        QVERIFY(!dirs.contains("/platform-tools"));
        QVERIFY(dirs.contains("/home/u/.local/bin"));
        QVERIFY(dirs.contains("/usr/local/bin"));
        QVERIFY(dirs.indexOf("/usr/local/bin") < dirs.indexOf("/home/u/.local/bin"));
    }

    // The target is the smaller of 8192 and the hard limit, where a negative hard limit counts as
    // unlimited. There is none when that would not raise the soft limit: soft 1024 with hard 1024
    // gives 1024, which is no gain.
    void chooseFdTarget_data()
    {
        const qint64 unlimited = std::numeric_limits<qint64>::max();
        QTest::addColumn<qint64>("soft");
        QTest::addColumn<qint64>("hard");
        QTest::addColumn<qint64>("target"); // -2: none
        QTest::newRow("hard unlimited") << qint64(256) << unlimited << qint64(8192);
        QTest::newRow("hard negative") << qint64(256) << qint64(-1) << qint64(8192);
        QTest::newRow("hard small") << qint64(256) << qint64(1024) << qint64(1024);
        QTest::newRow("hard large") << qint64(1024) << qint64(1 << 20) << qint64(8192);
        QTest::newRow("soft equals hard") << qint64(1024) << qint64(1024) << qint64(-2);
        QTest::newRow("soft high") << qint64(10240) << unlimited << qint64(-2);
        QTest::newRow("soft unlimited") << unlimited << unlimited << qint64(-2);
        QTest::newRow("soft negative") << qint64(-1) << qint64(-1) << qint64(-2);
    }
    void chooseFdTarget()
    {
        QFETCH(qint64, soft);
        QFETCH(qint64, hard);
        QFETCH(qint64, target);
        const auto got = ::chooseFdTarget(soft, hard);
        // No target is mapped to -2, a value no row expects as a real target.
        QCOMPARE(got.value_or(-2), target);
    }

    void raiseHalvesUntilAccepted_data()
    {
        QTest::addColumn<qint64>("soft");
        QTest::addColumn<qint64>("hard");
        QTest::addColumn<qint64>("accepts"); // largest soft limit the system takes
        QTest::addColumn<qint64>("result");
        QTest::addColumn<QList<qint64>>("tried");
        const qint64 unlimited = std::numeric_limits<qint64>::max();
        QTest::newRow("accepted at once")
            << qint64(256) << unlimited << qint64(100000) << qint64(8192) << QList<qint64>{8192};
        // 8192 and 4096 are above the 3000 the fake accepts; 2048 is below it and becomes the
        // result.
        QTest::newRow("halving") << qint64(256) << unlimited << qint64(3000) << qint64(2048)
                                 << QList<qint64>{8192, 4096, 2048};
        // After 512 the next half would be 256, the present soft limit, so the attempts end and
        // the old value is returned.
        QTest::newRow("nothing accepted")
            << qint64(256) << unlimited << qint64(0) << qint64(256) << QList<qint64>{8192, 4096, 2048, 1024, 512};
        QTest::newRow("high already") << qint64(10240) << unlimited << qint64(100000) << qint64(10240)
                                      << QList<qint64>{};
    }
    void raiseHalvesUntilAccepted()
    {
        QFETCH(qint64, soft);
        QFETCH(qint64, hard);
        QFETCH(qint64, accepts);
        QFETCH(qint64, result);
        QFETCH(QList<qint64>, tried);
        QList<qint64> calls;
        FdLimitCalls fake;
        fake.get = [&](qint64 *s, qint64 *h) {
            *s = soft;
            *h = hard;
            return 0;
        };
        fake.set = [&](qint64 s, qint64 h) {
            calls << s;
            // Refuses any call that changes the hard limit, so a row that expects success also
            // proves the hard limit was passed on as read.
            if (h != hard)
                return -1;
            return s <= accepts ? 0 : -1;
        };
        QCOMPARE(raiseFileLimitWith(fake).value_or(-1), result);
        QCOMPARE(calls, tried);

        // When the limits cannot be read there is no value to return, not even the old one.
        fake.get = [](qint64 *, qint64 *) { return -1; };
        QVERIFY(!raiseFileLimitWith(fake).has_value());
    }

    void raisesRealLimit()
    {
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &before), 0);
        const auto got = raiseFileLimit();
        QVERIFY(got.has_value());
        rlimit after{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &after), 0);
        // The reported value must be what the system now holds. This changes the limit of the test
        // process itself and is not undone.
        QCOMPARE(qint64(after.rlim_cur), *got);
        // Equal is allowed, since the limit may already have been high enough or impossible to
        // raise.
        QVERIFY(after.rlim_cur >= before.rlim_cur);
    }
};

QTEST_GUILESS_MAIN(TestShellEnv)
#include "tst_shell_env.moc"
