// The Kimi session against the real Kimi Code program, offline: in a home
// of its own it imports its one provider from a loopback registry file
// ("provider add <url>"), which names the loopback Chat Completions server.
// It runs on the Node 22 installed beside it (scripts/install-agents).
#include "services/agents/agent_launch.h"
#include "services/agents/kimi_session.h"
#include "services/ai_log/ai_log.h"
#include "support/agent_events.h"
#include "support/await.h"
#include "support/openai_model_stand_in.h"
#include "support/process_probe.h"
#include "support/provider_registry_stand_in.h"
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

QStringList agentDirs()
{
    QStringList dirs;
    if (!qEnvironmentVariable("NOLVA_AGENTS_DIR").isEmpty())
        dirs << qEnvironmentVariable("NOLVA_AGENTS_DIR");
    dirs << QStringLiteral(NOLVA_BUILD_DIR "/agents");
    return dirs;
}

struct Install
{
    QString program;
    QString nodeFolder; // the folder of the Node the program runs on
    QString missing;    // why it cannot run, when it cannot
};

Install findInstall()
{
    Install found;
    for (const QString &d : agentDirs()) {
        const QString program = QDir(d).filePath("node_modules/.bin/kimi");
        const QFileInfo node(QDir(d).filePath("node_modules/.bin/node"));
        if (QFileInfo(program).isExecutable() && node.exists()) {
            found.program = program;
            found.nodeFolder = QFileInfo(node.canonicalFilePath()).path();
            return found;
        }
    }
    found.missing = QStringLiteral("Kimi Code is not installed (scripts/install-agents)");
    for (const QString &d : agentDirs()) {
        QFile reason(QDir(d).filePath("install-failed.txt"));
        if (reason.open(QIODevice::ReadOnly)) {
            found.missing += QStringLiteral(": ") + QString::fromUtf8(reason.readAll()).trimmed();
            break;
        }
    }
    return found;
}

const int turnMs = 90000;
const QString model = QStringLiteral("nolva/test-model");
const QString apiKey = QStringLiteral("sk-kimi-loopback");

} // namespace

class TestRealKimi : public QObject
{
    Q_OBJECT

    Install _install;
    QTemporaryDir _home;
    QTemporaryDir _state;
    std::unique_ptr<QTemporaryDir> _work;
    std::unique_ptr<OpenAiModelStandIn> _model;
    std::unique_ptr<ProviderRegistryStandIn> _registry;
    qsizetype _bodiesBefore = 0;

    // A home of its own, no session bus, no telemetry and no update check:
    // nothing leaves the machine but loopback traffic. Its Node first.
    QMap<QString, QString> environment() const
    {
        return {{"PATH", _install.nodeFolder + ':' + qEnvironmentVariable("PATH")},
                {"HOME", _home.path()},
                {"XDG_CONFIG_HOME", _home.filePath(".config")},
                {"XDG_DATA_HOME", _home.filePath(".local/share")},
                {"XDG_CACHE_HOME", _home.filePath(".cache")},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                {"KIMI_DISABLE_TELEMETRY", "1"},
                {"KIMI_CODE_NO_AUTO_UPDATE", "1"},
                {"NO_COLOR", "1"}};
    }

    std::unique_ptr<KimiAgentSession> session(const QString &stored = {})
    {
        auto s = std::make_unique<KimiAgentSession>(environment(), _install.program, model, stored, _work->path());
        s->setTitle("E2E · Kimi");
        s->setTuneLine("Kimi · test-model");
        return s;
    }

    static QString allText(const EventLog &log)
    {
        QStringList texts;
        for (const auto &t : log.all<AgentText>())
            texts << t.text;
        return texts.join('\n');
    }

    static QStringList statuses(const EventLog &log)
    {
        QStringList out;
        for (const auto &s : log.all<AgentStatus>())
            out << s.text;
        return out;
    }

