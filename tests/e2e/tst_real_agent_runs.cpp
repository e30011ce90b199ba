// One-shot runs through the real Claude Code and the real Codex (installed
// by scripts/install-agents), which talk to loopback model servers: the
// task file is read, the work is done in the folder, the run ends done with
// the program's input closed, and nothing is left running.
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/ai_log/ai_log.h"
#include "support/await.h"
#include "support/model_server_stand_in.h"
#include "support/openai_model_stand_in.h"
#include "support/process_probe.h"
#include "support/search_path.h"
#include "support/spin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

QString installed(const QString &name)
{
    QStringList dirs;
    if (!qEnvironmentVariable("NOLVA_AGENTS_DIR").isEmpty())
        dirs << qEnvironmentVariable("NOLVA_AGENTS_DIR");
    dirs << QStringLiteral(NOLVA_BUILD_DIR "/agents");
    for (const QString &d : dirs) {
        const QString path = QDir(d).filePath("node_modules/.bin/" + name);
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

QString read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const int runMs = 120000;

// Sets variables for the processes the test starts and puts them back.
class Environment
{
public:
    void set(const char *name, const QByteArray &value)
    {
        if (!_old.contains(name))
            _old.insert(name,
                        qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    ~Environment()
    {
        for (auto it = _old.cbegin(); it != _old.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> _old;
};

} // namespace

class TestRealAgentRuns : public QObject
{
    Q_OBJECT

    QTemporaryDir _state;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _state.filePath("agent-processes.json").toUtf8());
    }
    void init()
    {
        TestResets::resetAll();
        AiLog::instance()->setEnabled(true);
    }

    void claudeCode()
    {
        const QString program = installed("claude");
        if (program.isEmpty())
            QSKIP("Claude Code is not installed (scripts/install-agents)");
        ModelServerStandIn model;
        QVERIFY(model.start());
        QTemporaryDir home;
        QTemporaryDir work;
        const QString mark = QStringLiteral("real-claude-run-%1").arg(QCoreApplication::applicationPid());
        Environment env;
        env.set("ANTHROPIC_BASE_URL", model.url().toString().toUtf8());
        env.set("ANTHROPIC_API_KEY", "sk-ant-test-key");
        env.set("HOME", home.path().toUtf8());
        env.set("CLAUDE_CONFIG_DIR", home.filePath(".claude").toUtf8());
        env.set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
        env.set("DISABLE_AUTOUPDATER", "1");
        env.set("DISABLE_TELEMETRY", "1");
        env.set("NOLVA_TEST_MARK", mark.toUtf8());
        TempSearchPath path;
        TempSearchPath::link(path.first(), "claude", program);
        const QString answer = work.filePath("answer.md");
        model.script({ModelReply::callTool("Write", {{"file_path", answer}, {"content", "Ответ из модели"}}),
                      ModelReply::say("Готово, файл записан")});

        AgentRunner runner;
        AgentRunner::Options options;
        options.engine = "claude";
        const bool done
            = awaitTask(runner.run("Запиши ответ в answer.md", work.path(), "E2E · Claude", {}, options), runMs);
        QVERIFY2(done, qPrintable(runner.error() + "\n" + runner.lines().join('\n')));
        QCOMPARE(runner.phase(), AgentPhase::done);
        QCOMPARE(read(answer), QString("Ответ из модели"));
        QVERIFY(runner.lines().contains("Готово, файл записан"));
        QVERIFY(!QFile::exists(work.filePath(AgentRunner::taskFileName())));
        const QList<QJsonObject> turns = model.agentTurns();
        QVERIFY(!turns.isEmpty());
        QVERIFY(QJsonDocument(turns.first()).toJson().contains(AgentRunner::taskInstruction().toUtf8()));
        QVERIFY(spinUntil([&] { return process_probe::marked(mark).isEmpty(); }, 20000));
    }

    void codex()
    {
        const QString program = installed("codex");
        if (program.isEmpty())
            QSKIP("Codex is not installed (scripts/install-agents)");
        OpenAiModelStandIn model;
        QVERIFY(model.start());
        // Codex refuses a home under the system's temporary folder for its
        // helper programs, so the home lives in the build folder.
        QTemporaryDir home(QStringLiteral(NOLVA_BUILD_DIR "/codex-run-home-XXXXXX"));
        QTemporaryDir work(QStringLiteral(NOLVA_BUILD_DIR "/codex-run-work-XXXXXX"));
        QVERIFY(QDir().mkpath(home.filePath(".codex")));
        QFile config(home.filePath(".codex/config.toml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("model = \"test-model\"\nmodel_provider = \"nolva_loopback\"\n"
                     "[model_providers.nolva_loopback]\nname = \"Loopback\"\nbase_url = \""
                     + model.baseUrl().toString().toUtf8()
                     + "\"\nwire_api = \"responses\"\nrequest_max_retries = 0\nstream_max_retries = 0\n");
        config.close();
        const QString mark = QStringLiteral("real-codex-run-%1").arg(QCoreApplication::applicationPid());
        Environment env;
        env.set("HOME", home.path().toUtf8());
        env.set("CODEX_HOME", home.filePath(".codex").toUtf8());
        env.set("OPENAI_API_KEY", "");
        env.set("RUST_LOG", "error");
        env.set("NOLVA_TEST_MARK", mark.toUtf8());
        TempSearchPath path;
        TempSearchPath::link(path.first(), "codex", program);
        model.scriptOpenAi(
            {ModelReply::callTool("exec_command", QJsonObject{{"cmd", "echo made-by-codex > answer.md"}}),
             ModelReply::say("Готово")});

        AgentRunner runner;
        AgentRunner::Options options;
        options.engine = "codex";
        const bool done = awaitTask(runner.run("Запиши answer.md", work.path(), "E2E · Codex", {}, options), runMs);
        QVERIFY2(done, qPrintable(runner.error() + "\n" + runner.lines().join('\n')));
        QCOMPARE(read(work.filePath("answer.md")).trimmed(), QString("made-by-codex"));
        QVERIFY(runner.lines().contains("Готово"));
        QVERIFY(!QFile::exists(work.filePath(AgentRunner::taskFileName())));
        const QByteArray first = QJsonDocument(model.bodiesOf("/v1/responses").first()).toJson();
        QVERIFY(first.contains(AgentRunner::taskInstruction().toUtf8()));
        QVERIFY(spinUntil([&] { return process_probe::marked(mark).isEmpty(); }, 20000));
    }
};

QTEST_GUILESS_MAIN(TestRealAgentRuns)
#include "tst_real_agent_runs.moc"
