// Where the agent programs are found: configured paths, the search path
// (first folder wins, executable regular files only), Kimi's own folder,
// the search's end, and what the works and engines need.
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup.h"
#include "services/ai_checks/ai_links.h"
#include "services/ai_routing/ai_routing_area.h"
#include "support/await.h"
#include "support/search_path.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

namespace {
using Values = QVariantMap;
// One program linked under different names stands in for each agent, so the tests compare the path
// of the link and not what the program does.
const QString fake = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-agent");
} // namespace

class TestAgentDiscovery : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // HOME and PATH belong to the whole process, so their values from before the tests are kept
    // here and put back at the end.
    QByteArray _oldHome, _oldPath;

private Q_SLOTS:
    // Moves HOME into a temporary folder, so that ~/.local/bin and ~/.kimi-code/bin are folders
    // the tests can fill and empty, and shortens PATH so that agents installed elsewhere on the
    // machine do not answer the searches.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _oldHome = qgetenv("HOME");
        _oldPath = qgetenv("PATH");
        qputenv("HOME", _home.path().toUtf8());
        qputenv("PATH", "/usr/bin:/bin");
    }
    void cleanupTestCase()
    {
        qputenv("HOME", _oldHome);
        qputenv("PATH", _oldPath);
    }
    // Qt Test calls this before each test function and also before each data row, so no row sees
    // the state of the one before.
    void init() { TestResets::resetAll(); }

    // Walks down the order of preference with one runner: the configured file, then the search
    // path when the configured file does not exist, then an empty string when neither is there.
    void configuredPaths()
    {
        TempSearchPath path;
        const QString found = TempSearchPath::link(path.second(), "codex", fake);
        const QString chosen = TempSearchPath::link(_home.path(), "my-codex", fake);
        TempSettings settings({{"codex_path", chosen}});
        AgentRunner runner;
        QCOMPARE(runner.codexPath(), chosen);
        awaitTask(settings->setCodexPath(_home.filePath("missing-codex")));
        QCOMPARE(runner.codexPath(), found);
        // The runner already returned this path once; removing the file shows that the answer is
        // checked against the disk again and not remembered.
        QFile::remove(found);
        QCOMPARE(runner.codexPath(), QString());
    }

    void firstFolderWins()
    {
        TempSearchPath path;
        TempSettings settings;
        const QString first = TempSearchPath::link(path.first(), "claude", fake);
        TempSearchPath::link(path.second(), "claude", fake);
        AgentRunner runner;
        QCOMPARE(runner.binaryPath(), first);
        // The server variant has no program of its own: it resolves to the same claude file.
        QCOMPARE(runner.autoPath("claude-server"), first);
    }

    // The first folder holds two decoys, a claude script without the right to execute and a
    // directory called codex. Neither ends the search: both names are found in the second folder.
    void executableRegularFilesOnly()
    {
        TempSearchPath path;
        TempSettings settings;
        TempSearchPath::script(path.first(), "claude", "exit 0", false);
        QVERIFY(QDir().mkpath(path.first() + "/codex"));
        const QString claude = TempSearchPath::script(path.second(), "claude", "exit 0");
        const QString codex = TempSearchPath::script(path.second(), "codex", "exit 0");
        AgentRunner runner;
        QCOMPARE(runner.binaryPath(), claude);
        QCOMPARE(runner.codexPath(), codex);
        // Blanks around a folder and the empty entry between the two colons do not stop the
        // search. The first folder's claude is passed over as above, and the second folder's file
        // is the answer.
        QCOMPARE(AgentRunner::searchFolders("claude", " " + path.first() + " ::" + path.second()), claude);
    }

    // Kimi has one more place to look, .kimi-code/bin under HOME. It is used while the search path
    // has no kimi and gives way as soon as the search path has one.
    void kimiHomeFallback()
    {
        TempSearchPath path;
        TempSettings settings;
        AgentRunner runner;
        QCOMPARE(runner.kimiPath(), QString());
        QVERIFY(QDir().mkpath(_home.filePath(".kimi-code/bin")));
        const QString own = TempSearchPath::link(_home.filePath(".kimi-code/bin"), "kimi", fake);
        QCOMPARE(runner.kimiPath(), own);
        const QString onPath = TempSearchPath::link(path.first(), "kimi", fake);
        QCOMPARE(runner.kimiPath(), onPath);
        // The home folder is shared by the tests of this class, so a kimi left in it would be
        // found by later ones.
        QFile::remove(onPath);
        QFile::remove(own);
    }

    // Installed by the vendor's way into ~/.local/bin, a folder that did not
    // exist when the search path was computed: the runner, the setup and the
    // connection card give the one answer without a restart.
    void installedAfterTheSearch()
    {
        TempSearchPath path;
        TempSettings settings;
        // The folder has to be gone before the search path is computed again below; otherwise
        // .local/bin could already be part of the result and the test would show nothing.
        QDir(_home.filePath(".local")).removeRecursively();
        ShellEnv::resetForTests();
        // Waits for the computation to finish, so that the link made further down really comes
        // after it.
        awaitTask(ShellEnv::path());
        // The shared runner is used here, not a local one, since the setup and the connection card
        // are compared with it.
        AgentRunner *runner = AgentRunner::instance();
        QCOMPARE(runner->binaryPath(), QString());
        QVERIFY(QDir().mkpath(_home.filePath(".local/bin")));
        const QString installed = TempSearchPath::link(_home.filePath(".local/bin"), "claude", fake);
        QCOMPARE(runner->binaryPath(), installed);
        QVERIFY(awaitTask(runner->claudeFound()));
        QCOMPARE(ProgramAddress::of(AiLink::claude).effective(), installed);
        // The setup keeps the path of its last check, so it has to check again before its answer
        // can be compared.
        AgentSetup *setup = AgentSetup::of("claude");
        awaitTask(setup->check(true));
        QCOMPARE(setup->foundPath(), installed);
        QDir(_home.filePath(".local")).removeRecursively();
    }

    // Two different claude links tell the two stages of the search apart: one in the folder that
    // the process's own PATH names, one in the folder the finished search yields. The path
    // returned therefore shows which stage answered.
    void searchEndsWithANotice()
    {
        TempSearchPath path;
        TempSettings settings;
        const QString early = TempSearchPath::link(_home.path(), "claude", fake);
        const QString shellFound = TempSearchPath::link(path.first(), "claude", fake);
        // Forgets the finished search, so that the runner made below starts while the result is
        // still open.
        ShellEnv::resetForTests();
        qputenv("PATH", (_home.path() + ":/usr/bin:/bin").toUtf8());
        AgentRunner runner;
        // The spy is connected before the event loop runs; a notice sent earlier would be lost and
        // the wait below would run out.
        QSignalSpy changed(&runner, &AgentRunner::changed);
        // Before the login shell has answered, the program's own PATH serves.
        QCOMPARE(runner.binaryPath(), early);
        QVERIFY(runner.searching());
        QVERIFY(runner.searchingBinary());
        // The wait runs the event loop, which lets the search finish, and fails after 10 seconds
        // without a notice. The flags above are checked before it, while the search is still under
        // way.
        QVERIFY(changed.wait(10000));
        QVERIFY(runner.searched());
        QVERIFY(!runner.searching());
        QVERIFY(!runner.searchingBinary());
        QCOMPARE(runner.binaryPath(), shellFound);
        // Puts PATH back to the value from initTestCase and removes the link from the shared home
        // folder, for the tests that follow and for the re-check below.
        qputenv("PATH", "/usr/bin:/bin");
        QFile::remove(early);

        // A re-check runs the search again and notifies twice.
        changed.clear();
        awaitTask(runner.recheck());
        // The notices are counted after the task has ended and from zero, so the one from the
        // first search is not among them.
        QCOMPARE(changed.size(), 2);
        QVERIFY(awaitTask(runner.claudeFound()));
        QVERIFY(!awaitTask(runner.agentFound("codex")));
    }

    // The values are the settings of the row. Text settings made of blanks count as unset: a model
    // of two blanks leaves "remote" missing, and a command of one blank leaves "cli" missing. A
    // model "m" is enough for "remote", with no base address given.
    void hasAgent_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<QString>("agent");
        QTest::addColumn<bool>("has");
        QTest::newRow("nolva") << Values{} << "nolva" << true;
        QTest::newRow("remote without model") << Values{{"mockup_api_model", "  "}} << "remote" << false;
        QTest::newRow("remote default base") << Values{{"mockup_api_model", "m"}} << "remote" << true;
        QTest::newRow("cli blank") << Values{{"agent_cli", " "}} << "cli" << false;
        QTest::newRow("cli") << Values{{"agent_cli", "agent"}} << "cli" << true;
        QTest::newRow("claude-server") << Values{} << "claude-server" << true;
        QTest::newRow("codex missing") << Values{} << "codex" << false;
    }

    void hasAgent()
    {
        QFETCH(Values, values);
        QFETCH(QString, agent);
        QFETCH(bool, has);
        TempSearchPath path;
        // Claude is the one program linked, which makes the claude-server row true and the codex
        // row false.
        TempSearchPath::link(path.first(), "claude", fake);
        TempSettings settings(values);
        AgentRunner runner;
        QCOMPARE(runner.hasAgent(agent), has);
    }

    // Asks about the engine chosen for coding, where hasAgent asks about a named agent. Without a
    // setting the engine is claude, which the test links.
    void available_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("available");
        QTest::newRow("claude found") << Values{} << true;
        QTest::newRow("codex missing") << Values{{"coding_engine", "codex"}} << false;
        // A configured command is enough here: the test creates no program called x, and the
        // engine still counts as available.
        QTest::newRow("cli configured") << Values{{"coding_engine", "cli"}, {"agent_cli", "x {prompt}"}} << true;
        QTest::newRow("remote without model") << Values{{"coding_engine", "remote"}} << false;
        QTest::newRow("remote ready") << Values{{"coding_engine", "remote"}, {"mockup_api_model", "m"}} << true;
    }

    void available()
    {
        QFETCH(Values, values);
        QFETCH(bool, available);
        TempSearchPath path;
        TempSearchPath::link(path.first(), "claude", fake);
        TempSettings settings(values);
        AgentRunner runner;
        QCOMPARE(runner.available(), available);
    }

    // Follows one runner through the stages of an account whose programs are not installed yet.
    // The answer is the name of a single missing program, or an empty string when nothing is
    // missing or the search has not ended.
    void missingFor()
    {
        TempSearchPath path;
        // Codex is set as the mockup engine, and the expectations below show that "design" follows
        // this setting, while "coding" stays with claude.
        TempSettings settings({{"mockup_engine", "codex"}});
        AiRoutingArea::install();
        const QStringList works{"coding", "documents", "design"};
        ShellEnv::resetForTests();
        AgentRunner runner;
        QSignalSpy changed(&runner, &AgentRunner::changed);
        // Not an express account: nothing is missing.
        QCOMPARE(runner.missingFor(works), QString());
        Account::instance()->apply(QJsonObject{{"express", true}});
        // Claude Code for "coding" and Codex for "design" are not settled
        // while the search runs; "documents" is not a folder work.
        QCOMPARE(runner.missingFor(works), QString());
        QVERIFY(changed.wait(10000));
        // Both programs are missing now, but one name is returned, in the order of the works:
        // "coding" comes before "design", so claude is named first.
        QCOMPARE(runner.missingFor(works), QString("claude"));
        TempSearchPath::link(path.first(), "claude", fake);
        // The link was made after the search had ended, and the next call already sees it without
        // a re-check. With claude there, codex is the next one named.
        QCOMPARE(runner.missingFor(works), QString("codex"));
        // Codex is still missing at this point, yet a list without a folder work needs no program.
        QCOMPARE(runner.missingFor({"documents"}), QString());
        TempSearchPath::link(path.first(), "codex", fake);
        QCOMPARE(runner.missingFor(works), QString());
        // Mockups go to the service's model on an express account.
        awaitTask(settings->setMockupEngine("kimi"));
        // The name comes from "design", the second work in the list, because "mockup" does not
        // need the program.
        QCOMPARE(runner.missingFor({"mockup", "design"}), QString("kimi"));
    }

    // An empty engine means that the choice follows coding_engine. A named engine can still be
    // redirected by the settings, which the rows with an explicit engine show.
    void agentOf_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("agent");
        QTest::newRow("follows claude") << Values{} << ""
                                        << "claude";
        QTest::newRow("follows server") << Values{{"coding_engine", "claude-server"}} << ""
                                        << "claude-server";
        // Naming claude does not leave the server: while coding runs on claude-server, the
        // explicit choice gives claude-server too.
        QTest::newRow("explicit claude on server") << Values{{"coding_engine", "claude-server"}} << "claude"
                                                   << "claude-server";
        QTest::newRow("follows codex") << Values{{"coding_engine", "codex"}} << ""
                                       << "codex";
        QTest::newRow("explicit kimi over codex") << Values{{"coding_engine", "codex"}} << "kimi"
                                                  << "kimi";
        // Kimi and codex differ here. With coding on remote and a model set, an explicit kimi
        // becomes remote, whereas an explicit codex stays codex.
        QTest::newRow("kimi yields to remote")
            << Values{{"coding_engine", "remote"}, {"mockup_api_model", "m"}} << "kimi"
            << "remote";
        QTest::newRow("codex wins over remote") << Values{{"coding_engine", "remote"}} << "codex"
                                                << "codex";
        QTest::newRow("explicit claude over remote") << Values{{"coding_engine", "remote"}} << "claude"
                                                     << "claude";
        QTest::newRow("explicit remote") << Values{} << "remote"
                                         << "remote";
        QTest::newRow("cli") << Values{{"coding_engine", "cli"}, {"agent_cli", "agent"}} << ""
                             << "cli";
        QTest::newRow("explicit claude over cli")
            << Values{{"coding_engine", "cli"}, {"agent_cli", "agent"}} << "claude"
            << "claude";
        // An engine set to cli without a command cannot run anything, so the choice falls back to
        // claude.
        QTest::newRow("cli without command") << Values{{"coding_engine", "cli"}} << ""
                                             << "claude";
        // With this switch on, the service's agent takes the work both when nothing is named and
        // when kimi is named.
        QTest::newRow("service model for coding") << Values{{"ai_table_on", "1"}} << ""
                                                  << "nolva";
        QTest::newRow("service model, explicit kimi") << Values{{"ai_table_on", "1"}} << "kimi"
                                                      << "nolva";
    }

    // agentOf is static and takes no runner, so the row's settings have to be in place before the
    // call.
    void agentOf()
    {
        QFETCH(Values, values);
        QFETCH(QString, engine);
        QFETCH(QString, agent);
        TempSettings settings(values);
        AiRoutingArea::install();
        QCOMPARE(AgentRunner::agentOf(engine), agent);
        // A connection given by the caller decides between the two model agents.
        if (engine == "remote") {
            // Without a connection the same engine gives "remote", as the row "explicit remote"
            // expects; the connection passed here changes the answer to "nolva".
            QCOMPARE(AgentRunner::agentOf(engine, RemoteConn{"b", "k", "nolva", true}), QString("nolva"));
        }
    }
};

// Runs the tests with a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestAgentDiscovery)
#include "tst_agent_discovery.moc"
