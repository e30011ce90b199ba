#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include "core/exit_guard.h"
#include "core/open_projects.h"
#include "core/project_activity.h"
#include "core/test_resets.h"
#include "services/ai_log/ai_log.h"
#include "services/ports/settings_notices.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/root/root_pages.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_hooks.h"

namespace {

// The id is reused as the slug, so one short string such as "p1" identifies the project in the
// store, the tabs and the page names.
QJsonObject project(const QString &id, const QString &name)
{
    return QJsonObject{{"id", id}, {"slug", id}, {"name", name}, {"status", "active"}, {"workgroup", "Студия"}};
}

// Declare it before any view in a test: the page factory it hands out captures this fixture, and
// locals are destroyed in reverse order, so the view goes first.
struct Fixture
{
    StandInService service;
    std::unique_ptr<TempSettings> settings;
    // Counts factory calls, so an unchanged value proves that a page was reused. buildsOf keeps
    // the ids in build order for tests that need to know which page was made.
    int built = 0;
    QStringList buildsOf;

    Fixture()
    {
        // The service has to run before the settings are written, because they store its actual
        // URL.
        service.start();
        service.answer(
            "GET", "/api/projects", 200,
            QJsonObject{{"items", QJsonArray{project("p1", "Альфа"), project("p2", "Бета"), project("p3", "Гамма")}}});
        // The user_id travels through the page context into the label text, where a test expects
        // "Альфа / 42".
        settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", service.url().toString()},
                                                              {"token", "t"},
                                                              {"user_email", "anna@example.com"},
                                                              {"user_id", "42"}});
    }

    // Returns a label with no parent, whose text joins the project name and the user id from the
    // context. That makes it visible in a test which context the view passed in.
    ProjectPageFactory factory()
    {
        return [this](const ProjectPageContext &context) {
            ++built;
            buildsOf << context.project.id;
            auto *page = new QLabel(context.project.name + QStringLiteral(" / ") + context.userId);
            return page;
        };
    }

    // Dereferences the lookup result directly, so the id must be known already. Call it after the
    // list has loaded.
    Project find(const QString &id) const { return *OpenProjects::instance()->find(id); }
};

// Gives the ids in the store's own order, which is the order that restoring and dragging are
// checked against.
QStringList tabIds()
{
    QStringList ids;
    for (const Project &p : OpenProjects::instance()->projects())
        ids << p.id;
    return ids;
}

// The notification centre as the window sees it.
struct FakeNotices : SettingsNotices
{
    // These point at locals of the test, because the port itself is moved into Ports and the
    // results are read after the view is gone. The first four must be set before a view is
    // created, as they are dereferenced unchecked.
    NoticeHandlers *installed = nullptr;
    int *installs = nullptr;
    QStringList *active = nullptr;
    int *refreshes = nullptr;
    // Overwrites the whole set each time, so installing an empty set clears the earlier handlers
    // and still counts as an install.
    void setHandlers(const NoticeHandlers &handlers) override
    {
        *installed = handlers;
        ++*installs;
    }
    void setActiveProject(const QString &id) override { *active << id; }
    void refreshServerNotices() override { ++*refreshes; }
    // Optional, unlike the other pointers: a null value means that the calls are not counted.
    int *hydrations = nullptr;
    void hydrateNewMachine() override
    {
        if (hydrations)
            ++*hydrations;
    }
};

// Finds the close prompt by object name among the top-level widgets. A dialog that has been
// dismissed but not yet deleted is hidden, so it is skipped; the result is null when no prompt is
// on screen.
QDialog *shownDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == QLatin1String("close-tab"))
            return d;
    return nullptr;
}

} // namespace

