// test-kind: end-to-end
#include <QDir>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "core/test_resets.h"
#include "services/local_runs/express_environment.h"
#include "services/local_runs/local_acceptance.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/file_tree.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/spin.h"
#include "support/test_settings.h"

#include <memory>

// Feeds recipe texts to LocalAcceptance::fromRecipe and runs the commands of the parsed value
// through verify, as real programs in a temporary folder. The folder and the settings are made
// anew for each test, so a file found there comes from the test that looks for it. verify reports
// progress through two callbacks, hands back a JSON object on success and throws
// AcceptanceCommandError on failure. Where a run has to stop early, a "touch never" command stands
// behind the failing step and the missing file proves that it was not reached.
class TestLocalAcceptance : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;

    QString folder() const { return _root->path(); }
    // The command list goes in as raw JSON, so it must be valid by itself. A single arg() call
    // does not rescan the inserted text, so a %1 inside a command stays as written.
    LocalAcceptance scenario(const QString &commands)
    {
        return LocalAcceptance::fromRecipe(
            QStringLiteral(R"({"components":[],"acceptance":{"scenario":"Корзина работает","commands":%1}})")
                .arg(commands));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _settings = std::make_unique<TempSettings>();
    }
    void cleanup()
    {
        // Released in the reverse order of init: the settings go while the folder still exists.
        _settings.reset();
        _root.reset();
    }

    void formatErrors_data()
    {
        QTest::addColumn<QString>("text");
        // Selects the expected message: 1 when the scenario or the whole acceptance block is
        // unusable, 2 when the command list is. Rows of kind 1 that have a scenario also have a
        // valid command, so the scenario alone decides.
        QTest::addColumn<int>("which");
        QTest::newRow("no acceptance") << R"({"components":[]})" << 1;
        QTest::newRow("a list") << R"([])" << 1;
        QTest::newRow("blank scenario") << R"({"acceptance":{"scenario":"  ","commands":[["true"]]}})" << 1;
        QTest::newRow("scenario a number") << R"({"acceptance":{"scenario":5,"commands":[["true"]]}})" << 1;
        QTest::newRow("no commands") << R"({"acceptance":{"scenario":"s","commands":[]}})" << 2;
        QTest::newRow("empty command") << R"({"acceptance":{"scenario":"s","commands":[[]]}})" << 2;
        // The first argument is the program; a blank one is refused even though a usable argument
        // follows.
        QTest::newRow("blank program") << R"({"acceptance":{"scenario":"s","commands":[[" ","x"]]}})" << 2;
        QTest::newRow("a number among texts") << R"({"acceptance":{"scenario":"s","commands":[["npm",1]]}})" << 2;
        // A command is not split at blanks: "npm test" has to be given as ["npm","test"].
        QTest::newRow("a plain text") << R"({"acceptance":{"scenario":"s","commands":["npm test"]}})" << 2;
    }
    void formatErrors()
    {
        QFETCH(QString, text);
        QFETCH(int, which);
        try {
            (void)LocalAcceptance::fromRecipe(text);
            QFAIL("accepted");
        } catch (const AcceptanceFormatError &error) {
            QCOMPARE(error.message(),
                     which == 1
                         ? QStringLiteral("Добавьте в run.json сценарий acceptance со списком команд проверки "
                                          "готовности и результата.")
                         : QStringLiteral("В acceptance.commands нужны команды проверки в виде списков аргументов."));
        }
    }

    void parsedValue()
    {
        const LocalAcceptance a = LocalAcceptance::fromRecipe(
            R"({"acceptance":{"scenario":" s ","commands":[["npm","test"],["npm","run","e2e"]],"mode":"Isolated"}})");
        // Blanks around the scenario are kept, although a scenario of blanks alone is refused. The
        // mode is compared by exact case, so "Isolated" does not isolate.
        QCOMPARE(a.scenario(), QStringLiteral(" s "));
        QVERIFY(!a.isolated());
        QCOMPARE(a.description(), QStringLiteral("[\"npm\",\"test\"]\n[\"npm\",\"run\",\"e2e\"]"));
        QVERIFY(LocalAcceptance::fromRecipe(R"({"acceptance":{"scenario":"s","commands":[["x"]],"mode":"isolated"}})")
                    .isolated());
    }

    void threeCommandsPass()
    {
        const LocalAcceptance a = scenario(R"([["true"],["bash","-c","test -d ."],["echo","ok"]])");
        QStringList stages;
        bool started = false;
        const QJsonObject result = awaitTask(a.verify(
            folder(), "abc123", false, [&started] { started = true; }, [&stages](const QString &s) { stages << s; }));
        QVERIFY(started);
        // Stage texts join the arguments with plain blanks and no quoting, while error messages
        // show the command as a JSON list.
        QCOMPARE(stages,
                 (QStringList{"Проверка 1 из 3 · true", "Проверка 2 из 3 · bash -c test -d .",
                              "Проверка 3 из 3 · echo ok"}));
        QCOMPARE(result.value("commit_sha").toString(), QStringLiteral("abc123"));
        QCOMPARE(result.value("checks").toArray().size(), 3);
        // The whole object is compared, so a further key in a check entry would fail here.
        QCOMPARE(result.value("checks").toArray().at(2).toObject(),
                 (QJsonObject{{"argv", QJsonArray{"echo", "ok"}}, {"exit_code", 0}}));
        QCOMPARE(result.value("os").toString(), QStringLiteral("linux"));
        QVERIFY(result.value("architecture").toString().startsWith("linux_"));
        QVERIFY(result.value("checked_at").toString().endsWith("Z"));
        QVERIFY(result.value("scenario_passed").toBool());
    }

    void failedCommandKeepsTheTail()
    {
        // Produces 6000 characters on stdout and 4000 on stderr, more than the message may keep.
        // JSON turns the doubled backslash into one, so tr receives \0.
        const LocalAcceptance a = scenario(
            R"([["bash","-c","head -c 6000 /dev/zero | tr '\\0' a; head -c 4000 /dev/zero | tr '\\0' b >&2; exit 1"],["touch","never"]])");
        try {
            awaitTask(a.verify(folder(), "c", false, {}, {}), 30000);
            QFAIL("passed");
        } catch (const AcceptanceCommandError &error) {
            QCOMPARE(error.code(), QStringLiteral("command_failed"));
            QCOMPARE(error.exitCode(), std::optional<int>(1));
            // Drops the headline, which ends at the first line break. The commands print no line
            // break themselves, so the rest is the kept output: 4000 of 10000 characters.
            const QString tail = error.message().section('\n', 1);
            QCOMPARE(tail.size(), 4000);
            QVERIFY(error.message().contains(" завершилась с кодом 1.\n"));
        }
        QVERIFY(!QFile::exists(folder() + "/never"));
    }

    // The command is named as written, also when it holds place markers.
    void aFailedCommandIsNamedAsWritten()
    {
        // Bash takes everything after # as a comment, so the command exits with 3 and prints
        // nothing. That is why the expected message ends right after the line break.
        const LocalAcceptance a = scenario("[[\"bash\",\"-c\",\"exit 3 # %1 %2 %3\"]]");
        try {
            awaitTask(a.verify(folder(), "c", false, {}, {}), 30000);
            QFAIL("passed");
        } catch (const AcceptanceCommandError &error) {
            QCOMPARE(error.message(),
                     QStringLiteral("Команда [\"bash\",\"-c\",\"exit 3 # %1 %2 %3\"] завершилась с кодом 3.\n"));
        }
    }

    void refusedLocalService()
    {
        // No service is contacted: the command only prints curl's wording. The port 5432 is taken
        // from that text, and the exit code 7 is reported beside it.
        const LocalAcceptance a = scenario(
            R"([["bash","-c","echo 'curl: (7) Failed to connect to localhost port 5432 after 0 ms: Couldn'\\''t connect'; exit 7"]])");
        try {
            awaitTask(a.verify(folder(), "c", false, {}, {}), 30000);
            QFAIL("passed");
        } catch (const AcceptanceCommandError &error) {
            QCOMPARE(error.code(), QStringLiteral("service_unreachable"));
            QCOMPARE(error.port(), std::optional<int>(5432));
            QCOMPARE(error.exitCode(), std::optional<int>(7));
            QVERIFY(error.message().startsWith("Локальный сервис не отвечает на localhost:5432. Запустите приёмку с "
                                               "подготовкой компонентов.\nКоманда [\"bash\",\"-c\","));
        }
    }

    // A hung command is killed with its children after 18 minutes.
    void hungCommandKilled()
    {
        ManualClock clock;
        // The shell writes the pid of its background sleep and then waits, so two processes are
        // alive when the time limit strikes.
        const LocalAcceptance a
            = scenario(R"([["bash","-c","sleep 900 & echo $! > child.pid; echo waiting; wait"],["touch","never"]])");
        // Stays empty if verify returns normally, and the comparison after the try block then
        // fails.
        QString code;
        try {
            // The clock moves once the command and its child run.
            const QString pidFile = folder() + "/child.pid";
            // The closing line break shows that the pid is written in full; a file that exists but
            // is still empty does not count.
            awaitTickingWhen(a.verify(folder(), "c", false, {}, {}), clock, std::chrono::seconds(30),
                             [pidFile] { return file_tree::read(pidFile).endsWith('\n'); });
        } catch (const AcceptanceCommandError &error) {
            code = error.code();
            QVERIFY(error.message().startsWith("Проверка 1 из 2 · bash -c"));
            QVERIFY(error.message().contains(" не завершилась за 18 минут.\nwaiting"));
        }
        QCOMPARE(code, QStringLiteral("command_timeout"));
        // 18 minutes are 1080 seconds or 1'080'000 ms, so the clock must have reached at least
        // 2'080'000.
        QVERIFY(clock.steady().count() >= 1'000'000 + 1080'000);
        const qint64 child = file_tree::read(folder() + "/child.pid").trimmed().toLongLong();
        QVERIFY(child > 0);
        // Ending bash alone would leave the sleep running for up to 900 seconds, so the child's
        // own pid is polled until it is gone.
        QVERIFY(spinUntil([child] { return !process_probe::alive(child); }, 60000));
        QVERIFY(!QFile::exists(folder() + "/never"));
    }

    void readinessBeforeCommands()
    {
        // Has to be written before verify starts. Nothing is expected to listen on port 1, so the
        // readiness check fails, and the reported port comes from this address.
        file_tree::write(folder() + "/.nolva/express/environment.json",
                         "{\"test_endpoints\":\"http://127.0.0.1:1/health\",\"external_test_environment\":true}");
        const LocalAcceptance a = scenario(R"([["touch","never"]])");
        bool started = false;
        try {
            awaitTask(a.verify(folder(), "c", true, [&started] { started = true; }, {}), 30000);
            QFAIL("passed");
        } catch (const AcceptanceCommandError &error) {
            QCOMPARE(error.code(), QStringLiteral("service_unreachable"));
            QCOMPARE(error.port(), std::optional<int>(1));
        }
        // The start callback must not fire when readiness fails, because no command has begun.
        QVERIFY(!started);
        QVERIFY(!QFile::exists(folder() + "/never"));
    }
};

QTEST_GUILESS_MAIN(TestLocalAcceptance)
#include "tst_local_acceptance.moc"
