// The Codex session against the real Codex program, which talks to a
// loopback Responses server instead of the vendor's service.
#include "services/agents/codex_session.h"
#include "services/ai_log/ai_log.h"
#include "support/agent_events.h"
#include "support/await.h"
#include "support/openai_model_stand_in.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

QString codexProgram()
{
    QStringList dirs;
    if (!qEnvironmentVariable("NOLVA_AGENTS_DIR").isEmpty())
        dirs << qEnvironmentVariable("NOLVA_AGENTS_DIR");
    dirs << QStringLiteral(NOLVA_BUILD_DIR "/agents");
    for (const QString &d : dirs) {
        const QString path = QDir(d).filePath("node_modules/.bin/codex");
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

const int turnMs = 90000;

} // namespace

class TestRealCodex : public QObject
{
    Q_OBJECT

    QString _program;
    // Codex refuses a home under the system's temporary folder for its
    // helper programs, so the homes live in the build folder.
    std::unique_ptr<QTemporaryDir> _home;
    QTemporaryDir _work;
    QTemporaryDir _state;
    std::unique_ptr<OpenAiModelStandIn> _model;

    std::unique_ptr<CodexAgentSession> session(const QString &stored = {})
    {
        // Its own home and configuration, pointed at the loopback server; no
        // session bus, so it cannot reach the user's keyring.
        QMap<QString, QString> env{{"HOME", _home->path()},
                                   {"CODEX_HOME", _home->filePath(".codex")},
                                   {"XDG_CONFIG_HOME", _home->filePath(".config")},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                   {"OPENAI_API_KEY", ""},
                                   {"RUST_LOG", "error"}};
        auto s = std::make_unique<CodexAgentSession>(QString(), env, _program, QStringLiteral("test-model"), stored,
                                                     _work.path());
        s->setTitle("E2E · Codex");
        return s;
    }

    bool writeConfig()
    {
        QDir().mkpath(_home->filePath(".codex"));
        QFile f(_home->filePath(".codex/config.toml"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QByteArray toml = "model_provider = \"nolva_loopback\"\n"
                                "[model_providers.nolva_loopback]\n"
                                "name = \"Loopback\"\n"
                                "base_url = \""
            + _model->baseUrl().toString().toUtf8()
            + "\"\n"
              "wire_api = \"responses\"\n"
              "request_max_retries = 0\n"
              "stream_max_retries = 0\n";
        return f.write(toml) == toml.size();
    }

    static QString allText(const EventLog &log)
    {
        QStringList texts;
        for (const auto &t : log.all<AgentText>())
            texts << t.text;
        return texts.join('\n');
    }

    QString diagnostics(CodexAgentSession *s) const { return s->journal().join('\n'); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _program = codexProgram();
        if (_program.isEmpty())
            QSKIP("Codex is not installed (scripts/install-agents)");
        QVERIFY(_work.isValid());
        QVERIFY(_state.isValid());
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _state.filePath("agent-processes.json").toUtf8());
        AiLog::instance()->setEnabled(true);
    }

    void init()
    {
        _home = std::make_unique<QTemporaryDir>(QStringLiteral(NOLVA_BUILD_DIR "/codex-home-XXXXXX"));
        QVERIFY(_home->isValid());
        _model = std::make_unique<OpenAiModelStandIn>();
        QVERIFY(_model->start());
        QVERIFY(writeConfig());
    }

    void cleanup()
    {
        _model.reset();
        _home.reset();
    }

    void plainTurnAndResumedSession()
    {
        _model->scriptOpenAi({ModelReply::say("Привет из модели"), ModelReply::say("Помню разговор")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Скажи привет"));
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(diagnostics(s.get())));
        QCOMPARE(log.count<AgentExited>(), 0);
        QVERIFY(allText(log).contains("Привет из модели"));
        QCOMPARE(log.count<AgentSessionId>(), 1);
        const QString stored = log.all<AgentSessionId>().first().sessionId;
        QVERIFY(stored.startsWith("codex:") && stored.size() > 10);
        QCOMPARE(log.all<AgentUsage>().first().tokens, 120);
        QVERIFY(s->alive());
        // The model got our message through standard input.
        const auto bodies = _model->bodiesOf("/v1/responses");
        QVERIFY(!bodies.isEmpty());
        QVERIFY(QJsonDocument(bodies.first()).toJson().contains("Скажи привет"));
        QCOMPARE(bodies.first().value("model").toString(), QStringLiteral("test-model"));

        // A new session built from the stored id resumes the same thread.
        auto resumed = session(stored);
        EventLog resumedLog(resumed.get());
        awaitTask(resumed->start());
        awaitTask(resumed->send("Что я сказал?"));
        QVERIFY2(resumedLog.waitFor<AgentTurnDone>(1, turnMs), qPrintable(diagnostics(resumed.get())));
        QVERIFY(allText(resumedLog).contains("Помню разговор"));
        QCOMPARE(resumed->threadId(), stored.mid(6));
        QCOMPARE(resumedLog.count<AgentSessionId>(), 0);
        const QByteArray history = QJsonDocument(_model->bodiesOf("/v1/responses").last()).toJson();
        QVERIFY(history.contains("Скажи привет"));
        QVERIFY(history.contains("Привет из модели"));
        QVERIFY(history.contains("Что я сказал?"));
    }

    void commandTurn()
    {
        _model->scriptOpenAi({ModelReply::callTool("exec_command", QJsonObject{{"cmd", "echo made-by-codex"}}),
                              ModelReply::say("Команда выполнена")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Выполни команду"));
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(diagnostics(s.get())));
        const auto tools = log.all<AgentToolUse>();
        QVERIFY2(!tools.isEmpty(), qPrintable(diagnostics(s.get())));
        QCOMPARE(tools.first().name, QStringLiteral("Bash"));
        QVERIFY(tools.first().input.value("command").toString().contains("echo made-by-codex"));
        QVERIFY(allText(log).contains("Команда выполнена"));
        // The command's result went back to the model.
        const auto bodies = _model->bodiesOf("/v1/responses");
        QVERIFY(bodies.size() >= 2);
        const QByteArray last = QJsonDocument(bodies.last()).toJson();
        QVERIFY(last.contains("function_call_output"));
        QVERIFY(last.contains("Output:\\nmade-by-codex"));
    }

    void escalationIsRefusedWithoutAsking()
    {
        // "codex exec" cannot ask a person: a command that wants to leave
        // the sandbox is refused at once and the turn goes on.
        _model->scriptOpenAi({ModelReply::callTool("exec_command",
                                                   QJsonObject{{"cmd", "touch /escalated-by-codex"},
                                                               {"sandbox_permissions", "require_escalated"},
                                                               {"justification", "нужен доступ"}}),
                              ModelReply::say("Обошлись без разрешения")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Выйди из песочницы"));
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(diagnostics(s.get())));
        QCOMPARE(log.count<AgentPermissionRequest>(), 0);
        QVERIFY(allText(log).contains("Обошлись без разрешения"));
        QVERIFY(!QFileInfo::exists("/escalated-by-codex"));
        QVERIFY(QJsonDocument(_model->bodiesOf("/v1/responses").last()).toJson().contains("Rejected"));
    }

    void interruptEndsTheTurn()
    {
        // A slow answer keeps the turn running until the interrupt.
        _model->scriptOpenAi({ModelReply::say("слишком поздно", 20000)});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Долгая работа"));
        QVERIFY(spinUntil([&] { return !_model->bodiesOf("/v1/responses").isEmpty(); }, turnMs));
        const qint64 pid = *s->pid();
        awaitTask(s->interrupt());
        QVERIFY2(log.waitFor<AgentTurnDone>(1, 30000), qPrintable(diagnostics(s.get())));
        QCOMPARE(log.count<AgentExited>(), 0);
        QVERIFY(!allText(log).contains("слишком поздно"));
        QVERIFY(s->alive());
        QVERIFY(spinUntil([&] { return !process_probe::groupAlive(pid); }, 20000));
    }

    void modelErrorFailsTheTurn()
    {
        _model->scriptOpenAi({ModelReply::fail(400, "invalid_request_error", "stand-in refuses this request")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Сломайся"));
        QVERIFY2(log.waitFor<AgentExited>(1, turnMs), qPrintable(diagnostics(s.get())));
        QVERIFY(log.all<AgentExited>().first().code != 0);
        QVERIFY(!s->alive());
        // The provider's error body is read down to its message.
        QCOMPARE(s->lastError(), QStringLiteral("stand-in refuses this request invalid_request_error"));
        QCOMPARE(s->exitText(1), "Codex: " + s->lastError());
    }
};

QTEST_GUILESS_MAIN(TestRealCodex)
#include "tst_real_codex.moc"
