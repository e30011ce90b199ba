// The Codex session against the scripted stand-in program: one process per
// turn, thread resumption, how a turn's end is decided, interrupts, the
// settle kill, stopping, collaborators, tracing and bad output.
#include "services/agents/agent_launch.h"
#include "services/agents/codex_session.h"
#include "services/ai_log/ai_log.h"
#include "support/agent_events.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>
#include <memory>

namespace {

// NOLVA_TEST_BIN_DIR has to be defined by the build as a string literal, because it is joined to
// the suffix by literal concatenation at compile time.
const QString fakeCodex = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-codex");

QString scenario(const QString &name)
{
    return QStringLiteral(NOLVA_TEST_DATA_DIR "/agents/codex/") + name + QStringLiteral(".json");
}

} // namespace

// Each test follows one path: build a session, attach an EventLog before start() so that no event
// is missed, send a message, wait for an event, then compare the events, the journal, the AiLog
// entries or the recorded arguments. The temporary directory and the program link are shared by
// all tests. The arguments file and the process-wide AiLog are shared too, but init() clears them
// before each run.
class TestCodexSession : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Path of the link that sessions run as their program. It is empty until initTestCase() has
    // filled it.
    QString _exe;

    QString argsFile() const { return _dir.filePath("args.jsonl"); }

    // Hands the scenario and the arguments file to the program through its environment, so the
    // command line holds only what the session itself builds. The constructor takes effort first
    // and model after the program, the reverse of this helper's order. All of them are QStrings,
    // so a swap would still compile.
    std::unique_ptr<CodexAgentSession> session(const QString &name, const QString &stored = {},
                                               const QString &model = {}, const QString &effort = {})
    {
        auto s = std::make_unique<CodexAgentSession>(
            effort, QMap<QString, QString>{{"FAKE_CODEX_SCENARIO", scenario(name)}, {"FAKE_CODEX_ARGS", argsFile()}},
            _exe, model, stored, _dir.filePath("project"));
        // The title and the tune line come back as the context and the meta of request entries in
        // AiLog, where turnsReportEventsAndResumeTheThread() compares them.
        s->setTitle(QStringLiteral("Shop · Chat"));
        s->setTuneLine(QStringLiteral("Codex · gpt"));
        return s;
    }

    // The argument lists of the runs so far.
    QList<QStringList> runs() const
    {
        // The file holds one JSON array per line, one line for each run. If no program has written
        // it yet, the open fails and the list stays empty, so a caller that uses first() must have
        // waited for a turn.
        QList<QStringList> out;
        QFile f(argsFile());
        if (!f.open(QIODevice::ReadOnly))
            return out;
        // Splitting text that ends in a newline leaves an empty last piece, which must not count
        // as a run.
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty()) {
                QStringList args;
                for (const auto &v : QJsonDocument::fromJson(line).array())
                    args << v.toString();
                out << args;
            }
        return out;
    }

    // Counts exact title matches in the shared log. The result covers the current test only,
    // because init() resets the log first.
    static int entries(const QString &title)
    {
        int n = 0;
        for (const AiLogEntry &e : AiLog::instance()->entries())
            n += e.title == title ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode moves the QStandardPaths locations away from the user's own settings and data,
        // so it has to come before any code that asks for them.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        // Set before the first session exists, which keeps the process record inside the temporary
        // directory.
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _dir.filePath("agent-processes.json").toUtf8());
        QVERIFY(QDir().mkpath(_dir.filePath("bin")));
        // Every session here gets this directory as its last constructor argument, so it must
        // exist before one starts a program.
        QVERIFY(QDir().mkpath(_dir.filePath("project")));
        _exe = _dir.filePath("bin/codex");
        QVERIFY(QFile::link(fakeCodex, _exe));
    }

    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see one another's runs or log entries.
    void init()
    {
        // With an old file left in place, runs().first() would return the arguments of an earlier
        // test.
        QFile::remove(argsFile());
        AiLog::resetForTests();
        AiLog::instance()->setEnabled(true);
    }

    void turnsReportEventsAndResumeTheThread()
    {
        auto s = session("plain_turn", {}, "gpt-test", "high");
        EventLog log(s.get());
        // alive() describes the session and not a process: it is false before start(), true after
        // it with no message sent yet, and still true between two turns.
        QVERIFY(!s->alive());
        awaitTask(s->start());
        QVERIFY(s->alive());
        // The text mixes Cyrillic, double quotes and a line break, which a wrong encoding, quoting
        // or line-based transfer would damage.
        awaitTask(s->send(QStringLiteral("Сделай \"это\"\nи то")));
        QVERIFY(log.waitFor<AgentTurnDone>());

        // Compares the whole event order of the turn. AgentTurnDone must be last, so waiting for
        // it means that the list is complete.
        QCOMPARE(
            log.names(),
            (QStringList{"AgentModelName", "AgentSessionId", "AgentToolUse", "AgentToolUse", "AgentToolUse",
                         "AgentToolUse", "AgentToolUse", "AgentStatus", "AgentText", "AgentUsage", "AgentTurnDone"}));
        QCOMPARE(log.all<AgentModelName>().first().model, QStringLiteral("gpt-test"));
        // The reported id is the thread id with a codex: prefix, while threadId() returns it bare.
        // The prefix is what later marks a stored id as belonging to Codex.
        QCOMPARE(log.all<AgentSessionId>().first().sessionId, QStringLiteral("codex:t-1"));
        QCOMPARE(s->threadId(), QStringLiteral("t-1"));
        const auto tools = log.all<AgentToolUse>();
        // The name list above holds five AgentToolUse events and a failed QCOMPARE leaves the
        // function, so the indexes 0 to 4 exist here.
        QCOMPARE(tools[0].name, QStringLiteral("Bash"));
        QCOMPARE(tools[0].input, (QJsonObject{{"command", "ls -la"}}));
        QCOMPARE(tools[1].name, QStringLiteral("Write"));
        QCOMPARE(tools[1].input, (QJsonObject{{"file_path", "a.txt"}}));
        QCOMPARE(tools[2].name, QStringLiteral("Edit"));
        QCOMPARE(tools[3].name, QStringLiteral("mcp__nolva__docs"));
        QCOMPARE(tools[3].input, (QJsonObject{{"q", 1}}));
        QCOMPARE(tools[4].name, QStringLiteral("WebSearch"));
        QCOMPARE(tools[4].input, (QJsonObject{{"query", "qt docs"}}));
        QCOMPARE(log.all<AgentStatus>().first().text, QStringLiteral("soft problem"));
        // The message reaches the program unchanged on standard input.
        QCOMPARE(log.all<AgentText>().first().text, QStringLiteral("echo: Сделай \"это\"\nи то"));
        QCOMPARE(log.all<AgentUsage>().first().tokens, 42);
        QVERIFY(s->alive());

        // The second turn resumes the thread; the same id is not reported again.
        awaitTask(s->send(QStringLiteral("дальше")));
        // The log keeps the events of both turns, so the second end is awaited as a total of 2.
        // For the same reason a count of 1 below means that the second turn added no such event.
        QVERIFY(log.waitFor<AgentTurnDone>(2));
        QCOMPARE(log.count<AgentSessionId>(), 1);
        QCOMPARE(log.count<AgentUsage>(), 1);

        const auto r = runs();
        QCOMPARE(r.size(), 2);
        // The inner quotes are part of the argument: Codex parses a -c value as TOML, where a
        // string is quoted and a boolean is bare.
        const QStringList sandbox{"-c", "sandbox_mode=\"workspace-write\"", "-c",
                                  "sandbox_workspace_write.network_access=true"};
        const QStringList first = QStringList{"exec", "--skip-git-repo-check", "--json"} + sandbox
            + QStringList{"-m", "gpt-test", "-c", "model_reasoning_effort=\"high\"", "-"};
        // Resuming adds the word resume after exec and the thread id just before the final dash.
        // That dash makes Codex read the prompt from standard input, so the message never appears
        // among the arguments.
        const QStringList second = QStringList{"exec", "resume", "--skip-git-repo-check", "--json"} + sandbox
            + QStringList{"-m", "gpt-test", "-c", "model_reasoning_effort=\"high\"", "t-1", "-"};
        QCOMPARE(r[0], first);
        QCOMPARE(r[1], second);

        // Request entries carry the tune line; every entry says Codex.
        bool request = false;
        for (const AiLogEntry &e : AiLog::instance()->entries()) {
            QCOMPARE(e.source, QStringLiteral("Codex"));
            if (e.kind == AiLogKind::request) {
                request = true;
                QCOMPARE(e.title, QStringLiteral("Сообщение агенту"));
                QCOMPARE(e.meta, QStringLiteral("Codex · gpt"));
                QCOMPARE(e.context, QStringLiteral("Shop · Chat"));
            }
        }
        // Without this flag the loop would also pass on a log that holds no request entry at all.
        QVERIFY(request);
        // A start line in the journal opens with the time as hh:mm:ss, followed by the ++ start:
        // mark and the command.
        QVERIFY(
            !s->journal().filter(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d \\+\\+ start: .*codex exec ")).isEmpty());
    }

    void storedSessionIdChoosesTheThread_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("codex id") << "codex:t-9" << true;
        QTest::newRow("kimi id") << "kimi:abc123456" << false;
        QTest::newRow("claude id") << "0b5d1c9e-claude" << false;
        QTest::newRow("empty") << "" << false;
    }

    // Only an id with the codex: prefix is taken over, with the prefix removed: codex:t-9 gives
    // thread t-9. Ids of other agents and an empty id leave threadId() empty, and the turn then
    // opens a new thread.
    void storedSessionIdChoosesTheThread()
    {
        QFETCH(QString, stored);
        QFETCH(bool, resumes);
        auto s = session("no_end_exit0", stored);
        EventLog log(s.get());
        awaitTask(s->start());
        QCOMPARE(s->threadId(), resumes ? QStringLiteral("t-9") : QString());
        // Read before send(), because a turn adds journal lines and the last one would no longer
        // be the one written by start(). last() also needs a journal that is not empty.
        QCOMPARE(bool(s->journal().last().contains("разговор t-9")), resumes);
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        const QStringList args = runs().first();
        QCOMPARE(args.contains("resume"), resumes);
        // When resuming, the arguments end in t-9 and the dash, so the id is the second from the
        // end. Checking the position catches an id that is passed in the wrong place.
        QCOMPARE(args.at(args.size() - 2) == QLatin1String("t-9"), resumes);
        QCOMPARE(args.last(), QStringLiteral("-"));
    }

    // The expected end follows the turn's own events first and the exit code second. A completed
    // turn counts as done even if the process exits with 1, and a failed one is reported as code 1
    // even if it exits with 0. Only without an end event does the exit code decide: 0 is done, 3
    // is reported as 3.
    void theTurnsOwnResultDecidesItsEnd_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("exitedCode"); // -1: the turn ends with AgentTurnDone
        QTest::addColumn<QString>("lastError");
        QTest::newRow("completed, exit 1") << "completed_exit1" << -1 << "";
        QTest::newRow("no end event, exit 0") << "no_end_exit0" << -1 << "";
        QTest::newRow("no end event, exit 3") << "no_end_exit3" << 3 << "";
        QTest::newRow("failed, exit 0") << "failed_exit0" << 1 << "boom status 500 server_error Retry-After: 30";
        QTest::newRow("failed with a plain error") << "failed_plain" << 1 << "quota gone";
        // The notice text is kept in lastError(), yet the turn still ends normally and the session
        // stays alive.
        QTest::newRow("reconnect notice is no error") << "reconnect" << -1 << "stream broke";
    }

    void theTurnsOwnResultDecidesItsEnd()
    {
        QFETCH(QString, name);
        QFETCH(int, exitedCode);
        QFETCH(QString, lastError);
        auto s = session(name);
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        // Waits for either outcome, so a wrong one fails at the comparisons below instead of
        // running into the time limit.
        QVERIFY(spinUntil([&] { return log.count<AgentTurnDone>() + log.count<AgentExited>() > 0; }));
        // Once the exit is handled, every event of the turn is on its way.
        QVERIFY(spinUntil([&] { return s->journal().filter("++ exited: ").size() >= 1; }));
        // Delivers events that are still queued. Without it a count of 0 could only mean that the
        // second event had not arrived yet.
        QCoreApplication::sendPostedEvents();
        if (exitedCode < 0) {
            QCOMPARE(log.count<AgentExited>(), 0);
            QCOMPARE(log.count<AgentTurnDone>(), 1);
            QVERIFY(s->alive());
        } else {
            QCOMPARE(log.count<AgentTurnDone>(), 0);
            // first() has an element here: the wait above saw at least one of the two events, and
            // the line before ruled out AgentTurnDone.
            QCOMPARE(log.all<AgentExited>().first().code, exitedCode);
            QVERIFY(!s->alive());
        }
        QCOMPARE(s->lastError(), lastError);
        // Error texts are shown; a reconnect notice is not.
        QStringList statuses;
        for (const auto &st : log.all<AgentStatus>())
            statuses << st.text;
        // Each row allows one status at most, the text that lastError() holds, so a repeated or
        // additional status fails as well.
        QCOMPARE(statuses, lastError.isEmpty() ? QStringList() : QStringList{lastError});
        QCOMPARE(s->exitText(0), QString());
        // The exit text prefers the stored error and falls back to a general hint. The row with
        // exit code 3 has no error text and gets the hint, while "quota gone" gives "Codex: quota
        // gone". Code 0 gives no text, even after a failed turn.
        QCOMPARE(s->exitText(1),
                 lastError.isEmpty() ? QStringLiteral(
                     "Codex: ход не удался — проверьте вход (codex login), лимит подписки ChatGPT и сеть")
                                     : QStringLiteral("Codex: ") + lastError);
        // The pid goes away with the process, even in the rows where the session itself stays
        // alive.
        QVERIFY(!s->pid().has_value());
    }

    void lostLoginIsReportedOncePerTurn()
    {
        auto s = session("login");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentExited>());
        QCoreApplication::sendPostedEvents();
        // A count of 1 after the exit and the flushed queue shows that further login messages in
        // the same turn are not reported again.
        QCOMPARE(log.count<AgentLoginExpired>(), 1);
        const AgentLoginExpired first = log.all<AgentLoginExpired>().first();
        QCOMPARE(first.agent, QStringLiteral("codex"));
        // Either text is accepted, because the test does not fix which of the two messages is read
        // first.
        QVERIFY(first.text == QLatin1String("Not logged in") || first.text == QLatin1String("Please log in again"));
        // Codex's own time-stamped log lines are not shown as statuses.
        for (const auto &st : log.all<AgentStatus>())
            QVERIFY2(!st.text.startsWith("2026-"), qPrintable(st.text));
        QVERIFY(!s->alive());

        // A new session for the next message may report again.
        auto next = session("login");
        EventLog nextLog(next.get());
        awaitTask(next->start());
        awaitTask(next->send("go"));
        QVERIFY(nextLog.waitFor<AgentLoginExpired>());
    }

    void interruptEndsTheTurnAndKeepsTheSession()
    {
        auto s = session("interrupt");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("long job"));
        // The first text proves that the program is running, so the interrupt reaches a live turn
        // and not one that is still starting.
        QVERIFY(log.waitFor<AgentText>());
        awaitTask(s->interrupt());
        QVERIFY(log.waitFor<AgentTurnDone>());
        // An interrupted turn ends like a finished one, with AgentTurnDone and no AgentExited, and
        // the session can take the next message.
        QCOMPARE(log.count<AgentExited>(), 0);
        QVERIFY(s->alive());
    }

    void stuckProcessesAreKilledAfterTheGraceTime_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("lingers after its turn ended") << "linger" << false;
        QTest::newRow("ignores the interrupt") << "interrupt_ignored" << true;
    }

    void stuckProcessesAreKilledAfterTheGraceTime()
    {
        QFETCH(QString, name);
        QFETCH(bool, interrupt);
        // Time moves only when the test advances this clock, so the limits are hit exactly. It is
        // declared before the session and therefore destroyed after it.
        ManualClock clock;
        auto s = session(name);
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentText>());
        // Taken while the turn runs. Later the optional is empty, and reading it then would be
        // undefined behaviour.
        const qint64 pid = *s->pid();
        std::chrono::milliseconds grace = CodexAgentSession::interruptGrace;
        if (interrupt) {
            awaitTask(s->interrupt());
        } else {
            grace = CodexAgentSession::settle;
            // The settle time counts from the turn's end event. The clock may move only after the
            // session has read that event, or the step would be spent before the wait has begun.
            QVERIFY(spinUntil([&] { return !s->journal().filter("turn.completed").isEmpty(); }));
        }
        // Not a moment before the grace time.
        clock.advance(grace - std::chrono::milliseconds(1));
        // At one millisecond short of the limit the process group must still live and the turn
        // must still be open.
        QVERIFY(process_probe::groupAlive(pid));
        QCOMPARE(log.count<AgentTurnDone>(), 0);
        // This last millisecond completes the grace time, so the kill happens at the limit itself.
        // The turn then ends with AgentTurnDone, since a killed leftover is not a failed turn.
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.count<AgentExited>(), 0);
        QVERIFY(spinUntil([&] { return !process_probe::groupAlive(pid); }));
        QVERIFY(s->alive());
    }

    void stopKillsTheTreeAndSilencesTheProcess()
    {
        auto s = session("tree");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentText>());
        const qint64 pid = *s->pid();
        // At least two members prove that the program has a child, without which the test would
        // say nothing about killing the whole tree.
        QVERIFY(process_probe::groupMembers(pid).size() >= 2);
        awaitTask(s->stop());
        QVERIFY(!s->alive());
        QVERIFY(!s->pid().has_value());
        QVERIFY(spinUntil([&] { return !process_probe::groupAlive(pid); }));
        // stop() gives up the pid at once, but the exit is handled later. It is still written to
        // the journal and to AiLog once, while no event reaches the log.
        QVERIFY(spinUntil([&] { return s->journal().filter("++ exited: ").size() == 1; }));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(log.count<AgentTurnDone>() + log.count<AgentExited>(), 0);
        QCOMPARE(entries(QStringLiteral("Процесс завершился")), 1);
    }

    void aNewTurnSupersedesARunningOne()
    {
        auto s = session("interrupt");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("first"));
        QVERIFY(log.waitFor<AgentText>());
        const qint64 first = *s->pid();
        awaitTask(s->send("second"));
        QVERIFY(log.waitFor<AgentText>(2));
        // Both pids are read while their turns are open; differing values show that the second
        // message got a process of its own.
        QVERIFY(*s->pid() != first);
        // The older run is ended and says nothing more.
        QVERIFY(spinUntil([&] { return !process_probe::groupAlive(first); }));
        // The check for no events has to wait for the older run's exit, since that is the moment
        // when it could wrongly end the new turn.
        QVERIFY(spinUntil([&] { return s->journal().filter("++ exited: ").size() == 1; }));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(log.count<AgentTurnDone>() + log.count<AgentExited>(), 0);
        awaitTask(s->interrupt());
        QVERIFY(log.waitFor<AgentTurnDone>());
        QVERIFY(spinUntil([&] { return s->journal().filter("++ exited: ").size() == 2; }));
        QCoreApplication::sendPostedEvents();
        // Two processes have exited but only one turn has ended: the superseded run adds no event
        // even after the second one is finished.
        QCOMPARE(log.count<AgentTurnDone>(), 1);
        QCOMPARE(log.count<AgentExited>(), 0);
    }

    void badOutputNeitherCrashesNorStopsTheTurn()
    {
        auto s = session("bad_output");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        // The explicit limit leaves room for reading the line of 10 MiB that is checked below.
        QVERIFY(log.waitFor<AgentTurnDone>(1, 30000));
        // Cutting each status to 20 characters keeps the huge one comparable; its full length is
        // checked on its own.
        QStringList statuses;
        for (const auto &st : log.all<AgentStatus>())
            statuses << st.text.left(20);
        // Bytes that are not valid UTF-8 arrive as U+FFFD, written here as ef bf bd. A line that
        // looks like JSON but does not parse is shown as it is.
        QCOMPARE(statuses,
                 (QStringList{"plain notice line", QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd broken \xef\xbf\xbd"),
                              "first", "second", "{not json", QString(20, 'x')}));
        // The event carries the line uncut, 10485760 characters; only the journal shortens it.
        QCOMPARE(log.all<AgentStatus>().at(5).text.size(), 10 * 1024 * 1024);
        // The half line at the exit is read as well.
        QCOMPARE(log.all<AgentText>().last().text, QStringLiteral("tail text"));
        // The journal keeps a bounded copy of the huge line.
        for (const QString &line : s->journal())
            QVERIFY(line.size() < 10000);
        QVERIFY(s->alive());
    }

    void collaboratorsFollowTheirStates()
    {
        auto s = session("collab");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        // Read after the turn's end, so ending a turn does not clear the list. Entries are
        // compared by index, which makes their order, s-2 before s-3, part of the check.
        const auto list = s->collaborators();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].value("agentId"), QStringLiteral("s-2"));
        QCOMPARE(list[0].value("description"), QString(160, 'x'));
        QCOMPARE(list[1].value("agentId"), QStringLiteral("s-3"));
        QCOMPARE(list[1].value("description"), QStringLiteral("Поручение Codex"));
    }

    void tracedTurnsLogTheirPhases()
    {
        auto s = session("traced", {}, "gpt-test");
        // The id has to be set before send(), because sending is already the first traced phase.
        s->setTraceTickId(QStringLiteral("chat-1/123"));
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QStringList phases;
        QString command;
        for (const AiLogEntry &e : AiLog::instance()->entries()) {
            // Trace entries are told apart from other info entries by their text, a JSON object
            // that begins with tick_id.
            if (e.kind != AiLogKind::info || !e.text.startsWith("{\"tick_id\""))
                continue;
            phases << e.title;
            // The pattern is anchored at both ends, so it fixes the order of the fields and allows
            // no others. The command part is optional because only the command phase has it.
            QVERIFY2(QRegularExpression(
                         "^\\{\"tick_id\":\"chat-1/"
                         "123\",\"ms\":\\d+(,\"command\":\"make\",\"exit_code\":2)?,\"model\":\"gpt-test\"\\}$")
                         .match(e.text)
                         .hasMatch(),
                     qPrintable(e.text));
            if (e.title == QStringLiteral("Выполнение команды"))
                command = e.text;
        }
        QCOMPARE(phases,
                 (QStringList{"Отправка поручения", "Первое событие Codex", "Выполнение команды",
                              "Codex завершил поручение"}));
        // The optional group above would also accept a command phase without its exit code, so
        // that is checked here.
        QVERIFY2(command.contains("\"exit_code\":2"), qPrintable(command));

        // Without a tick id nothing is traced.
        AiLog::resetForTests();
        // Recording is switched on again after the reset, as in init(). Otherwise the count of 0
        // below could come from a log that records nothing.
        AiLog::instance()->setEnabled(true);
        auto plain = session("traced");
        EventLog plainLog(plain.get());
        awaitTask(plain->start());
        awaitTask(plain->send("go"));
        QVERIFY(plainLog.waitFor<AgentTurnDone>());
        QCOMPARE(entries(QStringLiteral("Отправка поручения")), 0);
    }

    // A command's exit code is traced only when it is a whole number an
    // int can hold; any other number is left out.
    void tracedExitCodes_data()
    {
        // The code is JSON source text pasted into the scenario, so "2" in quotes becomes a JSON
        // string. The other column is the exact piece expected in the trace, empty where the code
        // is left out.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("traced");
        QTest::newRow("ordinary") << "2"
                                  << ",\"exit_code\":2";
        QTest::newRow("negative") << "-1"
                                  << ",\"exit_code\":-1";
        QTest::newRow("largest int") << "2147483647"
                                     << ",\"exit_code\":2147483647";
        // One more than the largest 32-bit int, so the check has to treat 2147483647 as the last
        // value allowed.
        QTest::newRow("past int") << "2147483648"
                                  << "";
        QTest::newRow("1e10") << "1e10"
                              << "";
        // Too large even for a 64-bit integer. Converting such a double to an integer is undefined
        // in C++, so the range has to be checked before the conversion.
        QTest::newRow("past 64 bits") << "1e300"
                                      << "";
        QTest::newRow("below int") << "-1e10"
                                   << "";
        QTest::newRow("fraction") << "2.5"
                                  << "";
        QTest::newRow("text") << "\"2\""
                              << "";
    }
    // Writes a copy of the traced scenario with another exit code, runs one turn on it and
    // compares the whole command entry.
    void tracedExitCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, traced);
        QFile source(scenario("traced"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray script = source.readAll();
        // The replacement does nothing if the text is not found, spaces included. This check keeps
        // every row from running with the unchanged code 2.
        QVERIFY(script.contains("\"exit_code\": 2"));
        script.replace("\"exit_code\": 2", "\"exit_code\": " + code.toUtf8());
        const QString path = _dir.filePath("traced_code.json");
        QFile target(path);
        QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        target.write(script);
        // Closing flushes the script to disk before the program opens it.
        target.close();

        // Built directly, because session() only accepts names from the test data directory and
        // this script lies in the temporary one.
        CodexAgentSession s({}, {{"FAKE_CODEX_SCENARIO", path}, {"FAKE_CODEX_ARGS", argsFile()}}, _exe, {}, {},
                            _dir.filePath("project"));
        s.setTraceTickId(QStringLiteral("chat-1/123"));
        EventLog log(&s);
        awaitTask(s.start());
        awaitTask(s.send("go"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QString command;
        for (const AiLogEntry &e : AiLog::instance()->entries())
            if (e.title == QStringLiteral("Выполнение команды"))
                command = e.text;
        // No model was given, so the entry ends right after the exit code: 2 gives
        // "command":"make","exit_code":2} and 2.5 gives "command":"make"}. Any number that slipped
        // through would stand before the brace and break the match.
        QVERIFY2(QRegularExpression("^\\{\"tick_id\":\"chat-1/123\",\"ms\":\\d+,\"command\":\"make\""
                                    + QRegularExpression::escape(traced) + "\\}$")
                     .match(command)
                     .hasMatch(),
                 qPrintable(command));
        awaitTask(s.stop());
    }

    void hugeUsageIsClamped()
    {
        auto s = session("usage_overflow");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.all<AgentUsage>().size(), 1);
        // The count has to stop at the largest qint64, 9223372036854775807, and not wrap round to
        // a negative number.
        QCOMPARE(log.all<AgentUsage>().first().tokens, std::numeric_limits<qint64>::max());
    }

    void aProgramThatCannotStartFailsTheSend()
    {
        CodexAgentSession s({}, {}, _dir.filePath("bin/missing-codex"), {}, {}, _dir.filePath("project"));
        // start() succeeds even with a missing program, since a process is launched only when a
        // message is sent.
        awaitTask(s.start());
        // The flag makes the test fail if send() returns normally. An exception of another type is
        // not caught here.
        bool failed = false;
        try {
            awaitTask(s.send("go"));
        } catch (const AgentStartError &e) {
            failed = true;
            QCOMPARE(e.program(), _dir.filePath("bin/missing-codex"));
        }
        QVERIFY(failed);
    }
};

// Runs the tests under a QCoreApplication, which gives them an event loop without a display. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCodexSession)
#include "tst_codex_session.moc"
