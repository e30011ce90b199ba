// A service too old for this program answers every project request with
// "unknown endpoint": each tab shows the one shared amber notice, never the
// message in a label or snack bar of its own.
#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

#include "app_entry.h"
#include "core/nolva_theme.h"
#include "core/open_projects.h"
#include "services/api/api_error.h"
#include "services/navigation/project_navigation.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/error_notice.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"

// Lets the tab id travel through the QVariant behind addColumn() and QFETCH().
Q_DECLARE_METATYPE(ProjectTabId)

namespace {

// One project record as the list endpoint returns it. Only the flow varies between rows; the id
// "p1" is what the test later looks up and opens.
QJsonObject project(const QString &flow)
{
    return QJsonObject{{"id", "p1"},          {"slug", "p1"},
                       {"name", "Флора"},     {"status", "active"},
                       {"flow", flow},        {"stage", 3},
                       {"stages_total", 8},   {"phase_label", "Требования"},
                       {"infra_dev", "done"}, {"func_label", "Аналитик"}};
}

// The shared notice for the state, shown in the page.
ErrorNotice *behindNotice(QWidget *page)
{
    // isVisibleTo() ignores whether the page itself is on screen, but a notice inside a hidden
    // part of the page does not count.
    for (auto *notice : page->findChildren<ErrorNotice *>())
        if (notice->isVisibleTo(page) && notice->info().platformBehind)
            return notice;
    return nullptr;
}

// A visible label outside the shared notice that carries the state's text.
QLabel *ownLabel(QWidget *page)
{
    for (auto *label : page->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(page) || !label->text().contains(QStringLiteral("ещё не обновлена")))
            continue;
        bool inNotice = false;
        // Walks up the parents until a notice is found or the chain ends, since the label may sit
        // several layouts deep inside the notice.
        for (QWidget *up = label->parentWidget(); up && !inNotice; up = up->parentWidget())
            inNotice = qobject_cast<ErrorNotice *>(up);
        if (!inNotice)
            return label;
    }
    return nullptr;
}

} // namespace

class TestPlatformBehindTabs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The areas are installed once, before any ProjectTabsView is built.
        AppEntry::installAreas();
        const NolvaTheme theme = NolvaAppearance::install(qApp);
        qApp->setStyleSheet(theme.styleSheet());
    }

    void eachTabShowsTheSharedNotice_data()
    {
        QTest::addColumn<ProjectTabId>("tab");
        QTest::addColumn<QString>("flow");
        QTest::newRow("chats") << ProjectTabId::Chats << QStringLiteral("classic");
        QTest::newRow("estimate") << ProjectTabId::Estimate << QStringLiteral("classic");
        QTest::newRow("tasks") << ProjectTabId::Tasks << QStringLiteral("classic");
        QTest::newRow("journal") << ProjectTabId::Journal << QStringLiteral("classic");
        QTest::newRow("wizard") << ProjectTabId::Wizard << QStringLiteral("classic");
        QTest::newRow("infra") << ProjectTabId::Infra << QStringLiteral("classic");
        // The express tab is tested with a project of the express flow, the other tabs with the
        // classic one.
        QTest::newRow("express") << ProjectTabId::Express << QStringLiteral("express");
    }

    void eachTabShowsTheSharedNotice()
    {
        QFETCH(ProjectTabId, tab);
        QFETCH(QString, flow);
        StandInService service;
        QVERIFY(service.start());
        // The wildcard also matches the project list, so the narrower answer registered next has
        // to win for that path. Otherwise the grid would never fill and no project could be
        // opened.
        service.answer("*", "/api/*", 404, QJsonObject{{"detail", "unknown endpoint"}});
        service.answer("GET", "/api/projects", 200, QJsonObject{{"items", QJsonArray{project(flow)}}});
        TempSettings settings({{"server_url", service.url().toString()},
                               {"token", "t"},
                               {"user_email", "anna@example.com"},
                               {"user_name", "Анна Петрова"}});
        // OpenProjects is a single instance that outlives a row, so projects opened by the row
        // before are cleared before the view is built.
        OpenProjects::resetForTests();
        ProjectTabsView tabs;
        tabs.resize(1280, 800);
        tabs.show();
        // The grid appears once the list has arrived. Only then can find("p1") be dereferenced
        // below.
        QVERIFY(spinUntil([&] { return tabs.projectsScreen()->body() == QLatin1String("grid"); }));
        OpenProjects::instance()->open(*OpenProjects::instance()->find("p1"));
        // The page is created after open() returns, so its existence is tested before its
        // visibility.
        QVERIFY(spinUntil([&] { return tabs.projectPage("p1") && tabs.projectPage("p1")->isVisible(); }));
        QVERIFY(ProjectNavigation::instance()->open("p1", ProjectRoutes::tab(tab)));
        QWidget *page = tabs.projectPage("p1");
        QVERIFY(spinUntil([&] { return behindNotice(page) != nullptr; }));
        // Gives a label of the tab's own the chance to appear as well, so that its absence is not
        // checked too early.
        QApplication::processEvents();
        QLabel *own = ownLabel(page);
        // The message is built even when the check passes, so the null case needs its own branch.
        // On failure it names the label and its text.
        QVERIFY2(!own, own ? qPrintable(own->objectName() + QLatin1Char(' ') + own->text()) : "");
        // Without retry: the state does not pass by trying again.
        ErrorNotice *notice = behindNotice(page);
        // The button may be missing altogether or only hidden; both count as no retry.
        auto *retry = notice->findChild<QWidget *>(QStringLiteral("error.retry"));
        QVERIFY(!retry || !retry->isVisibleTo(notice));
    }
};

QTEST_MAIN(TestPlatformBehindTabs)
#include "tst_platform_behind_tabs.moc"
