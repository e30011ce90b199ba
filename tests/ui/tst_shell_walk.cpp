// The signed-out start through sign-in to an open project tab, and the tab
// back after a restart, with the root screen as the program builds it.
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include "app_entry.h"
#include "core/open_projects.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_window.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"

// One test covers two runs of the program: the first root window signs in and opens a project, the
// second must find that project again from the settings alone.
class TestShellWalk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AppEntry::installAreas();
    }

    void signInOpenRestart()
    {
        StandInService service;
        QVERIFY(service.start());
        const QString url = service.url().toString();
        // These answers feed the sign-in in turn. The name in the /api/me reply is the one the
        // list title is later compared with.
        service.answer("GET", "/api/auth/options", 200, QJsonObject{{"registration_open", false}});
        service.answer("POST", "/api/auth/login", 200, QJsonObject{{"access_token", "a"}});
        service.answer("POST", "/api/mcp/tokens", 200, QJsonObject{{"token", "helper"}});
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", 9}, {"full_name", "Анна"}});
        service.answer(
            "GET", "/api/projects", 200,
            QJsonObject{
                {"items",
                 QJsonArray{QJsonObject{{"id", "p1"}, {"slug", "alpha"}, {"name", "Альфа"}, {"status", "active"}},
                            QJsonObject{{"id", "p2"}, {"slug", "beta"}, {"name", "Бета"}, {"status", "paused"}}}}});
        // No token is stored, so the first run really starts signed out.
        TempSettings settings({{"server_url", url}, {"bench_url", url}});
        OpenProjects::resetForTests();
        {
            // The block ends the first run: this window is destroyed before the settings are
            // reopened.
            RootWindow root(false);
            root.resize(1200, 800);
            root.show();
            QVERIFY(QTest::qWaitForWindowExposed(&root));
            auto *login = qobject_cast<LoginScreen *>(root.navigator()->top());
            QVERIFY(login);
            QTest::keyClicks(login->findChild<QLineEdit *>("login.email"), "anna@example.com");
            QTest::keyClicks(login->findChild<QLineEdit *>("login.password"), "secret");
            QTest::keyClick(login->findChild<QLineEdit *>("login.password"), Qt::Key_Return);
            // The cast gives null while the sign-in screen is still on top, so this waits for the
            // navigator to switch.
            QVERIFY(spinUntil([&] { return qobject_cast<ProjectTabsView *>(root.navigator()->top()); }));
            auto *tabs = qobject_cast<ProjectTabsView *>(root.navigator()->top());
            ProjectsScreen *list = tabs->projectsScreen();
            QVERIFY(spinUntil([&] { return list->body() == QLatin1String("grid"); }));
            QCOMPARE(list->title(), QStringLiteral("Проекты — Анна"));
            QApplication::processEvents();
            // Row 1 is the second project served, p2. visualRect() is in viewport coordinates, so
            // the click goes to the viewport and not to the view itself.
            const QRect card = list->grid()->visualRect(list->model()->index(1));
            QTest::mouseClick(list->grid()->viewport(), Qt::LeftButton, {}, card.center());
            // Checked without waiting: the click has to create the tab and its page before it
            // returns.
            QVERIFY(tabs->tab("p2"));
            QVERIFY(tabs->projectPage("p2"));
            QCOMPARE(tabs->currentContent(), tabs->projectPage("p2"));
        }
        settings.reopen();
        // Drops the open projects held in memory, so a p2 tab in the second run can only come from
        // what was stored.
        OpenProjects::resetForTests();
        // The token saved by the sign-in makes this true. With an empty one the cast below would
        // not find the tab view on top.
        RootWindow root(!AppSettings::instance()->token().isEmpty());
        root.show();
        auto *tabs = qobject_cast<ProjectTabsView *>(root.navigator()->top());
        QVERIFY(tabs);
        QVERIFY(spinUntil([&] { return tabs->tab("p2") != nullptr; }));
        // activeProject() is dereferenced, so this follows the wait for the tab. p2 must be the
        // active project as well as the one shown.
        QCOMPARE(OpenProjects::instance()->activeProject()->id, QStringLiteral("p2"));
        QCOMPARE(tabs->currentContent(), tabs->projectPage("p2"));
    }
};

QTEST_MAIN(TestShellWalk)
#include "tst_shell_walk.moc"
