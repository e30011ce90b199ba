/*
 * Runs ConsoleProcess on real bash children and checks how its output is trimmed, how a run ends,
 * and what becomes of its processes when it is stopped, closed or deleted. A console is given a
 * start operation, begin() runs it, and finished brings the exit code. The spies are connected
 * before begin(), so that an early end is still counted. shell() launches its script directly,
 * while Recipe first waits for a Gate, which lets a test act between begin() and the launch.
 */
#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "core/async.h"
#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/process_console/console_process.h"
#include "support/free_port.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <memory>

namespace {

// Makes a start operation that holds its own copies of the script and folder, so it can be run
// after the arguments are gone.
ConsoleProcess::StartOp shell(const QString &script, QString folder = {})
{
    return [script, folder](QObject *parent) {
        ProcessSpec spec;
        spec.program = QStringLiteral("bash");
        spec.arguments = {QStringLiteral("-c"), script};
        spec.workingDirectory = folder;
        spec.environment = ChildProcess::ownEnvironment();
        return ChildProcess::start(spec, parent);
    };
}

// Carries nothing but a signal; emitting it lets a waiting Recipe go on.
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// A recipe whose start reads the recipe after a wait, as a run that looks
// its programs up first.
struct Recipe
{
    QString script;
    // Shared between copies of the recipe: the console's operation works on a copy, and the test
    // reads the result through its own.
    std::shared_ptr<QString> started;

    // A member coroutine keeps a pointer to its recipe, not a copy. Reading script after the wait
    // works only while the object it was called on is alive, so whoever holds the operation must
    // keep that recipe until it ends.
    QCoro::Task<ChildProcess *> start(Gate *gate, QObject *parent) const
    {
        // The parent can be destroyed during the wait; the QPointer then turns null, where a plain
        // pointer would dangle.
        const QPointer<QObject> owner(parent);
        // The result of the wait is not looked at, so after 20 seconds without the signal the
        // operation goes on as well.
        auto waiting = qCoro(gate, &Gate::opened, std::chrono::seconds(20));
        co_await std::move(waiting);
        *started = script;
        // started is written before this check, so a test can see that the operation resumed even
        // when it launches nothing.
        if (!owner)
            throw ContextGone();
        ProcessSpec spec;
        spec.program = QStringLiteral("bash");
        spec.arguments = {QStringLiteral("-c"), script};
        spec.environment = ChildProcess::ownEnvironment();
        auto starting = ChildProcess::start(spec, owner.data());
        ChildProcess *process = co_await std::move(starting);
        co_return process;
    }
};

// Tries a loopback connection for up to 300 ms, blocking the caller; true means that something
// accepts connections on the port.
bool answers(int port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    return s.waitForConnected(300);
}

} // namespace

