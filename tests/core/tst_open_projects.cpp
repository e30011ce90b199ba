/*
 * Drives OpenProjects, an ordered list of project tabs with an active index, where 0 means no
 * project and 1 to n is a position in the list. Some tests work on a bare object; others call
 * load() to attach settings and then restore() with the listed projects, which is the step that
 * reopens saved tabs. Settings writes are asynchronous, so tests that read them back or change the
 * scope call drain() first.
 */
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/open_projects.h"
#include "core/test_resets.h"
#include "support/await.h"
#include "support/test_settings.h"

namespace {
// The slug is derived from the id so that lookups by slug can be written directly: project("A")
// gets slug "A-slug" and, without a name, "Проект A".
Project project(const QString &id, const QString &name = {})
{
    Project p;
    p.id = id;
    p.slug = id + QStringLiteral("-slug");
    p.name = name.isEmpty() ? QStringLiteral("Проект ") + id : name;
    return p;
}

QStringList ids(const QList<Project> &projects)
{
    QStringList out;
    for (const Project &p : projects)
        out << p.id;
    return out;
}

// The strings are project ids, despite the parameter's name; each record gets the default name.
QList<Project> projectsOf(const QStringList &names)
{
    QList<Project> out;
    for (const QString &id : names)
        out << project(id);
    return out;
}

void drain()
{
    // Waits until pending settings writes are done. It does nothing when no AppSettings instance
    // exists.
    if (AppSettings::instance())
        awaitTask(AppSettings::instance()->waitDrained(std::chrono::seconds(10)), 15000);
}
} // namespace