    // The events besides status lines, whose order against the others
    // depends on two pipes.
    static QStringList turnEvents(const EventLog &log)
    {
        QStringList names = log.names();
        names.removeAll(QStringLiteral("AgentStatus"));
        return names;
    }

    static QString diagnostics(KimiAgentSession *s) { return s->journal().join('\n'); }

    // The model requests of the running test (the server serves them all).
    QList<QJsonObject> chatBodies() const { return _model->bodiesOf("/v1/chat/completions").mid(_bodiesBefore); }

    // Whether the turn's own process has gone with everything it started.
    static bool gone(qint64 pid)
    {
        return spinUntil([&] { return !process_probe::groupAlive(pid); }, 20000);
    }

    // Kimi imports the provider from the registry file; print mode needs
    // a default model, which "provider add" leaves unset.
    bool importProvider(QString *why)
    {
        auto adding = runAgent(_install.program, {"provider", "add", _registry->url().toString(), "--api-key", apiKey},
                               environment(), std::chrono::seconds(60));
        const AgentRunResult added = awaitTask(std::move(adding), 70000);
        if (added.exitCode != 0) {
            *why = added.standardOutput + added.standardError;
            return false;
        }
        QFile config(_home.filePath(".kimi-code/config.toml"));
        if (!config.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("no config.toml after provider add");
            return false;
        }
        const QByteArray toml = config.readAll();
        config.close();
        if (!toml.contains(_model->baseUrl().toString().toUtf8())) {
            *why = QString::fromUtf8(toml);
            return false;
        }
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray withDefault = "default_model = \"" + model.toUtf8() + "\"\n" + toml;
        return config.write(withDefault) == withDefault.size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _install = findInstall();
        if (_install.program.isEmpty())
            QSKIP(qPrintable(_install.missing));
        QVERIFY(_home.isValid());
        QVERIFY(_state.isValid());
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _state.filePath("agent-processes.json").toUtf8());
        AiLog::instance()->setEnabled(true);
        // One model server and registry for the class: the imported
        // provider names the server's address.
        _model = std::make_unique<OpenAiModelStandIn>();
        QVERIFY(_model->start());
        _registry = std::make_unique<ProviderRegistryStandIn>();
        _registry->addProvider("nolva", "openai", _model->baseUrl(), {"test-model"});
        QVERIFY(_registry->start());
        QString why;
        QVERIFY2(importProvider(&why), qPrintable(why));
        QCOMPARE(_registry->requests().size(), 1);
        QCOMPARE(_registry->requests().first().value("authorization"), "Bearer " + apiKey.toUtf8());
    }

    void init()
    {
        _work = std::make_unique<QTemporaryDir>();
        QVERIFY(_work->isValid());
        _model->scriptOpenAi({});
        _bodiesBefore = _model->bodiesOf("/v1/chat/completions").size();
        AiLog::resetForTests();
        AiLog::instance()->setEnabled(true);
    }

    void cleanup() { _work.reset(); }

    void capabilityProbeReadsTheRealHelp()
    {
        KimiCaps::forget();
        auto probing = KimiCaps::of(_install.program, environment());
        const KimiCaps caps = awaitTask(std::move(probing), 30000);
        // This release runs a prompt with -p alone and has no persistent
        // JSON-line session: one process per message.
        QVERIFY(caps.helpRead);
        QVERIFY(!caps.print);
        QVERIFY(!caps.inputFormat);
        QCOMPARE(caps.promptOption, QStringLiteral("-p"));
        QCOMPARE(caps.sessionOption, QStringLiteral("--session"));
        QCOMPARE(caps.continueOption, QStringLiteral("--continue"));
        QCOMPARE(kimiTurnArgs("hi", caps, model, false, "s-1"),
                 (QStringList{"-p", "hi", "--output-format", "stream-json", "-m", model, "--session", "s-1"}));

        auto s = session();
        awaitTask(s->start());
        QVERIFY(!s->persistent());
        QCOMPARE(s->caps(), caps);
        QVERIFY(s->alive());
        QVERIFY(!s->pid().has_value());
    }

    void plainTurnAndResumedSession()
    {
        _model->scriptOpenAi({ModelReply::say("Привет из модели"), ModelReply::say("Вы поздоровались"),
                              ModelReply::say("Помню разговор"), ModelReply::say("И это помню")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Скажи привет"));
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(diagnostics(s.get())));
        QCOMPARE(turnEvents(log), (QStringList{"AgentModelName", "AgentText", "AgentSessionId", "AgentTurnDone"}));
        QCOMPARE(log.all<AgentModelName>().first().model, model);
        QCOMPARE(allText(log), QStringLiteral("Привет из модели"));
        const QString stored = log.all<AgentSessionId>().first().sessionId;
        QVERIFY2(stored.startsWith("kimi:") && stored.size() > 13, qPrintable(stored));
        QCOMPARE(s->kimiSession(), stored.mid(5));
        QVERIFY(s->alive());
        // The model got our message, under the alias's model name, with the
        // key the registry was imported with.
        QCOMPARE(chatBodies().size(), 1);
        QCOMPARE(chatBodies().first().value("model").toString(), QStringLiteral("test-model"));
        QVERIFY(QJsonDocument(chatBodies().first()).toJson().contains("Скажи привет"));
        QCOMPARE(_model->requests().last().headers.value("authorization"), "Bearer " + apiKey.toUtf8());

        // The next message of the session resumes Kimi's session by its id.
        awaitTask(s->send("Что я сказал?"));
        QVERIFY2(log.waitFor<AgentTurnDone>(2, turnMs), qPrintable(diagnostics(s.get())));
        QCOMPARE(log.count<AgentSessionId>(), 1);
        QVERIFY(!s->journal().filter("--session " + stored.mid(5)).isEmpty());
        QByteArray history = QJsonDocument(chatBodies().last()).toJson();
        QVERIFY(history.contains("Скажи привет") && history.contains("Привет из модели"));
        QVERIFY(history.contains("Что я сказал?"));
        awaitTask(s->stop());

        // A new session from the stored id goes on with the same conversation.
        auto resumed = session(stored);
        EventLog resumedLog(resumed.get());
        awaitTask(resumed->start());
        awaitTask(resumed->send("А теперь?"));
        QVERIFY2(resumedLog.waitFor<AgentTurnDone>(1, turnMs), qPrintable(diagnostics(resumed.get())));
        QCOMPARE(allText(resumedLog), QStringLiteral("Помню разговор"));
        QCOMPARE(resumedLog.count<AgentSessionId>(), 0);
        history = QJsonDocument(chatBodies().last()).toJson();
        QVERIFY(history.contains("Что я сказал?") && history.contains("Вы поздоровались"));
        awaitTask(resumed->stop());

        // "kimi:" alone continues the folder's latest session and learns its id.
        auto continued = session("kimi:");
        EventLog continuedLog(continued.get());
        awaitTask(continued->start());
        awaitTask(continued->send("И ещё?"));
        QVERIFY2(continuedLog.waitFor<AgentTurnDone>(1, turnMs), qPrintable(diagnostics(continued.get())));
        QVERIFY(!continued->journal().filter(QRegularExpression(" --continue$")).isEmpty());
        QCOMPARE(continuedLog.all<AgentSessionId>().size(), 1);
        QCOMPARE(continuedLog.all<AgentSessionId>().first().sessionId, stored);
        QVERIFY(!continued->continueLast());
        QVERIFY(QJsonDocument(chatBodies().last()).toJson().contains("А теперь?"));
    }

    void commandTurn()
    {
        QFile notes(_work->filePath("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("заметка для агента\n");
        notes.close();
        _model->scriptOpenAi({ModelReply::callTool("Bash", QJsonObject{{"command", "echo made-by-kimi"}}),
                              ModelReply::callTool("Read", QJsonObject{{"path", "notes.txt"}}),
                              ModelReply::say("Команда выполнена")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Выполни команду"));
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(diagnostics(s.get())));
        // The same events as the scripted stand-in's replay of this release.
        QCOMPARE(turnEvents(log),
                 (QStringList{"AgentModelName", "AgentToolUse", "AgentToolUse", "AgentText", "AgentSessionId",
                              "AgentTurnDone"}));
        const auto tools = log.all<AgentToolUse>();
        QCOMPARE(tools[0].name, QStringLiteral("Bash"));
        QCOMPARE(tools[0].input.value("command").toString(), QStringLiteral("echo made-by-kimi"));
        QCOMPARE(tools[1].name, QStringLiteral("Read"));
        QCOMPARE(tools[1].input.value("file_path").toString(), QStringLiteral("notes.txt"));
        QCOMPARE(allText(log), QStringLiteral("Команда выполнена"));
        // The command ran in the project folder; its output and the file
        // went back to the model.
        const auto bodies = chatBodies();
        QCOMPARE(bodies.size(), 3);
        QVERIFY(QJsonDocument(bodies[1]).toJson().contains("made-by-kimi"));
        QVERIFY(QJsonDocument(bodies[2]).toJson().contains("заметка для агента"));
        QVERIFY(statuses(log).contains("made-by-kimi"));
    }

    void interruptEndsTheTurn()
    {
        // A slow answer keeps the turn running until the interrupt.
        _model->scriptOpenAi({ModelReply::say("слишком поздно", 20000)});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Долгая работа"));
        QVERIFY(spinUntil([&] { return !chatBodies().isEmpty(); }, turnMs));
        const qint64 pid = *s->pid();
        awaitTask(s->interrupt());
        QVERIFY2(log.waitFor<AgentTurnDone>(1, 30000), qPrintable(diagnostics(s.get())));
        QCOMPARE(log.count<AgentExited>(), 0);
        QVERIFY(!allText(log).contains("слишком поздно"));
        // It ended by itself on SIGINT, long before the grace.
        QVERIFY(!s->journal().filter(QRegularExpression("\\+\\+ exited: 130$")).isEmpty());
        QVERIFY(s->alive());
        QVERIFY(gone(pid));
    }

    void modelErrorEndsTheRun()
    {
        _model->scriptOpenAi({ModelReply::fail(400, "invalid_request_error", "stand-in refuses this request")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Сломайся"));
        QVERIFY2(log.waitFor<AgentExited>(1, turnMs), qPrintable(diagnostics(s.get())));
        QCOMPARE(log.all<AgentExited>().first().code, 1);
        QCOMPARE(log.count<AgentTurnDone>(), 0);
        QVERIFY(!s->alive());
        // The provider's message reaches the chat as a status line.
        QVERIFY2(!statuses(log).filter("400 stand-in refuses this request").isEmpty(),
                 qPrintable(statuses(log).join('\n')));
        bool logged = false;
        for (const AiLogEntry &e : AiLog::instance()->entries())
            logged = logged || (e.kind == AiLogKind::error && e.text == "код 1 — " + kimiExitText(1));
        QVERIFY(logged);
        QCOMPARE(chatBodies().size(), 1);
    }

    void passingModelFaultIsRetried()
    {
        _model->scriptOpenAi(
            {ModelReply::fail(500, "server_error", "stand-in is busy"), ModelReply::say("Со второй попытки")});
        auto s = session();
        EventLog log(s.get());
        awaitTask(s->start());
        awaitTask(s->send("Попробуй"));
        QVERIFY2(log.waitFor<AgentTurnDone>(1, turnMs), qPrintable(diagnostics(s.get())));
        QCOMPARE(allText(log), QStringLiteral("Со второй попытки"));
        QVERIFY2(statuses(log).contains("Kimi повторяет запрос к модели (попытка 2 из 10): 500 stand-in is busy"),
                 qPrintable(statuses(log).join('\n')));
        QCOMPARE(chatBodies().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestRealKimi)
#include "tst_real_kimi.moc"
