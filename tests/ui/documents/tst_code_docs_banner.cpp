// The documents-from-code banner offscreen over real jobs: hidden while
// idle, the running title with its per cent, points and step line and the
// bar, the finished and failed forms, updated in place, and a press anywhere
// reopening the dialog.
#include "../../services/agent_runs/runner_fixture.h"
#include "services/api/request_path.h"
#include "services/documents/code_docs_banner_view.h"
#include "services/documents/code_docs_run.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/common/elided_label.h"
#include "ui/documents/code_docs_banner.h"

#include <QApplication>
#include <QJsonArray>
#include <QProgressBar>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest>

// Drives one real CodeDocsRun per test and checks what a CodeDocsBanner bound to it shows. The
// service's answer and, where the run gets that far, a shell script standing as the agent decide
// how the run goes; the banner follows the run, and the tests read its labels by object name. Each
// test sets the service's answer before it starts the run. init and cleanup rebuild the fixture,
// the service and the endpoint override around each test, so a run starts from a clean state.
class TestCodeDocsBanner : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    QTemporaryDir ownTemp;
    std::unique_ptr<StandInService> service;

    QString title(CodeDocsBanner &b) { return b.findChild<ElidedLabel *>("code-docs.banner.title")->text(); }
    QString detail(CodeDocsBanner &b)
    {
        // isVisibleTo ignores whether the banner itself is on screen, so this tells a label hidden
        // inside the banner from a banner not shown yet. A hidden label reads as an empty string.
        auto *label = b.findChild<ElidedLabel *>("code-docs.banner.detail");
        return label->isVisibleTo(&b) ? label->text() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Set before any test runs, so temporary files made through TMPDIR, by Qt or by the agent
        // script, land in ownTemp and go away with it.
        qputenv("TMPDIR", ownTemp.path().toUtf8());
    }
    void init()
    {
        f.setUp();
        service = std::make_unique<StandInService>();
        QVERIFY(service->start());
        // The URL is known only once the service has started, so the override has to follow
        // start().
        RequestPath::setEndpointOverride(RequestPath::Endpoint{service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override goes before the service does, so no request is pointed at a server that is
        // gone.
        RequestPath::setEndpointOverride(std::nullopt);
        service.reset();
        TestResets::resetAll();
        f.tearDown();
    }

    void percent_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("percent");
        QTest::newRow("0.456") << 0.456 << 46;
        // 0.125 is exact in binary, so 12.5 is a true tie and must go up to 13.
        QTest::newRow("half up") << 0.125 << 13;
        QTest::newRow("none") << 0.0 << 0;
        QTest::newRow("all") << 1.0 << 100;
    }
    void percent()
    {
        QFETCH(double, progress);
        QFETCH(int, percent);
        QCOMPARE(CodeDocsBannerView::percent(progress), percent);
    }

    void followsTheJob()
    {
        const QString code = f.folder("code");
        file_tree::write(code + "/main.py", "print(1)\n");
        const QString release = f.folder("release");
        // The script marks its start with one file, then polls for another, which holds the job in
        // its running stage for as long as the test needs.
        const QString agent = TempSearchPath::script(
            f.path->second(), "code-agent",
            QByteArray("mkdir -p nolva-out; touch '") + f.folder("started").toUtf8() + "'; while [ ! -f '"
                + release.toUtf8() + "' ]; do sleep 0.05; done; printf '# BRD' > nolva-out/brd.md");
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent));
        service->answer("GET", "/api/projects/p1/code-docs/task", 200,
                        QJsonObject{{"prompt", "Разбери."}, {"existing", QJsonArray{"idea"}}});

        CodeDocsRun *run = CodeDocsRuns::of("p1");
        int opened = 0;
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        // Declared after host, so it is destroyed first and has left host's children before host
        // deletes them.
        CodeDocsBanner banner(
            run, [&] { ++opened; }, &host);
        layout->addWidget(&banner);
        host.resize(560, 90);
        host.show();
        QVERIFY(!banner.isVisible());

        bool ended = false;
        // The run, folder and flag are parameters, not captures: parameters are copied into the
        // coroutine frame, while captures would live only as long as the lambda object.
        auto job = [](CodeDocsRun *r, QString folder, bool *flag) -> QCoro::Task<void> {
            co_await r->start(folder, QString());
            *flag = true;
        }(run, code, &ended);
        QVERIFY(spinUntil([&] { return QFileInfo::exists(f.folder("started")); }, 30000));
        QVERIFY(banner.isVisible());
        auto *titleLabel = banner.findChild<ElidedLabel *>("code-docs.banner.title");
        const QString head = "🧩 Документы из кода";
        // Taken from the run right before the comparison, with no event loop turn between, so the
        // title and the expected text describe the same moment.
        const int shown = CodeDocsBannerView::percent(run->progress());
        QCOMPARE(title(banner), head + " — " + QString::number(shown) + "% · " + run->stageText());
        QCOMPARE(detail(banner), QString("готово: 0 из 7"));
        QVERIFY(banner.findChild<QProgressBar *>("code-docs.banner.bar")->isVisible());
        saveScreenshot(banner.grab().toImage(), "code-docs-banner-running");

        QTest::mouseClick(&banner, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(opened, 1);

        // A plain file at this path is what the script's -f test waits for.
        file_tree::write(release, "go");
        QVERIFY(spinUntil([&] { return ended; }, 30000));
        QCOMPARE(run->stage(), CodeDocsStage::review);
        // Updated in place.
        QCOMPARE(banner.findChild<ElidedLabel *>("code-docs.banner.title"), titleLabel);
        const QString finished = "агент закончил — посмотрите и отметьте, что записать";
        QCOMPARE(title(banner), head + ": " + finished);
        // Empty here means that the detail line is hidden or blank.
        QCOMPARE(detail(banner), QString());
        QVERIFY(!banner.findChild<QProgressBar *>("code-docs.banner.bar")->isVisible());
        saveScreenshot(banner.grab().toImage(), "code-docs-banner-review");

        run->clear();
        QVERIFY(!banner.isVisible());
        layout->removeWidget(&banner);
        banner.setParent(nullptr);
    }

    void failed()
    {
        service->answer("GET", "/api/projects/p1/code-docs/task", 500, QJsonObject{{"detail", "Сервис занят"}});
        CodeDocsRun *run = CodeDocsRuns::of("p1");
        CodeDocsBanner banner(run, {});
        banner.resize(560, 80);
        banner.show();
        // No agent is set up: the 500 answer ends the run, and its detail text has to reach the
        // banner.
        awaitTask(run->start(f.folder("code"), QString()), 30000);
        QCOMPARE(title(banner), QString("🧩 Документы из кода: разбор не получился"));
        QVERIFY(detail(banner).contains("Сервис занят"));
        saveScreenshot(banner.grab().toImage(), "code-docs-banner-failed");
    }
};

QTEST_MAIN(TestCodeDocsBanner)
#include "tst_code_docs_banner.moc"
