// The Claude Code session against the real Claude Code program, which talks
// to a loopback model server instead of the real service.
#include "services/agents/agent_launch.h"
#include "services/agents/terminal_agent_session.h"
#include "services/ai_log/ai_log.h"
#include "support/agent_events.h"
#include "support/await.h"
#include "support/model_server_stand_in.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

QString claudeProgram()
{
    QStringList dirs;
    if (!qEnvironmentVariable("NOLVA_AGENTS_DIR").isEmpty())
        dirs << qEnvironmentVariable("NOLVA_AGENTS_DIR");
    dirs << QStringLiteral(NOLVA_BUILD_DIR "/agents");
    for (const QString &d : dirs) {
        const QString path = QDir(d).filePath("node_modules/.bin/claude");
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

const int turnMs = 60000;

} // namespace

class TestRealClaude : public QObject
{
    Q_OBJECT

    QString _program;
    QTemporaryDir _home;
    QTemporaryDir _work;
    std::unique_ptr<ModelServerStandIn> _model;

    std::unique_ptr<TerminalAgentSession> session(const QString &extra = {}, const QString &mark = {})
    {
        const QString command = _program
            + " -p --input-format stream-json --output-format stream-json --verbose "
              "--include-partial-messages --permission-mode acceptEdits --permission-prompt-tool stdio "
              "--model claude-sonnet-4-5 --strict-mcp-config"
            + extra;
        // Its own home and config folder, no session bus: it cannot touch
        // the user's configuration or the test keyring.
        QMap<QString, QString> env{{"ANTHROPIC_BASE_URL", _model->url().toString()},
                                   {"ANTHROPIC_API_KEY", "sk-ant-test-key"},
                                   {"HOME", _home.path()},
                                   {"CLAUDE_CONFIG_DIR", _home.filePath(".claude")},
                                   {"XDG_CONFIG_HOME", _home.filePath(".config")},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                   {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                                   {"DISABLE_AUTOUPDATER", "1"},
                                   {"DISABLE_TELEMETRY", "1"}};
        if (!mark.isEmpty())
            env.insert("NOLVA_TEST_MARK", mark);
        auto s = std::make_unique<TerminalAgentSession>(command, _work.path(), env);
        s->setTitle("E2E · Chat");
        return s;
    }

    static QString allText(const EventLog &log)
    {
        QStringList texts;
        for (const auto &t : log.all<AgentText>())
            texts << t.text;
        return texts.join('\n');
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _program = claudeProgram();
        if (_program.isEmpty())
            QSKIP("Claude Code is not installed (scripts/install-agents)");
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _home.filePath("agent-processes.json").toUtf8());
        AiLog::instance()->setEnabled(true);
    }

    void init()
    {
        _model = std::make_unique<ModelServerStandIn>();
        QVERIFY(_model->start());
    }

    void cleanup() { _model.reset(); }

    void plainTurn()
    {
        _model->script({ModelReply::say("Привет из модели")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Скажи привет"));
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(s->journal().join('\n')));
        QVERIFY(allText(log).contains("Привет из модели"));
        QVERIFY(log.count<AgentSessionId>() >= 1);
        QVERIFY(!log.all<AgentSessionId>().first().sessionId.isEmpty());
        QVERIFY(log.count<AgentModelName>() >= 1);
        QVERIFY(log.count<AgentTextDelta>() >= 1);
        // The model saw our message.
        const QList<QJsonObject> turns = _model->agentTurns();
        QVERIFY(!turns.isEmpty());
        QVERIFY(QJsonDocument(turns.first()).toJson().contains("Скажи привет"));
        QVERIFY(s->alive());
        awaitTask(s->stop());
        QVERIFY(log.waitFor<AgentExited>(1, 20000));
    }

    void permissionAnswered_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("denied") << false;
    }

    void permissionAnswered()
    {
        QFETCH(bool, allow);
        // Outside the working folder and through a shell: never allowed
        // without asking.
        const QString marker = _home.filePath(allow ? "allowed.txt" : "denied.txt");
        _model->script({ModelReply::callTool(
                            "Bash", {{"command", "sh -c \"touch '" + marker + "'\""}, {"description", "Создать файл"}}),
                        ModelReply::say("Готово с файлом")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Создай файл"));
        QVERIFY2(log.waitFor<AgentPermissionRequest>(1, turnMs), qPrintable(s->journal().join('\n').right(2000)));
        const AgentPermissionRequest request = log.all<AgentPermissionRequest>().first();
        QCOMPARE(request.toolName, QStringLiteral("Bash"));
        QVERIFY(request.input.value("command").toString().contains(marker));
        // The program suggests a rule for allowing the command from now on.
        QVERIFY(!request.suggestions.isEmpty());
        QVERIFY(request.suggestions.first().rule().startsWith(QStringLiteral("Bash(")));
        s->respondPermission(request, allow, "Нельзя");
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(s->journal().join('\n')));
        QCOMPARE(QFileInfo::exists(marker), allow);
        // The tool result went back to the model with the next turn.
        const QList<QJsonObject> turns = _model->agentTurns();
        QVERIFY(turns.size() >= 2);
        const QByteArray last = QJsonDocument(turns.last()).toJson();
        QVERIFY(last.contains("tool_result"));
        if (!allow)
            QVERIFY(last.contains("Нельзя"));
        awaitTask(s->stop());
    }

    void interruptEndsTheTurn()
    {
        _model->script({ModelReply::say(QString(400, 'z'), 1500)});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Долгий ответ"));
        QVERIFY(spinUntil([&] { return !_model->agentTurns().isEmpty(); }, turnMs));
        awaitTask(s->interrupt());
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(s->journal().join('\n')));
        QVERIFY(s->alive());
        // The session takes the next message.
        _model->script({ModelReply::say("После прерывания")});
        awaitTask(s->send("Ещё"));
        QVERIFY2(log.waitFor<AgentTurnDone>(2, turnMs), qPrintable(s->journal().join('\n')));
        QVERIFY(allText(log).contains("После прерывания"));
        awaitTask(s->stop());
    }

    // Deleted in the middle of a turn: Claude Code and everything it
    // started end with it.
    void deletedWhileWorkingLeavesNothing()
    {
        _model->script({ModelReply::say(QString(400, 'z'), 3000)});
        const QString mark = QStringLiteral("real-claude-%1").arg(QCoreApplication::applicationPid());
        auto s = session({}, mark);
        awaitTask(s->start());
        awaitTask(s->send("Долгий ответ"));
        QVERIFY(spinUntil([&] { return !_model->agentTurns().isEmpty(); }, turnMs));
        QVERIFY(!process_probe::marked(mark).isEmpty());
        s.reset();
        QVERIFY(spinUntil([&] { return process_probe::marked(mark).isEmpty(); }, 15000));
    }

    void resumedSessionKeepsTheConversation()
    {
        _model->script({ModelReply::say("Запомнил слово")});
        QString sessionId;
        {
            auto first = session();
            EventLog log(first.get());
            awaitTask(first->start());
            awaitTask(first->send("Запомни слово КЛЮКВА"));
            QVERIFY(log.waitFor<AgentTurnDone>(1, turnMs));
            sessionId = log.all<AgentSessionId>().last().sessionId;
            awaitTask(first->stop());
            QVERIFY(log.waitFor<AgentExited>(1, 20000));
        }
        _model->script({ModelReply::say("Слово было КЛЮКВА")});
        auto second = session(" --resume " + sessionId);
        EventLog log(second.get());
        awaitTask(second->start());
        awaitTask(second->send("Какое слово?"));
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(second->journal().join('\n')));
        // The earlier exchange went to the model again.
        const QByteArray last = QJsonDocument(_model->agentTurns().last()).toJson();
        QVERIFY(last.contains("КЛЮКВА"));
        QVERIFY(last.contains("Какое слово?"));
        awaitTask(second->stop());
    }

    void modelErrorIsReported()
    {
        _model->script({ModelReply::fail(400, "invalid_request_error", "Модель отказалась")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("x"));
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(s->journal().join('\n')));
        bool errorSummary = false;
        for (const AiLogEntry &e : AiLog::instance()->entries())
            errorSummary = errorSummary || (e.title == "Итог хода" && e.kind == AiLogKind::error);
        QVERIFY(errorSummary);
        awaitTask(s->stop());
    }
};

QTEST_GUILESS_MAIN(TestRealClaude)
#include "tst_real_claude.moc"
