// The local runtime panel offscreen: the project's folders and what runs
// for it (real demo tunnels over the scripted frpc, a product slot filled
// the way the local runs fill it), refreshed on the clock only while open.
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/project_paths.h"
#include "core/test_resets.h"
#include "services/demo_tunnels/demo_tunnels.h"
#include "services/demo_tunnels/demo_tunnels_area.h"
#include "services/demo_tunnels/frp_binary.h"
#include "services/local_env/runtime_services.h"
#include "support/await.h"
#include "support/docker_stand_in.h"
#include "support/manual_clock.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/local_env/local_runtime_panel.h"

#include <memory>

namespace {

// Finds a row by the property it carries, compared as a string, and returns the first match. Null
// means that no such row is listed, which several tests assert.
QWidget *rowOf(QWidget *panel, const QString &name, const char *key, const QString &value)
{
    for (QWidget *w : panel->findChildren<QWidget *>(name))
        if (w->property(key).toString() == value)
            return w;
    return nullptr;
}

// Collects nested labels too and takes hidden ones as well, since findChildren() does not look at
// visibility. The row must not be null, so look it up and check it first.
QStringList labelsOf(QWidget *row)
{
    QStringList out;
    for (QLabel *l : row->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            out << l->text();
    return out;
}

} // namespace

// Each test, and each data row of a test, gets a new folder, service and settings from init(). The
// runtime sources and the tunnels live outside this class, so cleanup() has to stop and reset them
// separately.
class TestLocalRuntimePanel : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    Project _project;

    QString folder() const { return _root->path() + "/project"; }

    void answerStart(const QString &component, const QStringList &steps)
    {
        QString toml = QStringLiteral("serverAddr = \"127.0.0.1\"\n");
        for (const QString &s : steps)
            toml += QStringLiteral("# script: ") + s + QLatin1Char('\n');
        _service->answer("POST", "/api/projects/p1/demo/" + component + "/start", 200,
                         QJsonObject{{"url", "https://" + component + ".demo.example"}, {"frpc_toml", toml}});
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        // The support folder and the process list are moved under the temporary directory before
        // anything uses them, so a test run does not write into the user's own.
        ProjectPaths::setSupportForTests(_root->path() + "/support");
        qputenv("NOLVA_AGENT_PROCESSES_FILE", QFile::encodeName(_root->path() + "/agent-processes.json"));
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // A general answer for the demo calls that a test does not script. The exact start path
        // added by answerStart() has to win over it.
        _service->answer("POST", "/api/projects/p1/demo/*", 200, QJsonObject{});
        _project = Project{};
        _project.id = "p1";
        _project.slug = "shop";
        _settings = std::make_unique<TempSettings>(
            QVariantMap{{"server_url", _service->url().toString()}, {"token", "t"}, {"sync_dir_p1", folder()}});
        DemoTunnelsArea::install();
    }

    // Tunnels are stopped while the service and the settings still exist, since stopping may need
    // both. The reset then drops the sources a test has set, and the folder goes last.
    void cleanup()
    {
        awaitTask(DemoTunnels::stopAll());
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _root.reset();
        qunsetenv("NOLVA_AGENT_PROCESSES_FILE");
    }

    void nothingRunning()
    {
        LocalRuntimePanel panel(_project);
        panel.show();
        QCOMPARE(panel.subtitle(), QStringLiteral("Папки проекта и службы Helper — ничего не запущено"));
        // The body is not built until the card is opened for the first time, while the subtitle is
        // already right when it is closed.
        QVERIFY(!panel.findChild<QWidget *>("local-runtime.body"));
        panel.setExpanded(true);
        QVERIFY(panel.findChild<QLabel *>("local-runtime.none"));
        QVERIFY(panel.findChildren<QWidget *>("local-runtime.service").isEmpty());
    }

