/*
 * Checks that the wizard's tabs reach the project screen through the tab registry and work once
 * created from it. Each test starts with an empty registry, calls WizardTabsArea::install(),
 * creates a page from a ProjectTabContext and waits until the page has loaded its data from a
 * loopback service. The answers have to be set before the page is created, as the page loads by
 * itself. Reloads are then asked for with projectCall("load") and recognised by a second request
 * to the same path.
 */
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/wizard_fixtures.h"
#include "ui/estimate/estimate_tab.h"
#include "ui/estimate/estimate_view.h"
#include "ui/estimate/wizard_tabs_area.h"
#include "ui/journal/journal_screen.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/tasks/tasks_screen.h"

#include <QJsonArray>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace wizard_fixtures;

class TstWizardTabsArea : public QObject
{
    Q_OBJECT
private:
    StandInService *_service = nullptr;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The registry outlives a test, so it is emptied here; otherwise tabsAreRegistered() would
    // depend on which test ran before it. The endpoint is set after start(), because it takes its
    // address from the running service.
    void init()
    {
        TestResets::resetAll();
        ProjectTabRegistry::clearForTests();
        _service = new StandInService;
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    void tabsAreRegistered()
    {
        QVERIFY(!ProjectTabRegistry::has(ProjectTabId::Estimate));
        WizardTabsArea::install();
        // The second call checks that installing twice does no harm: the tabs are still registered
        // afterwards.
        WizardTabsArea::install();
        QVERIFY(ProjectTabRegistry::has(ProjectTabId::Estimate));
        QVERIFY(ProjectTabRegistry::has(ProjectTabId::Journal));
        QVERIFY(ProjectTabRegistry::has(ProjectTabId::Tasks));
        QVERIFY(!ProjectTabRegistry::has(ProjectTabId::Wizard));
    }

    void estimateTabOpensThePreparationAndReloads()
    {
        WizardTabsArea::install();
        // A null estimate: the project has none yet, and the view still has to count as loaded and
        // offer the button to the preparation.
        _service->answer("GET", "/api/projects/p1/estimate", 200, record(QJsonValue(), true, false));
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.name = "Флора";
        // The list is shared with the callback, so it stays valid for as long as a copy of the
        // callback exists, whatever the lifetime of the page.
        auto routes = std::make_shared<QList<ProjectRoute>>();
        context.open = [routes](const ProjectRoute &route) { routes->append(route); };
        // Created without a parent, so the unique_ptr is the owner and the page goes at the end of
        // the test.
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Estimate, context, nullptr));
        auto *tab = dynamic_cast<EstimateTab *>(page.get());
        QVERIFY(tab);
        QVERIFY(spinUntil([&] { return tab->view()->data().has_value(); }));
        tab->view()->findChild<QPushButton *>("estimate.to-prep")->click();
        QCOMPARE(*routes, QList<ProjectRoute>{ProjectRoutes::prep()});
        tab->projectCall("load", {});
        // The first request came from creating the tab, the second from projectCall. Waiting for
        // exactly 2 shows that the call really loads again instead of reusing the data.
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", "/api/projects/p1/estimate").size() == 2; }));
    }

    void customerSeesTheCustomerForm()
    {
        WizardTabsArea::install();
        _service->answer("GET", "/api/projects/p1/estimate", 200, record(QJsonValue(), false, false));
        ProjectTabContext context;
        context.project.id = "p1";
        context.project.func = "client";
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Estimate, context, nullptr));
        auto *tab = dynamic_cast<EstimateTab *>(page.get());
        QVERIFY(spinUntil([&] { return tab->view()->data().has_value(); }));
        // Looked up after the data has arrived; before that the absence of the widget would prove
        // nothing.
        QVERIFY(!tab->view()->findChild<QWidget *>("estimate.explain"));
    }

    void tasksTabFollowsTheProjectScreen()
    {
        WizardTabsArea::install();
        _service->answer("GET", "/api/projects/p1/epics", 200, epicsRecord());
        _service->answer("GET", "/api/projects/p1/releases", 200, releasesRecord());
        ProjectTabContext context;
        context.project.id = "p1";
        context.mayEditTasks = true;
        std::unique_ptr<QWidget> page(ProjectTabRegistry::create(ProjectTabId::Tasks, context, nullptr));
        auto *board = dynamic_cast<TasksScreen *>(page.get());
        QVERIFY(board);
        QVERIFY(spinUntil([&] { return board->board().has_value(); }));
        // The release button is expected here with mayEditTasks set to true in the context.
        QVERIFY(board->findChild<QPushButton *>("tasks.release.build"));
        // Goes through the ProjectTabScreen interface, not TasksScreen, so the cast also checks
        // that the page implements it.
        dynamic_cast<ProjectTabScreen *>(page.get())->projectCall("load", {});
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", "/api/projects/p1/epics").size() == 2; }));
        std::unique_ptr<QWidget> journal(ProjectTabRegistry::create(ProjectTabId::Journal, context, nullptr));
        // Checks the type of the page alone; no activity answer is set, so the journal's content
        // plays no part.
        QVERIFY(qobject_cast<JournalScreen *>(journal.get()));
    }
};

QTEST_MAIN(TstWizardTabsArea)
#include "tst_wizard_tabs_area.moc"
