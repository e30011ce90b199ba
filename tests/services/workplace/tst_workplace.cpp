#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/test_resets.h"
#include "core/workplace_check.h"
#include "services/workplace/workplace.h"
#include "services/workplace/workplace_area.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/manual_clock.h"
#include "support/process_probe.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <memory>

// Stands outside the unnamed namespace because the macro specialises a Qt template, which must
// happen at global scope.
Q_DECLARE_METATYPE(WorkplaceCheck)

namespace {

// Reduces rows to their keys in the same order, so one comparison covers which rows exist, how
// many there are and how they are sorted.
QStringList keys(const QList<WorkplaceCheck> &checks)
{
    QStringList out;
    for (const WorkplaceCheck &c : checks)
        out << c.key;
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data feeds rows to the slot of the
// same name, and init and cleanup run around each row, so every row starts with an empty bin
// folder and fresh settings.
class TestWorkplace : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    Project _project;

    QString bin() const { return _root->path() + "/bin"; }
    // Returns the string that tests put first in a "command" array. The arguments a script was
    // called with are read back through toolCalls with the same folder and name.
    QString tool(const QString &name, const QString &body) { return docker_stand_in::scriptTool(bin(), name, body); }
    QString repo() const { return _root->path() + "/repo"; }

private Q_SLOTS:
    // Runs once, before the first init, and moves the QStandardPaths writable locations to test
    // ones, so the user's own data is left alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        // An empty .git directory is enough for the folder check to accept repo() as a clone; no
        // real git repository is made.
        QDir().mkpath(repo() + "/.git");
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The service must already be started here, because its address is copied into server_url.
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "t-1"}, {"coding_engine", "claude"}});
        // This id forms part of the route /api/projects/p1/toolchain that the tests answer.
        _project.id = "p1";
        // The default answer lets the platform row pass. A test that needs a refusal answers the
        // same route again, and the later answer has to win.
        _service->answer("GET", "/api/me", 200, QJsonObject{{"id", "u1"}});
    }

    // Takes things down in the reverse order of init: the settings that name the service go before
    // it, and the directory goes last.
    void cleanup()
    {
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    void atLeast_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("min");
        QTest::addColumn<bool>("met");
        QTest::newRow("2.39.3 >= 2.25") << "2.39.3"
                                        << "2.25" << true;
        // Parts are compared as numbers from the left: 2 equals 2, then 24 is below 25, so the
        // trailing 9 no longer matters.
        QTest::newRow("2.24.9 < 2.25") << "2.24.9"
                                       << "2.25" << false;
        QTest::newRow("2.25 >= 2.25") << "2.25"
                                      << "2.25" << true;
        QTest::newRow("3.0 >= 2.25") << "3.0"
                                     << "2.25" << true;
        // An empty minimum is met by anything, even by an empty version.
        QTest::newRow("no minimum") << ""
                                    << "" << true;
        // The part "x" becomes 0, so 2.x.1 compares as 2.0.1 and equals the minimum.
        QTest::newRow("letters count as 0") << "2.x.1"
                                            << "2.0.1" << true;
        QTest::newRow("no version, a minimum") << ""
                                               << "1.0" << false;
    }
    void atLeast()
    {
        QFETCH(QString, version);
        QFETCH(QString, min);
        QFETCH(bool, met);
        QCOMPARE(Workplace::atLeast(version, min), met);
    }

    // Takes the first dotted number in the output: the later 145 and the line break are left out.
    // Text without digits gives an empty string.
    void versionOf()
    {
        QCOMPARE(Workplace::versionOf("git version 2.39.3 (Apple Git-145)"), QStringLiteral("2.39.3"));
        QCOMPARE(Workplace::versionOf("claude 1.0\n"), QStringLiteral("1.0"));
        QCOMPARE(Workplace::versionOf("no digits"), QString());
    }

    // The first tool sleeps for half a second while the second answers at once, so rows added in
    // order of completion would come out swapped. The plain string between the two objects must be
    // skipped without leaving a row.
    void theWholeCheckKeepsTheListsOrder()
    {
        // The slow tool comes first and stays first.
        const QString slow = tool("slow-tool", "sleep 0.5; echo 'slow 1.2.3'");
        const QString fast = tool("fast-tool", "echo 'fast 4.5'");
        _service->answer(
            "GET", "/api/projects/p1/toolchain", 200,
            QJsonObject{{"items",
                         QJsonArray{QJsonObject{{"key", "slow"},
                                                {"label", "Slow"},
                                                {"command", QJsonArray{slow, "--version"}},
                                                {"min_version", "1.2"},
                                                {"install", QJsonObject{{"macos", "brew x"}, {"linux", "apt x"}}}},
                                    "not an object",
                                    QJsonObject{{"key", "fast"},
                                                {"label", "Fast"},
                                                {"command", QJsonArray{fast}},
                                                {"required", false},
                                                {"why", "нужен"}}}}});
        const QList<WorkplaceCheck> checks = awaitTask(Workplace::check(_project, repo()));
        QCOMPARE(keys(checks), (QStringList{"slow", "fast", "platform", "folder"}));
        QCOMPARE(checks[0].version, QStringLiteral("1.2.3"));
        QVERIFY(checks[0].ok);
        // The fix text is taken from the "linux" entry of "install".
        QCOMPARE(checks[0].fix, QStringLiteral("apt x"));
        // The slow entry has no "required" field, and a missing one counts as true; the fast entry
        // sets it to false.
        QVERIFY(checks[0].required);
        QCOMPARE(checks[1].version, QStringLiteral("4.5"));
        QVERIFY(!checks[1].required);
        QCOMPARE(checks[1].why, QStringLiteral("нужен"));
        QCOMPARE(checks[2], Workplace::platformPassed());
        QVERIFY(checks[3].ok);
        // The first element of "command" is the program and the rest are its arguments. The tool
        // must have been started exactly once.
        const auto calls = docker_stand_in::toolCalls(bin(), "slow-tool");
        QCOMPARE(calls, (QList<QStringList>{{"--version"}}));
    }

    // A 500 answer doesn't fail the check: the built-in git and agent entries replace the list.
    // Only keys and a label are compared, since the outcome of those probes depends on what the
    // machine has installed.
    void aFailedToolListFallsBackToTheBuiltInOne()
    {
        _service->answer("GET", "/api/projects/p1/toolchain", 500, QJsonObject{{"detail", "down"}});
        const QList<WorkplaceCheck> checks = awaitTask(Workplace::check(_project, repo()));
        QCOMPARE(keys(checks), (QStringList{"git", "agent", "platform", "folder"}));
        QCOMPARE(checks[1].label, QStringLiteral("Агент разработки"));
    }

    // A successful but empty list is respected as it is, unlike a failed request, which brings in
    // the built-in tools.
    void anEmptyToolListGivesNoToolRows()
    {
        _service->answer("GET", "/api/projects/p1/toolchain", 200, QJsonObject{{"items", QJsonArray{}}});
        const QList<WorkplaceCheck> checks = awaitTask(Workplace::check(_project, repo()));
        QCOMPARE(keys(checks), (QStringList{"platform", "folder"}));
    }

    void aRefusedTokenFailsThePlatformRow()
    {
        // With no tool rows, the platform row is at index 0.
        _service->answer("GET", "/api/projects/p1/toolchain", 200, QJsonObject{{"items", QJsonArray{}}});
        _service->answer("GET", "/api/me", 401, QJsonObject{{"detail", "Недействительный токен"}});
        const QList<WorkplaceCheck> checks = awaitTask(Workplace::check(_project, repo()));
        QCOMPARE(checks[0].key, QStringLiteral("platform"));
        QVERIFY(!checks[0].ok);
        QVERIFY(!checks[0].problem.isEmpty());
        QCOMPARE(checks[0].fix, QStringLiteral("Перезайдите в Nolva Helper"));
        QCOMPARE(checks[0].why, QStringLiteral("агент ходит к платформе через MCP токеном Helper"));
    }

    void toolRows_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("min");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("problem");
        // 2.24.9 is below 2.25, so the row fails and its problem names both the found and the
        // needed version.
        QTest::newRow("old version") << "echo 'v 2.24.9'"
                                     << "2.25" << false << "версия 2.24.9, нужна не ниже 2.25";
        QTest::newRow("good version") << "echo 'v 2.39.3'"
                                      << "2.25" << true << "";
        // The exit code outranks the output: 9.9 is printed, but exit 1 still counts as not
        // installed.
        QTest::newRow("non-zero exit") << "echo 'v 9.9'; exit 1"
                                       << "" << false << "не установлен";
        // The version is also found on standard error, and 3.1 meets the one-part minimum 3.
        QTest::newRow("version on stderr") << "echo 'v 3.1' >&2"
                                           << "3" << true << "";
    }
    void toolRows()
    {
        QFETCH(QString, body);
        QFETCH(QString, min);
        QFETCH(bool, ok);
        QFETCH(QString, problem);
        const QString path = tool("t", body);
        const WorkplaceCheck c = awaitTask(Workplace::tool(
            QJsonObject{{"key", "t"}, {"label", "T"}, {"command", QJsonArray{path}}, {"min_version", min}}));
        QCOMPARE(c.ok, ok);
        QCOMPARE(c.problem, problem);
    }

    void aMissingOrEmptyCommandIsNotInstalled()
    {
        WorkplaceCheck c = awaitTask(
            Workplace::tool(QJsonObject{{"key", "x"}, {"command", QJsonArray{_root->path() + "/nothing-here"}}}));
        QVERIFY(!c.ok);
        QCOMPARE(c.problem, QStringLiteral("не установлен"));
        // Here "command" is a string, not an array. It isn't split into words; it counts as having
        // no program, so the row fails even where git is installed.
        c = awaitTask(Workplace::tool(QJsonObject{{"key", "x"}, {"command", "git --version"}}));
        QVERIFY(!c.ok);
        QCOMPARE(c.problem, QStringLiteral("не установлен"));
    }

    // Covers a tool that starts but never answers. Such a row passes with a note instead of
    // failing, even though the minimum 9 was never compared, and the process must not be left
    // running.
    void aHungToolPassesWithItsTextAndIsEnded()
    {
        // The shell writes its own pid, then exec puts sleep in its place under the same pid, so
        // the number in the file belongs to the hung process itself.
        const QString hang = tool("hang-tool", "echo $$ > '" + bin() + "/hang.pid'; exec sleep 300");
        ManualClock clock;
        // Stays empty until the probe finishes, which lets the test see whether a row has arrived
        // yet. The coroutine shares ownership of the slot it writes to.
        auto out = std::make_shared<std::optional<WorkplaceCheck>>();
        // The parameters are taken by value, so the coroutine keeps its own copies while it is
        // suspended.
        auto run = [](QJsonObject entry, std::shared_ptr<std::optional<WorkplaceCheck>> into) -> QCoro::Task<void> {
            auto probing = Workplace::tool(entry);
            *into = co_await std::move(probing);
        };
        // The probe starts with this call and isn't awaited, because the test has to move the
        // clock while it is pending.
        auto task
            = run(QJsonObject{{"key", "h"}, {"label", "H"}, {"command", QJsonArray{hang}}, {"min_version", "9"}}, out);
        QVERIFY(spinUntil([this] { return QFile::exists(bin() + "/hang.pid"); }, 20000));
        qint64 pid = 0;
        // The redirect creates the file before echo writes to it, so the file can exist while
        // still empty. The read is repeated until a positive pid appears.
        QVERIFY(spinUntil([this, &pid] {
            QFile pidFile(bin() + "/hang.pid");
            pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
            return pid > 0;
        }));
        // Without this, the final check that the process is gone could pass for a process that
        // never ran.
        QVERIFY(process_probe::alive(pid));
        // The limit is armed once the program runs.
        QVERIFY(spinUntil([&clock] { return clock.dueIn(Workplace::versionTimeout); }));
        // At 59 s the row must still be pending; the next step brings the total to 61 s, past the
        // 60 s limit. Events are processed in between so that a timer firing too early would show.
        clock.advance(std::chrono::seconds(59));
        QCoreApplication::processEvents();
        QVERIFY(!out->has_value());
        clock.advance(std::chrono::seconds(2));
        QVERIFY(spinUntil([&out] { return out->has_value(); }, 10000));
        QVERIFY((*out)->ok);
        QCOMPARE((*out)->problem, QStringLiteral("найден, но не ответил за 60 с — версию не проверили"));
        QCOMPARE((*out)->version, QString());
        // The row may arrive before the process has ended, so the clock moves on 2 s more and up
        // to 10 s of real time are allowed. The sleep lasts 300 s, so it can't have ended by
        // itself in that time.
        clock.advance(std::chrono::seconds(2));
        QVERIFY2(spinUntil([pid] { return !process_probe::alive(pid); }, 10000), "the hung probe still runs");
    }

    void theAgentRowFollowsTheEngine_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("program");
        QTest::newRow("codex") << QVariantMap{{"coding_engine", "codex"}} << "Агент: Codex"
                               << "codex";
        QTest::newRow("kimi") << QVariantMap{{"coding_engine", "kimi"}} << "Агент: Kimi"
                              << "kimi";
        // The quotes hold "my agent" together as one program name. The rest of the configured line
        // is dropped, and the probe uses --version instead.
        QTest::newRow("command") << QVariantMap{{"coding_engine", "cli"}, {"agent_cli", "\"my agent\" --run {msg}"}}
                                 << "Агент: my agent"
                                 << "my agent";
        QTest::newRow("claude: as given") << QVariantMap{{"coding_engine", "claude"}} << "Агент разработки"
                                          << "claude";
    }
    void theAgentRowFollowsTheEngine()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, label);
        QFETCH(QString, program);
        // Overwrites the engine that init set to claude.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            awaitTask(_settings->settings()->setRawText(it.key(), it.value().toString()));
        // Index 1 is the agent entry; git comes first in the built-in list.
        const QJsonObject adapted = Workplace::forEngine(Workplace::builtInTools().at(1));
        QCOMPARE(adapted.value("label").toString(), label);
        QCOMPARE(adapted.value("command").toArray().first().toString(), program);
        // For another engine the minimum version is emptied and the command becomes the program
        // plus --version.
        if (program != "claude") {
            QCOMPARE(adapted.value("min_version").toString(), QString());
            QCOMPARE(adapted.value("command").toArray().at(1).toString(), QStringLiteral("--version"));
        }
    }

    // The entry has no command, so a probe would report the tool as not installed. The row is
    // instead built from the mockup_api_model setting, which supplies both the label and the
    // version, while "why" is carried over from the entry.
    void theRemoteAgentRowAnswersWithoutAProbe()
    {
        awaitTask(_settings->settings()->setRawText("coding_engine", "remote"));
        awaitTask(_settings->settings()->setRawText("mockup_api_model", "qwen-coder"));
        const WorkplaceCheck c = awaitTask(Workplace::tool(QJsonObject{{"key", "agent"}, {"why", "пишет код"}}));
        QCOMPARE(c.label, QStringLiteral("Агент: удалённая модель qwen-coder"));
        QCOMPARE(c.version, QStringLiteral("qwen-coder"));
        QCOMPARE(c.why, QStringLiteral("пишет код"));
        QVERIFY(c.fix.isEmpty());
    }

    void folderCases_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("problem");
        QTest::newRow("none") << "none"
                              << "папка проекта не выбрана";
        QTest::newRow("missing") << "missing"
                                 << "папки %1 нет";
        QTest::newRow("not a clone") << "plain"
                                     << "это ещё не клон репозитория — нажмите «Синхронизация» во вкладке "
                                        "«Файлы»";
        QTest::newRow("write check is a folder") << "blocked"
                                                 << "в папку нельзя писать";
        QTest::newRow("ready") << "ready"
                               << "";
    }
    void folderCases()
    {
        QFETCH(QString, setup);
        QFETCH(QString, problem);
        QString folder = repo();
        if (setup == "none")
            folder.clear();
        if (setup == "missing")
            folder = _root->path() + "/gone";
        if (setup == "plain") {
            folder = _root->path() + "/plain";
            QDir().mkpath(folder);
        }
        // A non-empty directory takes the name of the file used for the write test, so that file
        // can't be created. Unlike permission bits, this also holds when the tests run as root.
        if (setup == "blocked")
            QDir().mkpath(repo() + "/.nolva-write-check/inside");
        const WorkplaceCheck c = Workplace::folder(folder);
        // Only the "missing" text has a %1 to fill with the path; calling arg() on a text without
        // a marker would print a warning.
        QCOMPARE(c.problem, problem.contains("%1") ? problem.arg(folder) : problem);
        QCOMPARE(c.ok, problem.isEmpty());
        QCOMPARE(c.fix, problem.isEmpty() ? QString() : QStringLiteral("Вкладка «Файлы» → «Синхронизация»"));
        // The failed write test must not delete what it found under that name.
        if (setup == "blocked")
            QVERIFY(QFileInfo(repo() + "/.nolva-write-check/inside").isDir());
        // After a successful write test no file may remain in the project folder.
        if (setup == "ready")
            QVERIFY(!QFileInfo::exists(repo() + "/.nolva-write-check"));
        // Without writing, the blocked folder passes.
        if (setup == "blocked")
            QVERIFY(Workplace::folder(folder, false).ok);
    }

    // withLiveFolder takes the earlier rows, the current folder, the folder those rows were
    // checked for, and the assumeReady flag. It refreshes the folder row and leaves the others as
    // they were.
    void liveFolderRow()
    {
        WorkplaceCheck other;
        other.key = "git";
        // Starts from a real passing row and changes only two fields. The folder is in fact
        // writable, so getting this row back unchanged proves the earlier failure was kept.
        WorkplaceCheck noWrite = Workplace::folder(repo());
        noWrite.ok = false;
        noWrite.problem = "в папку нельзя писать";
        const QList<WorkplaceCheck> earlier{other, noWrite};
        // The same folder: the failed write stays.
        QCOMPARE(Workplace::withLiveFolder(earlier, repo(), repo(), false).at(1), noWrite);
        // Another folder: the fresh check.
        const QString other2 = _root->path() + "/other";
        QDir().mkpath(other2 + "/.git");
        QVERIFY(Workplace::withLiveFolder(earlier, other2, repo(), false).at(1).ok);
        // A lane with assumeReady passes even without a folder.
        const WorkplaceCheck assumed = Workplace::withLiveFolder(earlier, QString(), repo(), true).at(1);
        QVERIFY(assumed.ok);
        QCOMPARE(assumed.label, noWrite.label);
        QVERIFY(assumed.problem.isEmpty());
        // A passed row whose folder went: the fresh failure.
        const WorkplaceCheck passed = Workplace::folder(repo());
        QCOMPARE(Workplace::withLiveFolder({passed}, QString(), repo(), false).at(0).problem,
                 QStringLiteral("папка проекта не выбрана"));
        // The git row must come back untouched.
        QCOMPARE(Workplace::withLiveFolder(earlier, repo(), repo(), false).at(0), other);
    }

    void agentLogin_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("answers") << "echo готов" << true;
        // This script exits with 0, so the text alone must turn the row into a failure. The next
        // one does the same through standard error, and the last fails by exit code with no text.
        QTest::newRow("not logged in") << "echo 'Not logged in · Please run /login'" << false;
        QTest::newRow("invalid key") << "echo 'Invalid API key' >&2" << false;
        QTest::newRow("fails") << "exit 1" << false;
    }
    void agentLogin()
    {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        tool("claude", body);
        // Points the agent at the script, so no installed claude is started.
        awaitTask(_settings->settings()->setRawText("agent_path", bin() + "/claude"));
        const WorkplaceCheck c = awaitTask(Workplace::agentLogin());
        const auto calls = docker_stand_in::toolCalls(bin(), "claude");
        QVERIFY(!calls.isEmpty());
        // Checks only the last call, so earlier calls to the same program wouldn't break the test.
        QCOMPARE(calls.last(),
                 (QStringList{"-p", "Ответь одним словом: готов", "--max-turns", "1", "--strict-mcp-config"}));
        QCOMPARE(c.ok, ok);
        QCOMPARE(c.key, QStringLiteral("agent-login"));
        QCOMPARE(c.fix, QStringLiteral("claude   (в терминале — затем /login)"));
        // All three failures give the same problem text.
        QCOMPARE(c.problem, ok ? QString() : QStringLiteral("агент не отвечает: войдите в аккаунт"));
    }

    void theProviderFillsTheHook()
    {
        _service->answer("GET", "/api/projects/p1/toolchain", 200, QJsonObject{{"items", QJsonArray{}}});
        // Needs a process state in which no provider is set; otherwise the check after install()
        // would prove nothing.
        QVERIFY(!WorkplaceChecks::hasProvider());
        WorkplaceArea::install();
        QVERIFY(WorkplaceChecks::hasProvider());
        // Goes through the WorkplaceChecks hook instead of calling Workplace directly, and must
        // give the same rows as a direct check with an empty tool list.
        const QList<WorkplaceCheck> checks = awaitTask(WorkplaceChecks::check(_project, repo()));
        QCOMPARE(keys(checks), (QStringList{"platform", "folder"}));
    }
};

// Gives the tests a QCoreApplication without a GUI; its events drive the processes, network
// replies and timers being awaited.
QTEST_GUILESS_MAIN(TestWorkplace)
#include "tst_workplace.moc"
