// test-kind: end-to-end
// Start, resume, reconcile and take-over of a build against the loopback
// stand-in service, a real repository and the scripted agent: the start's
// guards (version asked or given, a deleted folder, pause, a foreign agent
// program in the folder found through /proc and then ended), one agent
// launched with helper ticks (Codex) or its own loop (Claude Code), the
// owner check, and the tabs' status line naming the limited agent.
#include "core/app_settings.h"
#include "core/child_process.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/agents/agent_processes.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "support/await.h"
#include "support/express_agent_stand_in.h"
#include "support/express_build_probe.h"
#include "support/express_stand_in.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using ExpressStandIn::shop;
using ExpressStandIn::writeFile;

// The kit the service answers "prepare" with.
QJsonObject kit(const QString &phase, const QString &revision = "rev-1", const QString &attempt = "att-1")
{
    // The prompt is kept as UTF-8 bytes because its digest has to be taken over exactly those
    // bytes. It is not listed under "files", yet "hashes" carries its digest as
    // .nolva/express/BUILD.md, the file it is installed as. A kit whose hashes do not match its
    // files and prompt is refused, so change a text here only through the value that is also
    // hashed.
    const QByteArray prompt = "Собери версию 5.";
    return {{"files", QJsonObject{{"docs/brief.md", "Бриф"}}},
            {"prompt", QString::fromUtf8(prompt)},
            {"hashes",
             QJsonObject{{"docs/brief.md", ExpressFiles::sha256("Бриф")},
                         {".nolva/express/BUILD.md", ExpressFiles::sha256(prompt)}}},
            {"revision", revision},
            {"attempt_id", attempt},
            {"phase", phase},
            {"event_seq", 1}};
}

// A plan with one unticked step and its check line. The scripted agent writes these bytes as
// PLAN.md when it is asked for the plan of version 5.
const QByteArray kPlan = "## Версия 5\n\n1. [ ] Каталог\n   - проверка: `npm test`\n";

// Linux only: a pid has its directory in /proc for as long as the number is taken, which includes
// an ended child nobody has waited for yet. The test that needs proof of an ended process asks
// ChildProcess::running() instead.
bool alive(qint64 pid)
{
    return QFileInfo::exists(QStringLiteral("/proc/") + QString::number(pid));
}

} // namespace