class TestConsoleProcess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void tail_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The marker comes on top of the kept text: the rows without a usable line start keep
        // exactly 100,000 characters after it.
        const QString marker = QStringLiteral("… начало вывода обрезано …\n");
        const QString lines = QString("a").repeated(50) + "\n";
        const QString big = lines.repeated(3000); // 153,000 characters
        QTest::newRow("short text stays") << QString("hello\n") << QString("hello\n");
        QTest::newRow("cut at a line start") << big << marker + lines.repeated(1960);
        const QString noBreak = QString("x").repeated(150000);
        QTest::newRow("no line break") << noBreak << marker + QString("x").repeated(100000);
        const QString breakLast = QString("y").repeated(150000) + "\n";
        // Moving the cut past the only break would leave nothing, so the text is cut mid-line:
        // 99,999 letters and the break.
        QTest::newRow("the only break is the last character")
            << breakLast << marker + QString("y").repeated(99999) + "\n";
    }
    void tail()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ConsoleProcess::tail(text), expected);
    }

    // The loop prints 738,894 characters, far more than is kept. appendedChars() must pass
    // 600,000, so it counts text that has since been trimmed away.
    void theBufferKeepsItsTail()
    {
        ConsoleProcess console(shell("for i in $(seq 1 30000); do echo \"line $i of the output\"; done"));
        QSignalSpy done(&console, &ConsoleProcess::finished);
        console.begin();
        QVERIFY(done.wait(30000));
        QCOMPARE(console.exitCode(), std::optional<int>(0));
        const QString out = console.output();
        QVERIFY(out.size() <= ConsoleProcess::limit);
        // The text after the marker begins with a whole "line ", which shows that the cut fell on
        // a line start.
        QVERIFY(out.startsWith(QStringLiteral("… начало вывода обрезано …\nline ")));
        QVERIFY(out.endsWith(QStringLiteral("line 30000 of the output\n")));
        QVERIFY(console.appendedChars() > 600000);
    }

    void endings_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output");
        QTest::newRow("exit 0") << "echo ok" << 0 << "ok\n";
        QTest::newRow("exit 3 with stderr") << "echo bad >&2; exit 3" << 3 << "bad\n";
        QTest::newRow("silent") << "true" << 0 << "";
        // The byte 0xFF cannot occur in UTF-8. It becomes one replacement character, and the
        // letters on both sides of it survive.
        QTest::newRow("invalid UTF-8 tolerated") << "printf 'a\\xffb\\n'" << 0 << QString("a\uFFFDb\n");
    }
    void endings()
    {
        QFETCH(QString, script);
        QFETCH(int, code);
        QFETCH(QString, output);
        ConsoleProcess console(shell(script));
        QSignalSpy done(&console, &ConsoleProcess::finished);
        console.begin();
        // The console counts as running as soon as begin() returns, before the event loop has had
        // a turn.
        QVERIFY(console.running());
        QVERIFY(done.wait(20000));
        QCOMPARE(done.first().first().toInt(), code);
        QCOMPARE(console.output(), output);
        QVERIFY(!console.running());
    }

    void aStartThatFailsEndsWithMinusOne()
    {
        ConsoleProcess console([](QObject *parent) {
            ProcessSpec spec;
            spec.program = QStringLiteral("/nonexistent/tool");
            spec.environment = ChildProcess::ownEnvironment();
            return ChildProcess::start(spec, parent);
        });
        QSignalSpy done(&console, &ConsoleProcess::finished);
        console.begin();
        // finished may be emitted inside begin() or later. wait() would miss one that has already
        // come, so the count is looked at first.
        QVERIFY(done.count() == 1 || done.wait(10000));
        QCOMPARE(console.exitCode(), std::optional<int>(-1));
        // The message is put on a new line even when the output is empty, hence the leading break.
        QVERIFY2(console.output().startsWith(QStringLiteral("\nНе удалось запустить /nonexistent/tool")),
                 qPrintable(console.output()));
    }

    // The console goes while its start operation waits: the operation still
    // has what it holds when it resumes, and starts nothing.
    void aConsoleDeletedWhileStartingLeavesItsOperationWhole()
    {
        Gate gate;
        const Recipe recipe{QStringLiteral("echo started > /dev/null"), std::make_shared<QString>()};
        // The lambda owns a copy of the recipe, and that copy is what the waiting coroutine points
        // to. It has to outlive the console for the script to be readable after the gate opens.
        auto *console
            = new ConsoleProcess([recipe, gate = &gate](QObject *parent) { return recipe.start(gate, parent); });
        console->begin();
        QCoreApplication::processEvents();
        QVERIFY(!console->started());
        // The deletion must come before the signal, so that the operation resumes with its parent
        // already gone.
        delete console;
        Q_EMIT gate.opened();
        QVERIFY(spinUntil([&recipe] { return !recipe.started->isEmpty(); }));
        // Comparing the text, not just its presence, shows that the recipe was still intact when
        // it was read.
        QCOMPARE(*recipe.started, recipe.script);
        QCoreApplication::processEvents();
        QVERIFY(ProcessTree::descendantsOf(QCoreApplication::applicationPid()).isEmpty());
    }

    // A script whose app (a grandchild) holds a port: stop and close both
    // free the port, since they end the whole process group.
    void stopAndCloseFreeAGrandchildsPort_data()
    {
        QTest::addColumn<bool>("viaClose");
        QTest::newRow("stop") << false;
        QTest::newRow("close") << true;
    }
    void stopAndCloseFreeAGrandchildsPort()
    {
        QFETCH(bool, viaClose);
        const int port = freePort();
        // The app runs in the background and bash waits for it, which makes it a grandchild of
        // this test and keeps bash alive. The flush matters because output to a pipe is buffered,
        // and the test waits for that word.
        const QString script
            = QStringLiteral("python3 -c 'import socket,time\ns=socket.socket();s.setsockopt(socket.SOL_SOCKET, "
                             "socket.SO_REUSEADDR, 1);s.bind((\"127.0.0.1\",%1));s.listen();print(\"listening\", "
                             "flush=True)\nwhile True: time.sleep(1)' & wait")
                  .arg(port);
        auto console = std::make_unique<ConsoleProcess>(shell(script));
        QSignalSpy done(console.get(), &ConsoleProcess::finished);
        console->begin();
        QVERIFY(spinUntil([&console] { return console->output().contains("listening"); }, 20000));
        QVERIFY(answers(port));
        // Read while the console still exists, since the close branch destroys it. The pid serves
        // as the group id, so the script has to lead its own process group.
        const qint64 group = console->pid();
        // Closing is followed at once by destroying the console, with no wait for finished;
        // stopping leaves it in place until the signal comes.
        if (viaClose) {
            console->close();
            console.reset();
        } else {
            console->stop();
            QVERIFY(done.wait(20000));
        }
        // The group may take a moment to die after either branch, so both checks poll up to a
        // limit instead of looking once.
        QVERIFY2(spinUntil([group] { return process_probe::groupMembers(group).isEmpty(); }, 10000),
                 "the script's app survived");
        QVERIFY(spinUntil([port] { return !answers(port); }, 5000));
    }
};

QTEST_GUILESS_MAIN(TestConsoleProcess)
#include "tst_console_process.moc"
