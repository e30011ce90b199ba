// Command splitting, template expansion, agent environment, program search
// and the start-failure texts.
#include "services/agents/agent_launch.h"
#include "services/agents/agent_settings.h"
#include "services/agents/terminal_agent_session.h"
#include "support/await.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>

namespace {
// Settings as the store would give them; nothing = not loaded.
void useSettings(std::optional<QMap<QString, QString>> values)
{
    // An empty optional for every key means the settings are not loaded yet. That differs from a
    // loaded store whose value is empty.
    if (!values) {
        AgentSettings::setReader([](const QString &) { return std::optional<QString>(); });
        return;
    }
    // The map is captured by copy, because the reader stays installed after this function has
    // returned.
    AgentSettings::setReader([values](const QString &key) -> std::optional<QString> {
        if (key == QLatin1String("server_url"))
            return values->value(key, QStringLiteral("https://nolva.example"));
        // The default applies only when the key is absent. A test that puts an empty token in the
        // map gets the empty token back, and the two cases are told apart further down.
        if (key == QLatin1String("agent_server_token") && !values->contains(key))
            return QStringLiteral("qpzvarno"); // the store's default when never stored
        // A key missing from the map gives an empty string inside a filled optional, so it reads
        // as loaded but not set.
        return values->value(key);
    });
}
} // namespace

