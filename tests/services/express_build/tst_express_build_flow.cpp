// test-kind: end-to-end
// One whole build on the clock against the loopback stand-in service, a
// real repository with a bare origin and the scripted agent: the start
// installs the kit and has the plan written, the service checks it, the
// approval commits the plan (with the documents layout's marker) and hands it over (the launch confirmed
// once the agent had it), the agent builds, marks the item, writes its
// report and the done status and pushes; the tick delivers the result, the
// final check runs in place and "express-v1" reaches the origin at the
// build commit, with nothing left in the queue.
#include "core/shell_env.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/express_agent_stand_in.h"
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

using namespace std::chrono_literals;

namespace {

QJsonObject kit()
{
    const QByteArray prompt = "Собери версию 1 по брифу.";
    return {{"files", QJsonObject{{".nolva/express/brief.md", "Бриф"}}},
            {"prompt", QString::fromUtf8(prompt)},
            {"hashes",
             QJsonObject{{".nolva/express/brief.md", ExpressFiles::sha256("Бриф")},
                         {".nolva/express/BUILD.md", ExpressFiles::sha256(prompt)}}},
            {"revision", "rev-1"},
            {"attempt_id", "att-1"},
            {"phase", "planning"},
            {"branch", "local"},
            {"event_seq", 1}};
}

const QByteArray kPlan = "## Версия 1\n\n1. [ ] Каталог\n   - проверка: `test -f catalog.txt`\n";
const QByteArray kDonePlan = "## Версия 1\n\n1. [x] Каталог\n   - проверка: `test -f catalog.txt`\n";

// One component of the product (the test's small web server) and a
// scenario of plain commands.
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
         QJsonObject{{"scenario", "Каталог на месте"},
                     {"commands", QJsonArray{QJsonArray{"sh", "-c", "test -f catalog.txt"}}}}}};
    return QJsonDocument(run).toJson();
}

} // namespace

class TestExpressBuildFlow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ExpressFlowStand> _stand;
    std::unique_ptr<ScriptedExpressAgent> _agent;
    ExpressBuild *_build = nullptr;

    QString folder() const { return _stand->folder(); }
    QString origin() const { return _stand->origin(); }
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 1); }
    QString head() const { return git_fixture::must(folder(), {"rev-parse", "HEAD"}); }
    QString startPath() const { return ExpressFlowStand::startPath(); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        awaitTask(ShellEnv::path());
        _stand = std::make_unique<ExpressFlowStand>(kit());
        QVERIFY(_stand->started());
        _build = _stand->build();
        _agent = std::make_unique<ScriptedExpressAgent>(folder());
        _agent->installAsMain();
        connect(_agent.get(), &ScriptedExpressAgent::turnEnded, _build,
                [this](const QString &chat) { _build->codexTurnDone(chat); });
    }

    void cleanup()
    {
        for (ExpressRun *run : ExpressRun::all())
            awaitTask(run->stopAll(), 60000);
        TestResets::resetAll();
        _agent.reset();
        _stand.reset();
    }

    void oneAgentBuildsTestsAndTagsTheVersion()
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
    void build()
    {
        _agent->steps.append({"Составь план версии 1",
                              {{"docs/express/PLAN.md", kPlan, {}},
                               {".nolva/express/environment.json", R"({"development_os":["linux"]})", {}}},
                              false});
        const QByteArray status = R"({"version":1,"state":"done","done":1,"total":1,"current":"","note":"готово"})";
        _agent->steps.append({"Выполни один тик",
                              {{"catalog.txt", "каталог\n", {}},
                               {"docs/express/PLAN.md", kDonePlan, {}},
                               {"docs/express/REPORT.md", "# Отчёт\n\nКаталог готов.\n", {}},
                               {".nolva/express/run.json", recipe(freePort()), {}},
                               {".nolva/express/status.json", status, {}},
                               {{},
                                {},
                                "git add -A && git -c user.name=Агент -c user.email=agent@example.com commit -q -m "
                                "'Версия 1' && git push -q origin HEAD:local"}},
                              false});

        // Start: the kit, then the plan.
        QVERIFY2(awaitTask(_build->start(1, false, 1, AgentTune::of("express_build", "codex"))),
                 qPrintable(_build->message()));
        QTRY_VERIFY(_build->awaitingPlanApproval());
        QTRY_VERIFY(_build->planReview().has_value());
        QVERIFY(_build->planReview()->valid);

        // Approval: the plan alone is committed and handed over.
        const QString before = head();
        QVERIFY2(awaitTask(_build->approvePlan()), qPrintable(_build->message()));
        const QString planCommit
            = git_fixture::must(folder(), {"log", "--reverse", "--format=%H", before + "..HEAD"}).section('\n', 0, 0);
        QVERIFY(!planCommit.isEmpty());
        QCOMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s", planCommit}),
                 QStringLiteral("Сохранить план v1"));
        // A planning kit lays the documents out in docs/express: the plan
        // commit carries the layout's marker with the plan, nothing else.
        QCOMPARE(git_fixture::must(folder(), {"show", "--name-only", "--format=", planCommit}),
                 QStringLiteral("docs/express/.layout\ndocs/express/PLAN.md"));
        const QList<QJsonObject> starts = ExpressStandIn::bodies(_stand->service(), startPath());
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts.at(0).value("confirm_launch"), QJsonValue(false));
        QCOMPARE(starts.at(1).value("confirm_launch"), QJsonValue(true));
        QCOMPARE(starts.at(1).value("plan_sha").toString(), starts.at(0).value("plan_sha").toString());
        QCOMPARE(delivery().state().value("phase").toString(), QStringLiteral("building"));

        // The agent's turn ends with its pushed result; the tick delivers it.
        QTRY_VERIFY(!_agent->isBusy);
        QTRY_COMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s"}), QStringLiteral("Версия 1"));
        const QString commit = head();
        awaitTask(_build->check());
        const QString statusPath = ExpressStandIn::statusPath("p1", 1);
        QTRY_VERIFY(!ExpressStandIn::bodies(_stand->service(), statusPath).isEmpty());
        QTRY_VERIFY(delivery().pending().isEmpty());
        QJsonObject delivered;
        for (const QJsonObject &body : ExpressStandIn::bodies(_stand->service(), statusPath))
            delivered = body;
        QVERIFY2(QJsonDocument(delivered).toJson().contains("done"), QJsonDocument(delivered).toJson().constData());

        // The final check in place, then the tag on the origin. The product
        // starts as a real process: its readiness is waited for on the
        // system clock, which keeps pace with it.
        _stand->useSystemClock();
        const LocalAcceptance acceptance = awaitTask(_build->acceptanceRecipe(commit));
        const QJsonObject result = awaitTask(_build->verifyLocal(acceptance, {}, commit), 120000);
        Q_UNUSED(result);
        const ExpressBuild::VersionTag tag = awaitTask(_build->tagVersion(1), 60000);
        QCOMPARE(tag.tag, QStringLiteral("express-v1"));
        QCOMPARE(git_fixture::must(origin(), {"rev-parse", "refs/tags/express-v1^{commit}"}), commit);
        QVERIFY(delivery().pending().isEmpty());
    }
};

QTEST_MAIN(TestExpressBuildFlow)
#include "tst_express_build_flow.moc"
