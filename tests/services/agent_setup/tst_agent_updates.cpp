// The version check and update of the agent programs: version texts and
// their order, checks through scripted programs against a loopback registry
// (raw package paths, failures, the 6 h rule), updates with their forced
// re-check, failures and the 300 s limit that ends the update's processes.
#include "core/app_settings.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agent_setup/agent_setup_area.h"
#include "services/agent_setup/agent_updates.h"
#include "services/agent_setup/agent_updates_fixture.h"
#include "services/ports/agent_setup.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/search_path.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QCoroSignal>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

class TestAgentUpdates : public QObject, private AgentUpdatesFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startCase(QStringLiteral("agent-updates")); }
    void cleanupTestCase() { endCase(); }
    // A QVERIFY that fails here makes Qt Test skip the test function, so no test runs on a
    // half-built fixture.
    void init() { QVERIFY(setUp()); }
    void cleanup()
    {
        // Ends of processes are seen by polling in real time, up to 10 s. The wait stands before
        // tearDown() so that the fixture's state goes after the last marked program has ended.
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
        tearDown();
    }

    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("versionOfA");
        QTest::addColumn<int>("order");
        QTest::newRow("program output") << "2.0.14 (Claude Code)"
                                        << "2.0.14"
                                        << "2.0.14" << 0;
        // Three numbers are needed: "0.9" yields an empty version, and a text without a version
        // orders below a real one, even 0.0.1.
        QTest::newRow("two parts are no version") << "0.9"
                                                  << "0.0.1"
                                                  << "" << -1;
        // As text "1.10.0" would sort before "1.9.9"; compared part by part, 10 is greater than 9
        // and the result is 1.
        QTest::newRow("numbers, not text") << "1.10.0"
                                           << "1.9.9"
                                           << "1.10.0" << 1;
        // The suffix stays in the extracted version, "1.2.3-beta.4", but is left out of the order,
        // so it equals 1.2.3.
        QTest::newRow("pre-release ignored") << "codex-cli 1.2.3-beta.4"
                                             << "1.2.3"
                                             << "1.2.3-beta.4" << 0;
        // The extracted text is what proves the first match here: taking 0.5.1 instead would also
        // order below 22.19.1 and give the same -1.
        QTest::newRow("first match") << "node 22.19.0, kimi 0.5.1"
                                     << "22.19.1"
                                     << "22.19.0" << -1;
        QTest::newRow("older patch") << "v1.2.3"
                                     << "1.2.10"
                                     << "1.2.3" << -1;
    }

    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, versionOfA);
        QFETCH(int, order);
        QCOMPARE(agentVersion(a), versionOfA);
        // The comparison gets the raw texts, so it has to find the versions in them by itself.
        const int result = compareAgentVersions(a, b);
        // The sign alone is compared, so the function may return other numbers than -1, 0 and 1.
        QCOMPARE(result < 0 ? -1 : result > 0 ? 1 : 0, order);
        const int back = compareAgentVersions(b, a);
        // Swapping the arguments has to flip the sign, which catches a comparison that favours one
        // side; for equal versions -0 is still 0.
        QCOMPARE(back < 0 ? -1 : back > 0 ? 1 : 0, -order);
    }

    // One check through the port: what the row's record holds afterwards
    // and whether the registry was asked (under the encoded package name).
    void check_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QByteArray>("version"); // "" = not installed
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("error");
        // Exact number of registry requests. It is 0 where the local version can't be read,
        // because the check then stops before asking the registry.
        QTest::addColumn<int>("asked");
        QTest::addColumn<bool>("available");
        QTest::newRow("update offered") << "claude" << QByteArray("2.0.14 (Claude Code)") << 200 << latest("2.1.0")
                                        << "2.0.14"
                                        << "2.1.0"
                                        << "" << 1 << true;
        // The pre-release counts as equal to 0.177.3, so no update is offered although the two
        // texts differ.
        QTest::newRow("up to date, pre-release")
            << "codex" << QByteArray("codex-cli 0.177.3-beta.1") << 200 << latest("0.177.3") << "0.177.3-beta.1"
            << "0.177.3"
            << "" << 1 << false;
        QTest::newRow("not installed") << "kimi" << QByteArray() << 200 << latest("2.1.0") << ""
                                       << "" << QString::fromUtf8("программа не найдена") << 0 << false;
        // The program runs, but "0.9" has two parts and gives no version; this has its own error
        // text, apart from that of a missing program.
        QTest::newRow("no version in the output") << "claude" << QByteArray("0.9") << 200 << latest("2.1.0") << ""
                                                  << "" << QString::fromUtf8("версия не распознана") << 0 << false;
        // A registry failure comes after the local read, so the current version is kept and just
        // the latest one stays empty. The HTTP status goes into the error text.
        QTest::newRow("registry 404") << "kimi" << QByteArray("kimi, version 2.1.0") << 404 << QJsonObject{} << "2.1.0"
                                      << "" << QString::fromUtf8("каталог обновлений ответил 404") << 1 << false;
        // Status 200 with a readable object still fails when the version entry is absent from it.
        QTest::newRow("no dist-tags") << "codex" << QByteArray("0.1.0") << 200 << QJsonObject{{"name", "x"}} << "0.1.0"
                                      << "" << QString::fromUtf8("последняя версия не найдена") << 1 << false;
    }

    void check()
    {
        QFETCH(QString, agent);
        QFETCH(QByteArray, version);
        QFETCH(int, status);
        QFETCH(QJsonObject, document);
        QFETCH(QString, current);
        QFETCH(QString, latest);
        QFETCH(QString, error);
        QFETCH(int, asked);
        QFETCH(bool, available);
        // An empty version means no program is written at all, which is how the "not installed"
        // row comes about.
        if (!version.isEmpty())
            install(agent, version);
        publish(agent, document, status);
        // The area is installed before the port is fetched, and the QVERIFY below stops the test
        // if no port was registered.
        AgentSetupArea::install();
        auto *port = Ports::get<AgentSetupPort>();
        QVERIFY(port);
        QSignalSpy changes(port, &Port::changed);
        awaitTask(port->checkAllUpdates());
        // A lower bound, so extra signals do not fail the row.
        QVERIFY(changes.count() >= 2);
        // The check went through the port, but the result is read from AgentUpdates itself, which
        // shows that both work on the same record.
        const std::optional<AgentVersionInfo> info = AgentUpdates::instance()->info(agent);
        QVERIFY(info);
        QCOMPARE(info->current, current);
        QCOMPARE(info->latest, latest);
        QCOMPARE(info->error, error);
        QCOMPARE(info->available(), available);
        QVERIFY(!info->checking);
        QCOMPARE(registryAsked(agent), asked);
    }

    // A version read while the program was missing is read again once the
    // program turns up: found by the setup's check, or its path typed.
    void programTurnsUp_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("found by the setup") << false;
        QTest::newRow("path typed") << true;
    }
    void programTurnsUp()
    {
        QFETCH(bool, typed);
        publish("claude", latest("2.1.0"));
        // Leaves a record with an error behind. Nothing below calls check() on AgentUpdates again,
        // so the later version can come just from the setup's check or the changed setting.
        awaitTask(AgentUpdates::instance()->check("claude", false));
        QCOMPARE(AgentUpdates::instance()->info("claude")->error, QString("программа не найдена"));
        if (typed) {
            QVERIFY(QDir().mkpath(_home.filePath("tools")));
            const QString program
                = TempSearchPath::script(_home.filePath("tools"), "claude", update_fixture::agentScript("claude"));
            // The version is written before the path is set, since setting the path is what
            // triggers the new reading.
            write("claude-version", "2.0.14\n");
            awaitTask(AppSettings::instance()->setAgentPath(program));
        } else {
            install("claude", "2.0.14");
            awaitTask(AgentSetup::of("claude")->check(true));
        }
        // The awaited task belongs to the setup or the settings, not to the version reading it
        // sets off, so the record is polled until it is settled and holds the new version.
        QVERIFY(QTest::qWaitFor(
            [] {
                const auto info = AgentUpdates::instance()->info("claude");
                return info && !info->checking && info->current == QLatin1String("2.0.14");
            },
            10000));
        QCOMPARE(AgentUpdates::instance()->info("claude")->error, QString());
        // An offer needs the latest version too, so the second reading went on to the registry:
        // 2.1.0 against 2.0.14.
        QVERIFY(AgentUpdates::instance()->info("claude")->available());
    }

    // A failed "--version" keeps the versions read before and shows the
    // program's own words.
    void failedVersionKeepsTheOldOne()
    {
        install("claude", "2.0.14");
        publish("claude", latest("2.1.0"));
        awaitTask(AgentUpdates::instance()->check("claude", false));
        write("claude-version-fails", "");
        // Forced, because an unforced check soon after a good one is held back by the 6 h rule.
        awaitTask(AgentUpdates::instance()->check("claude", true));
        const AgentVersionInfo info = *AgentUpdates::instance()->info("claude");
        // Line break and leading space of the second line are kept as the program wrote them.
        QCOMPARE(info.error, QString("boom\n out"));
        QCOMPARE(info.current, QString("2.0.14"));
        QCOMPARE(info.latest, QString("2.1.0"));
    }

    // Within 6 hours the registry is asked once per agent; a failed check
    // does not count, and force always asks.
    void sixHourRule()
    {
        ManualClock clock;
        install("codex", "0.1.0");
        // Status 500 makes the first check fail, so it must not start the 6 h wait.
        publish("codex", QJsonObject{}, 500);
        AgentUpdates *updates = AgentUpdates::instance();
        awaitTask(updates->check("codex", false));
        QCOMPARE(registryAsked("codex"), 1);
        publish("codex", latest("0.2.0"));
        awaitTask(updates->check("codex", false));
        // No time has passed on the manual clock, yet the registry is asked again, as the first
        // try failed. Publishing anew does not reset the count.
        QCOMPARE(registryAsked("codex"), 2);
        QCOMPARE(updates->info("codex")->error, QString());
        awaitTask(updates->check("codex", false));
        clock.advance(std::chrono::hours(5));
        awaitTask(updates->check("codex", false));
        // Neither the check right after the good one nor the one 5 h later adds a request.
        QCOMPARE(registryAsked("codex"), 2);
        awaitTask(updates->check("codex", true));
        QCOMPARE(registryAsked("codex"), 3);
        // Now 11 h after the first good check and exactly 6 h after the forced one, so the wait is
        // over at 6 h itself, not just past it.
        clock.advance(std::chrono::hours(6));
        awaitTask(updates->check("codex", false));
        QCOMPARE(registryAsked("codex"), 4);
    }

    // The update through each program's own command, ended by a forced
    // re-check that asks the registry again at once.
    void update_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("arguments");
        QTest::newRow("claude") << "claude"
                                << "update\n";
        QTest::newRow("codex") << "codex"
                               << "update\n";
        // Kimi has a different command word and needs a flag, so the arguments cannot be shared
        // between the agents.
        QTest::newRow("kimi") << "kimi"
                              << "upgrade --yes\n";
    }

    void update()
    {
        QFETCH(QString, agent);
        QFETCH(QString, arguments);
        install(agent, "1.0.0");
        write(agent + "-next", "1.1.0");
        publish(agent, latest("1.1.0"));
        AgentUpdates *updates = AgentUpdates::instance();
        awaitTask(updates->check(agent, false));
        QVERIFY(updates->info(agent)->available());
        QSignalSpy changes(updates, &AgentUpdates::changed);
        awaitTask(updates->update(agent));
        QCOMPARE(read(agent + "-updates"), arguments);
        const AgentVersionInfo info = *updates->info(agent);
        QCOMPARE(info.current, QString("1.1.0"));
        QVERIFY(!info.available());
        QVERIFY(!info.updating);
        QCOMPARE(info.error, QString());
        // One request from the first check and one from the re-check. Without force the 6 h rule
        // would have held the second back.
        QCOMPARE(registryAsked(agent), 2);
        // Nothing to update now: a second request runs nothing.
        awaitTask(updates->update(agent));
        // Current and latest are both 1.1.0, so there is no offer and the log still holds the
        // single line of the first run.
        QCOMPARE(read(agent + "-updates"), arguments);
    }

    // A failing update keeps the offer with the program's words under it.
    void failedUpdate()
    {
        install("claude", "1.0.0");
        write("claude-update-mode", "fail");
        publish("claude", latest("1.1.0"));
        AgentUpdates *updates = AgentUpdates::instance();
        awaitTask(updates->check("claude", false));
        awaitTask(updates->update("claude"));
        const AgentVersionInfo info = *updates->info("claude");
        // A fixed lead-in is followed by the program's own output.
        QCOMPARE(info.error, QString::fromUtf8("Обновление не прошло: npm ERR! network"));
        QVERIFY(info.available());
        QVERIFY(!info.updating);
        // Still the request of the first check: a failed update does not lead to a re-check.
        QCOMPARE(registryAsked("claude"), 1);
    }

    // An update past 300 s is ended with its whole group, so no second
    // install can run over it; the row's record carries the time-out text.
    void updateLimitEndsTheProgram()
    {
        ManualClock clock;
        install("codex", "1.0.0");
        write("codex-update-mode", "hang");
        publish("codex", latest("1.1.0"));
        AgentUpdates *updates = AgentUpdates::instance();
        awaitTask(updates->check("codex", false));
        // The task is kept instead of awaited, so that the running state can be looked at. It runs
        // up to its first suspension at once, which is why the flag below is already set.
        auto updating = updates->update("codex");
        QVERIFY(updates->info("codex")->updating);
        // The clock ticks in 1 s steps once the program has left its start file; otherwise the
        // limit could pass before there was a process to end. The task is moved in and must not be
        // used afterwards.
        awaitTickingWhen(std::move(updating), clock, std::chrono::seconds(1),
                         [this] { return QFile::exists(_home.filePath("update-started")); });
        const AgentVersionInfo info = *updates->info("codex");
        QVERIFY(!info.updating);
        QVERIFY2(info.error.startsWith(QString::fromUtf8("Обновление не прошло: ")), qPrintable(info.error));
        QVERIFY2(info.error.contains(QString::fromUtf8("300 с")), qPrintable(info.error));
        QTRY_VERIFY_WITH_TIMEOUT(process_probe::marked(_mark).isEmpty(), 10000);
    }
};

// Runs with a QCoreApplication and no display. The moc file is included below because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestAgentUpdates)
#include "tst_agent_updates.moc"
