// The user's own agent command, run once per message.
#include "services/agents/agent_launch.h"
#include "services/agents/agent_settings.h"
#include "services/agents/cli_agent_session.h"
#include "support/agent_events.h"
#include "support/await.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <csignal>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString fakeAgent = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-agent");
}

// Except for the missing program, each test attaches an EventLog to the new session before
// start(), so no event can slip past it, then awaits start() and send() and checks what was
// logged. AiLog is one instance for the whole run, so its entries pile up from test to test.
class TestCliAgentSession : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _dir.filePath("agent-processes.json").toUtf8());
        // {model} in a template becomes "qwen" through this reader. Any other key gets a null
        // QString inside a filled optional, so it counts as answered, not as missing.
        AgentSettings::setReader([](const QString &key) -> std::optional<QString> {
            if (key == QLatin1String("agent_server_model"))
                return QStringLiteral("qwen");
            return QString();
        });
        AiLog::instance()->setEnabled(true);
    }

    void turns_data()
    {
        QTest::addColumn<QString>("templateText");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("deltas");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("statuses");
        // Without {prompt} the message goes last, as one argument despite its blank. The fake
        // agent prints an argument per line, so three arguments make three deltas, and the answer
        // is their text without the final newline.
        QTest::newRow("message appended")
            << "'" + fakeAgent + "' echo -m {model}"
            << "two words" << QStringList{"-m\n", "qwen\n", "two words\n"} << "-m\nqwen\ntwo words" << QStringList{};
        // With {prompt} the message is put in place and not appended again. It stays one argument
        // although the template has no quotes around it.
        QTest::newRow("prompt placeholder") << fakeAgent + " echo {prompt} tail"
                                            << "a b" << QStringList{"a b\n", "tail\n"} << "a b\ntail" << QStringList{};
        QTest::newRow("silent") << fakeAgent + " silent"
                                << "x" << QStringList{} << "Готово." << QStringList{};
        // Lines from stderr become statuses, never deltas. With no other output the answer names
        // the exit code, while a silent success gets the fixed text of the row above.
        QTest::newRow("stderr and code") << fakeAgent + " fail 2"
                                         << "x" << QStringList{} << "Программа агента завершилась с кодом 2"
                                         << QStringList{"error line 1", "error line 2"};
    }

    void turns()
    {
        QFETCH(QString, templateText);
        QFETCH(QString, message);
        QFETCH(QStringList, deltas);
        QFETCH(QString, answer);
        QFETCH(QStringList, statuses);
        CliAgentSession s(templateText, _dir.path());
        EventLog log(&s);
        QVERIFY(!s.alive());
        awaitTask(s.start());
        QVERIFY(s.alive());
        awaitTask(s.send(message));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QStringList gotDeltas, gotStatuses;
        for (const auto &d : log.all<AgentTextDelta>())
            gotDeltas << d.text;
        for (const auto &st : log.all<AgentStatus>())
            gotStatuses << st.text;
        QCOMPARE(gotDeltas, deltas);
        QCOMPARE(gotStatuses, statuses);
        // One AgentText closes the text of a turn and AgentTurnDone comes last. The program's exit
        // ends only the turn: no AgentExited, the session stays alive and has no pid until the
        // next message.
        QCOMPARE(log.all<AgentText>().size(), 1);
        QCOMPARE(log.all<AgentText>().first().text, answer);
        QCOMPARE(log.names().last(), QStringLiteral("AgentTurnDone"));
        QCOMPARE(log.count<AgentExited>(), 0);
        QVERIFY(s.alive());
        QVERIFY(!s.pid().has_value());
    }

    void interruptEndsTheTurnWithItsCode()
    {
        CliAgentSession s(fakeAgent + " wait", _dir.path());
        EventLog log(&s);
        awaitTask(s.start());
        awaitTask(s.send("go"));
        // The first delta proves that the program is running, so the interrupt meets a live turn
        // and there is output to become the answer.
        QVERIFY(log.waitFor<AgentTextDelta>());
        QVERIFY(s.pid().has_value());
        awaitTask(s.interrupt());
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.all<AgentText>().first().text, QStringLiteral("waiting"));
        // 130 is 128 + 2, the shell's code for SIGINT. Since the program has printed something,
        // the code shows up only in the log title, not in the answer.
        bool coded = false;
        for (const AiLogEntry &e : AiLog::instance()->entries())
            coded = coded || e.title == QStringLiteral("Ответ · код 130");
        QVERIFY(coded);
    }

    void stopKillsTheTree()
    {
        CliAgentSession s(fakeAgent + " tree", _dir.path());
        EventLog log(&s);
        awaitTask(s.start());
        awaitTask(s.send("go"));
        QVERIFY(log.waitFor<AgentTextDelta>());
        // mid(6) drops the six characters before the pid and trimmed() the line end. Text that is
        // no number gives 0, which the next check rejects.
        const qint64 child = log.all<AgentTextDelta>().first().text.mid(6).trimmed().toLongLong();
        QVERIFY(child > 0);
        awaitTask(s.stop());
        QVERIFY(!s.alive());
        // A killed process keeps its stat entry until its parent reaps it, so state Z counts as
        // ended too.
        QVERIFY(spinUntil([&] {
            process_probe::ProcStat st;
            return !process_probe::readStat(child, &st) || st.state == 'Z';
        }));
    }

    // What the program leaves running when it ends is recorded and goes
    // with the session's stop.
    void stopEndsWhatEarlierTurnsLeft()
    {
        CliAgentSession s(fakeAgent + " leave", _dir.path());
        EventLog log(&s);
        awaitTask(s.start());
        awaitTask(s.send("go"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        const QString answer = log.all<AgentText>().first().text;
        const qint64 child = answer.section('\n', 0, 0).section(' ', 1).toLongLong();
        const qint64 grandchild = answer.section('\n', 1, 1).section(' ', 1).toLongLong();
        // Both must outlive the turn, or the last check would pass without stop() having done
        // anything.
        QVERIFY(process_probe::alive(child) && process_probe::alive(grandchild));
        QVERIFY(!s.pid().has_value());
        awaitTask(s.stop());
        // Both ignore SIGTERM: the SIGKILL after the grace ends them.
        QVERIFY(spinUntil([&] { return !process_probe::alive(child) && !process_probe::alive(grandchild); }));
    }

    void deathBySignalGivesItsCode()
    {
        // 128 + 15 = 143: death by a signal is reported in the same words as an ordinary exit
        // code.
        CliAgentSession s(fakeAgent + " signal 15", _dir.path());
        EventLog log(&s);
        awaitTask(s.start());
        awaitTask(s.send("x"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.all<AgentText>().first().text, QStringLiteral("Программа агента завершилась с кодом 143"));
    }

    // Everything is streamed; the answer and its journal entries stay bounded.
    void answerIsCapped()
    {
        CliAgentSession s(fakeAgent + " lines 5000 1023", _dir.path());
        EventLog log(&s);
        awaitTask(s.start());
        awaitTask(s.send("x"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.count<AgentTextDelta>(), 5000);
        const QString answer = log.all<AgentText>().first().text;
        QVERIFY(answer.size() <= CliAgentSession::answerMax);
        // One line is 1023 characters and a newline, 1024 in all, so the cap may cost at most one
        // line's worth of room.
        QVERIFY(answer.size() >= CliAgentSession::answerMax - 1024);
        for (const AiLogEntry &e : AiLog::instance()->entries())
            QVERIFY(e.text.size() <= CliAgentSession::answerMax);
        QVERIFY(!s.journal().isEmpty());
        // The 16 extra characters leave room for what surrounds the cut text, such as the "<< "
        // mark and the ellipsis.
        for (const QString &line : s.journal())
            QVERIFY(line.size() <= AgentSession::journalEntryMax + 16);
    }

    void journalEntriesAreCut()
    {
        CliAgentSession s(fakeAgent + " echo", _dir.path());
        EventLog log(&s);
        awaitTask(s.start());
        awaitTask(s.send(QString(10000, 'y')));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.all<AgentText>().first().text.size(), 10000);
        const QStringList read = s.journal().filter(QStringLiteral("<< yyy"));
        QCOMPARE(read.size(), 1);
        QVERIFY(read.first().endsWith(QStringLiteral("y…")));
        QVERIFY(read.first().size() <= AgentSession::journalEntryMax + 16);
    }

    void missingProgram()
    {
        CliAgentSession s(_dir.filePath("missing-agent") + " {prompt}", _dir.path());
        awaitTask(s.start());
        // start() succeeds without the program, because it is launched only by send(), whose task
        // then throws.
        QVERIFY_THROWS_EXCEPTION(AgentStartError, awaitTask(s.send("x")));
    }
};

QTEST_GUILESS_MAIN(TestCliAgentSession)
#include "tst_cli_agent_session.moc"
