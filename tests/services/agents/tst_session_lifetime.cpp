// test-kind: end-to-end
// Every kind of session deleted while one of its operations awaits: no
// crash, the operation ends (ContextGone or done), and no process of it is
// left, not even a descendant in a session of its own that ignores SIGTERM.
// The processes are told apart by a mark in their environment.
#include "core/async.h"
#include "services/agents/agents_area.h"
#include "services/agents/api_agent_session.h"
#include "services/agents/cli_agent_session.h"
#include "services/agents/codex_session.h"
#include "services/agents/kimi_session.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ai_log/ai_log.h"
#include "support/await.h"
#include "support/chat_model_stand_in.h"
#include "support/process_probe.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {

const QString binDir = QStringLiteral(NOLVA_TEST_BIN_DIR);
const QString dataDir = QStringLiteral(NOLVA_TEST_DATA_DIR "/agents/");
const QString claudeFlags = QStringLiteral(" -p --input-format stream-json --output-format stream-json --verbose");

enum class Phase { Start, Send, Stop };

// Runs the event loop for a number of rounds, so the deletion lands at
// different points of an operation.
void rounds(int n)
{
    for (int i = 0; i < n; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

// The operation's end: done, or ContextGone because its session went.
bool endsQuietly(QCoro::Task<void> task)
{
    try {
        awaitTask(std::move(task), 60000);
        return true;
    } catch (const ContextGone &) {
        return true;
    } catch (const std::exception &e) {
        qWarning() << "operation failed:" << e.what();
        return false;
    }
}

} // namespace

Q_DECLARE_METATYPE(Phase)

class TestSessionLifetime : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<ChatModelStandIn> _model;
    int _count = 0;

    std::unique_ptr<AgentSession> make(const QString &kind, const QString &mark)
    {
        const QString folder = _dir.filePath("project");
        QMap<QString, QString> env{{"NOLVA_TEST_MARK", mark}};
        if (kind == "claude") {
            env.insert("FAKE_CLAUDE_SCENARIO", dataDir + "claude/lifetime.json");
            return std::make_unique<TerminalAgentSession>(_dir.filePath("bin/claude") + claudeFlags, folder, env);
        }
        if (kind == "codex") {
            env.insert("FAKE_CODEX_SCENARIO", dataDir + "codex/lifetime.json");
            return std::make_unique<CodexAgentSession>(QString(), env, _dir.filePath("bin/codex"), QString(), QString(),
                                                       folder);
        }
        if (kind == "kimi persistent") {
            env.insert("FAKE_KIMI_SCENARIO", dataDir + "kimi/lifetime_persistent.json");
            return std::make_unique<KimiAgentSession>(env, _dir.filePath("bin/kimi"), QString(), QString(), folder);
        }
        if (kind == "kimi per turn") {
            env.insert("FAKE_KIMI_SCENARIO", dataDir + "kimi/lifetime_turn.json");
            return std::make_unique<KimiAgentSession>(env, _dir.filePath("bin/kimi-turn"), QString(), QString(),
                                                      folder);
        }
        if (kind == "command")
            return std::make_unique<CliAgentSession>(binDir + "/fake-agent tree-session", folder, env);
        // The built-in agent runs a marked command that would last.
        const QString command = QStringLiteral("NOLVA_TEST_MARK=%1 sleep 300").arg(mark);
        _model->enqueue(
            ChatModelStandIn::toolCalls({{"run_command", QStringLiteral("{\"command\":\"%1\"}").arg(command)}}));
        return std::make_unique<ApiAgentSession>(true, RemoteConn{_model->baseUrl().toString(), "key", "qwen", false},
                                                 folder);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _dir.filePath("agent-processes.json").toUtf8());
        QVERIFY(QDir().mkpath(_dir.filePath("bin")));
        QVERIFY(QDir().mkpath(_dir.filePath("project")));
        QVERIFY(QFile::link(binDir + "/fake-claude", _dir.filePath("bin/claude")));
        QVERIFY(QFile::link(binDir + "/fake-codex", _dir.filePath("bin/codex")));
        QVERIFY(QFile::link(binDir + "/fake-kimi", _dir.filePath("bin/kimi")));
        QVERIFY(QFile::link(binDir + "/fake-kimi", _dir.filePath("bin/kimi-turn")));
        // As in the program: descendants whose parent dies come to us.
        AgentsArea::install();
    }

    void init()
    {
        _settings = std::make_unique<TempSettings>();
        AiLog::resetForTests();
        _model = std::make_unique<ChatModelStandIn>();
        QVERIFY(_model->start());
    }

    void cleanup()
    {
        _model.reset();
        _settings.reset();
    }

    void deletedMidOperation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<int>("delay");
        for (const char *kind : {"claude", "codex", "kimi persistent", "kimi per turn", "command", "built-in"})
            for (const auto &[phase, name] :
                 {std::pair{Phase::Start, "start"}, std::pair{Phase::Send, "send"}, std::pair{Phase::Stop, "stop"}})
                for (const int delay : {0, 3, 25})
                    QTest::addRow("%s, during %s, after %d rounds", kind, name, delay)
                        << QString::fromLatin1(kind) << phase << delay;
    }

    void deletedMidOperation()
    {
        QFETCH(QString, kind);
        QFETCH(Phase, phase);
        QFETCH(int, delay);
        const QString mark = QStringLiteral("lifetime-%1-%2").arg(::getpid()).arg(++_count);
        auto session = make(kind, mark);
        const QPointer<AgentSession> watched = session.get();

        std::optional<QCoro::Task<void>> pending;
        if (phase == Phase::Start) {
            pending.emplace(session->start());
        } else {
            awaitTask(session->start(), 60000);
            if (phase == Phase::Send) {
                pending.emplace(session->send(QStringLiteral("go")));
            } else {
                awaitTask(session->send(QStringLiteral("go")), 60000);
                // The agent and its descendant (the built-in agent: its command) run.
                const int expected = kind == "built-in" ? 1 : 2;
                QVERIFY(spinUntil([&] { return process_probe::marked(mark).size() >= expected; }, 30000));
                pending.emplace(session->stop());
            }
        }
        rounds(delay);
        session.reset();
        QVERIFY(!watched);
        QVERIFY(endsQuietly(std::move(*pending)));
        QVERIFY2(spinUntil([&] { return process_probe::marked(mark).isEmpty(); }, 15000),
                 qPrintable(QStringLiteral("left running: %1").arg(process_probe::marked(mark).size())));
    }

    // stop() while the agent program is still being started: the program
    // that comes up afterwards is ended at once.
    void stopWhileTheProgramStarts_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"claude", "codex", "kimi persistent", "kimi per turn", "command"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void stopWhileTheProgramStarts()
    {
        QFETCH(QString, kind);
        const QString mark = QStringLiteral("stopping-%1-%2").arg(::getpid()).arg(++_count);
        auto session = make(kind, mark);
        // Claude Code and persistent Kimi start their program in start(),
        // the others in send().
        const bool inStart = kind == "claude" || kind == "kimi persistent";
        if (!inStart)
            awaitTask(session->start(), 60000);
        auto pending = inStart ? session->start() : session->send(QStringLiteral("go"));
        awaitTask(session->stop());
        try {
            awaitTask(std::move(pending), 60000);
        } catch (const std::logic_error &) {
        }
        QVERIFY(!session->alive());
        QVERIFY2(spinUntil([&] { return process_probe::marked(mark).isEmpty(); }, 15000),
                 qPrintable(QStringLiteral("left running: %1").arg(process_probe::marked(mark).size())));
    }

    // A session is held through its interface; the built-in agent runs no
    // process and has no pid.
    void sessionsThroughTheInterface()
    {
        std::unique_ptr<AgentSession> builtIn = make("built-in", "interface");
        awaitTask(builtIn->start());
        QVERIFY(builtIn->alive());
        QCOMPARE(builtIn->pid(), std::optional<qint64>());
        awaitTask(builtIn->stop());
        QVERIFY(!builtIn->alive());

        std::unique_ptr<AgentSession> command = make("command", "interface");
        awaitTask(command->start());
        QVERIFY(command->alive());
        QCOMPARE(command->pid(), std::optional<qint64>());
        QCOMPARE(command->logSource(), QStringLiteral("fake-agent"));
    }
};

QTEST_GUILESS_MAIN(TestSessionLifetime)
#include "tst_session_lifetime.moc"
