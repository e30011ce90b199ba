// The Claude Code session against the scripted stand-in program: the
// stream-JSON exchange, permissions, interrupts, bad output and stopping.
#include "services/agents/agent_launch.h"
#include "services/agents/agent_processes.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ai_log/ai_log.h"
#include "services/ports/agent_setup.h"
#include "support/agent_events.h"
#include "support/await.h"
#include "support/install_port.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <limits>
#include <memory>

namespace {

// The agent setup's test of Claude Code's lines for an expired sign-in.
class LoginLines final : public AgentSetupPort
{
public:
    // Matches on a part of the line, so it accepts both a bare error line and a JSON line that
    // holds the words.
    bool loginLine(const QString &line) const override { return line.contains("Please run /login"); }
};

// Exposes the journal writer.
class JournalSession : public TerminalAgentSession
{
public:
    using TerminalAgentSession::journalLine;
    using TerminalAgentSession::TerminalAgentSession;
};

const QString fakeClaude = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-claude");
// Begins with a space because it is appended straight to the program's path. Input and output are
// both stream-json, and the stdio prompt tool makes permission questions travel over the same
// pipes.
const QString claudeFlags
    = QStringLiteral(" -p --input-format stream-json --output-format stream-json --verbose --include-partial-messages "
                     "--permission-mode acceptEdits --permission-prompt-tool stdio");

QString scenario(const QString &name)
{
    return QStringLiteral(NOLVA_TEST_DATA_DIR "/agents/claude/") + name + QStringLiteral(".json");
}

// A killed process keeps its entry as a zombie until its parent collects it, so state Z counts as
// dead. Otherwise the waits for a process to end could run out on one that is already finished.
bool alivePid(qint64 pid)
{
    process_probe::ProcStat s;
    return process_probe::readStat(pid, &s) && s.state != 'Z';
}

} // namespace

