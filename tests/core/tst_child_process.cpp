/*
 * Runs real shell scripts through ChildProcess and checks their outcomes, their output and which
 * processes are left after a stop. A test fills a ProcessSpec, mostly with shell(), then awaits
 * run() for the final outcome or start() for a handle that a QObject owns. Processes are followed
 * by pid, by group and by a mark in their environment, because a descendant can leave the group
 * and must still end with its tree. What happens outside the program is waited for with spinUntil,
 * as signals and exits take effect later.
 */
#include "core/async.h"
#include "core/child_process.h"
#include "core/shell_env.h"

#include "support/await.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <csignal>
#include <unistd.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
// Sets the environment and a time limit each time, since a spec that lacks either does not start.
// The default limit is only a bound for scripts that end by themselves.
ProcessSpec shell(const QString &script, std::chrono::milliseconds timeout = 20s)
{
    ProcessSpec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"), script};
    spec.environment = ChildProcess::ownEnvironment();
    spec.timeout = timeout;
    return spec;
}

// An executable shell script in the folder ("" when it could not be made).
QString script(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    // The write is tried only when the open succeeded; it returns -1 on failure.
    if (!f.open(QIODevice::WriteOnly) || f.write("#!/bin/sh\n" + body) < 0)
        return {};
    // Closed before anyone runs it: the bytes must be on disk, and Linux refuses to execute a file
    // that is still open for writing.
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ? path : QString();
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
        // A death by signal reports 128 + the signal's number.
        QTest::newRow("crash") << "kill -SEGV $$" << int(ProcessOutcome::Crashed) << 128 + SIGSEGV << QByteArray()
                               << QByteArray();
        QTest::newRow("terminated") << "kill -TERM $$" << int(ProcessOutcome::Crashed) << 128 + SIGTERM << QByteArray()
                                    << QByteArray();
        // Far more than a pipe can hold, so the program would block for good unless its output is
        // read while it runs.
        QTest::newRow("large output") << "head -c 3000000 /dev/zero | tr '\\0' a" << int(ProcessOutcome::Ok) << 0
                                      << QByteArray(3000000, 'a') << QByteArray();
    }
    void outcomes()
    {
        // This local hides the helper function script() within the test.
        QFETCH(QString, script);
        QFETCH(int, kind);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const ProcessOutcome o = awaitTask(ChildProcess::run(shell(script)));
        QCOMPARE(int(o.kind), kind);
        QCOMPARE(o.exitCode, exitCode);
        // For SIGTERM, number 15, the exit code is 143 and the signal 143 - 128 = 15. A normal
        // exit such as code 3 must report signal 0.
        QCOMPARE(o.signal, kind == ProcessOutcome::Crashed ? exitCode - 128 : 0);
        QCOMPARE(o.standardOutput, out);
        QCOMPARE(o.standardError, err);
        QCOMPARE(o.ok(), kind == ProcessOutcome::Ok);
        // Every kind but Ok brings a message, also a plain non-zero exit code.
        QCOMPARE(o.message.isEmpty(), kind == ProcessOutcome::Ok);
        QVERIFY(o.pid > 0);
    }

    void inputEnvironmentAndFolder()
    {
        QTemporaryDir dir;
        auto spec = shell(QStringLiteral("read line; printf '%s|%s|%s' \"$line\" \"$NOLVA_X\" \"$(pwd)\""));
        // The shell's read takes one line, so the input ends in a newline.
        spec.input = "строка\n";
        spec.workingDirectory = dir.path();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOLVA_X"), QStringLiteral("значение"));
        spec.environment = env;
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec));
        QVERIFY2(o.ok(), qPrintable(o.message));
        // The temporary folder may be reached through a symbolic link while pwd prints the real
        // path, so the expected path is resolved first.
        QCOMPARE(o.stdoutText(), QStringLiteral("строка|значение|") + QDir(dir.path()).canonicalPath());
    }

    void stdinClosedWithoutInput()
    {
        // A program reading stdin must see end of input, not hang.
        const ProcessOutcome o = awaitTask(ChildProcess::run(shell(QStringLiteral("cat; echo done"), 10s)));
        // Had cat waited for input, the 10s limit would have turned this into TimedOut.
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.standardOutput, QByteArray("done\n"));
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("folder");
        // A bare name is searched for on PATH; the next row, with a slash in it, names one exact
        // file.
        QTest::newRow("unknown name") << "nolva-no-such-program-xyz" << QString();
        QTest::newRow("missing path") << "/nonexistent/bin/tool" << QString();
        // The file exists but has no execute permission.
        QTest::newRow("not executable") << "/etc/hostname" << QString();
        // The program itself is fine here; only the working folder makes the start fail.
        QTest::newRow("missing folder") << "/bin/sh"
                                        << "/nonexistent/folder";
        QTest::newRow("empty program") << "" << QString();
    }

    // The environment and the time limit are always the caller's choice.
    void specWithoutEnvironmentOrLimitDoesNotStart()
    {
        auto spec = shell(QStringLiteral("echo never"));
        // The environment is an optional value: reset() leaves none at all, which is not the same
        // as an empty one.
        spec.environment.reset();
        ProcessOutcome o = awaitTask(ChildProcess::run(spec));
        QCOMPARE(int(o.kind), int(ProcessOutcome::StartFailed));
        QVERIFY(o.standardOutput.isEmpty());
        // A limit of zero counts as no limit given and is refused; it does not mean unlimited.
        spec = shell(QStringLiteral("echo never"), 0ms);
        o = awaitTask(ChildProcess::run(spec));
        QCOMPARE(int(o.kind), int(ProcessOutcome::StartFailed));
        QVERIFY(!o.message.isEmpty());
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
        // run() reports a failed start as an outcome, while start() and startDetached() throw
        // ProcessStartError for it.
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec));
        QCOMPARE(int(o.kind), int(ProcessOutcome::StartFailed));
        QVERIFY(!o.message.isEmpty());
    }

    void programFoundOnGivenPath()
    {
        QTemporaryDir dir;
        QVERIFY(!script(dir, QStringLiteral("nolva-probe-tool"), "echo found\n").isEmpty());
        ProcessSpec spec;
        spec.program = QStringLiteral("nolva-probe-tool");
        auto env = QProcessEnvironment::systemEnvironment();
        // Only the spec's PATH holds the folder, not the test's own, so finding the tool shows
        // that the lookup uses the environment given.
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
        QTest::addColumn<bool>("printsGrandchild");
        // The background sleep gives the group a second member besides the shell.
        QTest::newRow("timeout") << "sleep 100 & sleep 100" << false << false;
        // An ignored signal stays ignored across fork and exec, so both sleeps ignore SIGTERM too
        // and only SIGKILL ends them.
        QTest::newRow("timeout, TERM ignored") << "trap '' TERM; sleep 100 & sleep 100" << false << false;
        QTest::newRow("cancel") << "sleep 100 & sleep 100" << true << false;
        // A grandchild in a session of its own is no member of the group;
        // it is found as a descendant. Its pid is the output.
        QTest::newRow("timeout, grandchild in its own session")
            << "setsid sh -c \"trap '' TERM; exec sleep 300\" & echo $!; sleep 100" << false << true;
    }
    void stopKillsWholeGroup()
    {
        QFETCH(QString, script);
        QFETCH(bool, cancel);
        QFETCH(bool, printsGrandchild);
        // The timeout rows are stopped by the 1s limit. With cancel the limit is 60s, so that it
        // cannot come first.
        auto spec = shell(script, cancel ? 60s : 1s);
        // Kept short, because the rows that ignore SIGTERM have to sit it out.
        spec.killGrace = 300ms;
        qint64 startedPid = 0;
        spec.started = [&startedPid](qint64 pid, const QByteArray &) { startedPid = pid; };
        auto token = std::make_shared<ProcessCancel>();
        if (cancel) {
            spec.cancel = token;
            // Fires once awaitTask lets events run. It cancels only when the shell has forked its
            // sleep, so that there is a whole group to stop and not just one process.
            QTimer::singleShot(0, token.get(), [&startedPid, token] {
                spinUntil([&] { return startedPid > 0 && process_probe::groupMembers(startedPid).size() >= 2; });
                token->cancel();
            });
        }
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec), 30000);
        QCOMPARE(int(o.kind), int(cancel ? ProcessOutcome::Cancelled : ProcessOutcome::TimedOut));
        QVERIFY(!o.message.isEmpty());
        QCOMPARE(startedPid, o.pid);
        // Asks for the group and not the pid, so a background sleep that outlived the shell would
        // show.
        QVERIFY2(spinUntil([&] { return !process_probe::groupAlive(o.pid); }, 10000), "processes of the group remain");
        if (printsGrandchild) {
            // What the script printed before the stop is still in the outcome, and it holds the
            // grandchild's pid. The group check cannot see that process, so it is looked up by
            // pid.
            const qint64 grandchild = o.stdoutText().trimmed().toLongLong();
            QVERIFY(grandchild > 0);
            QVERIFY2(spinUntil([&] { return !process_probe::alive(grandchild); }, 10000), "the grandchild remains");
        }
    }

    void longLivedHandle()
    {
        QObject owner;
        // The loop runs until read meets the end of input, then the shell exits with 4. Code 4
        // below therefore shows that closeInput() reached the program.
        auto spec = shell(QStringLiteral("while read line; do echo \"got $line\"; echo warn >&2; done; exit 4"));
        qint64 recorded = 0, ended = 0;
        QByteArray recordedMark;
        spec.started = [&recorded, &recordedMark](qint64 pid, const QByteArray &mark) {
            recorded = pid;
            recordedMark = mark;
        };
        spec.ended = [&ended](qint64 pid) { ended = pid; };
        ChildProcess *child = awaitTask(ChildProcess::start(spec, &owner));
        QCOMPARE(child->parent(), &owner);
        QVERIFY(child->running());
        QVERIFY(child->pid() > 0);
        // The started callback has run by the time start() hands out the child, with the same pid
        // and mark.
        QCOMPARE(recorded, child->pid());
        QVERIFY(!recordedMark.isEmpty());
        QCOMPARE(recordedMark, child->mark());
        // Its own process group and session.
        QCOMPARE(ProcessTree::groupOf(child->pid()), child->pid());
        QByteArray out, err;
        connect(child, &ChildProcess::output, this, [&out](const QByteArray &b) { out += b; });
        connect(child, &ChildProcess::errorOutput, this, [&err](const QByteArray &b) { err += b; });
        std::optional<int> code;
        connect(child, &ChildProcess::finished, this, [&code](int c) { code = c; });
        QVERIFY(child->write("one\n"));
        // The two channels are separate pipes with no fixed order between them, so the test waits
        // until both are complete.
        QVERIFY(spinUntil([&] { return out == "got one\n" && err == "warn\n"; }));
        child->closeInput();
        // Once the input is closed, write() must say no instead of taking bytes that go nowhere.
        QVERIFY(!child->write("late\n"));
        QVERIFY(spinUntil([&] { return code.has_value(); }));
        QCOMPARE(*code, 4);
        QCOMPARE(child->exitCode(), std::optional<int>(4));
        QVERIFY(!child->running());
        QCOMPARE(ended, recorded);
    }

    // What a program writes before anyone listens (its starter resumes from
    // a queued call; on a busy machine the program may even have ended by
    // then) goes to the first listener, in order.
    void outputBeforeTheFirstListener()
    {
        QObject owner;
        ChildProcess *child
            = awaitTask(ChildProcess::start(shell(QStringLiteral("echo first; echo oops >&2; echo second")), &owner));
        // The program is over before anything is connected, so the texts below can only come from
        // what was kept for the first listener.
        QVERIFY(spinUntil([child] { return !child->running(); }));
        QByteArray out, err;
        connect(child, &ChildProcess::output, this, [&out](const QByteArray &b) { out += b; });
        connect(child, &ChildProcess::errorOutput, this, [&err](const QByteArray &b) { err += b; });
        QVERIFY(spinUntil([&] { return out == "first\nsecond\n" && err == "oops\n"; }));
        // A program that ends before its run() listens still gives its output.
        const ProcessOutcome quick = awaitTask(ChildProcess::run(shell(QStringLiteral("echo quick"))));
        QCOMPARE(quick.standardOutput, QByteArray("quick\n"));
    }

    // Merged channels: the error lines come in the output, in order, and no
    // read of the missing error channel is tried (Qt would warn each time).
    void mergedChannels()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("MergedChannels")));
        QObject owner;
        auto spec = shell(QStringLiteral("echo one; echo two >&2; echo three"));
        spec.mergeOutput = true;
        ChildProcess *child = awaitTask(ChildProcess::start(spec, &owner));
        QByteArray out, err;
        connect(child, &ChildProcess::output, this, [&out](const QByteArray &b) { out += b; });
        connect(child, &ChildProcess::errorOutput, this, [&err](const QByteArray &b) { err += b; });
        QVERIFY(spinUntil([child] { return !child->running(); }));
        // Both channels write into one pipe, so the order of the echo commands is kept.
        QVERIFY(spinUntil([&] { return out == "one\ntwo\nthree\n"; }));
        QCOMPARE(err, QByteArray());
    }

    void handleEndsItsTree_data()
    {
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("terminate") << false;
        QTest::newRow("handle deleted") << true;
    }
    void handleEndsItsTree()
    {
        QFETCH(bool, deleteIt);
        auto owner = std::make_unique<QObject>();
        // The read holds the script back until the test listens and sends "go". The setsid child
        // leaves the group, and $! still names it since each exec keeps the pid. The last sleep
        // stays in the group.
        auto spec = shell(QStringLiteral("read go; trap '' TERM; setsid sh -c \"trap '' TERM; exec sleep 300\" & "
                                         "echo $!; sleep 300 & wait"));
        spec.killGrace = 300ms;
        ChildProcess *child = awaitTask(ChildProcess::start(spec, owner.get()));
        QByteArray out;
        connect(child, &ChildProcess::output, this, [&out](const QByteArray &b) { out += b; });
        QVERIFY(child->write("go\n"));
        QVERIFY(spinUntil([&] { return out.endsWith('\n'); }));
        const qint64 grandchild = out.trimmed().toLongLong();
        const qint64 pid = child->pid();
        // The two members are the shell and its plain sleep; the grandchild is in a group of its
        // own.
        QVERIFY(spinUntil([&] { return process_probe::groupMembers(pid).size() >= 2; }));
        std::optional<int> code;
        connect(child, &ChildProcess::finished, this, [&code](int c) { code = c; });
        if (deleteIt) {
            // No wait: the tree gets SIGKILL at once.
            owner.reset();
        } else {
            child->terminate();
            QVERIFY(spinUntil([&] { return code.has_value(); }));
            // The shell ignores SIGTERM, so it ends by SIGKILL, number 9, and the code is 128 + 9
            // = 137.
            QCOMPARE(*code, 128 + SIGKILL);
        }
        // The grandchild is asked for by pid, because an empty group says nothing about it.
        QVERIFY(spinUntil([&] { return !process_probe::groupAlive(pid) && !process_probe::alive(grandchild); }));
    }

    // A daemon that forked twice into a session of its own is re-parented
    // to the program, out of the tree's descent: its run mark ties it to the
    // tree all the same.
    void daemonOfATreeIsEnded_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("terminate") << "terminate";
        QTest::newRow("handle deleted") << "delete";
        QTest::newRow("time-out") << "timeout";
        QTest::newRow("after the program's end") << "ended";
    }
    void daemonOfATreeIsEnded()
    {
        QFETCH(QString, how);
        // Comes before the start, so that the daemon is handed to this process when its own parent
        // exits.
        ProcessTree::becomeSubreaper();
        // The process id and the row's name keep rows and parallel test runs apart, as in
        // daemon-4711-timeout. Descendants inherit the variable, so the test can find them without
        // relying on the run mark it checks.
        const QString mark = QStringLiteral("daemon-%1-%2").arg(::getpid()).arg(how);
        const QString daemon = QStringLiteral("setsid -f sh -c \"trap '' TERM; exec sleep 300\"");
        // For "ended" the shell exits right after it has launched the daemon. In the other rows it
        // turns into a sleep of its own and keeps running.
        auto spec
            = shell(daemon + (how == QLatin1String("ended") ? QString() : QStringLiteral("; exec sleep 300")), 500ms);
        spec.killGrace = 300ms;
        spec.environment->insert(QStringLiteral("NOLVA_TEST_MARK"), mark);
        // One sleeper is the daemon; the second is the shell that became sleep, which the "ended"
        // row does not have.
        const int sleepers = how == QLatin1String("ended") ? 1 : 2;
        // Counts by command line, so a marked process that is still a shell, before its exec, does
        // not count yet.
        const auto daemonRuns = [&] {
            int found = 0;
            for (const qint64 pid : process_probe::marked(mark))
                if (ProcessTree::commandOf(pid).endsWith(QLatin1String("sleep 300")))
                    ++found;
            return found == sleepers;
        };
        if (how == QLatin1String("timeout")) {
            const ProcessOutcome o = awaitTask(ChildProcess::run(spec), 30000);
            QCOMPARE(int(o.kind), int(ProcessOutcome::TimedOut));
        } else {
            auto owner = std::make_unique<QObject>();
            ChildProcess *child = awaitTask(ChildProcess::start(spec, owner.get()));
            QVERIFY(!child->mark().isEmpty());
            // A program that ends at once may be gone before its mark is read.
            // While the shell replaces itself with sleep, its environment
            // reads empty for a moment.
            if (how != QLatin1String("ended"))
                QVERIFY(spinUntil([child] { return ProcessTree::markOf(child->pid()) == child->mark(); }));
            // The stop comes only when the daemon has settled; otherwise the test could end a tree
            // that has none yet.
            QVERIFY(spinUntil(daemonRuns));
            if (how == QLatin1String("delete")) {
                owner.reset();
            } else if (how == QLatin1String("ended")) {
                QVERIFY(spinUntil([child] { return !child->running(); }));
                // The program itself is gone, but kill() on its handle must still reach what the
                // tree left behind.
                child->kill();
            } else {
                child->terminate();
                QVERIFY(spinUntil([child] { return !child->running(); }));
            }
        }
        // The result is kept first, as the loop below kills whatever remains. That way a failing
        // row leaves no 300-second sleeps on the machine.
        const bool gone = spinUntil([&] { return process_probe::marked(mark).isEmpty(); }, 10000);
        for (const qint64 pid : process_probe::marked(mark))
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY2(gone, "the daemon of the tree remains");
    }

    // A run's process that replaces itself over and over: many reads of its
    // environment fall in the middle of an exec, when it reads empty.
    void markReadsThroughAnExec()
    {
        QTemporaryDir dir;
        // The script replaces itself with itself without end. An exec keeps the pid and the
        // environment, so the mark should read the same each time.
        const QString again = script(dir, QStringLiteral("again.sh"), "exec \"$0\"\n");
        QVERIFY(!again.isEmpty());
        auto owner = std::make_unique<QObject>();
        ChildProcess *child
            = awaitTask(ChildProcess::start(shell(QStringLiteral("exec '%1'").arg(again)), owner.get()));
        const qint64 pid = child->pid();
        const QByteArray mark = child->mark();
        QVERIFY(!mark.isEmpty());
        // Waits for a first good read, so that the counts below start with the program up and
        // running.
        QVERIFY(spinUntil([&] { return ProcessTree::markOf(pid) == mark; }));
        int missedByPid = 0, missedByMark = 0;
        for (int i = 0; i < 400; ++i)
            missedByPid += ProcessTree::markOf(pid) == mark ? 0 : 1;
        for (int i = 0; i < 40; ++i)
            missedByMark += ProcessTree::marked(mark).contains(pid) ? 0 : 1;
        // The script never ends by itself; deleting the owner ends it. The misses are only
        // compared after that.
        owner.reset();
        QVERIFY(spinUntil([&] { return ProcessTree::marked(mark).isEmpty(); }, 10000));
        QCOMPARE(missedByPid, 0);
        QCOMPARE(missedByMark, 0);
    }

    // A program started on its own carries no run's mark.
    void detachedProgramCarriesNoMark()
    {
        // Only the environment and the limit of shell() are used here; program and arguments are
        // replaced.
        auto spec = shell(QString());
        spec.program = QStringLiteral("sleep");
        spec.arguments = {QStringLiteral("300")};
        // Plants a mark on purpose: startDetached() has to take it out of the environment it was
        // given.
        spec.environment->insert(QString::fromLatin1(ProcessTree::markVariable), QStringLiteral("1.1.1"));
        const qint64 pid = ChildProcess::startDetached(spec);
        // The mark is read only once sleep shows as the command. In the middle of an exec the
        // environment reads empty, and the check would pass for the wrong reason.
        QVERIFY(spinUntil([&] { return ProcessTree::commandOf(pid).endsWith(QLatin1String("sleep 300")); }));
        // Read before the kill, since a dead process has no environment to read.
        const QByteArray mark = ProcessTree::markOf(pid);
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(mark.isEmpty());
    }

    // An opener's tree is not ours to end: it carries no mark, not even one
    // inherited from the environment it was given.
    void unmarkedRunCarriesNoMark()
    {
        auto spec = shell(QStringLiteral("echo \"[$NOLVA_RUN_MARK]\""));
        spec.environment->insert(QString::fromLatin1(ProcessTree::markVariable), QStringLiteral("1.1.1"));
        // With marked off, the planted 1.1.1 must be gone as well, so the script prints [].
        spec.marked = false;
        spec.timeout = std::chrono::seconds(60);
        const ProcessOutcome out = awaitTask(ChildProcess::run(spec), 90000);
        QVERIFY2(out.ok(), qPrintable(out.message));
        QCOMPARE(out.stdoutText().trimmed(), QStringLiteral("[]"));
        // With marked on, the run gets a mark of its own: neither nothing nor the planted one.
        spec.marked = true;
        const ProcessOutcome marked = awaitTask(ChildProcess::run(spec), 90000);
        QVERIFY(marked.stdoutText().trimmed() != QStringLiteral("[]"));
        QVERIFY(marked.stdoutText().trimmed() != QStringLiteral("[1.1.1]"));
    }

    void startFailureOfAHandle()
    {
        auto spec = shell(QString());
        spec.program = QStringLiteral("/nonexistent/bin/agent");
        // The owner may be null here, as no handle comes back from a failed start.
        QVERIFY_THROWS_EXCEPTION(ProcessStartError, awaitTask(ChildProcess::start(spec, nullptr)));
        spec.program = QStringLiteral("/etc/hostname");
        // Caught by hand because the exception's program and message are checked too.
        try {
            awaitTask(ChildProcess::start(spec, nullptr));
            QFAIL("a file that cannot be run must not start");
        } catch (const ProcessStartError &e) {
            QCOMPARE(e.program(), QStringLiteral("/etc/hostname"));
            QVERIFY(!e.message().isEmpty());
        }
    }

    void ownerDeletedWhileStarting()
    {
        auto owner = std::make_unique<QObject>();
        const QString mark = QStringLiteral("starting-%1").arg(::getpid());
        auto spec = shell(QStringLiteral("sleep 300"));
        spec.environment->insert(QStringLiteral("NOLVA_TEST_MARK"), mark);
        auto task = ChildProcess::start(spec, owner.get());
        // The owner dies after start() was called but before its task is awaited.
        owner.reset();
        QVERIFY_THROWS_EXCEPTION(ContextGone, awaitTask(std::move(task)));
        // Nobody ever gets a handle to this process, so start() itself has to see to it that none
        // stays behind.
        QVERIFY(spinUntil([&] { return process_probe::marked(mark).isEmpty(); }));
    }

    void detachedProgramRunsOnItsOwn()
    {
        auto spec = shell(QString());
        spec.program = QStringLiteral("sleep");
        spec.arguments = {QStringLiteral("300")};
        const qint64 pid = ChildProcess::startDetached(spec);
        QVERIFY(pid > 0);
        QVERIFY(spinUntil([&] { return ProcessTree::commandOf(pid).endsWith(QStringLiteral("sleep 300")); }));
        // In a group of its own it is not hit by signals sent to the test's group, such as Ctrl+C
        // in a terminal.
        QVERIFY(ProcessTree::groupOf(pid) != ProcessTree::groupOf(::getpid()));
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(spinUntil([&] { return !process_probe::alive(pid); }));
        spec.program = QStringLiteral("nolva-no-such-terminal");
        // startDetached() is no coroutine: it throws straight from the call, so nothing is
        // awaited.
        QVERIFY_THROWS_EXCEPTION(ProcessStartError, ChildProcess::startDetached(spec));
    }

    // A descendant whose parent dies comes to us and is found and reaped.
    void orphansComeToTheSubreaper()
    {
        ProcessTree::becomeSubreaper();
        QVERIFY(ProcessTree::isSubreaper());
        // The shell ends at once while its sleep still holds the output pipe open. run() must
        // finish with the shell and not wait 300 seconds for the pipe to close, and it must leave
        // the sleep running.
        const ProcessOutcome o = awaitTask(ChildProcess::run(shell(QStringLiteral("sleep 300 & echo $!"))));
        QVERIFY2(o.ok(), qPrintable(o.message));
        const qint64 orphan = o.stdoutText().trimmed().toLongLong();
        QVERIFY(orphan > 0);
        // The shell was the parent; after its end the kernel hands the sleep to the nearest
        // subreaper, which is this process.
        QVERIFY(spinUntil([&] { return ProcessTree::parentOf(orphan) == qint64(::getpid()); }));
        ProcessTree::kill(orphan, SIGKILL);
        QVERIFY(spinUntil([&] { return !process_probe::alive(orphan); }));
        // Ended, it is a zombie of ours until the reaper's next round.
        QVERIFY(spinUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(orphan)); }));

        // One that ends by itself, never signalled by us, is reaped too.
        const ProcessOutcome quick = awaitTask(ChildProcess::run(shell(QStringLiteral("sleep 0.3 & echo $!"))));
        const qint64 shortLived = quick.stdoutText().trimmed().toLongLong();
        QVERIFY(shortLived > 0);
        // An ended process keeps its entry in /proc as a zombie until its parent collects it, so a
        // missing entry means that it was reaped.
        QVERIFY(spinUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(shortLived)); }));
    }

    void cancelledBeforeStart()
    {
        auto spec = shell(QStringLiteral("echo never"));
        spec.cancel = std::make_shared<ProcessCancel>();
        // Cancelled before run() is even called: the outcome must be Cancelled, not StartFailed,
        // and the script must not print.
        spec.cancel->cancel();
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec));
        QCOMPARE(int(o.kind), int(ProcessOutcome::Cancelled));
        QVERIFY(o.standardOutput.isEmpty());
    }

    void loginShellEnvironment()
    {
        // Starts from a cleared state, so the result does not depend on which tests ran before.
        ShellEnv::resetForTests();
        auto spec = shell(QStringLiteral("printf %s \"$PATH\""));
        spec.environment = awaitTask(ShellEnv::processEnvironment(), 60000);
        const ProcessOutcome o = awaitTask(ChildProcess::run(spec), 60000);
        QVERIFY2(o.ok(), qPrintable(o.message));
        // cached() holds the PATH alone, so it is compared with what the child printed as its own
        // PATH.
        QCOMPARE(o.stdoutText(), ShellEnv::cached());
    }
};

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_child_process.moc"
