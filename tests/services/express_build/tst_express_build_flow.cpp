// test-kind: end-to-end
// One whole build on the clock against the loopback stand-in service, a
// real repository with a bare origin and the scripted agent: the start
// installs the kit and has the plan written, the service checks it, the
// approval commits the plan alone and hands it over (the launch confirmed
// once the agent had it), the agent builds, marks the item, writes its
// report and the done status and pushes; the tick delivers the result, the
// final check runs in place and "express-v1" reaches the origin at the
// build commit, with nothing left in the queue.
#include "core/app_settings.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_files.h"
#include "services/express_build/express_paths.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_runs.h"
#include "support/await.h"
#include "support/express_agent_stand_in.h"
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

Project shop()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Магазин");
    p.slug = QStringLiteral("shop");
    return p;
}

QJsonObject kit()
{
    const QByteArray prompt = "Собери версию 1 по брифу.";
    return {{"files", QJsonObject{{"docs/brief.md", "Бриф"}}},
            {"prompt", QString::fromUtf8(prompt)},
            {"hashes",
             QJsonObject{{"docs/brief.md", ExpressFiles::sha256("Бриф")},
                         {".nolva/express/BUILD.md", ExpressFiles::sha256(prompt)}}},
            {"revision", "rev-1"},
            {"attempt_id", "att-1"},
            {"phase", "planning"},
            {"branch", "local"},
            {"event_seq", 1}};
}

const QByteArray kPlan = "## Версия 1\n\n1. [ ] Каталог\n   - проверка: `test -f catalog.txt`\n";
const QByteArray kDonePlan = "## Версия 1\n\n1. [x] Каталог\n   - проверка: `test -f catalog.txt`\n";

QByteArray recipe()
{
    const QJsonObject run{{"components", QJsonArray{QJsonObject{{"name", "core"}, {"kind", "library"}}}},
                          {"acceptance",
                           QJsonObject{{"scenario", "Каталог на месте"},
                                       {"commands", QJsonArray{QJsonArray{"sh", "-c", "test -f catalog.txt"}}}}}};
    return QJsonDocument(run).toJson();
}

} // namespace