class TestProjectTabs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode sends the standard paths to separate test locations, away from the user's real
    // files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QtTest calls this before each test function and each data row. The tests share process-wide
    // singletons, so tabs or probes left from one run would otherwise leak into the next.
    void init() { TestResets::resetAll(); }

    void openBuildsOnceAndKeepsTheScreen()
    {
        Fixture f;
        ProjectTabsView view(f.factory());
        view.resize(1200, 800);
        view.show();
        // Spinning runs the event loop so the service's answer can arrive; f.find() below needs
        // the loaded list.
        QVERIFY(spinUntil([&] { return view.projectsScreen()->projects().has_value(); }));
        QCOMPARE(view.currentContent(), view.projectsScreen());

        OpenProjects::instance()->open(f.find("p1"));
        QVERIFY(view.tab("p1"));
        QWidget *page = view.projectPage("p1");
        QVERIFY(page);
        QCOMPARE(page->objectName(), QStringLiteral("tabs.project.p1"));
        // The cast holds because the fixture's factory builds nothing but QLabel pages.
        QCOMPARE(static_cast<QLabel *>(page)->text(), QStringLiteral("Альфа / 42"));
        QCOMPARE(view.currentContent(), page);

        QTest::mouseClick(view.findChild<QPushButton *>("tabs.projects"), Qt::LeftButton);
        // Index 0 is the project list and project tabs count from 1. Showing the list leaves p1
        // open.
        QCOMPARE(OpenProjects::instance()->activeIndex(), 0);
        QCOMPARE(view.currentContent(), view.projectsScreen());
        QTest::mouseClick(view.tab("p1"), Qt::LeftButton);
        QCOMPARE(view.currentContent(), page);
        // Checked before p2 opens, which would raise the count to 2. One build after leaving and
        // returning shows that the page was kept.
        QCOMPARE(f.built, 1);

        // Opening an open project activates its tab instead of adding one.
        OpenProjects::instance()->open(f.find("p2"));
        OpenProjects::instance()->open(f.find("p1"));
        QCOMPARE(tabIds(), (QStringList{"p1", "p2"}));
        QCOMPARE(view.currentContent(), page);
    }

    // Names cut while a side panel narrows the strip are whole again once
    // the panel has closed.
    void tabNamesComeBackWhenThereIsRoom()
    {
        Fixture f;
        AiLog::setTokenPresent([] { return true; });
        auto *view = new ProjectTabsView(f.factory());
        SettingsHost host(view);
        host.resize(1000, 700);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(spinUntil([&] { return view->projectsScreen()->projects().has_value(); }));
        // Long enough to be cut once the side panel takes its share of the 1000 pixel window, yet
        // whole in three tabs without it.
        const QString name = QStringLiteral("Магазин цветов Флора");
        for (const QString id : {"p1", "p2", "p3"}) {
            // Changes a copy of the record, so the tab gets the long name while the service keeps
            // the short one.
            Project p = f.find(id);
            p.name = name;
            OpenProjects::instance()->open(p);
        }
        // The label that carries the name (its tooltip is the whole name).
        const auto names = [view, &name] {
            // Matches on the tooltip, since the label's own text changes when it is cut. A tab
            // without such a label makes the list shorter than three, and the comparison fails.
            QStringList out;
            for (const QString id : {"p1", "p2", "p3"})
                for (const QLabel *label : view->tab(id)->findChildren<QLabel *>())
                    if (label->toolTip() == name)
                        out << label->text();
            return out;
        };
        const QStringList whole{name, name, name};
        // Retries, because the layout settles over several passes of the event loop.
        QTRY_COMPARE(names(), whole);
        AiLogPanel::open();
        QTRY_VERIFY(names().first().endsWith(QStringLiteral("…")));
        AiLogPanel::close();
        // Waits until the panel gives back its full width, so the names are then judged with all
        // the room available.
        QTRY_COMPARE(host.panel()->width(), 0);
        QTRY_COMPARE(names(), whole);
    }

    void closeAsksWithTheRightText_data()
    {
        // The "live" row sets both flags, so it also checks precedence: with a conference and
        // coding going on together, the prompt speaks of the conference.
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("working");
        QTest::addColumn<QString>("text");
        QTest::newRow("idle") << false << false
                              << "Вкладка закроется. Проект, его файлы и переписка останутся на месте.";
        QTest::newRow("working") << false << true
                                 << "Кодинг: пишет тесты — работа ПРОДОЛЖИТСЯ: вкладка лишь уходит с глаз, и проект "
                                    "открывается снова из плитки.";
        QTest::newRow("live")
            << true << true
            << "Идёт конференция — она продолжится: вкладка лишь уходит с глаз, и проект открывается снова из плитки.";
    }
    // Closing only detaches the tab: no stop step runs and the work goes on.
    void closeAsksWithTheRightText()
    {
        QFETCH(bool, live);
        QFETCH(bool, working);
        QFETCH(QString, text);
        Fixture f;
        // An empty string means no activity. The probe answers for p2 alone, so p1 stays idle in
        // each row.
        ProjectActivity::instance()->setStatusProbe(ProjectActivity::Status::Coding, [working](const QString &id) {
            return working && id == QLatin1String("p2") ? QStringLiteral("пишет тесты") : QString();
        });
        ProjectActivity::instance()->setFlagProbe(
            ProjectActivity::Flag::Conference, [live](const QString &id) { return live && id == QLatin1String("p2"); });
        // Puts a counting step in each slot from SuspendAgentResume to StopAgentRunner. If closing
        // a tab ran one of them, the count would leave zero.
        int stops = 0;
        for (int slot = ExitGuard::SuspendAgentResume; slot <= ExitGuard::StopAgentRunner; ++slot)
            ExitGuard::instance()->registerStop(ExitGuard::StopStep(slot), [&stops]() -> QCoro::Task<void> {
                ++stops;
                co_return;
            });
        ProjectTabsView view(f.factory());
        view.show();
        QVERIFY(spinUntil([&] { return view.projectsScreen()->projects().has_value(); }));
        OpenProjects::instance()->open(f.find("p1"));
        OpenProjects::instance()->open(f.find("p2"));
        // A guarded pointer turns null when the page is destroyed, so it can be tested after the
        // close without touching freed memory.
        QPointer<QWidget> page = view.projectPage("p2");

        // Cancel keeps the tab.
        QTest::mouseClick(view.tab("p2")->closeButton(), Qt::LeftButton);
        // Looked up straight after the click with no spinning, so the prompt has to be visible by
        // the time the click returns, and must not block in its own event loop.
        QDialog *dialog = shownDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Закрыть «Бета»?"));
        QCOMPARE(dialog->findChild<QLabel *>("close-tab.text")->text(), text);
        QTest::mouseClick(dialog->findChild<QPushButton *>("close-tab.cancel"), Qt::LeftButton);
        // The first prompt must be gone before the next click, or shownDialog() could return the
        // old one.
        QVERIFY(spinUntil([] { return !shownDialog(); }));
        QCOMPARE(tabIds(), (QStringList{"p1", "p2"}));

        QTest::mouseClick(view.tab("p2")->closeButton(), Qt::LeftButton);
        QVERIFY(shownDialog());
        QTest::mouseClick(shownDialog()->findChild<QPushButton *>("close-tab.confirm"), Qt::LeftButton);
        QCOMPARE(tabIds(), QStringList{"p1"});
        // The tab to the left became active; the closed screen is discarded.
        QCOMPARE(OpenProjects::instance()->activeIndex(), 1);
        // Objects released with deleteLater() wait for a DeferredDelete event, which plain event
        // processing may hold back at this loop level. Sending those events explicitly, for all
        // receivers, lets the page really go.
        QVERIFY(spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return page.isNull();
        }));
        QCOMPARE(stops, 0);
        // The idle row has no activity to keep, so the check applies to the other two: the project
        // must still report its work after its tab has closed.
        if (working || live)
            QVERIFY(!ProjectActivity::instance()->workingFor("p2").isEmpty()
                    || !ProjectActivity::instance()->liveFor("p2").isEmpty());

        // Reopening builds a fresh screen.
        OpenProjects::instance()->open(f.find("p2"));
        // One build came before the close and one after it, so the discarded page was not brought
        // back.
        QCOMPARE(f.buildsOf.count("p2"), 2);
    }

    void closingTheFirstTabShowsTheList()
    {
        Fixture f;
        ProjectTabsView view(f.factory());
        view.show();
        QVERIFY(spinUntil([&] { return view.projectsScreen()->projects().has_value(); }));
        OpenProjects::instance()->open(f.find("p1"));
        // Raises the same prompt as the tab's close button, without needing a click on the tab.
        view.askClose("p1");
        QTest::mouseClick(shownDialog()->findChild<QPushButton *>("close-tab.confirm"), Qt::LeftButton);
        // The closed tab stood at index 1, so its left neighbour is the list at index 0.
        QCOMPARE(OpenProjects::instance()->activeIndex(), 0);
        QCOMPARE(view.currentContent(), view.projectsScreen());
    }

    // Closing a tab to the right of the active one keeps the active tab and
    // what it shows; only the closed project's screen goes.
    void closingATabRightOfTheActiveOne()
    {
        Fixture f;
        ProjectTabsView view(f.factory());
        view.show();
        QVERIFY(spinUntil([&] { return view.projectsScreen()->projects().has_value(); }));
        for (const QString id : {"p1", "p2", "p3"})
            OpenProjects::instance()->open(f.find(id));
        // p3 was active as the last one opened. Opening p2 again just selects it, leaving one tab
        // to its right.
        OpenProjects::instance()->open(f.find("p2"));
        QPointer<QWidget> right = view.projectPage("p3");
        QWidget *active = view.projectPage("p2");
        QVERIFY(right);
        view.askClose("p3");
        QTest::mouseClick(shownDialog()->findChild<QPushButton *>("close-tab.confirm"), Qt::LeftButton);
        QCOMPARE(tabIds(), (QStringList{"p1", "p2"}));
        QCOMPARE(OpenProjects::instance()->activeProject()->id, QStringLiteral("p2"));
        QCOMPARE(view.currentContent(), active);
        QVERIFY(view.tab("p2") && !view.tab("p3"));
        QVERIFY(spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return right.isNull();
        }));
        // The same pointer and still three builds: p2's page was neither replaced nor rebuilt when
        // p3 went away.
        QCOMPARE(view.projectPage("p2"), active);
        QCOMPARE(f.buildsOf, (QStringList{"p1", "p2", "p3"}));
    }

    // Dragging a tab reorders the tabs and keeps the same project active.
    void dragReorders()
    {
        Fixture f;
        ProjectTabsView view(f.factory());
        view.resize(1200, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(spinUntil([&] { return view.projectsScreen()->projects().has_value(); }));
        for (const QString id : {"p1", "p2", "p3"})
            OpenProjects::instance()->open(f.find(id));
        OpenProjects::instance()->open(f.find("p2"));
        QCOMPARE(tabIds(), (QStringList{"p1", "p2", "p3"}));
        // Lets the new tabs get their geometry before their centres are measured; otherwise the
        // drag would aim at stale positions.
        QApplication::processEvents();

        ProjectTab *first = view.tab("p1");
        ProjectTab *last = view.tab("p3");
        const QPoint start = first->rect().center();
        // All mouse events go to the pressed tab, so the centre of p3 is converted to p1's
        // coordinates by way of the screen.
        const QPoint target = first->mapFromGlobal(last->mapToGlobal(last->rect().center()));
        QTest::mousePress(first, Qt::LeftButton, {}, start);
        // A short first move of 20 pixels gets past the distance at which a press becomes a drag
        // (10 by default in Qt). The second move then carries the tab to its target.
        QTest::mouseMove(first, start + QPoint(20, 0));
        QTest::mouseMove(first, target);
        QTest::mouseRelease(first, Qt::LeftButton, {}, target);
        // p1 is dropped on the last tab and lands behind it, so p2 and p3 each shift one place
        // left. p2 stays active although its index changed.
        QCOMPARE(tabIds(), (QStringList{"p2", "p3", "p1"}));
        QCOMPARE(OpenProjects::instance()->activeProject()->id, QStringLiteral("p2"));
        QCOMPARE(view.tabs().first()->projectId(), QStringLiteral("p2"));
    }

    // Tabs come back for the same account once the list has loaded; only the active one is built.
    void tabsAreRestored()
    {
        Fixture f;
        {
            // This view lives in its own scope, so it is destroyed before the restart is imitated.
            // p1 is opened last and is therefore the active tab to bring back.
            ProjectTabsView view(f.factory());
            QVERIFY(spinUntil([&] { return view.projectsScreen()->projects().has_value(); }));
            OpenProjects::instance()->open(f.find("p3"));
            OpenProjects::instance()->open(f.find("p1"));
        }
        f.settings->reopen();
        // Drops the tabs held in memory, so whatever the second view shows must come from the
        // stored settings.
        OpenProjects::resetForTests();
        f.built = 0;
        f.buildsOf.clear();
        ProjectTabsView view(f.factory());
        view.show();
        // Waits on the tabs rather than on the list, since they come back as a result of the list
        // having loaded.
        QVERIFY(spinUntil([&] { return tabIds().size() == 2; }));
        QCOMPARE(tabIds(), (QStringList{"p3", "p1"}));
        QCOMPARE(OpenProjects::instance()->activeProject()->id, QStringLiteral("p1"));
        QCOMPARE(f.buildsOf, QStringList{"p1"});
        // The p3 tab exists but has no page yet; a page is built when its tab is first shown.
        QVERIFY(!view.projectPage("p3"));
    }

    void noticeHandlersComeAndGo()
    {
        Fixture f;
        // Declared outside the inner scope, so these outlive the view and can still be read after
        // its destructor has run.
        NoticeHandlers installed;
        int installs = 0;
        QStringList active;
        int refreshes = 0;
        int hydrations = 0;
        auto notices = std::make_unique<FakeNotices>();
        notices->installed = &installed;
        notices->installs = &installs;
        notices->active = &active;
        notices->refreshes = &refreshes;
        notices->hydrations = &hydrations;
        Ports::install<SettingsNotices>(std::move(notices));
        {
            ProjectTabsView view(f.factory());
            view.show();
            QVERIFY(spinUntil([&] { return view.projectsScreen()->projects().has_value(); }));
            QCOMPARE(hydrations, 1); // the developer skills are restored once, at the start
            QVERIFY(installed.openProject);
            // An id that is not in the list must be ignored rather than produce an empty tab.
            installed.openProject("nope", "chat");
            QVERIFY(tabIds().isEmpty());
            installed.openProject("p2", "chat");
            QCOMPARE(tabIds(), QStringList{"p2"});
            // A different target within the same project reuses its tab, so the list still holds
            // p2 once.
            installed.openProject("p2", "review");
            QCOMPARE(tabIds(), QStringList{"p2"});
            QVERIFY(spinUntil([&] { return active.contains("p2"); }));
            NoticesPanel::open();
            QCOMPARE(refreshes, 1);
            NoticesPanel::close();
        }
        // One install came from creating the view and the second from destroying it. The second
        // leaves the handlers empty, so a notice cannot call into a view that no longer exists.
        QCOMPARE(installs, 2);
        QVERIFY(!installed.openProject);
        QVERIFY(!installed.openChat);
        QVERIFY(!NoticesPanel::hasOnOpened());
    }
};

QTEST_MAIN(TestProjectTabs)
#include "tst_project_tabs.moc"