// Most settings here come through the reader that useSettings installs, so a test states the
// stored values it needs and then checks what is built from them.
class TestAgentLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The reader is shared by the whole process. QtTest runs this after each test function and
    // data row, even a failed one, so no test sees the settings of another.
    void cleanup() { AgentSettings::setReader({}); }

    void splitCommand_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("quoted blank") << "claude -p --model 'opus 4'"
                                      << QStringList{"claude", "-p", "--model", "opus 4"};
        // Quotes with nothing between them add no word, and neither does a run of blanks.
        QTest::newRow("empty quotes") << "a  \"\"  b" << QStringList{"a", "b"};
        // Quotes may open in the middle of a word. They are dropped, and the blank inside them
        // does not split it.
        QTest::newRow("quote inside word") << "a'b c'd" << QStringList{"ab cd"};
        QTest::newRow("open quote runs to end") << "x \"y z" << QStringList{"x", "y z"};
        QTest::newRow("tab is ordinary") << "a\tb c" << QStringList{"a\tb", "c"};
        // The backslash does not escape the blank: it stays in the first word and the blank still
        // splits.
        QTest::newRow("backslash is ordinary") << "a\\ b" << QStringList{"a\\", "b"};
        QTest::newRow("blank") << "   " << QStringList{};
    }

    void splitCommand()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QCOMPARE(TerminalAgentSession::splitCommand(line), words);
    }

    void expand_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expanded");
        // The message goes where {prompt} stands, even inside a word, and is then not added at the
        // end.
        QTest::newRow("placeholders") << QStringList{"agent", "--ask={prompt}", "-m", "{model}"} << "hi"
                                      << QStringList{"agent", "--ask=hi", "-m", "qwen"};
        // With no {prompt} in the template the message becomes the last argument, so it is not
        // lost.
        QTest::newRow("message appended") << QStringList{"agent"} << "hi" << QStringList{"agent", "hi"};
        QTest::newRow("whole prompt one argument")
            << QStringList{"agent", "{prompt}"} << "two words" << QStringList{"agent", "two words"};
        // Text that came in with the message must stay as typed. Replacing {prompt} first and the
        // other names afterwards would change the user's words.
        QTest::newRow("message not searched")
            << QStringList{"agent", "{prompt}"} << "{model} {token}" << QStringList{"agent", "{model} {token}"};
        // Both slashes at the end of the stored address are dropped, so the template can add its
        // own path. The empty token leaves "--key=" as an argument instead of removing it.
        QTest::newRow("base without slash") << QStringList{"a", "--url={base}", "--key={token}"} << "m"
                                            << QStringList{"a", "--url=http://h:1", "--key=", "m"};
    }

    void expand()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, message);
        QFETCH(QStringList, expanded);
        useSettings(QMap<QString, QString>{
            {"agent_server_model", "qwen"}, {"agent_server_url", "http://h:1//"}, {"agent_server_token", ""}});
        QCOMPARE(AgentEngines::expand(words, message), expanded);
    }

    void platformEnvironment()
    {
        // The address loses its outer blanks but keeps its slash. A token of blanks counts as
        // none.
        useSettings(QMap<QString, QString>{{"server_url", " https://srv/ "}, {"token", "  "}});
        auto env = agentPlatformEnv();
        // No token stored: no variable at all, not an empty one.
        QVERIFY(!env.contains("NOLVA_TOKEN"));
        QCOMPARE(env.value("NOLVA_URL"), QStringLiteral("https://srv/"));
        QVERIFY(!env.contains("ANTHROPIC_BASE_URL"));

        useSettings(QMap<QString, QString>{{"token", "tok"}, {"agent_server_url", ""}, {"agent_server_model", "m1"}});
        // No model given means the stored one is used, here m1. An empty string, passed further
        // down, is a choice of its own and means no model.
        env = agentPlatformEnv(true, std::nullopt);
        QCOMPARE(env.value("NOLVA_TOKEN"), QStringLiteral("tok"));
        // The stored address is empty, so the local default takes its place.
        QCOMPARE(env.value("ANTHROPIC_BASE_URL"), QStringLiteral("http://localhost:1234"));
        QCOMPARE(env.value("ANTHROPIC_AUTH_TOKEN"), QStringLiteral("qpzvarno"));
        // The key must be present and empty. Checking the value alone would not show that, since a
        // missing variable also reads as an empty string.
        QVERIFY(env.contains("ANTHROPIC_API_KEY"));
        QCOMPARE(env.value("ANTHROPIC_API_KEY"), QString());
        // One stored model fills all five names, so a request for a larger or smaller model also
        // ends up at the model the server has.
        for (const char *key : {"ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
                                "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL"})
            QCOMPARE(env.value(key), QStringLiteral("m1"));
        QCOMPARE(env.value("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1"));

        // A stored empty token gets the second placeholder; an explicitly
        // empty model sets no model variables.
        useSettings(QMap<QString, QString>{{"agent_server_token", ""}, {"agent_server_model", "m1"}});
        env = AgentEngines::claudeServerEnv(true, QString());
        QCOMPARE(env.value("ANTHROPIC_AUTH_TOKEN"), AgentEngines::emptyTokenPlaceholder());
        // Guards the comparison above, which would also pass if the placeholder were empty.
        QVERIFY(!AgentEngines::emptyTokenPlaceholder().isEmpty());
        QVERIFY(!env.contains("ANTHROPIC_MODEL"));

        // The engine setting switches it on when not told.
        useSettings(QMap<QString, QString>{{"coding_engine", "claude-server"}});
        QVERIFY(AgentEngines::viaServer());
        QVERIFY(AgentEngines::claudeServerEnv().contains("ANTHROPIC_BASE_URL"));
        useSettings(std::nullopt);
        // Even when switched on by the caller, nothing is set while the settings are not loaded.
        // The engine then falls back to "claude".
        QVERIFY(AgentEngines::claudeServerEnv(true).isEmpty());
        QCOMPARE(AgentEngines::engine(), QStringLiteral("claude"));
    }

    void engineChoice()
    {
        // Choosing the command-line engine is not enough; without a command it does not count as
        // chosen.
        useSettings(QMap<QString, QString>{{"coding_engine", "cli"}, {"agent_cli", "  "}});
        QVERIFY(!AgentEngines::viaCli());
        useSettings(QMap<QString, QString>{{"coding_engine", "cli"}, {"agent_cli", "aider {prompt}"}});
        QVERIFY(AgentEngines::viaCli());
        // The route is asked with the kind of work and wins over the stored "cli" engine. Since
        // engine() is called without arguments and the route accepts only "coding", that is the
        // work it asks about.
        AgentEngines::setNolvaRoute([](const QString &work) { return work == QLatin1String("coding"); });
        QCOMPARE(AgentEngines::engine(), QStringLiteral("remote"));
        // Taken out by hand, because cleanup resets only the settings reader.
        AgentEngines::setNolvaRoute({});
        QCOMPARE(AgentEngines::label("claude-server"), QStringLiteral("Claude Code со своей моделью"));
        QCOMPARE(AgentEngines::label("zzz"), QStringLiteral("агент"));
    }

    void modelsUri()
    {
        // An address that already ends in /v1 does not get a second one; one without it has it
        // added.
        QCOMPARE(AgentEngines::modelsUri(" http://h:1/v1/ ").toString(), QStringLiteral("http://h:1/v1/models"));
        QCOMPARE(AgentEngines::modelsUri("http://h:1").toString(), QStringLiteral("http://h:1/v1/models"));
    }

    void pickWhere()
    {
        // The leading colons are needed: inside this method the plain name means the test method
        // itself. The first line that is not blank wins, with its outer blanks and line end
        // removed.
        QCOMPARE(::pickWhere("\n  \r\n /usr/bin/git \n/other\n"), QStringLiteral("/usr/bin/git"));
        QCOMPARE(::pickWhere(" \n"), QString());
    }

    void resolveExecutable()
    {
        useSettings(QMap<QString, QString>{{"docker_path", "/nowhere/docker"}});
        // The manual path is taken as it is, even when missing.
        QCOMPARE(awaitTask(TerminalAgentSession::resolveExecutable("docker")), QStringLiteral("/nowhere/docker"));
        // With false the stored path is passed over. What is found then depends on the machine, so
        // the test can only say what it must not be.
        const QString found = awaitTask(TerminalAgentSession::resolveExecutable("docker", false));
        QVERIFY(found != QStringLiteral("/nowhere/docker"));
        QCOMPARE(awaitTask(TerminalAgentSession::resolveExecutable("sh")), QStandardPaths::findExecutable("sh"));

        // Not on the path: the home folder's tool places, then the name.
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath(".nvm/versions/node/v20/bin")));
        // The file is empty and is given no execute permission, so its presence in the version's
        // bin folder is what counts.
        QFile tool(home.filePath(".nvm/versions/node/v20/bin/nolva-test-tool"));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.close();
        const QByteArray oldHome = qgetenv("HOME");
        // HOME belongs to the whole process. It is put back before the comparisons, because a
        // failed one leaves the function at once.
        qputenv("HOME", home.path().toUtf8());
        const QString viaNvm = awaitTask(TerminalAgentSession::resolveExecutable("nolva-test-tool"));
        const QString missing = awaitTask(TerminalAgentSession::resolveExecutable("nolva-no-such-tool"));
        qputenv("HOME", oldHome);
        QCOMPARE(viaNvm, home.filePath(".nvm/versions/node/v20/bin/nolva-test-tool"));
        // A program found nowhere comes back as its bare name, not as an empty string.
        QCOMPARE(missing, QStringLiteral("nolva-no-such-tool"));
    }

    void neutralFolder()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        const QString folder = TerminalAgentSession::neutralCwd();
        qputenv("HOME", oldHome);
        QCOMPARE(folder, home.filePath(".nolva-helper-neutral"));
        // The call also creates the folder, as the temporary home was empty before.
        QVERIFY(QFileInfo(folder).isDir());
    }

    void mcpArguments()
    {
        QTemporaryDir dir;
        QCOMPARE(claudeMcpArgs(dir.path()), QStringList{"--strict-mcp-config"});
        QFile f(dir.filePath(".mcp.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // An empty file is enough to add the option. It is named relative to the folder, so the
        // command has to be started there.
        QCOMPARE(claudeMcpArgs(dir.path()), (QStringList{"--strict-mcp-config", "--mcp-config", ".mcp.json"}));
    }

    void startFailureTexts_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("start");
        // EMFILE is the limit of the process and ENFILE that of the whole system; both lead to the
        // same explanation.
        QTest::newRow("out of files") << true << EMFILE
                                      << "Не удалось запустить агента: у приложения кончились открытые файлы.";
        QTest::newRow("system out of files") << true << ENFILE << "Не удалось запустить агента: у приложения кончились";
        QTest::newRow("other error") << true << EACCES << "Не удалось запустить агента.\n(";
        QTest::newRow("not found") << false << ENOENT
                                   << "Программа агента не найдена. Проверьте путь к codex в настройках.";
    }

    void startFailureTexts()
    {
        QFETCH(bool, existing);
        QFETCH(int, errorNumber);
        QFETCH(QString, start);
        QTemporaryDir dir;
        const QString program = dir.filePath("codex");
        if (existing) {
            QFile f(program);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString text = agentStartFailure(AgentStartError(program, " Permission denied ", errorNumber));
        QVERIFY2(text.startsWith(start), qPrintable(text));
        // The full path is in the text for every row, so the user can see which program was tried.
        QVERIFY(text.contains(QLatin1Char('(') + program + QLatin1Char(')')));
        // The system's message comes last and without its outer blanks; it was passed in with one
        // on each side.
        if (existing && errorNumber == EACCES)
            QVERIFY(text.endsWith(QStringLiteral(")\nPermission denied")));
    }

    void runAgentProbes()
    {
        // The folder is a macro that expands to a string literal, which the compiler joins with
        // the name after it.
        const AgentRunResult r
            = awaitTask(runAgent(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-claude"), {"--version"}, {}));
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.standardOutput.contains("Claude Code"));
        // The program would run for 30 seconds but gets 200 ms. Running out of time is told by
        // exit code 124, not by an exception.
        const AgentRunResult slow = awaitTask(runAgent("sleep", {"30"}, {}, std::chrono::milliseconds(200)));
        QCOMPARE(slow.exitCode, 124);
        // A death by signal gives 128 + its number, not always 137.
        const AgentRunResult killed = awaitTask(runAgent("sh", {"-c", "kill -TERM $$"}, {}));
        // The shell ends itself with SIGTERM, which is 15, so the code is 143.
        QCOMPARE(killed.exitCode, 128 + SIGTERM);
        // A program that cannot be started throws, so it is not mistaken for one that ran and
        // returned an error code.
        QVERIFY_THROWS_EXCEPTION(AgentStartError, awaitTask(runAgent("/nonexistent/prog", {}, {})));
    }
};

QTEST_GUILESS_MAIN(TestAgentLaunch)
#include "tst_agent_launch.moc"