    // The prototype engine's viewers come before the slots and its builders
    // after them; without the engine only the slots are listed.
    void theEnginesViewersAndBuildersAroundTheSlots()
    {
        // The fields of a service are its title, its address and its description, in that order.
        RuntimeServices::setSource(RuntimeServices::Slot::Product, [](const Project &) {
            return QList<RuntimeService>{{"Продукт · web", "http://127.0.0.1:3000", "Docker"}};
        });
        ScriptedPrototypeEngine *engine = ScriptedPrototypeEngine::install();
        // Two viewers, one slot and one build add up to the 4 in the subtitle, listed in that
        // order.
        engine->viewers = [](const Project &p) {
            return QList<RuntimeService>{{"Просмотр прототипа", "http://127.0.0.1:4100", p.id},
                                         {"Просмотр дизайна", "http://127.0.0.1:4200", p.id}};
        };
        engine->builds = [](const Project &) { return QList<RuntimeService>{{"Сборка прототипа", "", "агент"}}; };
        {
            // The inner scope destroys this panel before the engine is removed below.
            LocalRuntimePanel panel(_project);
            QCOMPARE(panel.subtitle(),
                     QStringLiteral("Запущено: 4 — Просмотр прототипа, Просмотр дизайна, "
                                    "Продукт · web, Сборка прототипа"));
            panel.setExpanded(true);
            QWidget *viewer = rowOf(&panel, "local-runtime.service", "title", "Просмотр прототипа");
            QVERIFY(viewer && viewer->findChild<QPushButton *>("local-runtime.open"));
        }
        // The engine pointer must not be used from here on. A new panel counts only the product
        // slot, so 4 becomes 1.
        Ports::remove<PrototypeEngine>();
        LocalRuntimePanel panel(_project);
        QCOMPARE(panel.subtitle(), QStringLiteral("Запущено: 1 — Продукт · web"));
    }

