#include "core/test_resets.h"
#include "services/api/nolva_api.h"
#include "services/api/project_sockets.h"
#include "services/api/request_path.h"
#include "services/navigation/project_navigation.h"
#include "services/telemetry/telemetry.h"
#include "support/api_failure.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/chat/comms_screen.h"
#include "ui/common/material_icons.h"
#include "ui/project/project_fakes.h"
#include "ui/project/project_rail.h"
#include "ui/project/project_screen.h"
#include "ui/project/recording_tab.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QJsonArray>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Lets the enum travel inside a QVariant, which the test table needs for its "tab" column.
Q_DECLARE_METATYPE(ProjectTabId)

namespace {
// A page that reports itself on every show, as the projects list does.
class ReportingPage : public QWidget
{
protected:
    // A stacked widget shows a page when it becomes current, so coming back to this page reports
    // it again. telemetryNamesTheVisibleScreen() relies on that when it switches to and fro.
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        Telemetry::screen(QStringLiteral("projects"));
    }
};

// Lets every commit queued so far happen, then answers the committed screen.
QString committedScreen()
{
    // The probe is a marker put in after the screens reported so far. Once it has become current,
    // the earlier reports have been dealt with, and closing it brings back the screen that was
    // current under it. If the probe does not get through, the text "no commit" fails the caller's
    // comparison.
    Telemetry::open("probe");
    if (!spinUntil([] { return Telemetry::currentScreen() == "probe"; }))
        return "no commit";
    Telemetry::close("probe");
    spinUntil([] { return Telemetry::currentScreen() != "probe"; });
    return Telemetry::currentScreen();
}
} // namespace

