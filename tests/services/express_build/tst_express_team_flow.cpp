// test-kind: end-to-end
// One whole team build on the clock against the loopback stand-in service,
// a real repository with a bare origin and scripted agents: the start with
// two agents installs the kit and has the plan written in two lanes, the
// service checks it, the approval commits the plan alone and hands the
// items to the lanes (the launch confirmed once a lane had its item); each
// lane works in its own worktree on its own branch, commits and marks its
// item; the main agent merges both branches on one merge assignment, then
// finishes the version; the finished report carries the lanes, the clean
// lane worktrees are removed and their branches kept, the final check runs
// in place and "express-v1" reaches the origin at the build commit, with
// nothing left in the queue.
#include "core/shell_env.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/express_agent_stand_in.h"
#include "support/express_build_probe.h"
#include "support/express_flow_stand.h"
#include "support/express_stand_in.h"
#include "support/free_port.h"
#include "support/git_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace std::chrono_literals;

namespace {

const QByteArray kLanePrompt = "Ты — дорожка {{lane}} «{{lane_title}}» на ветке {{lane_branch}}.";

QJsonObject kit()
{
    const QByteArray prompt = "Собери версию 1 по брифу командой агентов.";
    return {{"files", QJsonObject{{".nolva/express/brief.md", "Бриф"}}},
            {"prompt", QString::fromUtf8(prompt)},
            {"lane_prompt", QString::fromUtf8(kLanePrompt)},
            {"hashes",
             QJsonObject{{".nolva/express/brief.md", ExpressFiles::sha256("Бриф")},
                         {".nolva/express/BUILD.md", ExpressFiles::sha256(prompt)},
                         {".nolva/express/LANE.md", ExpressFiles::sha256(kLanePrompt)}}},
            {"revision", "rev-1"},
            {"attempt_id", "att-1"},
            {"phase", "planning"},
            {"branch", "local"},
            {"agents", 2},
            {"event_seq", 1}};
}

// The version's plan in two lanes; `done` marks both items.
QByteArray plan(bool done)
{
    const QByteArray mark = done ? "[x]" : "[ ]";
    return "## Версия 1\n\n"
           "### Дорожка a — Каталог\n\n"
           "1. "
        + mark
        + " Каталог\n   - проверка: `test -f catalog.txt`\n\n"
          "### Дорожка b — Корзина\n\n"
          "2. "
        + mark + " Корзина\n   - проверка: `test -f cart.txt`\n";
}

// The product (the test's small web server) and a scenario over both lanes' work.
QByteArray recipe(int port)
{
    const QJsonObject run{
        {"components",
         QJsonArray{
             QJsonObject{{"name", "web"},
                         {"kind", "command"},
                         {"run", QStringLiteral("exec '%1' --port %2").arg(NOLVA_TEST_BIN_DIR "/http-app").arg(port)},
                         {"port", port}}}},
        {"acceptance",
         QJsonObject{{"scenario", "Каталог и корзина на месте"},
                     {"commands", QJsonArray{QJsonArray{"sh", "-c", "test -f catalog.txt && test -f cart.txt"}}}}}};
    return QJsonDocument(run).toJson();
}

const QString kCommit = QStringLiteral("git -c user.name=Агент -c user.email=agent@example.com ");

} // namespace