    void aConnectingTunnelIsListedAFailedOneIsNot()
    {
        const QString program = FrpBinary::programPath();
        // QFile::copy() neither creates directories nor overwrites a file, so the target's
        // directory has to exist and the file must not.
        QDir().mkpath(QFileInfo(program).absolutePath());
        QVERIFY(QFile::copy(QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-frpc"), program));
        // The owner's execute right is needed for the copy to be started as a process.
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // "web" reports a login and nothing more, so it stays at "connecting". "api" exits with
        // code 1 and ends up as "failed".
        answerStart("web", {"print [I] login to server success"});
        answerStart("api", {"exit 1"});
        DemoTunnels *tunnels = DemoTunnels::of(_project);
        awaitTask(tunnels->start("web", 3000, QString()));
        awaitTask(tunnels->start("api", 8000, "2"));
        // The failure arrives through the event loop once the process has ended. Waiting for it
        // first makes the next check say that "web" is still connecting at that point.
        QVERIFY(spinUntil([tunnels] { return tunnels->state("api") == QStringLiteral("failed"); }, 20000));
        QCOMPARE(tunnels->state("web"), QStringLiteral("connecting"));
        // The product slot, as the local runs fill it: one without an address.
        RuntimeServices::setSource(RuntimeServices::Slot::Product, [](const Project &) {
            return QList<RuntimeService>{{"Продукт · worker (запускается)", "", "процесс"}};
        });

        LocalRuntimePanel panel(_project);
        panel.show();
        // Two of the three are counted: the failed "api" is left out, and the tunnel comes before
        // the product slot.
        QCOMPARE(panel.subtitle(),
                 QStringLiteral("Запущено: 2 — Показ заказчику · web, Продукт · worker (запускается)"));
        panel.setExpanded(true);
        QWidget *web = rowOf(&panel, "local-runtime.service", "title", "Показ заказчику · web");
        QVERIFY(web);
        QVERIFY(!rowOf(&panel, "local-runtime.service", "title", "Показ заказчику · api"));
        const QStringList shown = labelsOf(web);
        QVERIFY2(shown.contains("Показ заказчику · web") && shown.contains("https://web.demo.example")
                     && shown.contains("Туннель frpc → frps: адрес в интернете ведёт на этот компьютер "
                                       "(текущая разработка)."),
                 qPrintable(shown.join(" | ")));
        // The address decides about the buttons: this row has one and gets both copy and open,
        // while the worker further down has none and gets neither.
        QVERIFY(web->findChild<QToolButton *>("local-runtime.copy"));
        QVERIFY(web->findChild<QPushButton *>("local-runtime.open"));
        QWidget *worker = rowOf(&panel, "local-runtime.service", "title", "Продукт · worker (запускается)");
        QVERIFY(worker);
        QVERIFY(!worker->findChild<QToolButton *>("local-runtime.copy"));
        QVERIFY(!worker->findChild<QPushButton *>("local-runtime.open"));
    }

    // init() runs again for each row, so deleting the folder in one does not affect the other.
    void folderRows_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("folder there") << true;
        QTest::newRow("folder missing") << false;
    }
    void folderRows()
    {
        QFETCH(bool, exists);
        if (!exists)
            QDir(folder()).removeRecursively();
        QTemporaryDir tools;
        docker_stand_in::scriptTool(tools.path(), "xdg-open");
        // Puts the scripted xdg-open ahead of the system's and returns the former PATH, which the
        // last line of the test restores.
        const QByteArray path = docker_stand_in::prependPath(tools.path());
        LocalRuntimePanel panel(_project);
        panel.show();
        panel.setExpanded(true);
        // The paths arrive some time after the card is opened. value() gives an empty string while
        // the list is still too short, so the wait needs no size check.
        QVERIFY(spinUntil([&panel] { return !panel.folders().value(0).isEmpty(); }));
        QWidget *row = rowOf(&panel, "local-runtime.folder", "label", "Папка проекта (код и docs/)");
        QVERIFY(row);
        QVERIFY(labelsOf(row).contains(folder()));
        QPushButton *open = row->findChild<QPushButton *>("local-runtime.open-folder");
        // isVisibleTo() asks about the button relative to its row, whatever the state of the
        // window. For the missing folder, a hidden button and an absent one both count as not
        // offered.
        QCOMPARE(open && open->isVisibleTo(row), exists);
        if (exists) {
            open->click();
            // The opener is a separate process, so its call is recorded only some time after the
            // click.
            QVERIFY(spinUntil([&tools] { return !docker_stand_in::toolCalls(tools.path(), "xdg-open").isEmpty(); }));
            // Exactly one call with exactly one argument, the folder itself.
            QCOMPARE(docker_stand_in::toolCalls(tools.path(), "xdg-open"), QList<QStringList>{{folder()}});
        }
        // The work folder of the prototypes is made when missing.
        QWidget *mockups = rowOf(&panel, "local-runtime.folder", "label", "Рабочая папка прототипов и дизайна");
        QVERIFY(mockups->findChild<QPushButton *>("local-runtime.open-folder")->isVisibleTo(mockups));
        qputenv("PATH", path);
    }

    // Choosing another project folder while the card is open shows it and the
    // folders that moved with it at once, without waiting for the refresh.
    void followsTheProjectFolder()
    {
        // The clock is never advanced in this test, so no change seen below can come from the
        // periodic refresh.
        ManualClock clock;
        LocalRuntimePanel panel(_project);
        panel.show();
        panel.setExpanded(true);
        // Entry 2 is the folder of the agent's chats, which lies inside the project folder and
        // therefore has to move with it.
        QVERIFY(spinUntil([&panel] { return !panel.folders().value(2).isEmpty(); }));
        QVERIFY(panel.folders().value(2).startsWith(folder()));
        const QString moved = _root->path() + "/moved";
        QVERIFY(QDir().mkpath(moved));

        awaitTask((*_settings)->setSyncDir("p1", moved));
        // Read without another wait: the new path has to be on the row as soon as the setting is
        // saved.
        QWidget *row = rowOf(&panel, "local-runtime.folder", "label", "Папка проекта (код и docs/)");
        QVERIFY(row);
        QVERIFY2(labelsOf(row).contains(moved), qPrintable(labelsOf(row).join(" | ")));
        // The folders derived from the project folder are worked out again and may come later, so
        // these are waited for.
        QVERIFY(spinUntil([&panel, &moved] { return panel.folders().value(2).startsWith(moved); }));
        // The row is looked up again on each try, because a redraw may have replaced it or not
        // made it yet.
        QVERIFY(spinUntil([&] {
            QWidget *chats = rowOf(&panel, "local-runtime.folder", "label", "Чаты агента");
            return chats && labelsOf(chats).contains(panel.folders().value(2));
        }));
    }

    // The 2 s refresh updates the open card in place: its body, rows and
    // scroll position stay, a press that spans a refresh is delivered, and
    // a service that went is the only row that goes.
    void refreshKeepsTheBodyUnderTheUser()
    {
        // The clock and the list of services are declared before the panel and so outlive it.
        ManualClock clock;
        QList<RuntimeService> services;
        // Eight rows, web0 on port 3000 up to web7 on port 3007, are meant to be taller than the
        // 700 pixel panel, so that there is something to scroll.
        for (int i = 0; i < 8; ++i)
            services << RuntimeService{QStringLiteral("Продукт · web%1").arg(i),
                                       QStringLiteral("http://127.0.0.1:%1").arg(3000 + i), QStringLiteral("Docker")};
        // Captured by reference, so that changes to the list below are seen at the next refresh.
        // The source must not be called once this test has returned.
        RuntimeServices::setSource(RuntimeServices::Slot::Product, [&services](const Project &) { return services; });
        LocalRuntimePanel panel(_project);
        panel.resize(600, 700);
        panel.show();
        panel.setExpanded(true);
        QVERIFY(spinUntil([&panel] { return !panel.folders().value(0).isEmpty(); }));
        auto *body = panel.findChild<QScrollArea *>("local-runtime.body");
        QVERIFY(body);
        // These turn null if their row is deleted, which tells a row kept in place from a new one
        // with the same title.
        QPointer<QWidget> first = rowOf(&panel, "local-runtime.service", "title", "Продукт · web0");
        QPointer<QWidget> last = rowOf(&panel, "local-runtime.service", "title", "Продукт · web7");
        QVERIFY(first && last);
        QScrollBar *bar = body->verticalScrollBar();
        // The scroll range is known only after the layout has run, and without a range setValue()
        // would stay at 0.
        QVERIFY(spinUntil([bar] { return bar->maximum() > 0; }));
        bar->setValue(bar->maximum());
        const int scrolled = bar->value();
        auto *copy = last->findChild<QToolButton *>("local-runtime.copy");
        QSignalSpy copied(copy, &QToolButton::clicked);
        // Pressed before the refresh and released after it: clicked() is emitted only if the same
        // button is still there and still held down.
        QTest::mousePress(copy, Qt::LeftButton);
        const int before = panel.renders();
        // The first service goes and the last one gets a new description, so one refresh has to
        // remove a row and update another in place.
        services.removeFirst();
        services.last().description = QStringLiteral("Docker (docker-compose.yml)");
        // Exactly one interval, so one refresh falls due.
        clock.advance(LocalRuntimePanel::refresh);
        QVERIFY(spinUntil([&panel, before] { return panel.renders() > before; }));
        QTest::mouseRelease(copy, Qt::LeftButton);
        QCOMPARE(copied.size(), 1);
        QCOMPARE(panel.findChild<QScrollArea *>("local-runtime.body"), body);
        QVERIFY(last && rowOf(&panel, "local-runtime.service", "title", "Продукт · web7") == last);
        QVERIFY(labelsOf(last).contains(QStringLiteral("Docker (docker-compose.yml)")));
        QVERIFY(!rowOf(&panel, "local-runtime.service", "title", "Продукт · web0"));
        // With one row fewer the range can shrink, and the bar then stops at its new end: a
        // position of 400 with a new maximum of 340 becomes 340. The check after this one rules
        // out a jump to the top.
        QCOMPARE(bar->value(), std::min(scrolled, bar->maximum()));
        QVERIFY(bar->value() > 0);
    }

    void refreshesOnlyWhileOpen()
    {
        ManualClock clock;
        LocalRuntimePanel panel(_project);
        panel.show();
        const int collapsed = panel.renders();
        // Ten seconds would cover several refreshes. Since nothing is expected to happen, there is
        // no condition to wait for, and pending events are processed once before counting.
        clock.advance(std::chrono::seconds(10));
        QCoreApplication::processEvents();
        QCOMPARE(panel.renders(), collapsed);
        QVERIFY(!panel.refreshing());

        panel.setExpanded(true);
        QVERIFY(panel.refreshing());
        // Waits for the folders first, so that a redraw caused by their arrival is not counted as
        // the refresh.
        QVERIFY(spinUntil([&panel] { return !panel.folders().value(0).isEmpty(); }));
        int before = panel.renders();
        // The new source is not announced to the panel, which finds it at the next refresh.
        RuntimeServices::setSource(RuntimeServices::Slot::Product, [](const Project &) {
            return QList<RuntimeService>{{"Продукт · web", "http://127.0.0.1:3000", "Docker"}};
        });
        clock.advance(std::chrono::seconds(2));
        // Asks for exactly one more render: a single interval must not draw the card twice.
        QVERIFY(spinUntil([&panel, before] { return panel.renders() == before + 1; }));
        QCOMPARE(panel.subtitle(), QStringLiteral("Запущено: 1 — Продукт · web"));

        panel.setExpanded(false);
        QVERIFY(!panel.refreshing());
        before = panel.renders();
        clock.advance(std::chrono::seconds(10));
        QCoreApplication::processEvents();
        QCOMPARE(panel.renders(), before);
        // Closing hides the body but keeps it, unlike a card that was never opened, which has
        // none.
        QVERIFY(!panel.findChild<QWidget *>("local-runtime.body")->isVisible());
    }
};

QTEST_MAIN(TestLocalRuntimePanel)
#include "tst_local_runtime_panel.moc"
