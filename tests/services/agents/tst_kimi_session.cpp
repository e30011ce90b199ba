// The Kimi session against the scripted stand-in program, in both modes:
// a persistent process fed with JSON lines, and one process per message.
#include "services/agents/agent_launch.h"
#include "services/agents/kimi_session.h"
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
#include <csignal>
#include <memory>

namespace {

// The path is joined from string literals at compile time, so NOLVA_TEST_BIN_DIR has to be a
// quoted literal. Tests do not run this path directly but through links that initTestCase() makes,
// because the link's name goes with the mode.
const QString fakeKimi = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-kimi");

QString scenario(const QString &name)
{
    return QStringLiteral(NOLVA_TEST_DATA_DIR "/agents/kimi/") + name + QStringLiteral(".json");
}

} // namespace

// The temporary directory outlives the single tests: the links in bin are made once, while init()
// clears the argument and message files in between. Tests attach an EventLog before start(), so
// events reported during start-up are not lost, and then judge a session by its events, its
// journal, the AI log and the arguments its processes wrote.
class TestKimiSession : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString argsFile() const { return _dir.filePath("args.jsonl"); }
    QString project() const { return _dir.filePath("project"); }
    QString messageFile() const { return _dir.filePath("project/.nolva-message.md"); }

    // program: "kimi" (persistent) or "kimi-turn" (one process per message).
    std::unique_ptr<KimiAgentSession> session(const QString &program, const QString &name, const QString &stored = {},
                                              const QString &model = {})
    {
        auto s = std::make_unique<KimiAgentSession>(
            QMap<QString, QString>{{"FAKE_KIMI_SCENARIO", scenario(name)}, {"FAKE_KIMI_ARGS", argsFile()}},
            _dir.filePath("bin/" + program), model, stored, project());
        // The tune line comes back as the meta text of request entries in the AI log, which
        // persistentSessionTakesJsonLines() compares.
        s->setTitle(QStringLiteral("Shop · Chat"));
        s->setTuneLine(QStringLiteral("Kimi · k2"));
        return s;
    }

    // Reads the file afresh on each call, so its size is the number of processes that have started
    // so far in the current test.
    QList<QStringList> runs() const
    {
        QList<QStringList> out;
        QFile f(argsFile());
        // No file means that no run has written its arguments yet. The empty list lets waitRuns()
        // keep polling instead of failing.
        if (!f.open(QIODevice::ReadOnly))
            return out;
        // Splitting leaves an empty piece after the final newline, which must not count as a run.
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty()) {
                QStringList args;
                for (const auto &v : QJsonDocument::fromJson(line).array())
                    args << v.toString();
                out << args;
            }
        return out;
    }

    // The runs once at least n have written their arguments.
    QList<QStringList> waitRuns(int n = 1) const
    {
        // The result of the wait is not looked at here; the fresh read below decides whether
        // enough runs are there.
        spinUntil([&] { return runs().size() >= n; });
        const auto r = runs();
        // qFatal ends the whole test program. QVERIFY does not fit here, since on failure it does
        // a bare return and this helper has to return a list.
        if (r.size() < n)
            qFatal("the stand-in did not start");
        return r;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Redirects the standard locations to test ones, so that settings and data of the user
        // running the tests are left alone.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        // Set before a session exists, so the process record is kept in the temporary directory.
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _dir.filePath("agent-processes.json").toUtf8());
        QVERIFY(QDir().mkpath(_dir.filePath("bin")));
        QVERIFY(QDir().mkpath(project()));
        // One executable under three names: "kimi" is expected to come out persistent, "kimi-turn"
        // and "kimi-bare" as one process per message.
        for (const char *name : {"kimi", "kimi-turn", "kimi-bare"})
            QVERIFY(QFile::link(fakeKimi, _dir.filePath(QStringLiteral("bin/") + QLatin1String(name))));
    }

    // Qt Test calls this before each test function and again for each data row. Without it, counts
    // such as runs().size() == 1 and searches through the log entries would also see what earlier
    // tests left behind.
    void init()
    {
        QFile::remove(argsFile());
        QFile::remove(messageFile());
        AiLog::resetForTests();
        AiLog::instance()->setEnabled(true);
    }

    void persistentSessionTakesJsonLines()
    {
        auto s = session("kimi", "persistent", {}, "k2");
        EventLog log(s.get());
        awaitTask(s->start());
        QVERIFY(s->persistent());
        QVERIFY(s->alive());
        QVERIFY(s->pid().has_value());
        // A fresh id is chosen and reported before Kimi starts.
        QVERIFY(log.waitFor<AgentSessionId>());
        const QString id = s->kimiSession();
        // The pattern is that of a random (version 4) UUID in lower case without braces: the third
        // group begins with 4, the fourth with 8, 9, a or b.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(id)
                    .hasMatch());
        QCOMPARE(log.all<AgentSessionId>().first().sessionId, "kimi:" + id);
        // The id taken from the session is put into the expected list, so the id reported and the
        // id passed to the process have to be the same one.
        const QStringList expected{
            "--print", "--input-format", "stream-json", "--output-format", "stream-json", "--session", id, "-m", "k2"};
        QCOMPARE(waitRuns().first(), expected);
        // Its start-up line on standard error comes through another pipe:
        // let it arrive before the turn, so the turn's order is its own.
        QVERIFY(log.waitFor<AgentStatus>());

        // The quotes and the line break are deliberate test input: a raw line break would split
        // the message into two JSON lines, so the echo matches only if it was escaped.
        awaitTask(s->send(QStringLiteral("Привет \"мир\"\nвторая строка")));
        QVERIFY(log.waitFor<AgentTurnDone>());
        // The assistant line with tool calls does not end the turn.
        QCOMPARE(
            log.names().mid(log.names().indexOf("AgentText")),
            (QStringList{"AgentText", "AgentToolUse", "AgentToolUse", "AgentToolUse", "AgentText", "AgentTurnDone"}));
        QCOMPARE(log.all<AgentModelName>().first().model, QStringLiteral("k2"));
        QCOMPARE(log.all<AgentText>().first().text, QStringLiteral("Смотрю файлы"));
        const auto tools = log.all<AgentToolUse>();
        QCOMPARE(tools[0].name, QStringLiteral("Bash"));
        QCOMPARE(tools[0].input, (QJsonObject{{"command", "ls src"}}));
        QCOMPARE(tools[1].name, QStringLiteral("Read"));
        // The path is expected under two keys, path and file_path. Whole objects are compared, so
        // a missing or an additional key fails as well.
        QCOMPARE(tools[1].input, (QJsonObject{{"path", "src/a.cpp"}, {"file_path", "src/a.cpp"}}));
        QCOMPARE(tools[2].name, QStringLiteral("Glob"));
        QCOMPARE(tools[2].input.value("path").toString(), QStringLiteral("src"));
        QCOMPARE(log.all<AgentText>().last().text, QStringLiteral("echo: Привет \"мир\"\nвторая строка"));
        QVERIFY(log.all<AgentStatus>().first().text == QLatin1String("kimi starting"));

        awaitTask(s->send(QStringLiteral("ещё")));
        // The number is a total since the log was attached, not a number of further events: the
        // first turn gave one, this turn gives the second.
        QVERIFY(log.waitFor<AgentTurnDone>(2));
        QCOMPARE(log.all<AgentText>().last().text, QStringLiteral("echo: ещё"));
        // Still a single run after two messages, so the second one went to the process that was
        // already running.
        QCOMPARE(runs().size(), 1);
        // Journal lines begin with the time, and ">>" marks what was written to the process. The
        // pattern is anchored at both ends, so the JSON must be compact, with role before content
        // and the Cyrillic text unescaped.
        QVERIFY(
            !s->journal()
                 .filter(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d >> \\{\"role\":\"user\",\"content\":\"ещё\"\\}$"))
                 .isEmpty());
        for (const AiLogEntry &e : AiLog::instance()->entries()) {
            QCOMPARE(e.source, QStringLiteral("Kimi"));
            if (e.kind == AiLogKind::request)
                QCOMPARE(e.meta, QStringLiteral("Kimi · k2"));
        }
        awaitTask(s->stop());
        QVERIFY(!s->alive());
    }

    void persistentSessionFollowsKimisOwnId()
    {
        auto s = session("kimi", "persistent_id", "kimi:old-1234567");
        EventLog log(s.get());
        awaitTask(s->start());
        // Five arguments for printing and the two stream formats come first, so positions 5 and 6
        // hold the session flag and its value. The "kimi:" prefix belongs to the stored form and
        // is not passed on.
        QCOMPARE(waitRuns().first().mid(5, 2), (QStringList{"--session", "old-1234567"}));
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        // One event in total: the resumed id is not reported again, and what arrives is the
        // differing id named by the process.
        QCOMPARE(log.all<AgentSessionId>().size(), 1);
        QCOMPARE(log.all<AgentSessionId>().first().sessionId, QStringLiteral("kimi:srv-12345678"));
        awaitTask(s->stop());
    }

    void persistentProcessEndEndsTheSession_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("interrupt");
        QTest::addColumn<int>("code");
        // Interrupting a persistent process ends the session with code 0, while a process that
        // leaves by itself has its own code passed on, here 75.
        QTest::newRow("interrupted") << "persistent_interrupt" << true << 0;
        QTest::newRow("exits by itself") << "persistent_exit" << false << 75;
    }

    void persistentProcessEndEndsTheSession()
    {
        QFETCH(QString, name);
        QFETCH(bool, interrupt);
        QFETCH(int, code);
        auto s = session("kimi", name);
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        // The first text shows that the turn is under way, so the interrupt meets a working
        // process.
        QVERIFY(log.waitFor<AgentText>());
        if (interrupt)
            awaitTask(s->interrupt());
        QVERIFY(log.waitFor<AgentExited>());
        QCOMPARE(log.all<AgentExited>().first().code, code);
        QVERIFY(!s->alive());
        // Becomes true only for a std::logic_error with exactly this message; a send that succeeds
        // or another message leaves it false.
        bool refused = false;
        try {
            awaitTask(s->send("again"));
        } catch (const std::logic_error &e) {
            refused = QString::fromUtf8(e.what()) == QStringLiteral("Kimi завершился до передачи поручения.");
        }
        QVERIFY(refused);
    }

    void perTurnRunsChooseTheSessionToContinue()
    {
        auto s = session("kimi-turn", "turn_ok", {}, "k2");
        EventLog log(s.get());
        awaitTask(s->start());
        QVERIFY(!s->persistent());
        // In this mode being alive means being ready for a message: no process runs between turns,
        // so there is no pid yet.
        QVERIFY(s->alive());
        QVERIFY(!s->pid().has_value());
        QVERIFY(s->journal().last().endsWith("++ kimi: ход за ходом"));
        awaitTask(s->send("first"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        // The first good exit without a known id continues the last session.
        QCOMPARE(log.all<AgentSessionId>().first().sessionId, QStringLiteral("kimi:"));
        awaitTask(s->send("second"));
        QVERIFY(log.waitFor<AgentTurnDone>(2));
        // The bare "kimi:" is reported once; the second turn uses it without repeating the event.
        QCOMPARE(log.count<AgentSessionId>(), 1);
        const auto r = runs();
        QCOMPARE(r.size(), 2);
        const QStringList first{"--print", "-p", "first", "--output-format", "stream-json", "-m", "k2"};
        // Differs from the first run by its message and the trailing --continue. The first run has
        // no such flag because nothing was stored and no turn had ended yet.
        const QStringList second{"--print", "-p", "second", "--output-format", "stream-json", "-m", "k2", "--continue"};
        QCOMPARE(r[0], first);
        QCOMPARE(r[1], second);
        QVERIFY(s->alive());
    }

    void newerReleaseGivesTheSameEvents()
    {
        // The lines of a newer release (recorded from one): no persistent
        // mode, tools under the common names, retries and the session id on
        // lines of their own, the command's output on standard error.
        auto s = session("kimi-bare", "turn_newer_release", {}, "nolva/k2");
        EventLog log(s.get());
        awaitTask(s->start());
        QVERIFY(!s->persistent());
        // The help was read, so the per-turn mode asserted above is not the result of a probe that
        // failed.
        QVERIFY(s->caps().helpRead);
        awaitTask(s->send("Выполни команду"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QStringList names = log.names();
        // Status lines come partly through standard error, a separate pipe, so their place among
        // the other events is not fixed. They are taken out here and compared on their own below.
        names.removeAll("AgentStatus");
        QCOMPARE(names,
                 (QStringList{"AgentModelName", "AgentToolUse", "AgentText", "AgentToolUse", "AgentText",
                              "AgentSessionId", "AgentTurnDone"}));
        const auto tools = log.all<AgentToolUse>();
        QCOMPARE(tools[0].name, QStringLiteral("Bash"));
        QCOMPARE(tools[0].input, (QJsonObject{{"command", "echo made-by-kimi"}}));
        QCOMPARE(tools[1].name, QStringLiteral("Read"));
        QCOMPARE(tools[1].input, (QJsonObject{{"path", "notes.txt"}, {"file_path", "notes.txt"}}));
        QCOMPARE(log.all<AgentText>().last().text, QStringLiteral("Команда выполнена"));
        const QString id = QStringLiteral("session_d9840e71-855f-4492-a2ab-70361c47a541");
        QCOMPARE(log.all<AgentSessionId>().first().sessionId, "kimi:" + id);
        QStringList statuses;
        for (const auto &st : log.all<AgentStatus>())
            statuses << st.text;
        // Sorting removes the dependence on arrival order: "K" sorts before "m", so the retry
        // notice comes first in the expected list.
        statuses.sort();
        QCOMPARE(statuses,
                 (QStringList{"Kimi повторяет запрос к модели (попытка 2 из 10): 500 stand-in refuses this "
                              "request",
                              "made-by-kimi"}));
        QVERIFY(s->alive());
        awaitTask(s->send("Дальше"));
        QVERIFY(log.waitFor<AgentTurnDone>(2));
        const auto r = runs();
        // Here the arguments begin with -p, without the --print that the "kimi-turn" runs carry.
        QCOMPARE(r[0], (QStringList{"-p", "Выполни команду", "--output-format", "stream-json", "-m", "nolva/k2"}));
        // The id named during the first turn is used for the second, in place of --continue.
        QCOMPARE(r[1].mid(r[1].size() - 2), (QStringList{"--session", id}));
        QCOMPARE(log.count<AgentSessionId>(), 1);
    }

    void probeRunsWithTheSessionsVariables()
    {
        // The session's own search path finds the interpreter its program
        // needs; the probe runs the program as the turns will.
        const QString interpreters = _dir.filePath("interpreters");
        QVERIFY(QDir().mkpath(interpreters));
        // The shell gets a name that the ordinary search path is not expected to know. The
        // script's env line can therefore find it only through the PATH given to the session.
        QFile::link("/bin/sh", interpreters + "/nolva-test-node");
        QFile script(_dir.filePath("bin/kimi-env"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/usr/bin/env nolva-test-node\necho 'Options:'\necho '  --print  Run in print mode'\n"
                     "echo '  --input-format [text|stream-json]'\n");
        // Closing writes out the buffered text, so the script is complete before start() runs it.
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        // Probe results are remembered, so they are dropped here to make the program really run
        // under the session's variables.
        KimiCaps::forget();
        // The inherited PATH is appended, not replaced, so that the usual programs are still
        // found.
        KimiAgentSession s({{"PATH", interpreters + ':' + qEnvironmentVariable("PATH")}}, script.fileName(), {}, {},
                           project());
        awaitTask(s.start());
        QVERIFY(s.caps().helpRead);
        QVERIFY(s.persistent());
        awaitTask(s.stop());
    }

    void perTurnRunsPickUpAnIdKimiNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::newRow("on standard error") << "turn_stderr_id"
                                           << "5f1c2d3e-aaaa-4bbb";
        QTest::newRow("as session_id") << "turn_stdout_id"
                                       << "out-9876abcd";
    }

    void perTurnRunsPickUpAnIdKimiNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        auto s = session("kimi-turn", name, "kimi:");
        // A prefix with an empty id stands for "continue the last session". Once a run names its
        // id, this turns false and later runs use --session.
        QVERIFY(s->continueLast());
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("one"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.all<AgentSessionId>().first().sessionId, "kimi:" + id);
        QVERIFY(!s->continueLast());
        awaitTask(s->send("two"));
        QVERIFY(log.waitFor<AgentTurnDone>(2));
        const auto r = runs();
        QCOMPARE(r[0].last(), QStringLiteral("--continue"));
        QCOMPARE(r[1].mid(r[1].size() - 2), (QStringList{"--session", id}));
    }

    void storedIdsOfOtherAgentsStartFresh_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("resume");
        QTest::newRow("codex id") << "codex:t-1" << QStringList();
        // An id without any prefix counts as foreign too, so no resume flag is passed for it.
        QTest::newRow("claude id") << "0b5d1c9e-claude" << QStringList();
        QTest::newRow("continue") << "kimi:" << QStringList{"--continue"};
        QTest::newRow("kimi id") << "kimi:abc12345" << QStringList{"--session", "abc12345"};
    }

    void storedIdsOfOtherAgentsStartFresh()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, resume);
        auto s = session("kimi-turn", "turn_ok", stored);
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentTurnDone>());
        // Without a model the fixed part is five arguments: --print, -p, go, --output-format and
        // stream-json. Everything after them must be the resume flags, or nothing at all.
        QCOMPARE(runs().first().mid(5), resume);
    }

    void longMessagesGoThroughTheMessageFile_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("viaFile");
        // The limit is inclusive: 8000 characters still travel as an argument, 8001 go through the
        // file.
        QTest::newRow("8000 characters") << 8000 << false;
        QTest::newRow("8001 characters") << 8001 << true;
    }

    void longMessagesGoThroughTheMessageFile()
    {
        QFETCH(int, length);
        QFETCH(bool, viaFile);
        // The letter takes two bytes in UTF-8, so 8000 characters make 7999 × 2 + 1 = 15999 bytes;
        // the limit therefore counts characters, not bytes. The closing mark shows in the echo
        // that the end was not cut off.
        const QString text = QString(length - 1, QChar(0x0436)) + QLatin1Char('!');
        auto s = session("kimi-turn", "turn_file");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send(text));
        QVERIFY(log.waitFor<AgentTurnDone>());
        const auto texts = log.all<AgentText>();
        if (viaFile) {
            QVERIFY(texts[0].text.startsWith("echo: Прочитай файл .nolva-message.md"));
            QCOMPARE(texts[1].text, "file: " + text);
        } else {
            QCOMPARE(texts[0].text, "echo: " + text);
            QCOMPARE(texts[1].text, QStringLiteral("file: none"));
        }
        // The request entry holds the whole message.
        bool whole = false;
        // Comparing the first 100 characters tells the user's message from the instruction that
        // replaces it on the command line.
        for (const AiLogEntry &e : AiLog::instance()->entries())
            whole = whole || (e.kind == AiLogKind::request && e.text.startsWith(text.left(100)));
        QVERIFY(whole);
        QVERIFY(!QFile::exists(messageFile()));
    }

    void perTurnExits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("interrupt");
        QTest::addColumn<int>("exitedCode"); // -1: AgentTurnDone
        QTest::newRow("temporary fault") << "turn_exit75" << false << 75;
        QTest::newRow("fault without retry") << "turn_exit1" << false << 1;
        // Another scenario with the same code as the row above: the logged text is looked up by
        // code, so both rows expect the same one.
        QTest::newRow("sign-in expired") << "turn_login_expired" << false << 1;
        QTest::newRow("unknown code") << "turn_exit2" << false << 2;
        // A death by signal is reported as 128 plus the signal number, as shells do: SIGKILL is 9,
        // which gives 137.
        QTest::newRow("killed by a signal") << "turn_signal" << false << 128 + SIGKILL;
        QTest::newRow("interrupted") << "turn_interrupt" << true << -1;
    }

    void perTurnExits()
    {
        QFETCH(QString, name);
        QFETCH(bool, interrupt);
        QFETCH(int, exitedCode);
        auto s = session("kimi-turn", name);
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        if (interrupt) {
            QVERIFY(log.waitFor<AgentText>());
            awaitTask(s->interrupt());
        }
        // Waits for either ending, so a wrong one shows up at once in the counts below instead of
        // as a timeout.
        QVERIFY(spinUntil([&] { return log.count<AgentTurnDone>() + log.count<AgentExited>() > 0; }));
        // Once the exit is handled, every event of the run is on its way.
        QVERIFY(spinUntil([&] { return s->journal().filter("++ exited: ").size() >= 1; }));
        // Delivers events still queued for this thread; without it a zero count could just mean
        // that an event had not arrived yet.
        QCoreApplication::sendPostedEvents();
        if (exitedCode < 0) {
            QCOMPARE(log.count<AgentTurnDone>(), 1);
            QCOMPARE(log.count<AgentExited>(), 0);
            QVERIFY(s->alive());
        } else {
            QCOMPARE(log.count<AgentTurnDone>(), 0);
            QCOMPARE(log.all<AgentExited>().first().code, exitedCode);
            QVERIFY(!s->alive());
            bool logged = false;
            // The error entry is composed as "код", the number, a dash and the explanation for
            // that code, for example "код 75 — " followed by kimiExitText(75).
            for (const AiLogEntry &e : AiLog::instance()->entries())
                logged = logged
                    || (e.kind == AiLogKind::error
                        && e.text == "код " + QString::number(exitedCode) + " — " + kimiExitText(exitedCode));
            QVERIFY(logged);
        }
        // No session id is made up from a failed or interrupted run.
        QCOMPARE(log.count<AgentSessionId>(), 0);
    }

    void ignoredInterruptIsEndedAfterTheGrace()
    {
        // Time for the grace period moves only through advance(), so the test can stop right
        // before the limit without really waiting.
        ManualClock clock;
        auto s = session("kimi-turn", "turn_interrupt_ignored");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentText>());
        // Taken while the turn runs, since a per-turn session has no pid between turns. The same
        // number is then used to look up the process group.
        const qint64 pid = *s->pid();
        awaitTask(s->interrupt());
        // One millisecond short of the grace the group must still live; the next millisecond
        // completes it and ends the run.
        clock.advance(KimiAgentSession::interruptGrace - std::chrono::milliseconds(1));
        QVERIFY(process_probe::groupAlive(pid));
        clock.advance(std::chrono::milliseconds(1));
        // Interrupted: the turn ends, the session stays.
        QVERIFY(log.waitFor<AgentTurnDone>());
        QCOMPARE(log.count<AgentExited>(), 0);
        QVERIFY(s->alive());
        QVERIFY(spinUntil([&] { return !process_probe::groupAlive(pid); }));
    }

    void stopKillsTheTreeAndDropsTheMessageFile()
    {
        auto s = session("kimi-turn", "turn_tree");
        EventLog log(s.get());
        awaitTask(s->start());
        // 9000 characters are above the 8000 limit, so this message goes through the file whose
        // removal is checked below.
        awaitTask(s->send(QString(9000, 'a')));
        QVERIFY(log.waitFor<AgentText>());
        QVERIFY(QFile::exists(messageFile()));
        const qint64 pid = *s->pid();
        QVERIFY(process_probe::groupMembers(pid).size() >= 2);
        awaitTask(s->stop());
        QVERIFY(!s->alive());
        QVERIFY(!QFile::exists(messageFile()));
        QVERIFY(spinUntil([&] { return !process_probe::groupAlive(pid); }));
        // The exit is still recorded in the journal, but a stop that was asked for yields neither
        // a finished turn nor an exit event.
        QVERIFY(spinUntil([&] { return s->journal().filter("++ exited: ").size() == 1; }));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(log.count<AgentTurnDone>() + log.count<AgentExited>(), 0);
    }

    void aNewTurnSupersedesARunningOne()
    {
        auto s = session("kimi-turn", "turn_interrupt");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("first"));
        QVERIFY(log.waitFor<AgentText>());
        // Kept because pid() belongs to the second run after the next send.
        const qint64 first = *s->pid();
        awaitTask(s->send("second"));
        QVERIFY(log.waitFor<AgentText>(2));
        QVERIFY(*s->pid() != first);
        // The older run is ended and says nothing more.
        QVERIFY(spinUntil([&] { return !process_probe::groupAlive(first); }));
        // The recorded exit of the older run comes first; checking the zero count earlier could
        // miss an event that was still to follow.
        QVERIFY(spinUntil([&] { return s->journal().filter("++ exited: ").size() == 1; }));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(log.count<AgentTurnDone>() + log.count<AgentExited>(), 0);
        // Ends the second run as well. Two exits are then in the journal but a single
        // AgentTurnDone in the log, which belongs to the newer run.
        awaitTask(s->interrupt());
        QVERIFY(log.waitFor<AgentTurnDone>());
        QVERIFY(spinUntil([&] { return s->journal().filter("++ exited: ").size() == 2; }));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(log.count<AgentTurnDone>(), 1);
        QCOMPARE(log.count<AgentExited>(), 0);
    }

    void badOutputNeitherCrashesNorStopsTheTurn()
    {
        auto s = session("kimi-turn", "turn_bad");
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("go"));
        QVERIFY(log.waitFor<AgentTurnDone>(1, 30000));
        QStringList statuses;
        // Twelve characters are enough to tell the lines apart and keep the very long line of x
        // comparable.
        for (const auto &st : log.all<AgentStatus>())
            statuses << st.text.left(12);
        // The bytes ef bf bd are U+FFFD, the replacement for bytes that are not valid UTF-8.
        // Broken JSON and JSON that is not an object, such as "[1,2]", are passed on as status
        // text like plain lines.
        QCOMPARE(statuses,
                 (QStringList{"plain line", QString::fromUtf8("\xef\xbf\xbd bad \xef\xbf\xbd"), "one", "two", "{broken",
                              QString(12, 'x'), "[1,2]"}));
        // A text after all the odd lines shows that reading went on to the end of the output.
        QCOMPARE(log.all<AgentText>().last().text, QStringLiteral("tail"));
        for (const QString &line : s->journal())
            QVERIFY(line.size() < 10000);
        QVERIFY(s->alive());
    }

    void startFailures()
    {
        // A persistent binary that vanished after its probe fails the start.
        QVERIFY(QFile::link(fakeKimi, _dir.filePath("bin/kimi-gone")));
        KimiAgentSession probe({}, _dir.filePath("bin/kimi-gone"), {}, {}, project());
        // The probe has to run while the link still exists. Its remembered result makes start()
        // treat the program as persistent, so it tries to launch a file that is gone.
        awaitTask(KimiCaps::of(_dir.filePath("bin/kimi-gone")));
        QVERIFY(QFile::remove(_dir.filePath("bin/kimi-gone")));
        bool failed = false;
        try {
            awaitTask(probe.start());
        } catch (const AgentStartError &) {
            failed = true;
        }
        QVERIFY(failed);

        // A missing binary probes as neither flag: per-turn, and the send fails.
        KimiAgentSession missing({}, _dir.filePath("bin/no-kimi"), {}, {}, project());
        // Starting a per-turn session launches nothing, so it succeeds even without a binary; the
        // error appears when send() needs the first process.
        awaitTask(missing.start());
        QVERIFY(!missing.persistent());
        failed = false;
        try {
            awaitTask(missing.send("go"));
        } catch (const AgentStartError &) {
            failed = true;
        }
        QVERIFY(failed);
    }
};

// Supplies main() with a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TestKimiSession)
#include "tst_kimi_session.moc"