class TestClaudeSession : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // The session comes back not yet started, so the caller can attach an EventLog first and see
    // the events of the start as well. The title and tune line turn up later as context and meta
    // of the AI log entries.
    std::unique_ptr<TerminalAgentSession> session(const QString &name, const QString &flags = claudeFlags)
    {
        auto s
            = std::make_unique<TerminalAgentSession>(_dir.filePath("bin/claude") + flags, _dir.path(),
                                                     QMap<QString, QString>{{"FAKE_CLAUDE_SCENARIO", scenario(name)}});
        s->setTitle(QStringLiteral("Shop · Chat"));
        s->setTuneLine(QStringLiteral("Claude Code · opus"));
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        // Points the record of running agents at the temporary directory before the first session
        // starts, so the tests neither read nor change the user's own record.
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _dir.filePath("agent-processes.json").toUtf8());
        // The stand-in under the real program's name.
        QVERIFY(QDir().mkpath(_dir.filePath("bin")));
        // The name matters: the log source is worked out from the program's name, and
        // "fake-claude" would not be taken for Claude Code.
        QVERIFY(QFile::link(fakeClaude, _dir.filePath("bin/claude")));
    }

    void init()
    {
        // Entries are kept for the whole process, so each test starts with an empty log and
        // switches it on again.
        AiLog::resetForTests();
        AiLog::instance()->setEnabled(true);
    }

    void plainTurnGivesEventsInOrder()
    {
        auto s = session("plain_turn");
        EventLog log(s.get());
        awaitTask(s->start());
        QVERIFY(s->alive());
        QVERIFY(s->pid().has_value());
        // The quotes in the message show that it is escaped on the way out: the echo checked below
        // has to bring them back unchanged.
        awaitTask(s->send(QStringLiteral("hi \"there\"")));
        QVERIFY(log.waitFor<AgentTurnDone>());

        // Two init lines give two session ids, with the model and the MCP status between them,
        // both from the first.
        QCOMPARE(log.names().mid(0, 4),
                 (QStringList{"AgentSessionId", "AgentModelName", "AgentStatus", "AgentSessionId"}));
        QCOMPARE(log.all<AgentSessionId>().first().sessionId, QStringLiteral("sess-1"));
        QCOMPARE(log.all<AgentModelName>().first().model, QStringLiteral("claude-test"));
        // The second init with the same servers gives no second MCP status.
        QCOMPARE(log.all<AgentStatus>().size(), 1);
        QCOMPARE(log.all<AgentStatus>().first().text, QStringLiteral("MCP: nolva (connected)"));
        // Only the main agent's pieces and usage.
        QCOMPARE(log.all<AgentTextDelta>().size(), 1);
        QCOMPARE(log.all<AgentTextDelta>().first().text, QStringLiteral("Hel"));
        QCOMPARE(log.all<AgentUsage>().size(), 1);
        QCOMPARE(log.all<AgentUsage>().first().tokens, 15);
        const auto texts = log.all<AgentText>();
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts.at(0).text, QStringLiteral("Hello there"));
        // A sub-agent's finished text is passed on, although its pieces and its usage are not.
        QCOMPARE(texts.at(1).text, QStringLiteral("from sub"));
        QCOMPARE(texts.at(2).text, QStringLiteral("echo: hi \"there\""));
        QCOMPARE(log.all<AgentToolUse>().first().name, QStringLiteral("Bash"));
        QCOMPARE(log.all<AgentToolUse>().first().input.value("command").toString(), QStringLiteral("ls"));
        // QJsonObject sorts its keys, so the order the agent wrote them in survives only in this
        // separate list: description first, then command.
        QCOMPARE(log.all<AgentToolUse>().first().inputKeys, (QStringList{"description", "command"}));
        // indexOf gives the first place of each name. The checks above have shown that all three
        // are present, so a -1 can't slip through as "earlier".
        const int usageAt = log.names().indexOf("AgentUsage");
        QVERIFY(usageAt < log.names().indexOf("AgentText"));
        QVERIFY(log.names().indexOf("AgentText") < log.names().indexOf("AgentToolUse"));

        // A second message in the same process.
        awaitTask(s->send(QStringLiteral("again")));
        // The number is a total since the log was attached, not a count of new events: the first
        // turn gave one, so two means the second turn has ended.
        QVERIFY(log.waitFor<AgentTurnDone>(2));
        QCOMPARE(log.all<AgentText>().last().text, QStringLiteral("echo: again"));

        // The journal and the AI log saw the exchange.
        QVERIFY(s->journal().filter(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d >> \\{\"type\":\"user\"")).size() == 2);
        bool request = false, summary = false;
        for (const AiLogEntry &e : AiLog::instance()->entries()) {
            // Both messages are logged under this title. The flag limits the comparison to the
            // first, since the second has the text "again".
            if (!request && e.kind == AiLogKind::request && e.title == QStringLiteral("Сообщение агенту")) {
                request = true;
                QCOMPARE(e.text, QStringLiteral("hi \"there\""));
                QCOMPARE(e.meta, QStringLiteral("Claude Code · opus"));
                QCOMPARE(e.source, QStringLiteral("Claude Code"));
                QCOMPARE(e.context, QStringLiteral("Shop · Chat"));
            }
            if (e.title == QStringLiteral("Итог хода"))
                summary = true;
        }
        QVERIFY(request);
        QVERIFY(summary);
        awaitTask(s->stop());
    }

    void permissionAnswers_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("answer");
        QTest::newRow("allow with updated input") << true << QStringLiteral("allowed {\"answers\":{\"q\":\"a\"}}");
        QTest::newRow("deny with message") << false << QStringLiteral("denied: нельзя");
        // No updated input is given in this row, so the answer has to carry the input of the
        // request itself back to the agent.
        QTest::newRow("allow with the request's input")
            << true << QStringLiteral("allowed {\"command\":\"docker compose up\"}");
    }

    void permissionAnswers()
    {
        QFETCH(bool, allow);
        QFETCH(QString, answer);
        auto s = session("permission");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send(QStringLiteral("go")));
        QVERIFY(log.waitFor<AgentPermissionRequest>());
        const AgentPermissionRequest request = log.all<AgentPermissionRequest>().first();
        QCOMPARE(request.requestId, QStringLiteral("req-1"));
        QCOMPARE(request.toolName, QStringLiteral("Bash"));
        QCOMPARE(request.description, QStringLiteral("Run docker"));
        QCOMPARE(request.input.value("command").toString(), QStringLiteral("docker compose up"));
        // Only allow-rules with a tool name; the deny suggestion gives none.
        QCOMPARE(request.suggestions.size(), 2);
        QCOMPARE(request.suggestions.at(0).rule(), QStringLiteral("Bash(docker compose:*)"));
        // A rule without content is written as the bare tool name, with no brackets.
        QCOMPARE(request.suggestions.at(1).rule(), QStringLiteral("Read"));

        // Stays empty except in the row picked out by its tag, so renaming that row would quietly
        // turn it into the plain allow case and its expected answer would no longer match.
        std::optional<QJsonObject> updated;
        if (QByteArray(QTest::currentDataTag()) == "allow with updated input")
            updated = QJsonObject{{"answers", QJsonObject{{"q", "a"}}}};
        // The refusal words are passed in the allowing rows too, and must not show up in what the
        // agent receives there.
        s->respondPermission(request, allow, QStringLiteral("нельзя"), updated);
        QVERIFY(log.waitFor<AgentText>());
        QCOMPARE(log.all<AgentText>().first().text, answer);
        // An unsupported control request is answered with an error, no event.
        QVERIFY(log.waitFor<AgentText>(2));
        QCOMPARE(log.all<AgentText>().at(1).text, QStringLiteral("error: unsupported request: hook_callback"));
        QVERIFY(log.waitFor<AgentPermissionCancelled>());
        // The agent may withdraw a question by itself; the event carries the id, so a listener can
        // find the question it belongs to.
        QCOMPARE(log.all<AgentPermissionCancelled>().first().requestId, QStringLiteral("req-1"));
        QCOMPARE(log.count<AgentPermissionRequest>(), 1);
        awaitTask(s->stop());
    }

    void interruptEndsTheTurnWithoutEndingTheSession()
    {
        auto s = session("interrupt");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send(QStringLiteral("long task")));
        // The first text proves that the turn is under way, so the interrupt hits running work and
        // not an idle agent.
        QVERIFY(log.waitFor<AgentText>());
        awaitTask(s->interrupt());
        QVERIFY(log.waitFor<AgentTurnDone>());
        // An interrupt ends the turn alone: the process lives on, and no exit may have been
        // reported.
        QVERIFY(s->alive());
        QCOMPARE(log.count<AgentExited>(), 0);
        awaitTask(s->stop());
    }

    // Claude Code's retry notes of a model server that gives no answer
    // become status lines that name the server, and the retry it is at;
    // a retry after an HTTP status (the server answered) and the model's
    // answer end it.
    void unansweredServerRetries_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("first");
        // The address is given with a slash at its end and shown without it.
        QTest::newRow("own model server")
            << "http://localhost:1234/"
            << "Сервер модели http://localhost:1234 не отвечает, Claude Code повторяет запрос (попытка 1 из 10). "
               "Запустите сервер модели или измените адрес: «Настройки» → «Работа с ИИ» → «Подключения» → «Свой "
               "сервер модели».";
        // With no address set there is no server to name, so the advice is about the internet
        // connection instead.
        QTest::newRow("vendor's service")
            << ""
            << "Claude Code не может связаться с сервером модели и повторяет запрос (попытка 1 из 10). Проверьте "
               "подключение к интернету.";
    }
    void unansweredServerRetries()
    {
        QFETCH(QString, base);
        QFETCH(QString, first);
        QMap<QString, QString> env{{"FAKE_CLAUDE_SCENARIO", scenario("server_answers_late")}};
        // An empty base leaves the variable out altogether, which is different from setting it to
        // an empty string.
        if (!base.isEmpty())
            env.insert("ANTHROPIC_BASE_URL", base);
        TerminalAgentSession s(_dir.filePath("bin/claude") + claudeFlags, _dir.path(), env);
        EventLog log(&s);
        awaitTask(s.start());
        // Every system line gives a session id: the third is the retry
        // after an error status, which ends the unanswered one.
        awaitTask(s.send(QStringLiteral("go")));
        QVERIFY(log.waitFor<AgentSessionId>(3));
        QCOMPARE(log.count<AgentStatus>(), 1);
        QCOMPARE(log.all<AgentStatus>().first().text, first);
        QVERIFY(!s.unansweredServer().has_value());

        awaitTask(s.send(QStringLiteral("дальше")));
        QVERIFY(log.waitFor<AgentStatus>(2));
        // Three retries belong to this message, but the first status to be seen already says
        // attempt 3: the number comes from the agent's note, not from counting the lines shown.
        QVERIFY(log.all<AgentStatus>().at(1).text.contains(QStringLiteral("(попытка 3 из 10)")));
        // The same state can be asked for at any time, so a view that missed the status event can
        // still show it.
        const auto retry = s.unansweredServer();
        QVERIFY(retry.has_value());
        QCOMPARE(retry->address, base.isEmpty() ? QString() : QStringLiteral("http://localhost:1234"));
        QCOMPARE(retry->attempt, 3);
        QCOMPARE(retry->attempts, 10);

        awaitTask(s.send(QStringLiteral("ещё раз")));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.all<AgentText>().last().text, QStringLiteral("сервер ожил"));
        QVERIFY(!s.unansweredServer().has_value());
        // The answer clears the state silently; no status announces that the server is back.
        QCOMPARE(log.count<AgentStatus>(), 2);
        awaitTask(s.stop());
    }

    void badOutputNeverStopsTheSession()
    {
        auto s = session("bad_output");
        EventLog log(s.get());
        awaitTask(s->start());
        QVERIFY(log.waitFor<AgentExited>());
        QVERIFY(log.waitFor<AgentTurnDone>());
        const auto statuses = log.all<AgentStatus>();
        QStringList texts;
        // Cut to 40 characters so that the huge line stays out of the list. The exact comparisons
        // below therefore work for short texts only.
        for (const auto &st : statuses)
            texts << st.text.left(40);
        QVERIFY(texts.contains(QStringLiteral("plain words, not JSON")));
        // Invalid bytes are replaced, never dropped with their line.
        QVERIFY(texts.contains(QStringLiteral("\uFFFD\uFFFD")));
        // A bare "\r" ends a line.
        QVERIFY(texts.contains(QStringLiteral("one")));
        QVERIFY(texts.contains(QStringLiteral("two")));
        QVERIFY(texts.contains(QStringLiteral("warning on stderr")));
        // The 10 MB line arrives whole as one status.
        bool big = false;
        // 10485760 is 10 × 1024 × 1024, so the text must be complete to the last character.
        for (const auto &st : statuses)
            big = big || st.text.size() == 10485760;
        QVERIFY(big);
        // A line that starts like JSON but doesn't parse is not shown to the person, unlike plain
        // words, which are.
        QVERIFY(!texts.contains(QStringLiteral("{broken json")));
        // The journal keeps the start of the huge line only.
        for (const QString &line : s->journal())
            QVERIFY(line.size() <= AgentSession::journalEntryMax + 16);
        QCOMPARE(log.all<AgentText>().first().text, QStringLiteral("still going"));
        // An invalid byte inside a JSON line is replaced there too; a JSON
        // line followed by a no-break space is still read.
        QCOMPARE(log.all<AgentText>().size(), 3);
        QCOMPARE(log.all<AgentText>().at(1).text, QStringLiteral("ab\uFFFDcd"));
        QCOMPARE(log.all<AgentText>().at(2).text, QStringLiteral("space after"));
        // The half line at exit is read too.
        QCOMPARE(log.count<AgentTurnDone>(), 1);
        QCOMPARE(log.all<AgentExited>().first().code, 0);
        QVERIFY(!s->alive());
    }

    void sendAfterExitFails()
    {
        auto s = session("exit_early");
        EventLog log(s.get());
        awaitTask(s->start());
        // Waiting for the exit event makes the failure below certain: the session already knows
        // that its process is gone.
        QVERIFY(log.waitFor<AgentExited>());
        QCOMPARE(log.all<AgentExited>().first().code, 7);
        QVERIFY(!s->alive());
        QVERIFY(!s->pid().has_value());
        try {
            awaitTask(s->send(QStringLiteral("late")));
            // Reached only if send() gave no error. QFAIL returns from the test, so the checks
            // after the catch don't run in that case.
            QFAIL("send after exit must fail");
        } catch (const std::logic_error &e) {
            // The text is in the exception itself, ready to be shown to the person.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Агент завершился до передачи поручения."));
        }
        bool exitLogged = false;
        for (const AiLogEntry &e : AiLog::instance()->entries())
            exitLogged = exitLogged || (e.kind == AiLogKind::error && e.text == QStringLiteral("код 7"));
        QVERIFY(exitLogged);
    }

    void stopEndsTheWholeTreeAndStillReportsTheExit()
    {
        auto s = session("tree");
        EventLog log(s.get());
        awaitTask(s->start());
        // Taken before stop(), because an ended session has no pid to give.
        const qint64 agentPid = *s->pid();
        // The agent needs a moment to start its child, so the tree is polled until it has one;
        // stopping earlier would prove nothing about children.
        QVERIFY(spinUntil([&] { return !AgentProcesses::descendantsOf(agentPid).isEmpty(); }));
        const qint64 child = AgentProcesses::descendantsOf(agentPid).first();
        // The running agent is in the record.
        QFile record(AgentProcesses::recordPath());
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(record.readAll()).contains(QStringLiteral("\"pid\":%1").arg(agentPid)));
        record.close();

        awaitTask(s->stop());
        QVERIFY(!s->alive());
        // Ending the agent on request is still reported as an exit, so a listener has one place to
        // learn of it.
        QVERIFY(log.waitFor<AgentExited>());
        QVERIFY(spinUntil([&] { return !alivePid(child) && !alivePid(agentPid); }));
        // Forgotten once nothing of it is left.
        QVERIFY(spinUntil([&] {
            QFile f(AgentProcesses::recordPath());
            return f.open(QIODevice::ReadOnly)
                && !QString::fromUtf8(f.readAll()).contains(QStringLiteral("\"pid\":%1").arg(agentPid));
        }));
    }

    // An agent that ends on end of input must not leave its children: the
    // tree is listed before the input is closed.
    void stopEndsChildrenOfAnAgentThatEndsOnEndOfInput()
    {
        auto s = session("session_child");
        EventLog log(s.get());
        awaitTask(s->start());
        QVERIFY(spinUntil([&] { return !s->journal().filter(QStringLiteral("\"subtype\":\"child\"")).isEmpty(); }));
        const QString line = s->journal().filter(QStringLiteral("\"subtype\":\"child\"")).first();
        // A journal entry has the time and the marker in front, as in "10:00:00 << {…}", so the
        // JSON is cut out from the first brace on.
        const qint64 child
            = QJsonDocument::fromJson(line.mid(line.indexOf('{')).toUtf8()).object().value("pid").toInteger();
        // Without this check a child that had died early would let the test pass although stop()
        // did nothing.
        QVERIFY(alivePid(child));
        awaitTask(s->stop());
        QVERIFY(log.waitFor<AgentExited>());
        // It ignores SIGTERM and has a session of its own: SIGKILL after the grace.
        QVERIFY(spinUntil([&] { return !alivePid(child); }));
    }

    void deathBySignalReportsItsNumber()
    {
        auto s = session("signal");
        EventLog log(s.get());
        awaitTask(s->start());
        QVERIFY(log.waitFor<AgentExited>());
        // The shell's convention for a death by signal: SIGTERM is 15, so the code is 143 and
        // can't be mistaken for an ordinary small exit code.
        QCOMPARE(log.all<AgentExited>().first().code, 128 + SIGTERM);
    }

    void hugeUsageIsClamped()
    {
        auto s = session("usage_overflow");
        EventLog log(s.get());
        awaitTask(s->start());
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.all<AgentUsage>().size(), 1);
        // The token counts in the scenario add up to more than a qint64 holds. The sum has to stop
        // at the largest value, since signed overflow is undefined in C++ and could show a
        // negative number.
        QCOMPARE(log.all<AgentUsage>().first().tokens, std::numeric_limits<qint64>::max());
        awaitTask(s->stop());
    }

    void missingProgramFailsToStartWithItsName()
    {
        // Constructing a session with a wrong path is fine; the program is looked for when start()
        // runs, and that is where the error comes from.
        TerminalAgentSession s(_dir.filePath("no-such-claude") + claudeFlags, _dir.path());
        try {
            awaitTask(s.start());
            QFAIL("start must fail");
        } catch (const AgentStartError &e) {
            QCOMPARE(e.program(), _dir.filePath("no-such-claude"));
            const QString text = agentStartFailure(e);
            // The message opens with the short file name and closes with the full path in
            // brackets, so the person sees at once what is missing and also where it was sought.
            QVERIFY(text.startsWith(QStringLiteral("Программа агента не найдена. Проверьте путь к no-such-claude")));
            QVERIFY(text.endsWith(QStringLiteral("(") + _dir.filePath("no-such-claude") + QStringLiteral(")")));
        }
        QVERIFY(!s.alive());
    }

    void lateListenerMissesEarlierEvents()
    {
        auto s = session("plain_turn");
        awaitTask(s->start());
        // Two output lines in the journal mean that the init line has been read, although its
        // events may still be waiting in the queue.
        QVERIFY(spinUntil([&] { return s->journal().filter("<< ").size() >= 2; }));
        // The events of those lines are delivered before the listener comes.
        QCoreApplication::sendPostedEvents();
        EventLog late(s.get());
        awaitTask(s->send(QStringLiteral("x")));
        QVERIFY(late.waitFor<AgentTurnDone>());
        // Events are not replayed: who attaches late gets what follows, and has to ask the session
        // for anything older.
        QCOMPARE(late.count<AgentModelName>(), 0);
        awaitTask(s->stop());
    }

    void expiredSignInIsReportedFromBothStreams()
    {
        // Installed before the session reads its first line, so that both streams are checked with
        // it.
        installPort<AgentSetupPort, LoginLines>();
        auto s = session("login_expired");
        EventLog log(s.get());
        awaitTask(s->start());
        QVERIFY(log.waitFor<AgentLoginExpired>(2));
        // Removed as soon as the events are in, ahead of the comparisons, so that a failing one
        // doesn't leave the port installed for later tests.
        Ports::remove<AgentSetupPort>();
        QStringList texts;
        for (const auto &e : log.all<AgentLoginExpired>()) {
            QCOMPARE(e.agent, QStringLiteral("claude"));
            texts << e.text;
        }
        // The error line as it came, and the output line that said so.
        QVERIFY(texts.contains(QStringLiteral("Invalid API key · Please run /login")));
        // What is reported for the output stream is the raw JSON line, not the words inside it.
        QVERIFY(texts.filter(QStringLiteral("\"type\":\"result\"")).size() == 1);
        // The session goes on.
        QVERIFY(s->alive());
        awaitTask(s->stop());
    }

    // Without the agent setup's check, Claude Code's own not-signed-in answer
    // (its made-up message, its error result and exit 1) is an expired
    // sign-in, never an answer of the agent; the AI log shows a failed turn.
    void notSignedInIsAnExpiredSignIn()
    {
        auto s = session("not_signed_in");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send(QStringLiteral("Привет")));
        QVERIFY(log.waitFor<AgentExited>());
        QCOMPARE(log.count<AgentText>(), 0);
        // At least one, because the agent says it twice, in a message and in its result, and the
        // test leaves open whether both are reported.
        QVERIFY(log.count<AgentLoginExpired>() >= 1);
        for (const auto &e : log.all<AgentLoginExpired>())
            QCOMPARE(e.agent, QStringLiteral("claude"));
        const QStringList names = log.names();
        // The expired sign-in has to come first, so that a listener knows the reason by the time
        // the turn ends.
        QVERIFY(names.indexOf("AgentLoginExpired") < names.indexOf("AgentTurnDone"));
        QCOMPARE(log.all<AgentExited>().first().code, 1);

        QList<AiLogEntry> summaries;
        for (const AiLogEntry &e : AiLog::instance()->entries())
            if (e.title == QStringLiteral("Итог хода"))
                summaries << e;
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.first().kind, AiLogKind::error);
        // The agent's error result can carry the subtype "success", as the first row of
        // signedOutReading_data shows; that word must not reach the summary of a failed turn.
        QVERIFY2(!summaries.first().text.contains(QStringLiteral("success")), qPrintable(summaries.first().text));
        QVERIFY2(summaries.first().text.contains(QStringLiteral(" · ошибка")), qPrintable(summaries.first().text));
        awaitTask(s->stop());
    }

    // Ordinary answers and results that only mention signing in stay what
    // they are.
    void signedOutReading_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("message");
        // The is_error flag decides here, even though the subtype of the same line says success.
        QTest::newRow("error result") << QByteArray("{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":true,"
                                                    "\"result\":\"Not logged in · Please run /login\"}")
                                      << true << false;
        QTest::newRow("invalid key result")
            << QByteArray("{\"type\":\"result\",\"is_error\":true,\"result\":\"Invalid API key · Please run /login\"}")
            << true << false;
        QTest::newRow("successful result")
            << QByteArray("{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"Please run /login\"}") << false
            << false;
        // The words are right and the flag is set, yet a text of over 2000 characters is taken for
        // something other than the short sign-in notice.
        QTest::newRow("overlong result") << QByteArray(
                                                "{\"type\":\"result\",\"is_error\":true,\"result\":\"Not logged in ")
                + QByteArray(2000, 'x')
                + "\"}" << false << false;
        // Claude Code marks the messages it makes up itself with this model name. The name and the
        // known words are both needed, as the last row shows.
        QTest::newRow("synthetic message")
            << QByteArray("{\"type\":\"assistant\",\"message\":{\"model\":\"<synthetic>\",\"content\":[{\"type\":"
                          "\"text\",\"text\":\"Not logged in · Please run /login\"}]}}")
            << false << true;
        // The error field is enough by itself: the model name is an ordinary one and the text has
        // none of the usual words.
        QTest::newRow("marked message") << QByteArray(
            "{\"type\":\"assistant\",\"error\":\"authentication_failed\",\"message\":{\"model\":\"claude\",\"content\":"
            "[{\"type\":\"text\",\"text\":\"OAuth token has expired\"}]}}")
                                        << false << true;
        // The words alone must not count, or an answer that explains how to sign in would be
        // reported as an expired sign-in.
        QTest::newRow("answer about signing in")
            << QByteArray("{\"type\":\"assistant\",\"message\":{\"model\":\"claude\",\"content\":[{\"type\":\"text\","
                          "\"text\":\"Run claude and type /login. Please run /login first.\"}]}}")
            << false << false;
        QTest::newRow("synthetic other text")
            << QByteArray("{\"type\":\"assistant\",\"message\":{\"model\":\"<synthetic>\",\"content\":[{\"type\":"
                          "\"text\",\"text\":\"API Error: 500\"}]}}")
            << false << false;
    }
    void signedOutReading()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, result);
        QFETCH(bool, message);
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // Guards the table itself: a row with broken JSON would give an empty object, and the rows
        // that expect false twice would pass without testing anything.
        QVERIFY(!o.isEmpty());
        QCOMPARE(TerminalAgentSession::signedOutResult(o), result);
        QCOMPARE(TerminalAgentSession::signedOutMessage(o), message);
    }

    void journalIsCutToItsNewestLines()
    {
        // The session is never started. The writer works without a process, so the command's name
        // is of no matter here.
        JournalSession s("claude", _dir.path());
        for (int i = 1; i <= 600; ++i)
            s.journalLine(QStringLiteral("++ turn: %1").arg(i));
        QCOMPARE(s.journal().size(), 600);
        QVERIFY(s.journal().first().endsWith(QStringLiteral(" ++ turn: 1")));
        s.journalLine(QStringLiteral("++ turn: 601"));
        // The cut comes when the 601st entry is added and goes down to 500, not to 600, so that it
        // isn't repeated for each new line. Entries 102 to 601 remain: 601 − 500 + 1 = 102.
        QCOMPARE(s.journal().size(), 500);
        QVERIFY(s.journal().first().endsWith(QStringLiteral(" ++ turn: 102")));
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d \\+\\+ turn: 601$").match(s.journal().last()).hasMatch());
    }

    // An output line is kept as read and decoded when the journal is read:
    // the entry is the one its decoded text gives, cut at the same place.
    void journalDecodesLinesAsRead_data()
    {
        QTest::addColumn<QByteArray>("line");
        // The marker "<< " counts towards the entry's limit, so this is how many characters of the
        // line itself still fit.
        const qsizetype room = AgentSession::journalEntryMax - 3;
        QTest::newRow("short") << QString("{\"type\":\"assistant\",\"text\":\"ответ\"}").toUtf8();
        QTest::newRow("at the limit") << QString(room, QChar(u'ж')).toUtf8();
        QTest::newRow("one past the limit") << QString(room + 1, QChar(u'ж')).toUtf8();
        // Each emoji takes two UTF-16 units. The single letter in front moves every pair to an odd
        // offset, so a cut at an even one falls inside a pair.
        QTest::newRow("pairs across the cut") << (QByteArray("a") + QString("😀").repeated(room).toUtf8());
        // Each character is three bytes in UTF-8 and one unit in the string, so a limit counted in
        // bytes would cut far too early.
        QTest::newRow("three-byte text of many times the limit") << QString(3 * room, QChar(u'語')).toUtf8();
        QTest::newRow("invalid bytes") << QByteArray("ab\xff\xfe cd \xe2\x82");
        // The x's leave one free place, so the broken sequences sit right where the entry is cut,
        // and replacing them must not shift the cut.
        QTest::newRow("invalid bytes at the cut") << (QByteArray(room - 1, 'x') + QByteArray("\xe2\x82\xe2\x82yyyy"));
        QTest::newRow("megabyte line") << QByteArray(1 << 20, '{');
        QTest::newRow("empty") << QByteArray();
    }

    void journalDecodesLinesAsRead()
    {
        QFETCH(QByteArray, line);
        JournalSession s("claude", _dir.path());
        s.journalLine(QLatin1StringView("<< "), line);
        // The overload that takes decoded text serves as the model answer for the one that takes
        // raw bytes.
        s.journalLine(QLatin1StringView("<< "), QString::fromUtf8(line));
        const QStringList journal = s.journal();
        QCOMPARE(journal.size(), 2);
        // The first nine characters are the time and a space. They are dropped because the two
        // calls may fall into different seconds.
        QCOMPARE(journal.at(0).mid(9), journal.at(1).mid(9));
        QVERIFY(journal.at(0).size() <= AgentSession::journalEntryMax + 10);
    }

    // Lines read within one second share their time and marker; another
    // marker or the next second gives its own.
    void journalTimesFollowTheClock()
    {
        // Starts at 200 ms past the second, so the 900 ms added below lead to 10:00:01.100, just
        // over into the next second.
        ManualClock clock(QDateTime(QDate(2026, 1, 15), QTime(10, 0, 0, 200)));
        JournalSession s("claude", _dir.path());
        s.journalLine(QLatin1StringView("<< "), QByteArray("a"));
        // The marker changes and then changes back within the same second, so a prefix kept from
        // an earlier line has to be checked for its marker and not for its time alone.
        s.journalLine(QLatin1StringView("!! "), QByteArray("b"));
        s.journalLine(QLatin1StringView("<< "), QByteArray("c"));
        clock.advance(std::chrono::milliseconds(900));
        s.journalLine(QLatin1StringView("<< "), QByteArray("d"));
        // A second line in the new second shows that the new time is kept as well, not just used
        // once.
        s.journalLine(QLatin1StringView("<< "), QByteArray("e"));
        QCOMPARE(s.journal(),
                 (QStringList{"10:00:00 << a", "10:00:00 !! b", "10:00:00 << c", "10:00:01 << d", "10:00:01 << e"}));
    }

    void logSourceFollowsTheProgramName_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("source");
        QTest::newRow("claude path") << "/usr/local/bin/claude -p"
                                     << "Claude Code";
        // A name that merely begins with "claude" is enough, so renamed or special builds keep the
        // familiar source.
        QTest::newRow("claude-like name") << "claude-nightly"
                                          << "Claude Code";
        QTest::newRow("other path") << "/opt/bin/aider --yes"
                                    << "aider";
        // Backslashes are taken as separators on every platform, and the file's extension stays in
        // the name.
        QTest::newRow("windows path") << "C:\\tools\\agent.exe"
                                      << "agent.exe";
        // With no command there is no name to take, so a general word stands in and the source is
        // never blank.
        QTest::newRow("empty") << ""
                               << "агент";
    }

    void logSourceFollowsTheProgramName()
    {
        QFETCH(QString, command);
        QFETCH(QString, source);
        // The source comes from the command's text alone, so a session that is never started can
        // be asked for it.
        QCOMPARE(TerminalAgentSession(command, _dir.path()).logSource(), source);
    }
};

QTEST_GUILESS_MAIN(TestClaudeSession)
#include "tst_claude_session.moc"