class TestExpressTeamFlow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ExpressFlowStand> _stand;
    std::unique_ptr<ScriptedExpressAgent> _main;
    std::map<QString, std::unique_ptr<ScriptedExpressAgent>> _lanes;
    ExpressBuild *_build = nullptr;

    QString folder() const { return _stand->folder(); }
    QString origin() const { return _stand->origin(); }
    QString laneFolder(const QString &id) const { return _stand->root() + QStringLiteral("/shop.lanes/") + id; }
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 1); }
    QString head(const QString &in) const { return git_fixture::must(in, {"rev-parse", "HEAD"}); }
    QString startPath() const { return ExpressFlowStand::startPath(); }
    ScriptedExpressAgent &lane(const QString &id) { return *_lanes.at(id); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        awaitTask(ShellEnv::path());
        _stand = std::make_unique<ExpressFlowStand>(kit());
        QVERIFY(_stand->started());
        _build = _stand->build();

        _main = std::make_unique<ScriptedExpressAgent>(folder());
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")}) {
            auto agent = std::make_unique<ScriptedExpressAgent>(QString());
            connect(agent.get(), &ScriptedExpressAgent::turnEnded, _build,
                    [this, id](const QString &chat) { _build->codexTurnDone(chat, id); });
            _lanes[id] = std::move(agent);
        }
        _main->installAsMain([this](const QString &id) -> ScriptedExpressAgent * {
            const auto found = _lanes.find(id);
            return found == _lanes.end() ? nullptr : found->second.get();
        });
        connect(_main.get(), &ScriptedExpressAgent::turnEnded, _build,
                [this](const QString &chat) { _build->codexTurnDone(chat); });
    }

    void cleanup()
    {
        for (ExpressRun *run : ExpressRun::all())
            awaitTask(run->stopAll(), 60000);
        TestResets::resetAll();
        _lanes.clear();
        _main.reset();
        _stand.reset();
    }

    void twoLanesBuildMergeAndTagTheVersion()
    {
        try {
            build();
        } catch (const StateError &error) {
            QFAIL(qPrintable(error.message()));
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
    }

private:
    void script()
    {
        _main->steps.append({"Составь план версии 1",
                             {{"docs/express/PLAN.md", plan(false), {}},
                              {".nolva/express/environment.json", R"({"development_os":["linux"]})", {}}},
                             false});
        // One merge assignment names both lanes' branches.
        _main->steps.append({"Влей дорожки",
                             {{{}, {}, kCommit + "merge -q --no-edit local-a local-b"},
                              {"docs/express/PLAN.md", plan(true), {}},
                              {{}, {}, kCommit + "commit -q -m 'Дорожки влиты' -- docs/express/PLAN.md"}},
                             false});
        const QByteArray status = R"({"version":1,"state":"done","done":2,"total":2,"current":"","note":"готово"})";
        _main->steps.append(
            {"заверши версию",
             {{"docs/express/REPORT.md", "# Отчёт\n\nКаталог и корзина готовы.\n", {}},
              {".nolva/express/run.json", recipe(freePort()), {}},
              {".nolva/express/status.json", status, {}},
              {{}, {}, "git add -A && " + kCommit + "commit -q -m 'Версия 1' && git push -q origin HEAD:local"}},
             false});
        // Each lane commits its item in its worktree and marks it; the turns
        // are held so that both lanes are done before the next tick.
        const QList<std::tuple<QString, QString, QString, QString>> items{{"a", "1", "catalog.txt", "Каталог"},
                                                                          {"b", "2", "cart.txt", "Корзина"}};
        for (const auto &[id, item, file, title] : items) {
            lane(id).steps.append(
                {QStringLiteral("Пункт %1:").arg(item),
                 {{file, title.toUtf8() + "\n", {}},
                  {".nolva/express/lane-status.json",
                   QStringLiteral(R"({"item": "%1", "state": "done", "checks": [{"name": "test -f %2", "ok": true}]})")
                       .arg(item, file)
                       .toUtf8(),
                   {}},
                  {{}, {}, QStringLiteral("git add %1 && %2commit -q -m '%3'").arg(file, kCommit, title)}},
                 true});
        }
    }

    void build()
    {
        script();

        // Start with two agents: the kit, team mode, then the plan in lanes.
        QVERIFY2(awaitTask(_build->start(2, false, 1, AgentTune::of("express_build", "codex"))),
                 qPrintable(_build->message()));
        const QList<QJsonObject> prepares
            = ExpressStandIn::bodies(_stand->service(), ExpressStandIn::operationPath("p1", 1, "prepare"));
        QVERIFY(!prepares.isEmpty());
        QCOMPARE(prepares.last().value("agents"), QJsonValue(2));
        QVERIFY(_build->lanes());
        QCOMPARE(_build->agents(), 2);
        QTRY_VERIFY(_build->awaitingPlanApproval());
        QTRY_VERIFY(_build->planReview().has_value());
        QVERIFY(_build->planReview()->valid);
        QCOMPARE(_main->sent.first().label, QStringLiteral("Составить план v1"));
        QVERIFY2(_main->sent.first().text.contains("Разложи независимые пункты по дорожкам."),
                 qPrintable(_main->sent.first().text));

        // Approval: the plan alone is committed; the lanes get their items.
        QList<QJsonValue> acks; // the receipt's acknowledgement as each lane had its item
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")})
            lane(id).afterDelivery = [this, &acks] { acks.append(delivery().state().value("launch_ack")); };
        const QString before = head(folder());
        QVERIFY2(awaitTask(_build->approvePlan()), qPrintable(_build->message()));
        const QString planCommit
            = git_fixture::must(folder(), {"log", "--reverse", "--format=%H", before + "..HEAD"}).section('\n', 0, 0);
        QVERIFY(!planCommit.isEmpty());
        QCOMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s", planCommit}),
                 QStringLiteral("Сохранить план v1"));
        QCOMPARE(git_fixture::must(folder(), {"show", "--name-only", "--format=", planCommit}),
                 QStringLiteral("docs/express/.layout\ndocs/express/PLAN.md"));
        const QList<QJsonObject> starts = ExpressStandIn::bodies(_stand->service(), startPath());
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts.at(0).value("confirm_launch"), QJsonValue(false));
        QCOMPARE(starts.at(1).value("confirm_launch"), QJsonValue(true));
        QCOMPARE(starts.at(1).value("plan_sha").toString(), starts.at(0).value("plan_sha").toString());
        // The acknowledgement was stored when the first lane had its item,
        // confirmed with the second "start" and then dropped.
        QCOMPARE(acks.size(), 2);
        QJsonObject confirmed = starts.at(1);
        confirmed.remove("confirm_launch");
        QCOMPARE(acks.at(0).toObject(), confirmed);
        QCOMPARE(acks.at(1).toObject(), confirmed);
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")})
            lane(id).afterDelivery = {};
        QVERIFY(!delivery().state().value("launch_ack").isObject());
        QCOMPARE(delivery().state().value("phase").toString(), QStringLiteral("building"));
        QVERIFY(_build->running());

        // Each lane in its own worktree on its own branch, with its item.
        for (const auto &[id, item] : {std::pair{QStringLiteral("a"), QStringLiteral("1")},
                                       std::pair{QStringLiteral("b"), QStringLiteral("2")}}) {
            QCOMPARE(lane(id).folder, laneFolder(id));
            QCOMPARE(git_fixture::must(laneFolder(id), {"rev-parse", "--abbrev-ref", "HEAD"}), "local-" + id);
            QCOMPARE(git_fixture::git(laneFolder(id), {"merge-base", "--is-ancestor", planCommit, "HEAD"}).code, 0);
            QCOMPARE(lane(id).sent.size(), 1);
            QVERIFY2(lane(id).sent.first().text.startsWith("Пункт " + item + ":"),
                     qPrintable(lane(id).sent.first().text));
            QCOMPARE(_build->lanes()->find(id)->item, item);
            QCOMPARE(_build->lanes()->find(id)->state, QStringLiteral("working"));
        }
        QVERIFY(QFileInfo::exists(ExpressPaths::path(laneFolder("a"), "LANE.md")));
        QVERIFY(_main->sent.size() == 1); // the main agent waits for the lanes

        // Both lanes commit and mark their items; their turns end unsignalled
        // and the build's 15 s tick finds them.
        QTRY_COMPARE(git_fixture::must(laneFolder("a"), {"log", "-1", "--format=%s"}), QStringLiteral("Каталог"));
        QTRY_COMPARE(git_fixture::must(laneFolder("b"), {"log", "-1", "--format=%s"}), QStringLiteral("Корзина"));
        const QString laneA = head(laneFolder("a"));
        const QString laneB = head(laneFolder("b"));
        lane("a").finishTurn(false);
        lane("b").finishTurn(false);
        QVERIFY(ExpressBuildProbe::tickTimer(*_build) && ExpressBuildProbe::tickTimer(*_build)->isActive());
        _stand->clock().advance(ExpressBuild::tickInterval - 1s);
        QCOMPARE(_main->sent.size(), 1);
        _stand->clock().advance(1s);

        // One merge assignment for both; the main agent merges and marks them.
        QTRY_VERIFY(_main->sent.size() >= 2);
        QCOMPARE(_main->sent.at(1).label, QStringLiteral("Влить дорожки"));
        QVERIFY2(_main->sent.at(1).text.contains("- ветка `local-a`, коммит `" + laneA + "` — пункт 1"),
                 qPrintable(_main->sent.at(1).text));
        QVERIFY2(_main->sent.at(1).text.contains("- ветка `local-b`, коммит `" + laneB + "` — пункт 2"),
                 qPrintable(_main->sent.at(1).text));
        QTRY_VERIFY(git_fixture::must(folder(), {"log", "--format=%s"}).split('\n').contains("Дорожки влиты"));
        QCOMPARE(git_fixture::git(folder(), {"merge-base", "--is-ancestor", laneA, "HEAD"}).code, 0);
        QCOMPARE(git_fixture::git(folder(), {"merge-base", "--is-ancestor", laneB, "HEAD"}).code, 0);

        // Then the finish, and the done result pushed.
        QTRY_VERIFY(_main->sent.size() >= 3);
        QCOMPARE(_main->sent.at(2).label, QStringLiteral("Завершить версию 1"));
        QTRY_COMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s"}), QStringLiteral("Версия 1"));
        const QString commit = head(folder());
        QTRY_VERIFY(!_main->isBusy);
        // The agent's "git add -A" took none of the team's own files.
        const QStringList tracked = git_fixture::must(folder(), {"ls-files"}).split('\n');
        for (const QString &file : tracked)
            QVERIFY2(!file.contains("lane") && !file.contains("LANE"), qPrintable(file));

        // The tick delivers the report with the lanes; team work ends.
        const QString statusPath = ExpressStandIn::statusPath("p1", 1);
        QJsonObject delivered;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QJsonObject &body : ExpressStandIn::bodies(_stand->service(), statusPath)) {
                    if (body.value("status").toObject().value("state") == QLatin1String("done"))
                        delivered = body;
                }
                return !delivered.isEmpty();
            }(),
            30000);
        QTRY_VERIFY(delivery().pending().isEmpty());
        const QJsonObject doneStatus = delivered.value("status").toObject();
        QCOMPARE(doneStatus.value("commit_sha").toString(), commit);
        QCOMPARE(delivered.value("report_md").toString(), QStringLiteral("# Отчёт\n\nКаталог и корзина готовы.\n"));
        const QJsonArray summary = doneStatus.value("lanes").toArray();
        QCOMPARE(summary.size(), 3);
        QCOMPARE(summary.at(0).toObject().value("title").toString(), QStringLiteral("Главный агент"));
        for (int i = 1; i < 3; ++i) {
            const QJsonObject entry = summary.at(i).toObject();
            QCOMPARE(entry.value("id").toString(), i == 1 ? QStringLiteral("a") : QStringLiteral("b"));
            QCOMPARE(entry.value("state").toString(), QStringLiteral("done"));
            QCOMPARE(entry.value("done").toInt(), 1);
            QCOMPARE(entry.value("total").toInt(), 1);
        }
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")})
            QTRY_VERIFY2(!QFileInfo::exists(laneFolder(id)),
                         qPrintable(git_fixture::git(laneFolder(id), {"status", "--porcelain", "-uall"}).text()));
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")}) {
            QCOMPARE(_build->lanes()->find(id)->state, QStringLiteral("done"));
            QVERIFY(!git_fixture::must(folder(), {"branch", "--list", "local-" + id}).isEmpty());
        }
        QVERIFY(!ExpressBuildProbe::tickTimer(*_build) || !ExpressBuildProbe::tickTimer(*_build)->isActive());

        // The final check in place, then the tag on the origin. The product
        // starts as a real process: its readiness is waited for on the
        // system clock, which keeps pace with it.
        _stand->useSystemClock();
        const LocalAcceptance acceptance = awaitTask(_build->acceptanceRecipe(commit));
        const QJsonObject result = awaitTask(_build->verifyLocal(acceptance, {}, commit), 120000);
        Q_UNUSED(result);
        const QJsonObject accepted = delivery().state().value("acceptance").toObject();
        QVERIFY2(!accepted.isEmpty(), QJsonDocument(delivery().state()).toJson().constData());
        QVERIFY(delivery().state().value("acceptance_dir").toString().isEmpty()
                || QDir(delivery().state().value("acceptance_dir").toString()) == QDir(folder()));
        const ExpressBuild::VersionTag tag = awaitTask(_build->tagVersion(1), 60000);
        QCOMPARE(tag.tag, QStringLiteral("express-v1"));
        QCOMPARE(git_fixture::must(origin(), {"rev-parse", "refs/tags/express-v1^{commit}"}), commit);
        QVERIFY(delivery().pending().isEmpty());
    }
};

QTEST_MAIN(TestExpressTeamFlow)
#include "tst_express_team_flow.moc"
