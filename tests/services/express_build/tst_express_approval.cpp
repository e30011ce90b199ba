// test-kind: end-to-end
// Plan approval against the loopback stand-in service, a real repository
// and the scripted agent: the plan committed alone and handed over with its
// launch acknowledgement, a stop during a slow build access, the contracts
// repair (CR LF kept, refused after an edit or through a link), a receipt
// in "launching" that takes the service's plan commit, team mode from the
// "start" answer, an agent that got nothing, a failed environment check,
// and a branch name the service should not have sent.
#include "core/app_settings.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_lanes.h"
#include "services/express_build/express_plan.h"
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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using ExpressStandIn::shop;
using ExpressStandIn::writeFile;

// Opens without text mode, so CR LF comes back byte for byte. A file that cannot be opened yields
// "<missing>", which keeps it distinct from an empty file in a comparison.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

const QByteArray kPlan = "## Версия 3\n\nКонтракты: нет\n1. [ ] Каталог\n   - проверка: `npm test`\n";

QString changedAfterCheck()
{
    return QStringLiteral("План изменился после проверки. Обновите Экспресс и проверьте правку заново.");
}

} // namespace

class TestExpressApproval : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<ScriptedExpressAgent> _agent;
    // Not owned here: init() obtains it from ExpressBuild::of() for each test, and nothing in this
    // class deletes it.
    ExpressBuild *_build = nullptr;

    QString folder() const { return _dir.path() + QStringLiteral("/shop"); }
    QString planFile() const { return ExpressPaths::path(folder(), QStringLiteral("PLAN.md")); }
    // Each call makes a new object, so what planning() writes through one is read back through
    // another. The receipt must therefore live outside the object, and state() called after an
    // approval shows what the build left there.
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 3); }
    QString startPath() const { return ExpressStandIn::operationPath("p1", 3, "start"); }
    QString checkPath() const { return ExpressStandIn::operationPath("p1", 3, "plan-check"); }
    QString accessPath() const { return QStringLiteral("/api/projects/p1/repo/build-access"); }
    QString head() const { return git_fixture::must(folder(), {"rev-parse", "HEAD"}); }
    // init() makes two commits, so a result of 2 means the approval added none.
    int commits() const { return git_fixture::must(folder(), {"rev-list", "--count", "HEAD"}).toInt(); }

    // Puts the build at the point where a plan waits for approval: a receipt in the given phase,
    // then the plan file. The receipt deliberately has no plan_sha or launch_ack, so a later check
    // can tell whether the approval added them. A failed QVERIFY here returns only from this
    // helper; the calling test carries on, though it is already marked as failed.
    void planning(const QByteArray &plan = kPlan, const QString &phase = "planning")
    {
        delivery().update({{"phase", phase},
                           {"revision", "rev-1"},
                           {"attempt_id", "att-1"},
                           {"device_id", AppSettings::instance()->deviceId()}});
        writeFile(planFile(), plan);
        QVERIFY(_build->awaitingPlanApproval());
    }

    bool approve(std::optional<ExpressPlanRepair> repair = std::nullopt)
    {
        return awaitTask(_build->approvePlan(repair));
    }

    // The service's review of the current draft, with the contracts repair of line 3.
    ExpressPlanRepair reviewed()
    {
        // The verdict is negative but carries a repair, which is what makes the review useful to
        // the callers. If no repair arrives, a default one is returned instead of failing.
        _service->answer(
            "POST", checkPath(),
            ExpressStandIn::planVerdict(false, "Нет контрактов", ExpressStandIn::contractsRepair(3, "Контракты: нет")));
        awaitTask(_build->reviewPlan());
        const auto review = _build->planReview();
        return review && review->repair ? *review->repair : ExpressPlanRepair{};
    }