class TestExpressBuildFlow : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    std::unique_ptr<ScriptedExpressAgent> _agent;
    ExpressBuild *_build = nullptr;

    QString folder() const { return _root->path() + QStringLiteral("/shop"); }
    QString origin() const { return _root->path() + QStringLiteral("/origin.git"); }
    ExpressDelivery delivery() const { return ExpressDelivery(folder(), 1); }
    QString head() const { return git_fixture::must(folder(), {"rev-parse", "HEAD"}); }
    QString startPath() const { return ExpressStandIn::operationPath("p1", 1, "start"); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        awaitTask(ShellEnv::path());
        _root = std::make_unique<QTemporaryDir>();
        _clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        _service->answer("POST", QStringLiteral("/api/projects/*"), 200, QJsonObject{});
        _service->answer("GET", QStringLiteral("/api/projects/p1/repo"), 200, QJsonObject{{"exists", true}});
        _service->answer("POST", QStringLiteral("/api/projects/p1/repo/build-access"), 200,
                         QJsonObject{{"branch", "local"}});
        _service->answer("POST", ExpressStandIn::operationPath("p1", 1, "prepare"), 200, kit());
        _service->answer("POST", ExpressStandIn::operationPath("p1", 1, "plan-check"),
                         ExpressStandIn::planVerdict(true));
        _service->answer("POST", startPath(), 200, QJsonObject{{"branch", "local"}});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "tok"},
                                                               {"user_email", "anna@example.com"},
                                                               {"user_id", "u1"},
                                                               {"user_name", "Анна"}});
        _git = std::make_unique<git_fixture::IsolatedGit>();
        git_fixture::must(_root->path(), {"init", "-q", "--bare", "-b", "local", origin()});
        git_fixture::must(_root->path(), {"clone", "-q", origin(), folder()});
        git_fixture::must(folder(), {"checkout", "-q", "-b", "local"});
        git_fixture::commitFile(folder(), "README.md", "магазин\n", "Начало");
        git_fixture::must(folder(), {"push", "-q", "origin", "HEAD:local"});
        awaitTicking(AppSettings::instance()->setSyncDir(QStringLiteral("p1"), folder()), *_clock);
        _build = ExpressBuild::of(shop());
        _agent = std::make_unique<ScriptedExpressAgent>(folder());
        _agent->installAsMain();
        connect(_agent.get(), &ScriptedExpressAgent::turnEnded, _build,
                [this](const QString &chat) { _build->codexTurnDone(chat); });
    }

    void cleanup()
    {
        for (ExpressRun *run : ExpressRun::all())
            awaitTask(run->stopAll(), 60000);
        ExpressRun::resetForTests();
        ExpressBuild::resetForTests();
        ExpressActions::resetForTests();
        VersionRuns::resetForTests();
        _agent.reset();
        _git.reset();
        _settings.reset();
        _service.reset();
        _clock.reset();
        _root.reset();
    }

    void oneAgentBuildsTestsAndTagsTheVersion()
    {
        _agent->steps.append({"Составь план версии 1",
                              {{".nolva/express/PLAN.md", kPlan, {}},
                               {".nolva/express/environment.json", R"({"development_os":["linux"]})", {}}},
                              false});
        const QByteArray status = R"({"version":1,"state":"done","done":1,"total":1,"current":"","note":"готово"})";
        _agent->steps.append({"Выполни один тик",
                              {{"catalog.txt", "каталог\n", {}},
                               {".nolva/express/PLAN.md", kDonePlan, {}},
                               {".nolva/express/REPORT.md", "# Отчёт\n\nКаталог готов.\n", {}},
                               {".nolva/express/run.json", recipe(), {}},
                               {".nolva/express/status.json", status, {}},
                               {{},
                                {},
                                "git add -A && git -c user.name=Агент -c user.email=agent@example.com commit -q -m "
                                "'Версия 1' && git push -q origin HEAD:local"}},
                              false});

        // Start: the kit, then the plan.
        QVERIFY2(awaitTicking(_build->start(1, false, 1, AgentTune::of("express_build", "codex")), *_clock),
                 qPrintable(_build->message));
        QTRY_VERIFY(_build->awaitingPlanApproval());
        QTRY_VERIFY(_build->planReview().has_value());
        QVERIFY(_build->planReview()->valid);

        // Approval: the plan alone is committed and handed over.
        const QString before = head();
        QVERIFY2(awaitTicking(_build->approvePlan(), *_clock), qPrintable(_build->message));
        const QString planCommit
            = git_fixture::must(folder(), {"log", "--reverse", "--format=%H", before + "..HEAD"}).section('\n', 0, 0);
        QVERIFY(!planCommit.isEmpty());
        QCOMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s", planCommit}),
                 QStringLiteral("Сохранить план v1"));
        QCOMPARE(git_fixture::must(folder(), {"show", "--name-only", "--format=", planCommit}),
                 QStringLiteral(".nolva/express/PLAN.md"));
        const QList<QJsonObject> starts = ExpressStandIn::bodies(*_service, startPath());
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts.at(0).value("confirm_launch"), QJsonValue(false));
        QCOMPARE(starts.at(1).value("confirm_launch"), QJsonValue(true));
        QCOMPARE(starts.at(1).value("plan_sha").toString(), starts.at(0).value("plan_sha").toString());
        QCOMPARE(delivery().state().value("phase").toString(), QStringLiteral("building"));

        // The agent's turn ends with its pushed result; the tick delivers it.
        QTRY_VERIFY(!_agent->isBusy);
        QTRY_COMPARE(git_fixture::must(folder(), {"log", "-1", "--format=%s"}), QStringLiteral("Версия 1"));
        const QString commit = head();
        awaitTicking(_build->check(), *_clock);
        const QString statusPath = ExpressStandIn::statusPath("p1", 1);
        QTRY_VERIFY(!ExpressStandIn::bodies(*_service, statusPath).isEmpty());
        QTRY_VERIFY(delivery().pending().isEmpty());
        QJsonObject delivered;
        for (const QJsonObject &body : ExpressStandIn::bodies(*_service, statusPath))
            delivered = body;
        QVERIFY2(QJsonDocument(delivered).toJson().contains("done"), QJsonDocument(delivered).toJson().constData());

        // The final check in place, then the tag on the origin.
        const LocalAcceptance acceptance = awaitTicking(_build->acceptanceRecipe(commit), *_clock);
        const QJsonObject result = awaitTicking(_build->verifyLocal(acceptance, {}, commit), *_clock, 100ms, 120000);
        Q_UNUSED(result);
        const ExpressBuild::VersionTag tag = awaitTicking(_build->tagVersion(1), *_clock, 100ms, 60000);
        QCOMPARE(tag.tag, QStringLiteral("express-v1"));
        QCOMPARE(git_fixture::must(origin(), {"rev-parse", "refs/tags/express-v1^{commit}"}), commit);
        QVERIFY(delivery().pending().isEmpty());
    }
};

QTEST_MAIN(TestExpressBuildFlow)
#include "tst_express_build_flow.moc"
