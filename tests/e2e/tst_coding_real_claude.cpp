// Coding turns through the real Claude Code. One talks to a loopback model
// server: the agent asks to run a command, the permission is answered as
// the chat's banner answers it, and the answer lands in the chat. Another
// is sent to the user's own model server where nothing listens: the chat
// says so while Claude Code retries, and the turn is ended with that word.
#include "core/app_settings.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/coding/coding_server_watch.h"
#include "services/coding/coding_service.h"
#include "support/await.h"
#include "support/free_port.h"
#include "support/manual_clock.h"
#include "support/model_server_stand_in.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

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

class TestCodingRealClaude : public QObject
{
    Q_OBJECT

    QString _program;
    QTemporaryDir _home;
    QTemporaryDir _work;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _program = claudeProgram();
        if (_program.isEmpty())
            QSKIP("Claude Code is not installed (scripts/install-agents)");
        qputenv("NOLVA_AGENT_PROCESSES_FILE", _home.filePath("agent-processes.json").toUtf8());
        // Its own home and configuration: it cannot touch the user's.
        qputenv("HOME", _home.path().toUtf8());
        qputenv("CLAUDE_CONFIG_DIR", _home.filePath(".claude").toUtf8());
        qputenv("XDG_CONFIG_HOME", _home.filePath(".config").toUtf8());
        qputenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
        qputenv("DISABLE_AUTOUPDATER", "1");
        qputenv("DISABLE_TELEMETRY", "1");
        qputenv("ANTHROPIC_API_KEY", "sk-ant-test-key");
    }

    void permissionFromTheBanner()
    {
        ModelServerStandIn model;
        QVERIFY(model.start());
        qputenv("ANTHROPIC_BASE_URL", model.url().toString().toUtf8());
        TestResets::resetAll();
        TempSettings settings({{"agent_path", _program}});
        ProjectPaths::setSupportForTests(_home.filePath("support"));
        const QString folder = _work.filePath("p1");
        QDir().mkpath(folder);
        awaitTask(AppSettings::instance()->setSyncDir("p1", folder));
        const QString marker = _home.filePath("made.txt");
        model.script({ModelReply::callTool(
                          "Bash", {{"command", "sh -c \"touch '" + marker + "'\""}, {"description", "Создать файл"}}),
                      ModelReply::say("Файл создан")});

        Project project;
        project.id = "p1";
        project.slug = "p1";
        project.name = "Проект";
        CodingService *svc = CodingService::of(project);
        awaitTask(svc->load());
        awaitTask(svc->send("Создай файл"));
        QVERIFY2(svc->notice().isEmpty(), qPrintable(svc->notice()));
        QVERIFY(spinUntil([&] { return bool(svc->permission()); }, turnMs));
        QCOMPARE(svc->permission()->toolName, QStringLiteral("Bash"));
        svc->answerPermission(true);
        QVERIFY(spinUntil([&] { return !svc->busy(); }, turnMs));
        QVERIFY(QFileInfo::exists(marker));
        bool answered = false;
        for (const CodingMsg &m : svc->current()->messages)
            answered = answered || (m.role == "assistant" && m.text.contains("Файл создан"));
        QVERIFY(answered);
        QVERIFY(!svc->current()->sessionId.isEmpty());
        awaitTask(CodingService::stopAll());
        CodingService::resetForTests();
    }

    void ownServerWhereNothingListens()
    {
        TestResets::resetAll();
        TempSettings settings({{"agent_path", _program}});
        ProjectPaths::setSupportForTests(_home.filePath("support"));
        const QString folder = _work.filePath("p2");
        QDir().mkpath(folder);
        AppSettings *app = AppSettings::instance();
        awaitTask(app->setSyncDir("p2", folder));
        awaitTask(app->setCodingEngine("claude-server"));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
        awaitTask(app->setAgentServerUrl(address));
        awaitTask(app->setAgentServerModel("qwen"));
        ManualClock clock;

        Project project;
        project.id = "p2";
        project.slug = "p2";
        project.name = "Проект";
        CodingService *svc = CodingService::of(project);
        awaitTask(svc->load());
        awaitTask(svc->send("Привет"));
        QVERIFY2(
            spinUntil([&] { return svc->notice().startsWith("Сервер модели " + address + " не отвечает"); }, turnMs),
            qPrintable(svc->notice()));
        QVERIFY(svc->busy());
        clock.advance(CodingServerWatch::wait);
        QCOMPARE(svc->notice(), CodingServerWatch::stoppedText(address));
        // Claude Code ends the turn on the interrupt, well before its own retries run out.
        QVERIFY(spinUntil([&] { return !svc->busy(); }, turnMs));
        QCOMPARE(svc->notice(), CodingServerWatch::stoppedText(address));
        awaitTask(CodingService::stopAll());
        CodingService::resetForTests();
    }
};

QTEST_MAIN(TestCodingRealClaude)
#include "tst_coding_real_claude.moc"