class TestExpressBuildStart : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Holds the link named "claude" that foreignClaude() makes. It lies outside the project
    // folder, so the program itself never shows up in the repository under test.
    QTemporaryDir _bin;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<ScriptedExpressAgent> _agent;
    // Not owned here: init() fetches it anew for each test through ExpressBuild::of(), and the
    // tests never delete it.
    ExpressBuild *_build = nullptr;

    // One level below the temporary folder, so init() can delete and recreate the project while
    // _dir itself stays.
    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    // Each call makes a new object over the same folder. What the build wrote is therefore read
    // back from the files, not from an object the test shares with it.
    ExpressDelivery delivery(int version = 5) const { return ExpressDelivery(folder(), version); }
    QString preparePath(int version = 5) const { return ExpressStandIn::operationPath("p1", version, "prepare"); }
    // Bodies of the "prepare" requests in the order they arrived. An empty list is how the tests
    // show that a guard stopped the start before the service was told of it.
    QList<QJsonObject> prepares(int version = 5) const
    {
        return ExpressStandIn::bodies(*_service, preparePath(version));
    }
    qsizetype stateReads() const { return _service->requestsTo("GET", ExpressStandIn::statePath("p1")).size(); }
    QString head() const { return git_fixture::must(folder(), {"rev-parse", "HEAD"}); }

    // The revision and attempt are those of kit() and running(), so with the default arguments the
    // service agrees with the receipt and the owner check passes. An empty device means this
    // computer; a different id makes the service name another owner.
    void serviceVersion(int number, const QString &state = "building", const QString &device = {})
    {
        _service->answer(
            "GET", ExpressStandIn::statePath("p1"), 200,
            QJsonObject{{"version",
                         QJsonObject{{"number", number},
                                     {"revision", "rev-1"},
                                     {"attempt_id", "att-1"},
                                     {"device_id", device.isEmpty() ? AppSettings::instance()->deviceId() : device},
                                     {"state", state}}}});
    }

    AgentTune tune(const QString &agent) const { return AgentTune::of(QStringLiteral("express_build"), agent); }

    // Returns what the task returns: false is a refusal, with its reason in _build->message(). The
    // 1 is the number of agents and reaches the service as "agents" in the "prepare" body. Version
    // 0 makes the build ask the service for the number.
    bool start(int version = 5, const QString &agent = "codex")
    {
        return awaitTask(_build->start(1, false, version, tune(agent)));
    }

    // A real process named like an agent program, working in `where`.
    std::unique_ptr<ChildProcess> foreignClaude(const QString &where)
    {
        // The process is really "sleep", run through a link called "claude", so /proc shows an
        // agent's name without an agent being installed. The link is made once and then reused,
        // because _bin outlives the single test.
        const QString program = _bin.filePath("claude");
        if (!QFileInfo::exists(program))
            QFile::link(QStandardPaths::findExecutable("sleep"), program);
        ProcessSpec spec;
        spec.program = program;
        // Seconds of sleep, far longer than a test takes, so the process ends only when somebody
        // ends it.
        spec.arguments = {"300"};
        spec.workingDirectory = where;
        spec.environment = ChildProcess::ownEnvironment();
        auto process = std::unique_ptr<ChildProcess>(awaitTask(ChildProcess::start(spec, nullptr)));
        const qint64 pid = process->pid();
        // Right after the start /proc may still show the child before it has become the new
        // program, and a scan at that moment would miss it. Both the command and the working
        // folder are awaited; the folder is compared as a plain string, so `where` must be spelled
        // the way cwdOf() gives it.
        const bool seen = QTest::qWaitFor(
            [&] { return !AgentProcesses::commandOf(pid).isEmpty() && AgentProcesses::cwdOf(pid) == where; });
        // Only a warning, since QVERIFY leaves with a bare return and cannot stand in a function
        // that returns a value. The checks of the calling test then show the failure.
        if (!seen)
            qWarning("the agent-named process did not show up in /proc");
        return process;
    }

    // A build of version 5 that runs, confirmed, with a live agent.
    void running()
    {
        // Puts the state together by hand, without "prepare" and without a message to the agent,
        // so the tests can count from zero. The receipt names this computer and attempt att-1, in
        // line with serviceVersion(). No tick timer is made; a test that needs one has to add it.
        ExpressBuildProbe::number(*_build) = 5;
        delivery().update({{"phase", "building"},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", AppSettings::instance()->deviceId()},
                           {"agent_tune", QJsonObject{{"agent", "codex"}, {"model", ""}, {"effort", ""}}}});
        ExpressBuildProbe::running(*_build) = true;
        _agent->live = true;
        // The chat bears the title a real start gives it, "Сборка v5".
        _agent->chatList.append({"c1", "Сборка v5", "express"});
    }

