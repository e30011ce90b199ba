// Setup commands run to their end: output of both streams, the time-out
// with the tree ended, a program that cannot start; terminal text made
// plain and its last line.
#include "core/test_resets.h"
#include "services/agent_setup/agent_setup.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/search_path.h"

#include <QStandardPaths>
#include <QtTest>

class TestAgentSetup : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void runs_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output");
        QTest::newRow("both streams") << QByteArray("echo out; echo err >&2; exit 0") << 0 << "out\nerr\n";
        QTest::newRow("exit code") << QByteArray("echo fail; exit 3") << 3 << "fail\n";
        QTest::newRow("input is closed") << QByteArray("cat; echo done") << 0 << "done\n";
        QTest::newRow("malformed bytes") << QByteArray("printf 'a\\377b\\n'") << 0 << QString("a\uFFFDb\n");
    }

    void runs()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, output);
        TempSearchPath path;
        const QString program = TempSearchPath::script(path.first(), "tool", body);
        const SetupRun run = awaitTask(AgentSetup::run({program}, std::chrono::seconds(30)));
        QCOMPARE(run.code, code);
        QCOMPARE(run.output, output);
    }

    void timeOutEndsTheTree()
    {
        TempSearchPath path;
        const QString mark = QStringLiteral("setup-%1").arg(QCoreApplication::applicationPid());
        qputenv("NOLVA_TEST_MARK", mark.toUtf8());
        const QString started = path.first() + "/started";
        const QString program = TempSearchPath::script(
            path.first(), "slow", ("echo started; : > '" + started + "'; sleep 300 & wait").toUtf8());
        ManualClock clock;
        // The clock moves only once the script has printed its line.
        const SetupRun run = awaitTickingWhen(AgentSetup::run({program}, std::chrono::seconds(8)), clock,
                                              std::chrono::milliseconds(500), [&] { return QFile::exists(started); });
        qunsetenv("NOLVA_TEST_MARK");
        QCOMPARE(run.code, 124);
        QCOMPARE(run.output, QString("started\n\nне закончилось за 8 с (timed out)"));
        QVERIFY(process_probe::marked(mark).isEmpty());
    }

    void timeoutLines()
    {
        QCOMPARE(AgentSetup::timeoutLine(std::chrono::seconds(600)), QString("не закончилось за 10 минут (timed out)"));
        QCOMPARE(AgentSetup::timeoutLine(std::chrono::seconds(60)), QString("не закончилось за 1 минут (timed out)"));
        QCOMPARE(AgentSetup::timeoutLine(std::chrono::seconds(15)), QString("не закончилось за 15 с (timed out)"));
    }

    void cannotStart_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << false;
        QTest::newRow("not executable") << true;
    }

    void cannotStart()
    {
        QFETCH(bool, exists);
        TempSearchPath path;
        const QString program
            = exists ? TempSearchPath::script(path.first(), "plain", "exit 0", false) : path.first() + "/nothing-here";
        const SetupRun run = awaitTask(AgentSetup::run({program, "--version"}));
        QCOMPARE(run.code, 127);
        QVERIFY2(run.output.startsWith(program + ": "), qPrintable(run.output));
        QVERIFY(run.output.size() > program.size() + 2);
    }

    void plain_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        QTest::newRow("cursor forward") << "a\x1b[3Cb"
                                        << "a b";
        QTest::newRow("cursor position") << "one\x1b[2;5Htwo"
                                         << "one\ntwo";
        QTest::newRow("hyperlink") << "\x1b]8;;https://x\x1b\\link\x1b]8;;\x07"
                                   << "link";
        QTest::newRow("colours") << "\x1b[1;31mred\x1b[0m"
                                 << "red";
        QTest::newRow("two-character escape") << "a\x1b"
                                                 "Db"
                                              << "ab";
        QTest::newRow("tabs kept, CR") << "a\tb\rc\r\nd"
                                       << "a\tb\nc\nd";
        QTest::newRow("control characters") << QString("a\x01\x7f"
                                                       "b")
                                            << "ab";
    }

    void plain()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QCOMPARE(AgentSetup::plain(text), plain);
    }

    void lastLine()
    {
        QCOMPARE(AgentSetup::lastLine("first\n\x1b[32m  second  \x1b[0m\n\n  \r\n"), QString("second"));
        QCOMPARE(AgentSetup::lastLine("  \n\t\n"), QString());
    }
};

QTEST_GUILESS_MAIN(TestAgentSetup)
#include "tst_agent_setup.moc"