private Q_SLOTS:
    // Points QStandardPaths at Qt's test locations, so the run does not touch the real settings
    // and data of whoever starts it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        awaitTask(ShellEnv::path());
        // Time moves only when a test advances it. An answer delayed by 30000 ms thus stays
        // pending until advance(30s), without half a minute of real waiting.
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The wildcard gives other project POSTs an empty success, while build access and start
        // need a branch name to go on. Tests call answer() again for the same path to put their
        // own reply in place of these.
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        _service->answer("POST", accessPath(), 200, QJsonObject{{"branch", "main"}});
        _service->answer("POST", startPath(), 200, QJsonObject{{"branch", "main"}});
        // The service has to be started first, since its address goes into server_url.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"user_name", "Анна"}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        // The temporary directory is shared by all tests, so the repository of the previous one
        // must go before a new one is created in the same place.
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        git_fixture::must(folder(), {"init", "-q", "-b", "main"});
        git_fixture::commitFile(folder(), ".gitignore", ".nolva/*\n!.nolva/express/\n", "Правила");
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
        // Left uncommitted, and naming the system that the refused environment rows expect the
        // card to report. Approvals that should succeed depend on this value passing the
        // environment check.
        writeFile(ExpressPaths::path(folder(), "environment.json"), R"({"development_os":["linux"]})");
        awaitTask(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()));
        _build = ExpressBuild::of(shop());
        // The version is set directly and must agree with the 3 in delivery(), in the service
        // paths and in the expected commit message "Сохранить план v3".
        ExpressBuildProbe::number(*_build) = 3;
        _agent = std::make_unique<ScriptedExpressAgent>(folder());
        _agent->installAsMain();
    }

    void cleanup()
    {
        // Shared state is reset while the service, settings and clock still exist; the helpers
        // then go in the reverse order of their creation in init().
        TestResets::resetAll();
        _agent.reset();
        _git.reset();
        _settings.reset();
        _service.reset();
        _clock.reset();
    }

    void thePlanIsCommittedAloneAndHandedOver()
    {
        planning();
        // A file the user has already staged must neither enter the plan commit nor lose its place
        // in the index. The status "A  staged.txt" further down proves the second half: added in
        // the index, with no further change in the working tree.
        writeFile(folder() + "/staged.txt", "готово\n");
        git_fixture::must(folder(), {"add", "staged.txt"});
        QVERIFY2(approve(), qPrintable(_build->message()));
        QCOMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s"}), QStringLiteral("Сохранить план v3"));
        QCOMPARE(git_fixture::must(folder(), {"show", "--name-only", "--format=", "HEAD"}),
                 QStringLiteral(".nolva/express/PLAN.md"));
        QVERIFY(git_fixture::must(folder(), {"status", "--porcelain"}).contains("A  staged.txt"));

        // Start is called twice. The first request, with confirm_launch false, already carries the
        // plan commit, so the commit precedes it; the second, with true, acknowledges the launch.
        const QJsonObject body = ExpressStandIn::bodies(*_service, startPath()).value(0);
        QCOMPARE(body.value("confirm_launch"), QJsonValue(false));
        QCOMPARE(body.value("plan_sha").toString(), head());
        QCOMPARE(body.value("plan_md").toString(), QString::fromUtf8(kPlan));
        QCOMPARE(body.value("attempt_id").toString(), QStringLiteral("att-1"));
        QCOMPARE(body.value("revision").toString(), QStringLiteral("rev-1"));

        // The agent got the plan, and then the service its acknowledgement.
        const QJsonObject receipt = delivery().state();
        QCOMPARE(receipt.value("plan_sha").toString(), head());
        QCOMPARE(receipt.value("phase").toString(), QStringLiteral("building"));
        // isNull() is true only for a key that is present with JSON null; a missing key gives
        // Undefined. So this asserts that launch_ack was written and then cleared, whereas the
        // tests of failed launches check isUndefined(), meaning it was never written.
        QVERIFY(receipt.value("launch_ack").isNull());
        QVERIFY(receipt.value("environment").isObject());
        const QJsonObject ack = ExpressStandIn::bodies(*_service, startPath()).value(1);
        QCOMPARE(ack.value("confirm_launch"), QJsonValue(true));
        QCOMPARE(ack.value("plan_sha").toString(), head());
        QCOMPARE(ack.value("device_id").toString(), AppSettings::instance()->deviceId());
        QVERIFY(_build->running());
        QCOMPARE(_agent->sent.size(), 1);
        QCOMPARE(_agent->sent.first().label, QStringLiteral("Сборка v3"));
        QCOMPARE(_build->branch(), QStringLiteral("main"));
        QVERIFY(!_build->launcher().approving());
        QVERIFY(!_build->launcher().onDelivered());
        QVERIFY(_build->stageText().isEmpty());
    }

    void aStopDuringBuildAccessCommitsNothing()
    {
        planning();
        StandInAnswer slow = StandInAnswer::json(200, QJsonObject{{"branch", "main"}});
        slow.delayMs = 30000;
        _service->answer("POST", accessPath(), slow);
        auto approving = _build->approvePlan();
        // The stop must land inside the build access step, so the test first waits until the
        // request has reached the service. The approval has to progress on its own here, as
        // nothing has awaited it yet.
        QTRY_COMPARE(_service->requestsTo("POST", accessPath()).size(), 1);
        QCOMPARE(_build->stageText(), QStringLiteral("Проверяю право на отправку в Git"));
        awaitTask(_build->stop());
        // The service answers only now, after the stop.
        _clock->advance(30s);
        QVERIFY(!awaitTask(std::move(approving)));
        // A stop is not an error: the approval returns false, yet no message is left for the user.
        QVERIFY(_build->message().isEmpty());
        QCOMPARE(commits(), 2);
        QVERIFY(_service->requestsTo("POST", startPath()).isEmpty());
        QVERIFY(_agent->sent.isEmpty());
    }

    void aSecondApprovalWhileOneRunsIsRefused()
    {
        planning();
        StandInAnswer slow = StandInAnswer::json(200, QJsonObject{{"branch", "main"}});
        slow.delayMs = 30000;
        _service->answer("POST", accessPath(), slow);
        // The delayed access answer keeps the first approval in progress. The second must return
        // false without the clock moving, so it is refused rather than queued behind the first.
        auto first = _build->approvePlan();
        QTRY_VERIFY(_build->launcher().approving());
        QVERIFY(!awaitTask(_build->approvePlan()));
        awaitTask(_build->stop());
        // Lets the delayed answer arrive and the first approval finish, so that no task is still
        // running when cleanup() takes the fixtures apart.
        _clock->advance(30s);
        awaitTask(std::move(first));
    }

    void repairOfOneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("expected");
        const QString first = QStringLiteral("Контракты исходной версии: docs/contracts.md");
        const QString second = QStringLiteral("> Исходная запись о контрактах — без изменений");
        QTest::newRow("LF") << "a\nКонтракты: нет\nb\n" << 2 << "a\n" + first + "\n" + second + "\nb\n";
        QTest::newRow("CR LF kept") << "a\r\nКонтракты: нет\r\nb\r\n"
                                    << 2 << "a\r\n" + first + "\r\n" + second + "\r\nb\r\n";
        QTest::newRow("beyond the end") << "a\nКонтракты: нет" << 3 << "<none>";
        QTest::newRow("line differs") << "a\nКонтракты: есть\n" << 2 << "<none>";
    }

    void repairOfOneLine()
    {
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(QString, expected);
        const auto repair = ExpressPlanRepair::parse(ExpressStandIn::contractsRepair(line, "Контракты: нет"));
        QVERIFY(repair.has_value());
        QCOMPARE(repair->apply(text).value_or(QStringLiteral("<none>")), expected);
        QCOMPARE(repair->formattedLine(), QStringLiteral("Контракты исходной версии: docs/contracts.md"));
        QVERIFY(repair->matches(repair));
        QVERIFY(!repair->matches(std::nullopt));
    }

    void aRepairKeepsCrLfAndIsCommitted()
    {
        const QByteArray crlf = QByteArray(kPlan).replace("\n", "\r\n");
        planning(crlf);
        const ExpressPlanRepair repair = reviewed();
        QCOMPARE(repair.line, 3);
        approve(repair);
        const QByteArray repaired = readFile(planFile());
        QVERIFY2(repaired.contains("Контракты исходной версии: docs/contracts.md\r\n> Исходная запись о контрактах — "
                                   "без изменений\r\n1. [ ] Каталог\r\n"),
                 repaired.constData());
        QVERIFY(!_build->planner().review().has_value());
        QCOMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s"}), QStringLiteral("Сохранить план v3"));
        // One check comes from reviewed(), the other from the approval, which has the repaired
        // text checked again.
        QCOMPARE(ExpressStandIn::bodies(*_service, checkPath()).size(), 2);
        // No temporary file of the replacement may remain beside the plan. Their names start with
        // a dot, so without QDir::Hidden the listing would skip them and the check would pass
        // regardless.
        QVERIFY(QDir(QFileInfo(planFile()).absolutePath())
                    .entryList({".nolva-plan-*"}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
    }

    void aRepairAfterAnEditIsRefused()
    {
        planning();
        const ExpressPlanRepair repair = reviewed();
        writeFile(planFile(), kPlan + "2. [ ] Корзина\n");
        QVERIFY(!approve(repair));
        QCOMPARE(_build->message(), changedAfterCheck());
        QCOMPARE(commits(), 2);
        QVERIFY(_service->requestsTo("POST", startPath()).isEmpty());
    }

    void aRepairThroughALinkIsRefused()
    {
        QTemporaryDir real;
        writeFile(real.filePath("express/PLAN.md"), kPlan);
        // The link replaces the .nolva directory, not PLAN.md, so the test covers a link higher up
        // in the path. The existing directory must be removed first, because QFile::link() does
        // not overwrite. The plan behind the link equals the expected text, which leaves the link
        // as the only ground for refusal.
        QDir(folder() + "/.nolva").removeRecursively();
        QVERIFY(QFile::link(real.path(), folder() + "/.nolva"));
        try {
            ExpressLaunch::applyPlanRepair(folder(), QString::fromUtf8(kPlan), QStringLiteral("другой план"));
            QFAIL("a plan behind a link was replaced");
        } catch (const ExpressBuildException &error) {
            QCOMPARE(error.message(),
                     QStringLiteral("PLAN.md находится по ссылке. Откройте обычную рабочую папку проекта."));
        }
        QCOMPARE(readFile(real.filePath("express/PLAN.md")), kPlan);
    }

    void aPlanChangedDuringTheRepairIsKept()
    {
        writeFile(planFile(), "правка пользователя");
        try {
            // The second argument is the text the file is expected to hold, the third its
            // replacement. The file holds something else, so the call must throw before writing;
            // reaching QFAIL means the user's edit was overwritten.
            ExpressLaunch::applyPlanRepair(folder(), QString::fromUtf8(kPlan), QStringLiteral("другой план"));
            QFAIL("an edited plan was replaced");
        } catch (const ExpressBuildException &error) {
            QCOMPARE(error.message(), QStringLiteral("PLAN.md изменился во время исправления. Проверьте его ещё раз."));
        }
        QCOMPARE(readFile(planFile()), QByteArray("правка пользователя"));
    }

    void launchingWithoutPlanShaTakesTheServicesCommit()
    {
        writeFile(planFile(), kPlan);
        git_fixture::commitAll(folder(), "План агента");
        const QString planCommit = head();
        // Moves HEAD past the plan commit, so that a plan_sha taken from HEAD would be told apart
        // from the one the service reports.
        git_fixture::commitFile(folder(), "src/a.js", "//\n", "Работа");
        planning(kPlan, "launching");
        _service->answer("GET", ExpressStandIn::operationPath("p1", 3, "revisions/rev-1"), 200,
                         QJsonObject{{"plan_sha", planCommit}, {"plan_md", "план сервиса"}});
        approve();
        // Two commits from init() plus the two above: the approval made no plan commit of its own.
        QCOMPARE(commits(), 4);
        const QJsonObject body = ExpressStandIn::bodies(*_service, startPath()).value(0);
        QCOMPARE(body.value("plan_sha").toString(), planCommit);
        // The service's plan text differs from the file on purpose, which shows that the start
        // request takes both the commit and the text from the revision answer.
        QCOMPARE(body.value("plan_md").toString(), QStringLiteral("план сервиса"));
        QCOMPARE(delivery().state().value("plan_sha").toString(), planCommit);
    }

    void startAnswerWithThreeAgentsMakesATeam()
    {
        planning();
        _service->answer(
            "POST", startPath(), 200,
            QJsonObject{{"branch", "main"}, {"agents", 3}, {"lane_prompt", "Работай по .express/LANE.md"}});
        approve();
        QCOMPARE(_build->agents(), 3);
        QVERIFY(_build->lanes() != nullptr);
        // The service names .express/LANE.md, but the prompt kept by the build must point at
        // .nolva/express/LANE.md, the path inside the project folder.
        QVERIFY(_build->lanePrompt().contains(".nolva/express/LANE.md"));
    }

    void noAgentReachedLeavesTheBuildStopped()
    {
        planning();
        _agent->refuseSend = true;
        QVERIFY(!approve());
        QCOMPARE(_build->message(),
                 QStringLiteral("Ни один агент ещё не получил поручение. Проверьте состояние агента "
                                "и повторите запуск."));
        QVERIFY(!_build->running());
        QVERIFY(!ExpressBuildProbe::tickTimer(*_build));
        // The launch got as far as "launching" but has nothing to acknowledge, since no agent
        // accepted the work. With the receipt in this phase the user can repeat the launch, as the
        // message asks.
        QVERIFY(delivery().state().value("launch_ack").isUndefined());
        QCOMPARE(delivery().state().value("phase").toString(), QStringLiteral("launching"));
    }

    void refusedSteps_data()
    {
        // The setup column selects the branch in refusedSteps() that breaks one step; the message
        // column needs to be only a part of the text shown. For "start" that text is the service's
        // own detail.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("another system") << "os"
                                        << "Для разработки нужны ОС";
        QTest::newRow("malformed environment.json") << "broken"
                                                    << "Проверьте environment.json. Ошибка JSON";
        QTest::newRow("a branch git refuses") << "branch"
                                              << "Недопустимое имя ветки: -x";
        QTest::newRow("start refused") << "start"
                                       << "Попытка устарела";
        QTest::newRow("agents as text")
            << "agents-text"
            << "Сервис прислал число агентов в неверном виде. Обновите Экспресс и повторите "
               "запуск.";
    }

    void refusedSteps()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        planning();
        // Each change replaces a valid default from init() after planning() has run, so the build
        // is already waiting for approval and just one step is wrong.
        if (setup == "os")
            writeFile(ExpressPaths::path(folder(), "environment.json"), R"({"development_os":["macos"]})");
        else if (setup == "broken")
            writeFile(ExpressPaths::path(folder(), "environment.json"), "{нет");
        else if (setup == "branch")
            _service->answer("POST", accessPath(), 200, QJsonObject{{"branch", "-x"}});
        else if (setup == "start")
            _service->answer("POST", startPath(), 409, QJsonObject{{"detail", "Попытка устарела"}});
        else if (setup == "agents-text")
            _service->answer("POST", startPath(), 200, QJsonObject{{"branch", "main"}, {"agents", "3"}});
        QVERIFY(!approve());
        QVERIFY2(_build->message().contains(message), qPrintable(_build->message()));
        QVERIFY(_agent->sent.isEmpty());
        QVERIFY(delivery().state().value("launch_ack").isUndefined());
        // The two excluded setups fail on the answer to start, so that request has necessarily
        // been sent. The others must fail earlier, before anything is committed or sent to start.
        if (setup != "start" && setup != "agents-text") {
            QCOMPARE(commits(), 2);
            QVERIFY(_service->requestsTo("POST", startPath()).isEmpty());
        }
        const QJsonObject card = ExpressActions::instance()->card("p1", "environment/start-build");
        if (setup == "os" || setup == "broken") {
            QVERIFY(!card.isEmpty());
            // The card reports the host and not the requirement: in the "os" row the file asks for
            // macos, and in the "broken" row it cannot be parsed at all, yet both expect linux.
            QCOMPARE(card.value("environment").toObject().value("os").toString(), QStringLiteral("linux"));
            QCOMPARE(card.value("environment").toObject().value("code").toString(),
                     setup == "os" ? QStringLiteral("unsupported_host") : QStringLiteral("invalid_config"));
        }
    }
};

// Provides the application object and event loop that the awaited tasks and QTRY checks run on.
// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestExpressApproval)
#include "tst_express_approval.moc"