private Q_SLOTS:
    // Sends QStandardPaths to Qt's test locations, so the run does not touch the files of the user
    // who starts it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Run at both ends of a test: here before the new fixtures are made, in cleanup() before
        // they go away.
        TestResets::resetAll();
        awaitTask(ShellEnv::path());
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // A catch-all for requests a test does not look at. Answers for a single path, such as
        // "prepare", are registered later by the tests and are the ones that count there.
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        _service->answer("GET", QStringLiteral("/api/projects/p1/repo"), 200, QJsonObject{{"exists", true}});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"user_name", "Анна"}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // The folder is shared by all tests of the object, and some leave it deleted, with extra
        // commits or with a made-up rebase in .git. Starting from nothing keeps them independent
        // of their order.
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        git_fixture::commitFile(folder(), ".gitignore", ".nolva/*\n!.nolva/express/\n", "Правила");
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
        // Ties project p1 to the folder on this computer. It comes before ExpressBuild::of(), so
        // the build finds its folder from the first call on.
        awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
        _build = ExpressBuild::of(shop());
        _agent = std::make_unique<ScriptedExpressAgent>(folder());
        _agent->installAsMain();
        // The script for the planning message: the agent answers by writing kPlan to PLAN.md.
        // Tests that start with a "building" kit never send that text and leave the step unused.
        _agent->steps.append({"Составь план версии 5", {{".nolva/express/PLAN.md", kPlan, {}}}, false});
    }

    void cleanup()
    {
        // The reset comes first, while the agent, the service and the settings still exist for
        // whatever is being shut down. The fixtures then go in the reverse order of init().
        TestResets::resetAll();
        _agent.reset();
        _git.reset();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    void startLaunchesOneAgent_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("firstMessage");
        QTest::newRow("Codex: the helper ticks, version given")
            << "codex" << 5 << "Выполни один тик по .nolva/express/BUILD.md. Цикла `/loop` нет";
        // Version 0 stands for "not given": the number 5 then has to come from the service's
        // state.
        QTest::newRow("Claude Code: its own loop, version asked")
            << "claude" << 0 << "/loop Выполни один тик по .nolva/express/BUILD.md";
    }

    // Follows one start from end to end for both kinds of agent: the number is settled, "prepare"
    // goes out with the folder's commit, the kit is installed, the receipt is written, and exactly
    // one message is sent. The rows differ only in who repeats the work, which shows in how that
    // message begins.
    void startLaunchesOneAgent()
    {
        QFETCH(QString, agent);
        QFETCH(int, version);
        QFETCH(QString, firstMessage);
        // Offered in both rows, so a needless question would succeed unnoticed; the count of state
        // reads below is what tells the rows apart, one read for version 0 and none for version 5.
        serviceVersion(5);
        _service->answer("POST", preparePath(), 200, kit("building"));
        // Read before the start, so the body is compared with the commit the folder was on when
        // the start was asked for.
        const QString sha = head();
        QVERIFY2(start(version, agent), qPrintable(_build->message()));
        QCOMPARE(stateReads(), version == 0 ? 1 : 0);
        QCOMPARE(_build->number(), 5);
        const QJsonObject body = prepares().value(0);
        QCOMPARE(body.value("agents").toInt(), 1);
        QCOMPARE(body.value("source_sha").toString(), sha);
        QCOMPARE(body.value("device_id").toString(), AppSettings::instance()->deviceId());
        // The mark belongs to a start the user has confirmed through reconcileLegacy(); an
        // ordinary one must not carry it.
        QVERIFY(!body.contains("legacy_reconciled"));
        QCOMPARE(delivery().state().value("agent_tune").toObject().value("agent").toString(), agent);
        QCOMPARE(delivery().state().value("phase").toString(), QStringLiteral("building"));
        QCOMPARE(_agent->skillFolders, QStringList{folder()});
        QVERIFY(_build->running());
        // The timer is active for Claude Code as well, although that agent is told to run its own
        // loop.
        QVERIFY(ExpressBuildProbe::tickTimer(*_build) && ExpressBuildProbe::tickTimer(*_build)->isActive());
        QCOMPARE(_agent->sent.size(), 1);
        QVERIFY2(_agent->sent.first().text.startsWith(firstMessage), qPrintable(_agent->sent.first().text));
        QCOMPARE(_agent->sent.first().label, QStringLiteral("Сборка v5"));
        QCOMPARE(_agent->chatList.first().title, QStringLiteral("Сборка v5"));
        QCOMPARE(ExpressBuild::workingNow(), QStringList{"Экспресс «Магазин»: сборка v5"});
        QVERIFY(_build->stageText().isEmpty());
    }

    // With a kit in the "planning" phase the start succeeds but no build runs yet: the single
    // message asks for a plan, and the build then waits for the user's approval.
    void startAsksForThePlan()
    {
        _service->answer("POST", preparePath(), 200, kit("planning"));
        QVERIFY2(start(), qPrintable(_build->message()));
        QVERIFY(!_build->running());
        QCOMPARE(_agent->sent.size(), 1);
        QCOMPARE(_agent->sent.first().label, QStringLiteral("Составить план v5"));
        // Polled, because the plan appears only through the agent's turn and need not be there
        // when start() returns.
        QTRY_VERIFY(_build->awaitingPlanApproval());
        // Ticks belong to a running build, so none are set up while the plan waits for approval.
        QVERIFY(!ExpressBuildProbe::tickTimer(*_build));
    }

    void startRefusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder deleted")
            << "deleted"
            << "Сначала выберите папку проекта во вкладке «Файлы» (кнопка «Синхронизация»): там будет код продукта";
        // The empty text is a placeholder; the test puts in the earlier message, which must still
        // be there afterwards.
        QTest::newRow("paused: nothing") << "paused"
                                         << "";
        QTest::newRow("version not a map") << "bad-version"
                                           << "Сервис не прислал сведения о версии Экспресса. Обновите Экспресс и "
                                              "повторите.";
        QTest::newRow("prepare refused") << "refused"
                                         << "Версия занята";
        QTest::newRow("a kit without its stage")
            << "no-phase"
            << "Сервис прислал задание без этапа сборки. Обновите Экспресс и повторите.";
        // Git takes no branch name with a leading dash, as a command would read it as an option.
        QTest::newRow("a kit branch git refuses")
            << "kit-branch"
            << "Сервис назвал ветку сборки, которую Helper не может использовать. Недопустимое имя ветки: -x";
        QTest::newRow("a rebase in the folder")
            << "rebase"
            << "Папка проекта не готова к сборке: в папке идёт слияние или перенос коммитов — служебная папка "
               "экспресса переедет, когда он закончится. Служебная папка экспресса теперь .nolva/express и хранится "
               "в git — Helper подготовит её, когда это закончится; тогда повторите.";
    }

    // Each row spoils one thing in an otherwise good setup. Whatever the cause, the result is the
    // same: false, a message for the user, no running build, no stage text left on screen and no
    // message to the agent.
    void startRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        int version = 5;
        // A good kit is ready in every row. A start that got past its guard would then succeed and
        // fail the test, instead of being refused for some other reason.
        _service->answer("POST", preparePath(), 200, kit("building"));
        if (setup == "deleted") {
            QDir(folder()).removeRecursively();
        } else if (setup == "paused") {
            // A requested pause makes the start return without a word: the message set here has to
            // survive, neither emptied nor replaced.
            ExpressBuildProbe::pauseRequested(*_build) = true;
            ExpressBuildProbe::message(*_build) = QStringLiteral("прежнее");
            message = QStringLiteral("прежнее");
        } else if (setup == "bad-version") {
            // Version 0 forces the read of the state, where "version" is the string "5" and not an
            // object with a number in it.
            version = 0;
            _service->answer("GET", ExpressStandIn::statePath("p1"), 200, QJsonObject{{"version", "5"}});
        } else if (setup == "refused") {
            // A refusal without a code: its "detail" is shown to the user as it stands. The code
            // EXPRESS_RECONCILE takes a different path, see reconcileNoteFollowsPrepare().
            _service->answer("POST", preparePath(), 409, QJsonObject{{"detail", "Версия занята"}});
        } else if (setup == "kit-branch") {
            QJsonObject named = kit("building");
            named.insert("branch", "-x");
            _service->answer("POST", preparePath(), 200, named);
        } else if (setup == "no-phase") {
            QJsonObject bare = kit("building");
            bare.remove("phase");
            _service->answer("POST", preparePath(), 200, bare);
        } else if (setup == "rebase") {
            // Git keeps this folder while a rebase is under way, so an empty one is enough to make
            // the repository look busy.
            QVERIFY(QDir().mkpath(folder() + "/.git/rebase-merge"));
        }
        QVERIFY(!start(version));
        QCOMPARE(_build->message(), message);
        QVERIFY(!_build->running());
        QVERIFY(_build->stageText().isEmpty());
        QVERIFY(_agent->sent.isEmpty());
        // The three rows left out fail on the service's answer, so their request has gone out by
        // then. All others must stop on this computer, before "prepare".
        if (setup != "refused" && setup != "kit-branch" && setup != "no-phase")
            QVERIFY(prepares().isEmpty());
        // A refused name must not stick: the branch is still "local" after the failure.
        if (setup == "kit-branch")
            QCOMPARE(_build->branch(), QStringLiteral("local"));
    }

    // Walks the whole path of the note: a coded refusal sets it together with the commit it was
    // given for, the user's confirmation is accepted for that commit only, and a successful launch
    // uses it up.
    void reconcileNoteFollowsPrepare()
    {
        // The code, not the status 409, turns the detail into a note to confirm.
        _service->answer("POST", preparePath(), 409,
                         QJsonObject{{"detail", "Сверьте бриф"}, {"code", "EXPRESS_RECONCILE"}});
        QVERIFY(!start());
        QCOMPARE(_build->reconcileNote(), QStringLiteral("Сверьте бриф"));
        QCOMPARE(_build->sourceSha(), head());

        // The user confirmed; a commit made since then is refused.
        git_fixture::commitFile(folder(), "src/a.js", "//\n", "Работа");
        // HEAD has moved past the remembered commit, so the confirmation no longer covers what
        // would be built. It throws before any request: the count stays at the one "prepare" of
        // the refused start.
        QVERIFY_THROWS_EXCEPTION(ExpressBuildException, awaitTask(_build->reconcileLegacy()));
        QCOMPARE(prepares().size(), 1);

        // On the reconciled commit "prepare" goes out marked and the build is launched.
        ExpressBuildProbe::sourceSha(*_build) = head();
        _service->answer("POST", preparePath(), 200, kit("building"));
        awaitTask(_build->reconcileLegacy());
        QCOMPARE(prepares().size(), 2);
        QCOMPARE(prepares().last().value("legacy_reconciled"), QJsonValue(true));
        QVERIFY(_build->reconcileNote().isEmpty());
        QVERIFY(_build->running());

        // Without a note it does nothing at all.
        awaitTask(_build->reconcileLegacy());
        QCOMPARE(prepares().size(), 2);
    }

    // A note from an earlier refusal must not outlive a later one without the code, or the user
    // would be offered a confirmation for something the service no longer asks.
    void anotherRefusalEmptiesTheNote()
    {
        ExpressBuildProbe::reconcileNote(*_build) = QStringLiteral("Сверьте бриф");
        _service->answer("POST", preparePath(), 403, QJsonObject{{"detail", "Нет доступа"}});
        QVERIFY(!start());
        QCOMPARE(_build->message(), QStringLiteral("Нет доступа"));
        QVERIFY(_build->reconcileNote().isEmpty());
    }

    // The guard counts a process as foreign when it has an agent's name and works in the project
    // folder; both must hold. The test then ends it through stopForeign() and repeats the same
    // start, which now goes through.
    void aForeignAgentBlocksUntilItIsStopped()
    {
        _service->answer("POST", preparePath(), 200, kit("building"));
        auto stranger = foreignClaude(folder());
        const qint64 pid = stranger->pid();
        // Another "claude" elsewhere is nobody's business here.
        QTemporaryDir elsewhere;
        // Same program name, other working folder: it must neither be listed nor be ended.
        auto bystander = foreignClaude(elsewhere.path());

        QVERIFY(!start());
        QCOMPARE(_build->foreignAgents(), QList<qint64>{pid});
        QCOMPARE(_build->message(),
                 QStringLiteral("В папке проекта уже работает агент (процесс ") + QString::number(pid)
                     + QStringLiteral("): две сессии в одной папке перепишут друг другу файлы и коммиты. Остановите "
                                      "его кнопкой «Остановить агента в папке» или закройте программу, которая его "
                                      "запустила."));
        QVERIFY(prepares().isEmpty());

        // A pid listed earlier that is no agent in the folder now is left alone.
        ExpressBuildProbe::foreignAgents(*_build).append(bystander->pid());
        // Every listed pid is checked again before it is ended. The bystander was put on the list
        // by hand, as if its number had been taken over by another process, and has to survive.
        awaitTask(_build->stopForeign());
        QVERIFY(_build->foreignAgents().isEmpty());
        QVERIFY(_build->message().isEmpty());
        // Polled, since the end of a process is noticed only some time after it was asked to stop.
        QTRY_VERIFY(!stranger->running());
        QVERIFY(alive(bystander->pid()));

        QVERIFY2(start(), qPrintable(_build->message()));
        QVERIFY(_build->running());
        QCOMPARE(prepares().size(), 1);
    }

    // The process has the name and the folder of a foreign agent; only its pid, known as the
    // session's own, sets it apart. The stale 4242 shows that the check rebuilds the list and does
    // not just add to it.
    void theOwnSessionIsNoForeignAgent()
    {
        auto own = foreignClaude(folder());
        _agent->pid = own->pid();
        ExpressBuildProbe::foreignAgents(*_build) = {4242};
        awaitTask(_build->lifecycle().ensureAlone());
        QVERIFY(_build->foreignAgents().isEmpty());
        QVERIFY(alive(own->pid()));
    }

    void resume_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("prepares");
        QTest::addColumn<bool>("runningAfter");
        QTest::newRow("running and confirmed: woken by hand") << "running" << 5 << 0 << true;
        QTest::newRow("another version runs: nothing") << "running" << 4 << 0 << true;
        QTest::newRow("paused: nothing, even stopped") << "paused" << 5 << 0 << false;
        QTest::newRow("stopped: prepare again and launch") << "stopped" << 5 << 1 << true;
        QTest::newRow("stopped, result rejected: the status goes on") << "rejected" << 5 << 1 << true;
        QTest::newRow("stopped, owed acknowledgement: no prepare") << "owed" << 5 << 0 << false;
    }

    // Each row starts from the confirmed running build of running() and then changes one thing. A
    // running build is only woken; a stopped one goes through "prepare" again and is launched; a
    // pause or an undelivered acknowledgement holds it back before that.
    void resume()
    {
        QFETCH(QString, setup);
        QFETCH(int, version);
        QFETCH(int, prepares);
        QFETCH(bool, runningAfter);
        serviceVersion(5);
        _service->answer("POST", preparePath(), 200, kit("building"));
        running();
        const QString statusFile = ExpressPaths::path(folder(), "status.json");
        if (setup != "running")
            ExpressBuildProbe::running(*_build) = false;
        if (setup == "paused")
            ExpressBuildProbe::pauseRequested(*_build) = true;
        // A result the service turned down left the status at "blocked" with one of two steps
        // done. Resuming must set the state back to "building" and keep the progress, so the agent
        // goes on from step one.
        if (setup == "rejected") {
            delivery().update({{"rejected_result", QJsonObject{{"reason", "нет"}}}});
            writeFile(statusFile, R"({"version":5,"state":"blocked","done":1,"total":2})");
        }
        // The receipt still owes the service a launch acknowledgement, and the 503 keeps it from
        // being delivered now. As long as it is owed, no new "prepare" may go out.
        if (setup == "owed") {
            delivery().update({{"phase", "launching"}, {"launch_ack", QJsonObject{{"attempt_id", "att-1"}}}});
            _service->answer("POST", ExpressStandIn::operationPath("p1", 5, "start"), 503,
                             QJsonObject{{"detail", "Сервис недоступен"}});
        }
        awaitTask(_build->resume(version));
        // `this->` is needed: the local value fetched from the row hides the method of the same
        // name.
        QCOMPARE(this->prepares().size(), prepares);
        QCOMPARE(_build->running(), runningAfter);
        if (setup == "running" && version == 5) {
            QCOMPARE(_agent->sent.size(), 1);
            QCOMPARE(_agent->sent.first().reason, QStringLiteral("вручную"));
        } else if (setup == "running" || setup == "paused" || setup == "owed") {
            QVERIFY(_agent->sent.isEmpty());
        }
        // A relaunch clears the agent's halt exactly once; without that the earlier stop would
        // still stand against the new launch.
        if (setup == "stopped" || setup == "rejected") {
            QCOMPARE(_agent->sent.size(), 1);
            QCOMPARE(_agent->haltsCleared, 1);
        }
        if (setup == "rejected") {
            const QJsonObject status = QJsonDocument::fromJson(ExpressFiles::readBytes(statusFile)).object();
            QCOMPARE(status.value("state").toString(), QStringLiteral("building"));
            QCOMPARE(status.value("done").toInt(), 1);
        }
        if (setup == "owed")
            QCOMPARE(_build->message(), QStringLiteral("Отчёт ожидает доставки: Сервис недоступен"));
    }

    void startDeliversAnOwedAcknowledgementFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("started");
        QTest::newRow("accepted now: prepare follows") << 200 << true;
        QTest::newRow("refused again: no prepare") << 503 << false;
    }

    // The debt belongs to attempt att-0, while the new kit brings att-1. The acknowledgement has
    // to go out first and under the old attempt's id; only when the service accepts it does
    // "prepare" follow.
    void startDeliversAnOwedAcknowledgementFirst()
    {
        QFETCH(int, answer);
        QFETCH(bool, started);
        delivery().update({{"phase", "launching"},
                           {"revision", "rev-0"},
                           {"attempt_id", "att-0"},
                           {"launch_ack", QJsonObject{{"attempt_id", "att-0"}, {"plan_sha", QString(40, u'b')}}}});
        _service->answer("POST", ExpressStandIn::operationPath("p1", 5, "start"), answer,
                         QJsonObject{{"detail", "Сервис недоступен"}});
        _service->answer("POST", preparePath(), 200, kit("building"));
        QCOMPARE(start(), started);
        QCOMPARE(prepares().size(), started ? 1 : 0);
        const QJsonObject confirm
            = ExpressStandIn::bodies(*_service, ExpressStandIn::operationPath("p1", 5, "start")).value(0);
        QCOMPARE(confirm.value("confirm_launch"), QJsonValue(true));
        QCOMPARE(confirm.value("attempt_id").toString(), QStringLiteral("att-0"));
        if (!started)
            QVERIFY(_build->message().startsWith("Отчёт ожидает доставки"));
        QVERIFY(_build->stageText().isEmpty());
    }

    // The service names another computer as the owner. Local state says the build runs, yet the
    // agent is not woken, because two computers would then work on one attempt.
    void resumeOfARunningBuildChecksTheOwner()
    {
        serviceVersion(5, "building", "other#00000000");
        running();
        awaitTask(_build->resume(5));
        QVERIFY(_agent->sent.isEmpty());
        QCOMPARE(_build->message(),
                 QStringLiteral("Редакция или исполнитель изменились. Откройте текущую карточку сборки."));
    }

    void manualOwner_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("allowReady");
        QTest::addColumn<bool>("owner");
        QTest::newRow("building here") << "building"
                                       << "" << false << true;
        QTest::newRow("ready, not allowed") << "ready"
                                            << "" << false << false;
        QTest::newRow("ready, allowed") << "ready"
                                        << "" << true << true;
        QTest::newRow("another computer") << "building"
                                          << "other#00000000" << false << false;
    }

    // The owner check passes if the service names this computer and the state is "building", or
    // "ready" where the caller allows it. A refusal leaves a message, a pass leaves none, which is
    // why one value checks both.
    void manualOwner()
    {
        QFETCH(QString, state);
        QFETCH(QString, device);
        QFETCH(bool, allowReady);
        QFETCH(bool, owner);
        running();
        serviceVersion(5, state, device);
        QCOMPARE(awaitTask(_build->launcher().verifyManualOwner(allowReady)), owner);
        QCOMPARE(_build->message().isEmpty(), owner);

        // Never bound to an attempt: nothing to protect, nothing asked.
        const qsizetype asked = stateReads();
        // With no attempt in the receipt the answer is yes even in the rows refused above, and the
        // unchanged number of reads shows the service was not asked.
        delivery().update({{"attempt_id", QJsonValue::Null}});
        QVERIFY(awaitTask(_build->launcher().verifyManualOwner(allowReady)));
        QCOMPARE(stateReads(), asked);
    }

    // Taking over needs the folder on the very commit the other computer reported. An empty commit
    // and a different one are refused before "prepare"; the match sends the old attempt's id and
    // receives a new one, att-1 becoming att-2.
    void takeOver()
    {
        _service->answer("POST", preparePath(), 200, kit("building", "rev-1", "att-2"));
        QVERIFY_THROWS_EXCEPTION(ExpressBuildException, awaitTask(_build->takeOver(5, "att-1", "")));
        const QString other = QString(40, u'a');
        // Caught by hand because the text matters here: it must name the commit the user has to
        // check out.
        try {
            awaitTask(_build->takeOver(5, "att-1", other));
            QFAIL("a folder on another commit was taken over");
        } catch (const ExpressBuildException &error) {
            QCOMPARE(error.message(), QStringLiteral("В разделе «Файлы» разверните коммит ") + other + u'.');
        }
        QVERIFY(prepares().isEmpty());

        awaitTask(_build->takeOver(5, "att-1", head()));
        const QJsonObject body = prepares().value(0);
        QCOMPARE(body.value("takeover_attempt_id").toString(), QStringLiteral("att-1"));
        QCOMPARE(body.value("source_sha").toString(), head());
        // Unlike an ordinary start, which sends 1, a take-over sends 0 agents.
        QCOMPARE(body.value("agents").toInt(), 0);
        QCOMPARE(body.value("device_id").toString(), AppSettings::instance()->deviceId());
        QCOMPARE(_build->number(), 5);
        QCOMPARE(delivery().state().value("attempt_id").toString(), QStringLiteral("att-2"));
        QVERIFY(_build->running());
    }

    void statusNamesTheLimitedAgent_data()
    {
        QTest::addColumn<QString>("who");
        QTest::newRow("Claude") << "Claude";
        QTest::newRow("Codex") << "Codex";
        QTest::newRow("Kimi") << "Kimi";
    }

    // The agent's name in the status line comes from the limit itself, not from the build's tune:
    // the receipt says "codex" in all three rows.
    void statusNamesTheLimitedAgent()
    {
        QFETCH(QString, who);
        running();
        ExpressBuildProbe::status(*_build) = QJsonObject{{"done", 1}, {"total", 3}};
        _agent->limit = QStringLiteral("Лимит до 15:00");
        _agent->limitWho = who;
        QCOMPARE(ExpressBuild::statusFor("p1"), QStringLiteral("сборка v5: 1 из 3 · лимит ") + who);
    }

    void stopAndPause()
    {
        running();
        // running() makes no timer, so one is added for the pause to remove. The build is its
        // parent.
        ExpressBuildProbe::tickTimer(*_build) = new ClockTimer(_build);
        // Taken before the pause, which must raise it by exactly one.
        const int generation = _build->generation();
        awaitTask(_build->setPaused(true));
        QVERIFY(!_build->running());
        QVERIFY(!ExpressBuildProbe::tickTimer(*_build));
        QCOMPARE(_build->generation(), generation + 1);
        QVERIFY(AppSettings::instance()->developmentPaused("p1"));
        QCOMPARE(_agent->autoStops, 1);
        QVERIFY(!_agent->stops.isEmpty());
        // Both flags describe a change in progress and have to be down once the task is over; a
        // pauseRequested left up would make every later start return silently.
        QVERIFY(!ExpressBuildProbe::pauseRequested(*_build));
        QVERIFY(!ExpressBuildProbe::pauseChanging(*_build));
        // Lifting the pause only clears the setting. The build stays stopped until it is resumed.
        awaitTask(_build->setPaused(false));
        QVERIFY(!AppSettings::instance()->developmentPaused("p1"));
        QVERIFY(!_build->running());
    }

    // The record of pinned inputs is one file per folder, shared by the versions. Build 5 may
    // remove it only when the file says version 5; the record of version 4 is left in place.
    void releaseInputsKeepsOtherVersions()
    {
        ExpressBuildProbe::number(*_build) = 5;
        const QString pins = ExpressDelivery::pins(folder());
        writeFile(pins, R"({"version":4,"hashes":{"a":"b"}})");
        _build->releaseInputs();
        QVERIFY(QFileInfo::exists(pins));
        writeFile(pins, R"({"version":5,"hashes":{"a":"b"}})");
        _build->releaseInputs();
        QVERIFY(!QFileInfo::exists(pins));
    }
};

QTEST_MAIN(TestExpressBuildStart)
#include "tst_express_build_start.moc"
