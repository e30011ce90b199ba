// The design build as a user starts it from the express tab's appearance
// step, with the real prototype engine installed: the step's "build a
// design" action runs an agent in the variant folder and uploads the
// layout; while the agent works the component's row shows the build's
// stage and the engine's change moves the row's stamp; a failed build
// leaves its error on the action card.
#include "../../services/agent_runs/runner_fixture.h"
#include "core/ports.h"
#include "services/api/request_path.h"
#include "services/designs/design_service.h"
#include "services/express_build/express_actions.h"
#include "services/express_screens/express_view_state.h"
#include "services/ports/prototype_engine.h"
#include "services/prototype_builds/prototype_builds_area.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/express/express_prototype_row.h"

#include <QJsonArray>
#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

// The script polls for the file named in GO, which holds the build in its working stage until the
// test lets it go on. A non-empty NO_INDEX skips writing layout/index.html. Both paths exit with
// 0, so the failing row fails because of the absent file and not because of the exit code.
const QByteArray kAgent = "while [ ! -e \"$GO\" ]; do sleep 0.05; done\n"
                          "mkdir -p layout\n"
                          "[ -n \"$NO_INDEX\" ] || echo '<html>A</html>' > layout/index.html\n"
                          "exit 0\n";

const QString expressPath = QStringLiteral("/api/projects/p1/express");

} // namespace

class TestExpressDesignBuilds : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    // Lives as long as the test object, so the work folder and the gate file in it carry over from
    // one data row to the next unless cleanup removes them.
    QTemporaryDir own;
    std::unique_ptr<StandInService> service;

    Project project() const
    {
        Project p;
        p.id = "p1";
        p.name = "Магазин";
        return p;
    }
    // Component web/1 appears in both the components and the mockups. The same record answers the
    // service's GET and feeds the row inputs, so both sides describe one component.
    QJsonObject record() const
    {
        return QJsonObject{
            {"components", QJsonArray{QJsonObject{{"id", "web/1"}, {"name", "Сайт"}, {"kind", "web"}}}},
            {"mockups", QJsonArray{QJsonObject{{"component", QJsonObject{{"id", "web/1"}, {"name", "Сайт"}}}}}},
            {"version", QJsonObject{{"number", 3}, {"state", "interview"}}}};
    }
    // Built afresh from a constant record on every call, so when two stamps differ the cause lies
    // outside these inputs.
    ExpressPrototypeRow::Inputs rowInputs() const
    {
        ExpressPrototypeRow::Inputs in;
        in.project = "p1";
        in.mockup = ExpressMockup::fromJson(record().value("mockups").toArray().first().toObject());
        in.express = ExpressRecord::fromJson(record());
        return in;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(own.isValid());
    }
    void init()
    {
        f.setUp({{"work_dir", own.filePath("work")}});
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(
            f.settings->settings()->setAgentCli(TempSearchPath::script(f.path->second(), "design-agent", kAgent)));
        // The service must be listening before its URL is read for the endpoint override below.
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
        // The agent script reads GO from its environment, so the variable has to be set before a
        // build starts.
        qputenv("GO", own.filePath("go").toUtf8());
        service->answer("GET", expressPath, 200, record());
        service->answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        service->answer("GET", "/api/projects/p1/designs/task*", 200,
                        QJsonObject{{"prompt", "Сверстай."}, {"mockup_id", "m2"}});
        service->answer("POST", "/api/projects/p1/designs", 200, QJsonObject{{"id", "d7"}});
        service->answer("POST", "/api/projects/p1/app-events", 200, QJsonObject{});
        PrototypeBuildsArea::install();
    }
    void cleanup()
    {
        // Builds are stopped first, while the service and settings they use still exist. Only then
        // can the check that no agent process tree is left hold.
        awaitTask(DesignService::stopAll());
        QVERIFY(f.treeGone());
        // Dropped before the service goes, so that no request is aimed at a server that has
        // stopped.
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        TestResets::resetAll();
        f.tearDown();
        qunsetenv("GO");
        // Set by the failing row alone; left in place it would make a later build skip its index
        // too.
        qunsetenv("NO_INDEX");
        // A gate file left behind would let the next agent run straight through, before its stage
        // could be seen.
        QFile::remove(own.filePath("go"));
        QDir(own.filePath("work")).removeRecursively();
    }

    void buildFromTheStep_data()
    {
        QTest::addColumn<bool>("withIndex");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("error");
        QTest::newRow("built") << true
                               << "Макет собран — посмотрите и примите его; другие варианты — в разделе «Дизайн»"
                               << "";
        // The error column is a prefix, because the real message goes on with a folder path that
        // changes on each run.
        QTest::newRow("no index") << false << ""
                                  << "Макет не собрался: Агент не собрал layout/index.html в ";
    }
    void buildFromTheStep()
    {
        QFETCH(bool, withIndex);
        QFETCH(QString, notice);
        QFETCH(QString, error);
        if (!withIndex)
            qputenv("NO_INDEX", "1");
        auto state = std::make_unique<ExpressScreenState>(project(), ExpressCallbacks{});
        awaitTask(state->load());
        PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        QVERIFY(engine);
        int engineChanges = 0;
        QObject context;
        connect(engine, &PrototypeEngine::changed, &context, [&engineChanges] { ++engineChanges; });
        // Taken before the build starts, as the reference for the stamps compared during and after
        // it.
        const QByteArray idleStamp = ExpressPrototypeRow::stampOf(rowInputs());

        bool done = false;
        // Returns at once; the build advances while spinUntil runs the event loop, and done turns
        // true at its end.
        QCoro::connect(ExpressDesignOps::buildDesign(state.get(), "web/1", "m2"), &context, [&done] { done = true; });
        QVERIFY(spinUntil([engine] { return engine->designStage("p1", "web/1") == "макет A: агент верстает"; }, 30000));
        QVERIFY(engineChanges > 0);
        // The row built now shows the stage; its stamp moved with the engine.
        QVERIFY(ExpressPrototypeRow::stampOf(rowInputs()) != idleStamp);
        ExpressPrototypeRow row(rowInputs());
        auto *stage = row.findChild<QLabel *>("express.design.stage");
        QVERIFY(stage);
        QCOMPARE(stage->text(), QString("макет A: агент верстает"));
        QCOMPARE(engine->designWork("p1").text, QString("макет A: агент верстает"));

        // Opens the gate: the script leaves its loop and finishes.
        file_tree::write(own.filePath("go"), "go");
        QVERIFY(spinUntil([&done] { return done; }, 30000));
        // Success brings the stamp back to its idle value, while a failure keeps it different
        // although the build has ended.
        QCOMPARE(ExpressPrototypeRow::stampOf(rowInputs()) == idleStamp, withIndex);
        QCOMPARE(state->notice(), notice);
        QVERIFY2(error.isEmpty() ? state->error().isEmpty() : state->error().startsWith(error),
                 qPrintable(state->error()));
        QCOMPARE(ExpressActions::instance()->pending("p1", "design/web/1"), !withIndex);
        // The layout is posted once after a good build and not at all when the index is absent.
        QCOMPARE(service->requestsTo("POST", "/api/projects/p1/designs").size(), withIndex ? 1 : 0);
        ExpressPrototypeRow after(rowInputs());
        QVERIFY(!after.findChild<QLabel *>("express.design.stage"));
    }
};

QTEST_MAIN(TestExpressDesignBuilds)
#include "tst_express_design_builds.moc"