class TstProjectScreen : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    // Recording tabs are given a pointer to this object, so it has to outlive the screens built in
    // a test. init() empties it by assignment and its address stays the same.
    TabCalls _calls;
    // Kept so that a test can change the administrator flag after the fake has been installed.
    std::shared_ptr<FakeAccount> _account;

    // Builds a record whose texts follow from the id: "p1" gives the name "Проект p1" and the slug
    // "slug-p1". Other tests compare against these texts and against the phase label, so a change
    // here reaches them too.
    static Project project(const QString &id, const QString &func = "developer", const QString &role = "member",
                           const QString &flow = "classic")
    {
        Project p;
        p.id = id;
        p.name = "Проект " + id;
        p.slug = "slug-" + id;
        p.func = func;
        p.wgRole = role;
        p.flow = flow;
        p.phaseLabel = "Требования";
        return p;
    }
    // Collects the buttons that are not hidden. isHidden() stays false for a child whose window
    // has merely not been shown yet, so this also works for screens that are never shown. The
    // order is that of the child list, which lets tabSet() compare titles as a sequence.
    static QList<RailButton *> rail(ProjectScreen &screen)
    {
        QList<RailButton *> out;
        for (auto *button : screen.findChildren<RailButton *>())
            if (button->parent() && !button->isHidden())
                out << button;
        return out;
    }
    static QStringList railTitles(ProjectScreen &screen)
    {
        QStringList titles;
        for (auto *button : rail(screen))
            titles << button->property("tabTitle").toString();
        return titles;
    }
    // Finds the button by the object name made from the tab's key. QVERIFY2 returns from this
    // helper alone, so with a missing button the failure is recorded but the calling test runs on.
    static void click(ProjectScreen &screen, const QString &title)
    {
        auto *button = screen.findChild<RailButton *>("project.tab." + ProjectScreen::tabKey(title));
        QVERIFY2(button, qPrintable(title));
        QTest::mouseClick(button, Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test function and each data row. The service has to be started before its
    // address is read, and the override has to be set before a screen is built, or the screen's
    // first requests would go elsewhere. When a check in here fails, Qt Test does not run the test
    // function.
    void init()
    {
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        _calls = {};
        _account = installFake<FakeAccount>(ProjectHooks::account());
    }
    // Also runs after a failed test. Sockets are closed while the service still exists, and the
    // service goes last, so no connection outlives the server it talks to.
    void cleanup()
    {
        ProjectSockets::closeAll();
        RequestPath::setEndpointOverride(std::nullopt);
        TestResets::resetAll();
        _service.reset();
    }

    void tabSet_data()
    {
        QTest::addColumn<QString>("func");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QStringList>("titles");
        // The customer's list, shared by the first two rows: it has no interviews, infrastructure,
        // artifacts or promo.
        const QStringList client{"ИИ-мастер",         "Задачи", "Смета",  "Чаты",
                                 "Прототип и дизайн", "Файлы",  "Журнал", "Управление"};
        QTest::newRow("customer") << "client"
                                  << "member"
                                  << "classic" << false << client;
        // Being a guest outweighs the rest of the row. The function, the express flow and the
        // administrator flag would each change the list, yet the result is the classic customer's,
        // with "ИИ-мастер" first and not "Экспресс".
        QTest::newRow("guest of an express project") << "developer"
                                                     << "guest"
                                                     << "express" << true << client;
        QTest::newRow("team member, classic")
            << "developer"
            << "member"
            << "classic" << false
            << QStringList{"ИИ-мастер", "Интервью",       "Задачи",    "Смета", "Чаты",   "Прототип и дизайн",
                           "Файлы",     "Инфраструктура", "Артефакты", "Промо", "Журнал", "Управление"};
        // Compared with the row above, one title is added, "Интерактивное интервью", and it stands
        // directly after "Интервью".
        QTest::newRow("platform administrator, classic")
            << "ba"
            << "member"
            << "classic" << true
            << QStringList{"ИИ-мастер",         "Интервью", "Интерактивное интервью", "Задачи",    "Смета", "Чаты",
                           "Прототип и дизайн", "Файлы",    "Инфраструктура",         "Артефакты", "Промо", "Журнал",
                           "Управление"};
        // In the express flow "Экспресс" takes the place of "ИИ-мастер", and "Задачи" and "Смета"
        // drop out, which turns twelve titles into ten.
        QTest::newRow("team member, express")
            << "developer"
            << "member"
            << "express" << false
            << QStringList{"Экспресс",  "Интервью", "Чаты",   "Прототип и дизайн", "Файлы", "Инфраструктура",
                           "Артефакты", "Промо",    "Журнал", "Управление"};
        // The classic team list without "Инфраструктура", "Артефакты" and "Промо".
        QTest::newRow("assistant without hosting")
            << "assistant"
            << "member"
            << "classic" << false << QStringList{"ИИ-мастер",         "Интервью", "Задачи", "Смета",     "Чаты",
                                                 "Прототип и дизайн", "Файлы",    "Журнал", "Управление"};
        // Owning the workgroup brings those three back, so the list equals the one of the express
        // team member.
        QTest::newRow("assistant owning the workgroup")
            << "assistant"
            << "owner"
            << "express" << false
            << QStringList{"Экспресс",  "Интервью", "Чаты",   "Прототип и дизайн", "Файлы", "Инфраструктура",
                           "Артефакты", "Промо",    "Журнал", "Управление"};
    }
    void tabSet()
    {
        QFETCH(QString, func);
        QFETCH(QString, role);
        QFETCH(QString, flow);
        QFETCH(bool, admin);
        QFETCH(QStringList, titles);
        // Nothing announces a change here, so the flag must be in place before the screen is
        // built.
        _account->admin = admin;
        ProjectScreen screen(project("p1", func, role, flow));
        QCOMPARE(screen.titles(), titles);
        QCOMPARE(railTitles(screen), titles);
        QCOMPARE(screen.currentTitle(), titles.first());
        // Every tab without a registered screen shows a page naming it.
        auto *placeholder = screen.findChild<QWidget *>("project.placeholder");
        QVERIFY(placeholder);
        QCOMPARE(placeholder->property("tabTitle").toString(), titles.first());
    }

    // A rail taller than the window scrolls; however wide the style draws
    // its scroll bar, the buttons and their titles stay beside it, each
    // title whole at the room it has.
    void railTitlesStayBesideItsScrollBar_data()
    {
        QTest::addColumn<int>("bar");
        QTest::newRow("thin bar") << 10;
        QTest::newRow("wide bar") << 20;
    }
    void railTitlesStayBesideItsScrollBar()
    {
        QFETCH(int, bar);
        ProjectScreen screen(project("p1", "ba", "member", "classic"));
        auto *area = screen.findChild<QScrollArea *>("project.rail");
        QVERIFY(area);
        // Fixes the bar's width through a style sheet, so the result does not depend on the
        // platform's own style.
        area->setStyleSheet(QStringLiteral("QScrollBar:vertical { width: %1px; }").arg(bar));
        // 420 is too low for a rail of ten or more buttons, which forces the scroll bar to appear.
        screen.resize(1000, 420);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_VERIFY(area->verticalScrollBar()->isVisible());
        // The bar's appearance narrows the viewport, and the layout that follows may still be
        // queued.
        QCoreApplication::processEvents();
        const int view = area->viewport()->width();
        // The bar must take its own room and not lie over the buttons: the viewport may be 102
        // wide at most beside a bar of 10, and 92 beside a bar of 20.
        QVERIFY2(view <= 112 - bar, qPrintable(QString::number(view)));
        const QList<RailButton *> buttons = rail(screen);
        QVERIFY(buttons.size() >= 10);
        for (RailButton *button : buttons) {
            const QString title = button->property("tabTitle").toString();
            // Brings the button into the viewport's coordinates. The last column inside is view -
            // 1, so the right edge has to be strictly less than view.
            const QRect at(button->mapTo(area->viewport(), QPoint(0, 0)), button->size());
            QVERIFY2(at.right() < view, qPrintable(title));
            // The width is measured with the font the button uses for its label, line by line, and
            // 4 pixels of the button must stay free.
            const QFontMetrics metrics(button->labelFont());
            for (const QString &line : button->text().split('\n'))
                QVERIFY2(metrics.horizontalAdvance(line) <= button->width() - 4, qPrintable(title));
            // Turning the line breaks back into spaces must give the full title. A shortened title
            // fails here, and so does a word broken in the middle, which would come back with a
            // space in it. The text is copied first because replace() changes the string in place.
            QCOMPARE(QString(button->text()).replace('\n', ' '), title);
        }
    }

    void railIconsAreTheTabsMaterialIcons_data()
    {
        QTest::addColumn<ProjectTabId>("tab");
        QTest::addColumn<QString>("icon");
        const QList<std::pair<ProjectTabId, const char *>> icons = {
            {ProjectTabId::Express, "bolt"},
            {ProjectTabId::Wizard, "explore"},
            {ProjectTabId::Interview, "record_voice_over"},
            {ProjectTabId::KelraInterview, "support_agent"},
            {ProjectTabId::Tasks, "view_kanban"},
            {ProjectTabId::Estimate, "request_quote"},
            {ProjectTabId::Chats, "forum"},
            {ProjectTabId::Mockups, "dashboard_customize"},
            {ProjectTabId::Files, "folder"},
            {ProjectTabId::Infra, "dns"},
            {ProjectTabId::Artifacts, "inventory"},
            {ProjectTabId::Promo, "campaign"},
            {ProjectTabId::Journal, "receipt_long"},
            {ProjectTabId::Admin, "settings"},
        };
        for (const auto &[tab, icon] : icons)
            QTest::newRow(icon) << tab << QString(icon);
    }
    void railIconsAreTheTabsMaterialIcons()
    {
        QFETCH(ProjectTabId, tab);
        QFETCH(QString, icon);
        RailButton button(tab);
        QCOMPARE(button.iconName(), icon);
        // The name check above needs no font and runs everywhere; the drawing check below can only
        // run where the font is present.
        if (!MaterialIcons::available())
            QSKIP("the Material Icons font is not installed");
        QVERIFY(MaterialIcons::codePoint(icon) != 0);
        // The glyph is what is drawn in the icon's place: ink there, and
        // none of it where a drawn letter frame would be.
        button.resize(button.sizeHint());
        const QImage shot = button.grab().toImage();
        // Drawn at the screenshot's own pixel ratio, so that one pixel of the glyph matches one
        // pixel of the screenshot.
        const QImage glyph
            = MaterialIcons::pixmap(icon, RailButton::iconSize, Qt::black, shot.devicePixelRatio()).toImage();
        int ink = 0, expected = 0;
        const QRect place = button.iconRect();
        const qreal dpr = shot.devicePixelRatio();
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x) {
                // Counts the solid body of the glyph and leaves out its faint smoothed edges,
                // whose colour may hardly differ from the background.
                const bool painted = qAlpha(glyph.pixel(x, y)) > 128;
                expected += painted;
                // The place is in logical units and the image in device pixels. At a ratio of 2, a
                // place starting at x 10 and glyph column 3 give image column 23.
                const QPoint at(int(place.x() * dpr) + x, int(place.y() * dpr) + y);
                // The corner pixel serves as the background colour. Ink is counted only under
                // solid glyph pixels, so it cannot exceed the expected number, and strokes
                // elsewhere add nothing.
                ink += painted && shot.pixelColor(at) != shot.pixelColor(0, 0);
            }
        QVERIFY(expected > 0);
        // Leaves room for small differences in placing: of 200 expected pixels at least 161 must
        // be painted.
        QVERIFY2(ink > expected * 8 / 10, qPrintable(QString("%1 of %2").arg(ink).arg(expected)));
    }

    void headerSlugBesideTheNameAndUserChip()
    {
        // Declared before the screen so that the values are there when it is built and stay until
        // it is gone.
        TempSettings settings({{"user_name", "Анна"}, {"user_email", "anna@x.ru"}});
        Project p = project("p1");
        p.funcLabel = "разработчик";
        ProjectScreen screen(p);
        screen.resize(1100, 600);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        auto *name = screen.findChild<QLabel *>("project.name");
        auto *slug = screen.findChild<QToolButton *>("project.slug.copy");
        QVERIFY(slug->isVisible());
        // Beside the name, not pushed to the far end of the header.
        const int gap = slug->mapTo(&screen, QPoint(0, 0)).x()
            - (name->mapTo(&screen, QPoint(0, 0)).x() + name->sizeHint().width());
        QVERIFY2(gap >= 0 && gap < 24, qPrintable(QString::number(gap)));
        QVERIFY(slug->width() <= 176);
        auto *chip = screen.findChild<QFrame *>("project.user.chip");
        QVERIFY(chip && chip->isVisible());
        QVERIFY(chip->styleSheet().contains("border-radius"));
        // The chip joins the user's name with the label of the function in this project; the
        // address is not part of it.
        QCOMPARE(chip->findChild<QLabel *>("project.user")->text(), QString("Анна · разработчик"));
        auto *icon = chip->findChild<QLabel *>("project.user.icon");
        QVERIFY(icon && !icon->pixmap().isNull());
    }

    void railSelectsRegisteredScreenAndTearsDownTheOldOne()
    {
        registerRecordingTabs({ProjectTabId::Tasks, ProjectTabId::Files}, &_calls);
        ProjectScreen screen(project("p1"));
        screen.show();
        click(screen, "Задачи");
        QCOMPARE(screen.currentTab(), ProjectTabId::Tasks);
        QVERIFY(screen.handle(TabTarget::Tasks));
        // The starting tab "ИИ-мастер" has no recording screen, so the count begins with "Задачи".
        // Going to "Файлы" and back makes it 3: a feature screen ends when its tab is left, and
        // handle() then answers null for it, so nothing kept inside the screen survives a change
        // of tab.
        QCOMPARE(_calls.built, 1);
        click(screen, "Файлы");
        QVERIFY(!screen.handle(TabTarget::Tasks));
        QVERIFY(screen.handle(TabTarget::Files));
        click(screen, "Задачи");
        QCOMPARE(_calls.built, 3); // built afresh
    }

    void navigationReachesTheLiveScreen()
    {
        ProjectScreen screen(project("p1"));
        auto *nav = ProjectNavigation::instance();
        QVERIFY(nav->open("p1", ProjectRoutes::tab(ProjectTabId::Files)));
        QCOMPARE(screen.currentTab(), ProjectTabId::Files);
        // The answer tells whether a live screen of that project was reached, not whether the tab
        // changed. A tab the project lacks gives true and leaves the selection alone; a project
        // without a screen gives false.
        QVERIFY(nav->open("p1", ProjectRoutes::tab(ProjectTabId::Express))); // not in a classic project
        QCOMPARE(screen.currentTab(), ProjectTabId::Files);
        QVERIFY(!nav->open("other", ProjectRoutes::tab(ProjectTabId::Chats)));
        QCOMPARE(screen.currentTab(), ProjectTabId::Files);
        // The main window's call by title goes the same way.
        ProjectScreen::showTab("p1", "Чаты", "С командой");
        QCOMPARE(screen.currentLabel(), QString("Чаты · С командой"));
        auto *comms = qobject_cast<CommsScreen *>(screen.handle(TabTarget::Chats));
        QVERIFY(comms);
        QCOMPARE(comms->section(), QString("С командой"));
        ProjectScreen::showTab("p1", "Чаты", "С ИИ");
        // Read through the pointer taken earlier: changing the section inside "Чаты" must keep the
        // same CommsScreen and not build a new one.
        QCOMPARE(comms->section(), QString("С ИИ"));
        QCOMPARE(screen.currentLabel(), QString("Чаты · С ИИ"));
        ProjectScreen::showTab("p1", "Нет такой", "");
        QCOMPARE(screen.currentTab(), ProjectTabId::Chats);
    }

    void secondScreenEndingLeavesTheFirst()
    {
        auto first = std::make_unique<ProjectScreen>(project("p1"));
        auto second = std::make_unique<ProjectScreen>(project("p1"));
        // The newest is live; ending the older one must not drop it.
        first.reset();
        QCOMPARE(ProjectScreen::live("p1"), second.get());
        // The third screen becomes the newest, and when it ends the second has to answer again.
        // Remembering just the latest screen would not be enough, as nothing would be left to fall
        // back to.
        auto third = std::make_unique<ProjectScreen>(project("p1"));
        third.reset();
        QCOMPARE(ProjectScreen::live("p1"), second.get());
        second.reset();
        QCOMPARE(ProjectScreen::live("p1"), nullptr);
        QVERIFY(!ProjectNavigation::instance()->open("p1", ProjectRoutes::files()));
    }

    void endingClosesTheViewerOfThisProjectButNotTheWork()
    {
        auto sync = installFake<FakeFolderSync>(ProjectHooks::folderSync());
        ScriptedPrototypeEngine *viewer = ScriptedPrototypeEngine::install();
        // The viewer serves p7 from the start, so ending the screen of p8 must leave it open,
        // while ending that of p7 closes it once.
        viewer->served = "p7";
        {
            ProjectScreen other(project("p8"));
        }
        QCOMPARE(viewer->closed, 0); // it serves another project
        {
            ProjectScreen screen(project("p7"));
            // The fake keeps its entries from the earlier screen, so p8 is still first in the
            // list. An entry is the id and the slug.
            QCOMPARE(sync->watched, (QStringList{"p8/slug-p8", "p7/slug-p7"}));
            // Waits for the socket to exist. Without this, finding no socket at the end would
            // prove nothing about closing it.
            QVERIFY(spinUntil([&] { return ProjectSockets::socketFor("p7") != nullptr; }));
        }
        QCOMPARE(viewer->closed, 1);
        QCOMPARE(sync->unwatched, (QStringList{"p8", "p7"}));
        QVERIFY(!ProjectSockets::socketFor("p7"));
    }

    void withNothingInstalledNothingHappens()
    {
        // init() installs the account fake after its own reset, so a second reset is needed before
        // the screen can run without it. The events that follow just have to pass without harm,
        // and a missing account counts as no administrator.
        TestResets::resetAll();
        ProjectScreen screen(project("p1"));
        screen.handleEvent("docs.changed", {});
        screen.handleEvent("chat.message", {{"author_id", "u2"}});
        QCOMPARE(screen.titles().contains("Интерактивное интервью"), false);
    }

    void flowChange_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("after");
        QTest::newRow("chats stay") << "Чаты"
                                    << "Чаты";
        QTest::newRow("tasks fall back to the first tab") << "Задачи"
                                                          << "Экспресс";
    }
    void flowChange()
    {
        QFETCH(QString, selected);
        QFETCH(QString, after);
        ProjectScreen screen(project("p1"));
        screen.showTab(selected, {});
        screen.setFlow("express");
        QCOMPARE(screen.currentTitle(), after);
        QCOMPARE(screen.tabs().first(), ProjectTabId::Express);
        // The screen is never shown here, so isVisible() would be false for every child.
        // isVisibleTo() tells whether the button would appear together with the screen.
        QVERIFY(!screen.findChild<QToolButton *>("project.stage-info")->isVisibleTo(&screen));
        QCOMPARE(screen.findChild<QLabel *>("project.stage")->text(), QString("экспресс"));
    }

    void losingAdministrationKeepsTheTabByTitle()
    {
        _account->admin = true;
        ProjectScreen screen(project("p1"));
        screen.selectTab(ProjectTabId::Chats);
        QVERIFY(screen.tabs().contains(ProjectTabId::KelraInterview));
        _account->admin = false;
        // Changing the flag in the fake does not tell the screen; this call does. The checks
        // follow without waiting, so the tab list must be rebuilt before the call returns.
        ProjectHooks::account().notifyChanged();
        QVERIFY(!screen.tabs().contains(ProjectTabId::KelraInterview));
        // "Чаты" was sixth and becomes fifth when the interview tab before it goes. A selection
        // kept by position would now stand on "Прототип и дизайн".
        QCOMPARE(screen.currentTab(), ProjectTabId::Chats);
        QVERIFY(!railTitles(screen).contains("Интерактивное интервью"));
    }

    void cardAndCountersLoad()
    {
        _service->answer("GET", "/api/projects/p1", 200,
                         QJsonObject{{"name", "Новое имя"},
                                     {"stage", 3},
                                     {"stage_name", "Разработка"},
                                     {"flow", "classic"},
                                     {"my", QJsonObject{{"permission", "edit"}}}});
        _service->answer("GET", "/api/projects/p1/interview/questions/count", 200, QJsonObject{{"open", 4}});
        // Of these three changes the counter must show 2, so it is not simply the number of items.
        _service->answer("GET", "/api/projects/p1/changes", 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"state", "proposed"}}, QJsonObject{{"state", "done"}},
                                                 QJsonObject{{"state", "failed"}}}}});
        // Answers whatever else the screen asks for. The exact paths above have to win over this
        // pattern, or the name and the counters would not arrive.
        _service->answer("*", "/api/*", 200, QJsonObject{});
        ProjectScreen screen(project("p1"));
        // Name, stage and membership come in one answer, so a single wait covers the checks down
        // to the counters, which have requests of their own and are awaited separately.
        QVERIFY(spinUntil([&] { return screen.name() == "Новое имя"; }));
        QCOMPARE(screen.stage(), 3);
        QCOMPARE(screen.findChild<QLabel *>("project.stage")->text(), QString("этап 3 · Разработка"));
        QCOMPARE(screen.membership().value("permission").toString(), QString("edit"));
        QCOMPARE(screen.findChild<QLabel *>("project.name")->text(), QString("Новое имя"));
        QVERIFY(screen.mayEditTasks());
        QVERIFY(spinUntil([&] { return screen.changesWaiting() == 2 && screen.openQuestions() == 4; }));
    }

    void failedCardKeepsTheRecord()
    {
        _service->answer("*", "/api/*", 500, QJsonObject{{"detail", "boom"}});
        ProjectScreen screen(project("p1"));
        // Makes sure the screen's requests have gone out; otherwise the old values would still
        // stand simply because nothing had failed yet.
        QVERIFY(_service->waitForRequests(3));
        // A later request to the same service is answered after the screen's.
        QCOMPARE(apiFailureOf(NolvaApi::project("p1")).status(), 500);
        QCoreApplication::processEvents();
        QCOMPARE(screen.name(), QString("Проект p1"));
        QCOMPARE(screen.flow(), QString("classic"));
        // This is the phase label of the record the screen was built from, which must stay when
        // the card cannot be loaded.
        QCOMPARE(screen.stageName(), QString("Требования"));
    }

    void headerForClientAndSlug()
    {
        Project p = project("p1", "client");
        // Without a slug or a phase there is nothing to show, and the header must drop these
        // widgets instead of leaving them empty.
        p.slug.clear();
        p.phaseLabel.clear();
        ProjectScreen screen(p);
        QVERIFY(!screen.findChild<QToolButton *>("project.slug.copy")->isVisibleTo(&screen));
        QVERIFY(!screen.findChild<QLabel *>("project.stage")->isVisibleTo(&screen));
        QVERIFY(!screen.findChild<QToolButton *>("project.stage-info")->isVisibleTo(&screen));
    }

    void routesOfTheFeatureScreens()
    {
        // "Прототип и дизайн" and "Чаты" consist of parts, and a part is registered on its own,
        // beside whole tabs. All this has to happen before the screen is built, because the
        // starting tab is made right away.
        registerRecordingTabs({ProjectTabPart::Prototype, ProjectTabPart::Design, ProjectTabPart::CodingChats,
                               ProjectTabId::Wizard, ProjectTabId::Express, ProjectTabId::Files},
                              &_calls);
        ProjectScreen screen(project("p1"));
        // A feature screen opens other tabs through the callback it was given.
        QVERIFY(!_calls.contexts.isEmpty());
        // The first context belongs to the wizard, with which a classic project starts. The
        // callback is copied out because using it leaves that tab and ends the screen it was given
        // to.
        const auto open = _calls.contexts.first().open;
        open(ProjectRoutes::mockup("c1"));
        QCOMPARE(screen.currentTab(), ProjectTabId::Mockups);
        QVERIFY(!screen.designMode());
        QVERIFY(spinUntil([&] { return _calls.count("Прототип", "selectComponent") == 1; }));
        QCOMPARE(_calls.args.last().value("component").toString(), QString("c1"));
        // Stays on the same tab but moves from the prototype to the design part, and the mode
        // button has to follow.
        screen.open(ProjectRoutes::makeDesign("c2", "m9"));
        QVERIFY(screen.designMode());
        QVERIFY(spinUntil([&] { return _calls.count("Дизайн", "makeFromPrototype") == 1; }));
        QCOMPARE(screen.findChild<QToolButton *>("mockups.mode.design")->isChecked(), true);
        screen.open(ProjectRoutes::files());
        QVERIFY(spinUntil([&] { return _calls.count("Файлы", "startSync") == 1; }));
        screen.open(ProjectRoutes::prep());
        QCOMPARE(screen.currentTab(), ProjectTabId::Wizard);
        QVERIFY(spinUntil([&] { return _calls.count("ИИ-мастер", "openBlock") == 1; }));
        QCOMPARE(_calls.args.last().value("block").toString(), QString("prep"));
        screen.open(ProjectRoutes::documents());
        // Counts add up until clear(), so the second openBlock is recognised by the number 2 and
        // its block by the latest arguments.
        QVERIFY(spinUntil([&] { return _calls.count("ИИ-мастер", "openBlock") == 2; }));
        QCOMPARE(_calls.args.last().value("block").toString(), QString("documents"));
        screen.open(ProjectRoutes::coding(true));
        QCOMPARE(screen.currentLabel(), QString("Чаты · С ИИ"));
        QVERIFY(spinUntil([&] { return _calls.count("С ИИ", "startAuto") == 1; }));

        // Express: no tasks tab, no wizard, no automatic development.
        screen.setFlow("express");
        // A tab that both flows have. The two routes that follow lead to tabs missing from the
        // express flow and must leave the selection here.
        screen.selectTab(ProjectTabId::Files);
        screen.open(ProjectRoutes::tasks());
        QCOMPARE(screen.currentTab(), ProjectTabId::Files);
        screen.open(ProjectRoutes::prep());
        QCOMPARE(screen.currentTab(), ProjectTabId::Files);
        // Drops the startAuto recorded in the classic part, so that the zero at the end speaks for
        // the express flow alone.
        _calls.clear();
        screen.open(ProjectRoutes::coding(true));
        QCOMPARE(screen.currentTab(), ProjectTabId::Chats);
        // The same route that opened a wizard block in the classic flow now leads to the design
        // step of "Экспресс".
        screen.open(ProjectRoutes::documents());
        QCOMPARE(screen.currentTab(), ProjectTabId::Express);
        QVERIFY(spinUntil([&] { return _calls.count("Экспресс", "showDesignStep") == 1; }));
        // Checked after the wait for a later route, which gives a delayed startAuto the time to
        // show up.
        QCOMPARE(_calls.count("С ИИ", "startAuto"), 0);
    }

    void openedThroughTheProjectTabs()
    {
        // The project tabs make this screen and reach it by invokable name.
        bool renamed = false, closed = false;
        auto *screen = new ProjectScreen(project("p3"));
        QWidget *page = screen;
        // The method is found by its name and argument types at run time. Renaming it or changing
        // a parameter would still compile here, and invokeMethod() would then answer false.
        QVERIFY(QMetaObject::invokeMethod(page, "showTab", Q_ARG(QString, "Чаты"), Q_ARG(QString, "С командой")));
        QCOMPARE(screen->currentLabel(), QString("Чаты · С командой"));
        QVERIFY(QMetaObject::invokeMethod(page, "showTabForNotice", Q_ARG(QString, "infraErrors")));
        QCOMPARE(screen->currentTitle(), QString("Инфраструктура"));
        // A kind of notice that has no tab leaves the selection where it was; for such a kind
        // tabForNoticeKind() answers a pair of empty strings.
        QVERIFY(QMetaObject::invokeMethod(page, "showTabForNotice", Q_ARG(QString, "standup")));
        QCOMPARE(screen->currentTitle(), QString("Инфраструктура"));
        QCOMPARE(ProjectScreen::tabForNoticeKind("coding"), (QPair<QString, QString>{"Чаты", "С ИИ"}));
        QCOMPARE(ProjectScreen::tabForNoticeKind("agents"), (QPair<QString, QString>{}));
        screen->setRenameCallback([&](const QString &name) { renamed = name == "Новое"; });
        screen->setCloseCallback([&] { closed = true; });
        screen->renameProject("Новое");
        QVERIFY(renamed);
        QCOMPARE(screen->findChild<QLabel *>("project.name")->text(), QString("Новое"));
        // The screen reports the deletion through the callback and stays alive; whoever made it
        // deletes it, as is done below.
        screen->projectDeleted();
        QVERIFY(closed);
        delete screen;
    }

    void noticeTabFollowsTheDrawnLabel()
    {
        auto notices = installPort<SettingsNotices, FakeNotices>();
        ProjectScreen screen(project("p1"));
        screen.selectTab(ProjectTabId::Chats, "С командой");
        QVERIFY(spinUntil([&] { return notices->tabs.contains("p1:Чаты:С командой"); }));
        const auto count = notices->tabs.size();
        screen.selectTab(ProjectTabId::Chats);
        // Delivers events already posted, so that a second report on its way would be counted
        // before the sizes are compared.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(notices->tabs.size(), count); // the same label is not reported twice
    }

    // The project screen names itself whenever its tab is shown again, and
    // a hidden one never takes the screen over.
    void telemetryNamesTheVisibleScreen()
    {
        Telemetry::resetForTests();
        QStackedWidget window;
        auto *projects = new ReportingPage;
        auto *screen = new ProjectScreen(project("p1"));
        // The stack takes ownership of both pages, and the first one added becomes current, so the
        // projects list is the one that shows up with the window.
        window.addWidget(projects);
        window.addWidget(screen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(committedScreen(), QString("projects"));
        window.setCurrentWidget(screen);
        QCOMPARE(committedScreen(), QString("project/wizard"));
        window.setCurrentWidget(projects);
        QCOMPARE(committedScreen(), QString("projects"));
        window.setCurrentWidget(screen);
        QCOMPARE(committedScreen(), QString("project/wizard"));

        // Hidden behind the projects list, it redraws without a word.
        window.setCurrentWidget(projects);
        QCOMPARE(committedScreen(), QString("projects"));
        // Both changes would alter the name of a visible screen. Behind the list they must still
        // take effect, but without a report.
        screen->selectTab(ProjectTabId::Files);
        screen->handleEvent("project.updated", {{"flow", "express"}});
        QCOMPARE(committedScreen(), QString("projects"));
        window.setCurrentWidget(screen);
        // "Файлы" exists in the express flow too, so the tab chosen while hidden is kept and is
        // the one named on return.
        QCOMPARE(committedScreen(), QString("project/files"));
        Telemetry::resetForTests();
    }
};

QTEST_MAIN(TstProjectScreen)
#include "tst_project_screen.moc"
