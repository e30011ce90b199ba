// Renders the sign-in screen, the projects list and a project screen
// offscreen to PNG files under <build>/screenshots for a look by eye, and
// the chats page beside the AI log panel in a small window.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include "app_entry.h"
#include "core/nolva_theme.h"
#include "core/open_projects.h"
#include "services/ai_log/ai_log.h"
#include "services/navigation/project_navigation.h"
#include "services/ports/settings_notices.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/error_notice.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"
#include "ui/shell/settings_host.h"
#include "ui/shell/shell_hooks.h"

#include <QVBoxLayout>

namespace {

// mkpath makes missing parent directories too and succeeds when the path already exists, so each
// call can repeat it. Its result is not checked here: a directory that cannot be made shows up as
// the failed image.save() in save().
QString shotPath(const QString &name)
{
    const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

void save(QWidget &widget, const QString &name)
{
    // Delivers posted events, such as layout requests left by the caller's last change, before the
    // widget is grabbed.
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    // QVERIFY returns from this helper only. The running test is marked as failed, but its
    // function goes on with the line after the save() call.
    QVERIFY(!image.isNull());
    QVERIFY(image.save(shotPath(name)));
}

// Builds one item of the projects reply. The id doubles as the slug, and the stage also supplies
// the month of created_at, so stage 3 gives month 03. The literal has a fixed zero before the
// digit, so the stage has to stay within 1 to 9 for a valid month.
QJsonObject project(const QString &id, const QString &name, int stage, const QString &flow, const QString &status)
{
    return QJsonObject{{"id", id},
                       {"slug", id},
                       {"name", name},
                       {"status", status},
                       {"flow", flow},
                       {"stage", stage},
                       {"stages_total", 8},
                       {"workgroup", "Студия «Север»"},
                       {"func_label", "Аналитик"},
                       {"description", "Интернет-магазин цветов с доставкой по городу и подпиской на букеты"},
                       {"phase_label", "Требования"},
                       {"open_questions", 3},
                       {"infra_dev", "done"},
                       {"customer", "ООО «Флора»"},
                       {"created_at", QStringLiteral("2025-0%1-01T00:00:00Z").arg(stage)}};
}

struct Offer : SettingsNotices
{
    std::optional<UpdateOffer> offer() const override
    {
        return UpdateOffer{QStringLiteral("2.4.0"),
                           {QStringLiteral("Значки вкладок из шрифта Material"),
                            QStringLiteral("Уведомление об ошибке не обрезается"),
                            QStringLiteral("Новый проект открывается сразу")}};
    }
};

} // namespace

// Qt Test runs initTestCase once and then the other slots in the order they are declared. Each
// test starts its own service and settings, but OpenProjects is one instance for the whole
// process, which is why both tests reset it before building widgets.
class TestScreenshots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Switches the standard paths to test locations, so it comes before any other code can ask
        // for one and reach the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        AppEntry::installAreas();
        const NolvaTheme theme = NolvaAppearance::install(qApp);
        // Set on the application, so the widgets built by both tests take the same style.
        qApp->setStyleSheet(theme.styleSheet());
    }

    void screens()
    {
        StandInService service;
        QVERIFY(service.start());
        // The sign-in block below waits for this flag to arrive through registrationOpen().
        service.answer("GET", "/api/auth/options", 200, QJsonObject{{"registration_open", true}});
        // The three projects differ in stage, flow and status, so one picture of the grid shows
        // several kinds of card.
        service.answer("GET", "/api/projects", 200,
                       QJsonObject{{"items",
                                    QJsonArray{project("p1", "Флора", 1, "classic", "active"),
                                               project("p2", "Доставка еды", 3, "classic", "paused"),
                                               project("p3", "Лендинг", 2, "express", "production")}}});
        TempSettings settings({{"server_url", service.url().toString()},
                               {"bench_url", service.url().toString()},
                               {"token", "t"},
                               {"user_email", "anna@example.com"},
                               {"user_name", "Анна Петрова"}});
        OpenProjects::resetForTests();
        Ports::install<SettingsNotices>(std::make_unique<Offer>());
        {
            // The block destroys this window before the next screen is built. The layout reparents
            // the notices to it, so they are deleted along with it.
            QWidget narrow;
            narrow.setFixedWidth(360);
            auto *column = new QVBoxLayout(&narrow);
            column->addWidget(new ErrorNotice(
                CaughtError(QStringLiteral("connection refused, address = 192.168.1.20, port = 8080")), [] {}, false));
            column->addWidget(new ErrorNotice(CaughtError(QStringLiteral("Первая строка\nвторая строка")), {}, true));
            column->addStretch(1);
            // The width is already fixed at 360, so only the height of 520 changes anything here.
            narrow.resize(360, 520);
            narrow.show();
            // findChildren searches the whole tree below the window, so it reaches buttons nested
            // inside the notices. click() runs the connected slots at once, before the picture is
            // taken.
            for (auto *details : narrow.findChildren<QToolButton *>(QStringLiteral("error.details")))
                details->click();
            save(narrow, "error-notice");
        }
        {
            LoginScreen login;
            login.resize(1100, 760);
            login.show();
            QVERIFY(spinUntil([&] { return login.registrationOpen(); }));
            save(login, "login");
        }
        ProjectTabsView tabs;
        tabs.resize(1280, 800);
        tabs.show();
        // The find() results below are dereferenced without a check, so the projects must have
        // been loaded before the test goes on.
        QVERIFY(spinUntil([&] { return tabs.projectsScreen()->body() == QLatin1String("grid"); }));
        save(tabs, "projects");
        OpenProjects::instance()->open(*OpenProjects::instance()->find("p1"));
        OpenProjects::instance()->open(*OpenProjects::instance()->find("p2"));
        // The page may not exist yet, so the pointer is tested before isVisible(). p2 was opened
        // last, and it is the page the picture waits for.
        QVERIFY(spinUntil([&] { return tabs.projectPage("p2") && tabs.projectPage("p2")->isVisible(); }));
        save(tabs, "project");
    }

    // At 1000×700 the AI log panel beside the chats page stays inside the
    // window with its buttons, and the page keeps a usable width; closed,
    // the page has the whole window again.
    void chatsBesideTheAiLogInASmallWindow()
    {
        StandInService service;
        QVERIFY(service.start());
        service.answer("GET", "/api/projects", 200,
                       QJsonObject{{"items", QJsonArray{project("p1", "Маркетплейс цветов", 3, "classic", "active")}}});
        TempSettings settings({{"server_url", service.url().toString()},
                               {"token", "t"},
                               {"user_email", "anna@example.com"},
                               {"user_name", "Анна Петрова"}});
        OpenProjects::resetForTests();
        // A process-wide hook, not tied to this test's settings; the last line of the test
        // replaces it with an empty one.
        AiLog::setTokenPresent([] { return true; });
        auto *tabs = new ProjectTabsView();
        SettingsHost host(tabs);
        host.resize(1000, 700);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(spinUntil([&] { return tabs->projectsScreen()->body() == QLatin1String("grid"); }));
        OpenProjects::instance()->open(*OpenProjects::instance()->find("p1"));
        QVERIFY(spinUntil([&] { return tabs->projectPage("p1") && tabs->projectPage("p1")->isVisible(); }));
        QVERIFY(ProjectNavigation::instance()->open("p1", ProjectRoutes::tab(ProjectTabId::Chats)));
        AiLogPanel::open();
        QVERIFY(AiLogPanel::isOpen());
        // The expected width comes from the host's own rule rather than a fixed number. Waiting
        // for exact equality keeps the geometry checks below from measuring a panel that is still
        // changing size.
        const int width = SettingsHost::panelWidthFor(SettingsHost::wideWidth, 1000);
        QVERIFY(spinUntil([&] { return host.panel()->width() == width; }));
        save(host, "chats-ai-log-1000");
        // A layout whose minimum exceeds 1000 could push the window wider, and the checks below
        // would then pass in a window that is not small.
        QCOMPARE(host.width(), 1000);
        const QRect window = host.rect();
        for (const char *name : {"ai-log.close", "ai-log.copy-all", "ai-log.clear"}) {
            auto *button = host.findChild<QWidget *>(QString::fromLatin1(name));
            QVERIFY2(button, name);
            // Button positions are relative to their parents, so they are mapped to the host
            // first. The host spans x from 0 to 999: a button 32 wide fits at x 968, since its
            // last column is 999, and fails at 969.
            const QRect at(button->mapTo(&host, QPoint(0, 0)), button->size());
            QVERIFY2(window.contains(at),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4×%5")
                                    .arg(QString::fromLatin1(name))
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(at.width())
                                    .arg(at.height())));
            // Lying inside the window is not enough, as a parent may still clip the button away.
            // An empty region means none of it shows.
            QVERIFY(!button->visibleRegion().isEmpty());
        }
        QVERIFY(tabs->width() >= SettingsHost::pageMinimum);
        // The page and the panel share the width with no gap or overlap: a panel of 400 would need
        // a page of exactly 600.
        QCOMPARE(tabs->width() + host.panel()->width(), 1000);
        // The tab view fits the least width the panel leaves it, the hidden
        // projects list included, and so does the project's page.
        QVERIFY2(tabs->minimumSizeHint().width() <= SettingsHost::pageMinimum,
                 qPrintable(QString::number(tabs->minimumSizeHint().width())));
        QWidget *page = tabs->projectPage("p1");
        QVERIFY(page);
        QVERIFY2(page->minimumSizeHint().width() <= SettingsHost::pageMinimum,
                 qPrintable(QString::number(page->minimumSizeHint().width())));
        auto rectIn = [&](const QWidget *w) { return QRect(w->mapTo(&host, QPoint(0, 0)), w->size()); };
        auto *newChat = page->findChild<QWidget *>(QStringLiteral("coding.chat.new"));
        QVERIFY(newChat && newChat->isVisible());
        QVERIFY(window.contains(rectIn(newChat)));
        // These bars are optional: one that is absent or hidden is skipped, and only those on show
        // are checked.
        for (const char *name : {"coding.no-dir", "coding.workplace-banner", "coding.flow-bar", "coding.input-bar"}) {
            auto *banner = page->findChild<QWidget *>(QString::fromLatin1(name));
            if (!banner || !banner->isVisible())
                continue;
            QVERIFY2(!rectIn(banner).intersects(rectIn(newChat)), name);
            // right() is the last column inside the rectangle, so touching is allowed: a bar
            // ending at 599 passes beside a panel starting at 600.
            QVERIFY2(rectIn(banner).right() < rectIn(host.panel()).left(), name);
        }
        // Every visible control of the page lies inside the page.
        const QRect pageRect = rectIn(page);
        for (auto *button : page->findChildren<QAbstractButton *>()) {
            if (!button->isVisibleTo(page) || button->width() == 0)
                continue;
            // Content of a scroll area may rightly extend past the page, so a button with such an
            // area anywhere between it and the page is left out.
            bool scrolled = false;
            for (QWidget *up = button->parentWidget(); up && up != page; up = up->parentWidget())
                scrolled = scrolled || qobject_cast<QAbstractScrollArea *>(up);
            if (scrolled)
                continue;
            QVERIFY2(pageRect.contains(rectIn(button)),
                     qPrintable(button->objectName() + QLatin1Char(' ') + button->text()));
        }
        // The project's name keeps its first letters readable.
        auto *name = page->findChild<QLabel *>(QStringLiteral("project.name"));
        QVERIFY(name);
        // Repeats the cut with the label's own font and inner width, which gives the text that
        // fits there.
        const QString shown
            = name->fontMetrics().elidedText(name->text(), Qt::ElideRight, name->contentsRect().width());
        // The ellipsis counts towards the 8, so a name cut with a one-character ellipsis must keep
        // at least seven letters. The project's name has 18 characters, enough to be cut in a
        // narrow label.
        QVERIFY2(shown.size() >= 8, qPrintable(shown));
        AiLogPanel::close();
        QVERIFY(spinUntil([&] { return host.panel()->width() == 0; }));
        // Lets pending layout work reach the tab view before its width is compared.
        QApplication::processEvents();
        QCOMPARE(tabs->width(), 1000);
        save(host, "chats-1000");
        AiLog::setTokenPresent({});
    }
};

// The test class has Q_OBJECT inside a .cpp file, so its moc output is included below; without it
// the class's meta-object would be undefined at link time.
QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