class TestOpenProjects : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void closeMovesTheActiveTab_data()
    {
        // Tabs A, B and C are open in each row. Both active columns count from 1, with 0 for no
        // active project.
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("closed");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("activeAfter");
        // C is active at 3. Closing B moves C to position 2, and the index must follow it there.
        QTest::newRow("left of active") << 3 << "B" << QStringList{"A", "C"} << 2;
        // Closing the active C passes the activity to its left neighbour, B at 2.
        QTest::newRow("the active last") << 3 << "C" << QStringList{"A", "B"} << 2;
        // The first tab has no project to its left, so the index drops to 0; B does not take over.
        QTest::newRow("the active first") << 1 << "A" << QStringList{"B", "C"} << 0;
        QTest::newRow("right of active") << 1 << "C" << QStringList{"A", "B"} << 1;
        QTest::newRow("not open") << 2 << "Z" << QStringList{"A", "B", "C"} << 2;
    }
    void closeMovesTheActiveTab()
    {
        QFETCH(int, active);
        QFETCH(QString, closed);
        QFETCH(QStringList, left);
        QFETCH(int, activeAfter);
        OpenProjects tabs;
        for (const char *id : {"A", "B", "C"})
            tabs.open(project(id));
        tabs.setActive(active);
        tabs.close(closed);
        QCOMPARE(ids(tabs.projects()), left);
        QCOMPARE(tabs.activeIndex(), activeAfter);
        // The index is one ahead of the list position: 2 means left.at(1). At 0 there must be no
        // active project at all.
        if (activeAfter > 0)
            QCOMPARE(tabs.activeProject()->id, left.at(activeAfter - 1));
        else
            QVERIFY(!tabs.activeProject());
    }

    void openingAnOpenProjectActivatesItsTab()
    {
        OpenProjects tabs;
        tabs.open(project("A"));
        tabs.open(project("B"));
        // Created after the first two opens, so it counts just the signals of the reopening.
        QSignalSpy spy(&tabs, &OpenProjects::changed);
        // A known id adds no second tab. It replaces the record and moves the active index from 2
        // to 1, which gives one signal.
        tabs.open(project("A", "Новое имя"));
        QCOMPARE(ids(tabs.projects()), (QStringList{"A", "B"}));
        QCOMPARE(tabs.activeIndex(), 1);
        QCOMPARE(tabs.projects().first().name, QStringLiteral("Новое имя"));
        QCOMPARE(spy.count(), 1);

        // Already the active tab: the record is replaced quietly.
        tabs.open(project("A", "Ещё имя"));
        QCOMPARE(tabs.projects().first().name, QStringLiteral("Ещё имя"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(tabs.projects().size(), 2);
    }

    void setActiveClampsAndIgnoresNoChange()
    {
        OpenProjects tabs;
        tabs.open(project("A"));
        QSignalSpy spy(&tabs, &OpenProjects::changed);
        // One tab is open and active, so 7 is clamped to 1 and nothing changes: no signal. Further
        // down, -3 is clamped to 0, a real change with one signal.
        tabs.setActive(7);
        QCOMPARE(tabs.activeIndex(), 1);
        QCOMPARE(spy.count(), 0);
        tabs.setActive(-3);
        QCOMPARE(tabs.activeIndex(), 0);
        QCOMPARE(spy.count(), 1);
    }

    void restoreDropsProjectsNoLongerListed_data()
    {
        // Losing the active project here sets the index to 0 even when a tab remains on its left,
        // unlike close(), which moves to that neighbour.
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("activeAfter");
        // Tabs A, B with B active.
        QTest::newRow("active lost") << QStringList{"A", "C"} << QStringList{"A"} << 0;
        // A disappears from in front of the active B, so B stays active and its index goes from 2
        // to 1.
        QTest::newRow("other lost") << QStringList{"B", "C"} << QStringList{"B"} << 1;
        QTest::newRow("both kept") << QStringList{"A", "B"} << QStringList{"A", "B"} << 2;
    }
    void restoreDropsProjectsNoLongerListed()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, left);
        QFETCH(int, activeAfter);
        OpenProjects tabs;
        tabs.open(project("A"));
        tabs.open(project("B"));
        tabs.restore(projectsOf(listed));
        QCOMPARE(ids(tabs.projects()), left);
        QCOMPARE(tabs.activeIndex(), activeAfter);
        // The whole passed list becomes known, including C, which has no tab.
        QCOMPARE(ids(tabs.knownProjects()), listed);
    }

    void restoreGivesTabsTheFreshRecords()
    {
        OpenProjects tabs;
        tabs.open(project("A", "Старое"));
        // The open tab keeps its place but takes the listed record, so a name changed elsewhere
        // shows up. find() must return the same fresh record.
        tabs.restore({project("A", "Свежее")});
        QCOMPARE(tabs.projects().first().name, QStringLiteral("Свежее"));
        QCOMPARE(tabs.find("A-slug")->name, QStringLiteral("Свежее"));
        QVERIFY(!tabs.find(QString()));
        QVERIFY(!tabs.find("nothing"));
    }

    void findLooksAtKnownProjectsToo()
    {
        OpenProjects tabs;
        // Nothing was saved or open, so K becomes known without getting a tab, and find() still
        // has to return it.
        tabs.restore(projectsOf({"K"}));
        QCOMPARE(tabs.find("K-slug")->id, QStringLiteral("K"));
        QVERIFY(!tabs.isOpen("K"));
    }

    void savedTabsReopen_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("reopened");
        QTest::addColumn<int>("activeAfter");
        QTest::newRow("both listed") << QStringList{"X", "Y", "Z"} << QStringList{"X", "Y"} << 2;
        // Y was saved but is not listed. The saved active position 2 then has no tab, and the
        // index ends at 1, the one tab left.
        QTest::newRow("one missing") << QStringList{"X", "Z"} << QStringList{"X"} << 1;
    }
    void savedTabsReopen()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, reopened);
        QFETCH(int, activeAfter);
        // Server URL and user email together form the scope under which tabs are stored, so both
        // are set before any ids are written.
        TempSettings settings({{"server_url", "https://bench.example"}, {"user_email", "a@example.com"}});
        awaitTask(settings->setOpenProjectIds({"X", "Y"}));
        awaitTask(settings->setActiveProjectTab(2));

        OpenProjects tabs;
        tabs.load(settings.settings());
        // load() has ids but no project records yet, so no tab can appear before restore()
        // supplies them.
        QVERIFY(tabs.projects().isEmpty());
        tabs.restore(projectsOf(listed));
        QCOMPARE(ids(tabs.projects()), reopened);
        QCOMPARE(tabs.activeIndex(), activeAfter);

        // Saved ids are used once: a later list does not reopen a closed tab.
        tabs.close("X");
        tabs.restore(projectsOf(listed));
        QVERIFY(!tabs.isOpen("X"));
        drain();
        // The stored ids must match the tabs after the close, so "X" is gone from the settings as
        // well.
        QCOMPARE(settings->openProjectIds(), ids(tabs.projects()));
    }

    void tabsAreKeptPerServerAndAccount()
    {
        TempSettings settings({{"server_url", "https://one.example"}, {"user_email", "a@example.com"}});
        OpenProjects tabs;
        tabs.load(settings.settings());
        tabs.restore(projectsOf({"A", "B"}));
        tabs.open(project("A"));
        tabs.open(project("B"));
        // The writes for A and B have to finish while the first server is still set, before the
        // scope changes below.
        drain();

        awaitTask(settings->setServerUrl("https://two.example"));
        tabs.load(settings.settings());
        QVERIFY(tabs.projects().isEmpty());
        QVERIFY(tabs.knownProjects().isEmpty());
        tabs.restore(projectsOf({"A", "B", "C"}));
        // A and B are listed on this server too, but no tabs were saved for it, so none may open.
        QVERIFY(tabs.projects().isEmpty());
        tabs.open(project("C"));
        drain();

        awaitTask(settings->setServerUrl("https://one.example"));
        tabs.load(settings.settings());
        tabs.restore(projectsOf({"A", "B", "C"}));
        // C was opened under the other server and must not show up here. Position 2 is B, the tab
        // opened last in this scope.
        QCOMPARE(ids(tabs.projects()), (QStringList{"A", "B"}));
        QCOMPARE(tabs.activeIndex(), 2);
    }

    void closingAfterTheScopeChangedDoesNotWriteIntoTheNewScope()
    {
        TempSettings settings({{"server_url", "https://one.example"}, {"user_email", "a@example.com"}});
        OpenProjects tabs;
        tabs.load(settings.settings());
        tabs.open(project("A"));
        tabs.open(project("B"));
        // The settings now point at another account while the tabs object still holds the first
        // account's scope.
        awaitTask(settings->setUserEmail("b@example.com"));
        // The main window has not loaded the new scope yet.
        tabs.close("A");
        drain();
        // Had close() written under the new account, the remaining id "B" would be found here.
        QVERIFY(settings->openProjectIds().isEmpty());
    }

    void reorderKeepsTheActiveProject_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("order");
        // A target past the end is clamped: moving index 0 to 5 in A, B, C puts A last. Unlike the
        // active index, from and to count from 0.
        QTest::newRow("first to past the end") << 0 << 5 << QStringList{"B", "C", "A"};
        QTest::newRow("last to front") << 2 << 0 << QStringList{"C", "A", "B"};
        // Index 4 names no tab, so the order stays as it was.
        QTest::newRow("outside") << 4 << 0 << QStringList{"A", "B", "C"};
        QTest::newRow("same place") << 1 << 1 << QStringList{"A", "B", "C"};
    }
    void reorderKeepsTheActiveProject()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, order);
        OpenProjects tabs;
        for (const char *id : {"A", "B", "C"})
            tabs.open(project(id));
        tabs.setActive(2); // B
        tabs.reorder(from, to);
        QCOMPARE(ids(tabs.projects()), order);
        // The active tab follows the project and not the position: after "last to front" B sits
        // third and must still be active.
        QCOMPARE(tabs.activeProject()->id, QStringLiteral("B"));
    }

    void renameKeepsTheOtherFields()
    {
        OpenProjects tabs;
        Project a = project("A");
        // Fields beyond id, slug and name get values of their own, so a rename that rebuilt the
        // record would fail the full comparison.
        a.stage = 4;
        a.flow = QStringLiteral("express");
        a.customer = QStringLiteral("Заказчик");
        tabs.open(a);
        tabs.rename("A", "Другое");
        Project expected = a;
        expected.name = QStringLiteral("Другое");
        QCOMPARE(tabs.projects().first(), expected);
    }
};

QTEST_GUILESS_MAIN(TestOpenProjects)
#include "tst_open_projects.moc"
