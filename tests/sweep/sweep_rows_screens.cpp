// The screens, cards, side panels and windows of the sweep registry.
#include "sweep/sweep_app.h"
#include "sweep/sweep_probe.h"
#include "sweep/sweep_rows.h"

#include "core/async.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agents/agent_registry.h"
#include "services/ai_log/ai_log.h"
#include "support/spin.h"
#include "ui/agent_runs/agent_runs_panel.h"
#include "ui/agent_setup/agent_setup_window.h"
#include "ui/ai_settings/ai_settings_host.h"
#include "ui/ai_settings/ai_settings_overlay.h"
#include "ui/hosting/infra_screen.h"
#include "ui/project/project_screen.h"
#include "ui/prototype/mockup_editor.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_window.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"
#include "ui/shell/settings_host.h"
#include "ui/standups/meeting_screen.h"
#include "ui/standups/standup_calendar.h"
#include "ui/standups/standup_pages.h"
#include "ui/standups/standup_ui.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QToolButton>

namespace SweepRows {

// Looks the name up again on every check and accepts a button just when it is both visible and
// enabled. With several such buttons the last one in findChildren() order is returned; a null
// scope or a time-out gives null, so callers must test the result.
QAbstractButton *button(QWidget *scope, const QString &name, int timeoutMs)
{
    QAbstractButton *found = nullptr;
    // The scope can be destroyed while the wait lasts. QPointer turns null then, so the check
    // below answers false instead of searching under a dead widget.
    QPointer<QWidget> alive(scope);
    SweepApp::instance().waitFor(
        [&] {
            if (!alive)
                return false;
            for (QAbstractButton *b : alive->findChildren<QAbstractButton *>(name))
                if (b->isVisible() && b->isEnabled())
                    found = b;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// Waits for the button with the default time-out of button(). A missing button is a warning and
// false, not a failed test: the callers decide whether their row can go on.
bool click(QWidget *scope, const QString &name)
{
    QAbstractButton *b = button(scope, name);
    if (!b) {
        // The count ignores visibility, which tells the two cases apart: 0 means there was no such
        // button under the scope, 2 means two existed but neither was visible and enabled in time.
        const QList<QAbstractButton *> all
            = scope ? scope->findChildren<QAbstractButton *>(name) : QList<QAbstractButton *>{};
        qWarning().noquote() << "no button" << name << "to click:" << all.size() << "hidden or disabled";
        return false;
    }
    // click() runs directly connected slots before it returns, and one of them may rebuild the
    // page, so the button is not touched after this line.
    b->click();
    return true;
}

// Null has two causes here: the button could not be clicked, in which case no window is waited
// for, or shownWindow() had none to give.
QWidget *clickOpen(QWidget *scope, const QString &name, const QString &window)
{
    if (!click(scope, name))
        return nullptr;
    return SweepApp::instance().shownWindow(window);
}

namespace {

// Gives the short tail that keeps the rows of one tab apart by name. A section not listed here
// yields an empty string, and the row's name would then end in a bare slash.
QString sectionKey(const QString &section)
{
    if (section == ProjectTabs::chatsAi())
        return QStringLiteral("ai");
    if (section == ProjectTabs::chatsTeam())
        return QStringLiteral("team");
    if (section == ProjectTabs::chatsConferences())
        return QStringLiteral("conferences");
    return {};
}

// A project tab opened from the rail, another tab shown before.
SweepRow tab(const QString &project, ProjectTabId id, const QString &section = {})
{
    SweepRow row;
    // For "p1" and the section chatsAi() the name becomes "tab/p1/", the tab's key, then "/ai";
    // without a section it stops after the key.
    row.name = QStringLiteral("tab/%1/%2").arg(project, ProjectTabs::key(id));
    if (!section.isEmpty())
        row.name += QLatin1Char('/') + sectionKey(section);
    row.kind = SweepKind::Screen;
    row.project = project;
    // Leaves the tab under test before open runs, so that open makes a real switch to it. The
    // lambdas capture by value because the row outlives this call.
    row.reach = [project, id](SweepApp &app) {
        // The result is dropped: the call is made for its effect, ahead of the tab switches in the
        // same project.
        app.project(project);
        app.selectTab(project, app.otherTab(project, id));
        app.settle();
    };
    row.open = [project, id, section](SweepApp &app) -> QWidget * {
        // The section is empty for rows outside the chats and is passed on as it is. A null page
        // skips the click below and goes back to the caller as null.
        QWidget *page = app.selectTab(project, id, section);
        // "Прототип и дизайн" remembers its half: the prototype one.
        if (page && id == ProjectTabId::Mockups)
            click(page, QStringLiteral("mockups.mode.prototype"));
        return page;
    };
    // The folder chips filter the list in place.
    if (id == ProjectTabId::Files)
        row.press = QStringLiteral("files.archive");
    return row;
}

// The design half of "Прототип и дизайн".
SweepRow designTab(const QString &project)
{
    // Keeps the project, kind and reach of the plain tab row; only the name and the way of opening
    // differ.
    SweepRow row = tab(project, ProjectTabId::Mockups);
    row.name += QStringLiteral("/design");
    // Replaces the opening of tab() instead of wrapping it, since that one clicks the prototype
    // half.
    row.open = [project](SweepApp &app) -> QWidget * {
        QWidget *page = app.selectTab(project, ProjectTabId::Mockups);
        if (!page || !click(page, QStringLiteral("mockups.mode.design")))
            return nullptr;
        // What is handed back is the design widget the project screen knows by its target, not the
        // whole tab page, so the row covers that half alone.
        ProjectScreen *screen = app.project(project);
        return screen ? screen->handle(TabTarget::Design) : nullptr;
    };
    return row;
}

// A stand-up page pushed onto the root's navigator, as its link does.
SweepRow standupPage(const QString &name, std::function<QWidget *()> page)
{
    // Takes a function and not a ready widget: the page is made when the row is opened, and a
    // second opening makes a new one.
    SweepRow row;
    row.name = QStringLiteral("screen/standups/") + name;
    row.kind = SweepKind::Screen;
    row.open = [page](SweepApp &app) -> QWidget * {
        // The push below names no navigator, so the root is asked for first; its result is not
        // needed here.
        app.root();
        QWidget *shown = page();
        StandupUi::push(shown);
        return shown;
    };
    row.close = [](SweepApp &app, QWidget *) {
        RootNavigator *navigator = app.root()->navigator();
        // Pops down to the root's own page however many pages were pushed while the row ran, so
        // the next row starts from depth 1.
        while (navigator->depth() > 1)
            navigator->pop();
    };
    return row;
}

// A stand-up page with the calendar, in one of its views (its button
// clicked; "" for the one it opens in). Its refresh also reloads the
// calendar, and the calendar's days, items and rows are held to stay.
SweepRow calendarPage(const QString &name, std::function<QWidget *()> page, const QString &view = {})
{
    // Starts from the plain stand-up row, whose close still applies: the calendar needs no
    // clean-up of its own.
    SweepRow row = standupPage(name, std::move(page));
    if (!view.isEmpty()) {
        row.name += QLatin1Char('/') + view;
        // The old opening is copied into the new lambda before row.open is overwritten. Reading
        // row.open inside the lambda instead would refer to a local that is gone by the time the
        // row runs.
        row.open = [open = row.open, view](SweepApp &app) -> QWidget * {
            QWidget *shown = open(app);
            // For the view "week" the button clicked is "calendar.view.week". If it does not come,
            // the row gives null although its page is already on the navigator.
            if (!shown || !click(shown, QStringLiteral("calendar.view.") + view))
                return nullptr;
            return shown;
        };
    }
    row.refresh = [](SweepApp &, QWidget *shown) {
        QPointer<QWidget> alive(shown);
        // The page goes first and the calendars are looked up after it, so a calendar that this
        // refresh created is reloaded too. The QPointer above covers a page that does not survive
        // the step.
        SweepProbe::refresh(shown);
        if (alive)
            for (StandupCalendar *calendar : alive->findChildren<StandupCalendar *>())
                calendar->reload();
    };
    // A regular expression over object names: "cell\\..*" takes in calendar.cell. with any tail,
    // while "row" and "row\\.title" are listed apart because neither covers the other. A renamed
    // widget has to be renamed here as well.
    row.kept = QStringLiteral("calendar\\.(cell\\..*|day\\..*|column\\..*|chip|marker|more|block|hour|row|row\\.title|"
                              "list\\.day|list\\.none)");
    return row;
}

// The page of the demo's analysed meeting; its refresh reads the meeting
// again, and its sections and their rows are held to stay.
SweepRow meetingPage()
{
    // The meeting is named by its id and opened with StandupJoin::None. The function is run on
    // opening, so the page is built then and not while the list is put together.
    SweepRow row = standupPage(QStringLiteral("meeting"),
                               [] { return StandupPages::meeting(QStringLiteral("m-past"), StandupJoin::None); });
    row.refresh = [](SweepApp &, QWidget *shown) {
        QPointer<QWidget> alive(shown);
        SweepProbe::refresh(shown);
        // The cast gives null both for a page that is gone and for one of another type, and the
        // reading is skipped in either case. load() is handed to detach with the screen as its
        // context and is not awaited here.
        if (auto *meeting = qobject_cast<StandupMeetingScreen *>(alive.data()))
            detach(meeting->load(), meeting, QStringLiteral("sweep: meeting"));
    };
    row.kept = QStringLiteral("meeting\\.(header|header\\.title|summary|drafts|items\\..*|tracks|tracks\\.body|"
                              "task\\.open|task\\.details|track\\.speaker|track\\.times|retention)");
    // Also a pattern, hence the escaped dots: an unescaped one would match any character.
    row.press = QStringLiteral("meeting\\.tracks\\.toggle");
    return row;
}

// A draft from the meeting: its chips and its origin are held to stay.
SweepRow taskPage()
{
    // The draft has the id "t-draft", the same one screens() hands to the kelraAsk page, so both
    // rows depend on that one record of the demo.
    SweepRow row = standupPage(QStringLiteral("task"), [] { return StandupPages::task(QStringLiteral("t-draft")); });
    row.kept = QStringLiteral("team-task\\.(status|late|meeting|source-at|quote)");
    return row;
}

// Searched under the current root on every call and not kept, because a row may destroy the root
// (the projects row does so on closing). Null if the root has no such host.
SettingsHost *host(SweepApp &app)
{
    return app.root()->findChild<SettingsHost *>();
}

// A side panel opened from its singleton, as its button does.
SweepRow panel(const QString &name, std::function<void()> open, std::function<QWidget *(SettingsHost *)> page)
{
    // Sets neither reach, project nor close; a row that needs them adds them afterwards, as the AI
    // log row does.
    SweepRow row;
    row.name = QStringLiteral("panel/") + name;
    row.kind = SweepKind::Panel;
    row.open = [open, page](SweepApp &app) -> QWidget * {
        SettingsHost *settings = host(app);
        if (!settings)
            return nullptr;
        open();
        // Waits until the panel has its full width, so the page is not measured at a width in
        // between. A time-out is not treated as a failure: the page is still asked for.
        app.waitFor([&] { return settings->panel()->width() == settings->panelTargetWidth(); });
        // Asked after opening, since the callers read the current widget of a stack and opening
        // the panel may change which one that is.
        return page(settings);
    };
    return row;
}

} // namespace

// Builds descriptions alone: the widgets are created inside the lambdas, when a row is opened. The
// order of the list is sign-in, projects, stand-ups, then the tabs of p1 and of p2.
QList<SweepRow> screens()
{
    QList<SweepRow> out;
    {
        SweepRow row;
        row.name = QStringLiteral("screen/sign-in");
        row.kind = SweepKind::Screen;
        row.open = [](SweepApp &app) -> QWidget * {
            // The signed-out root's page, in a window of the root's size.
            auto *login = new LoginScreen();
            login->setObjectName(QStringLiteral("sweep.sign-in"));
            login->setAttribute(Qt::WA_DeleteOnClose);
            // The screen is chosen from the sweep's size, and the window is put at that screen's
            // top left corner before it is shown, so it appears there at the right size at once.
            login->setScreen(SweepApp::screenFor(app.size()));
            login->setGeometry(QRect(SweepApp::screenFor(app.size())->geometry().topLeft(), app.size()));
            login->show();
            return login;
        };
        // Deletes at once. Closing would, with WA_DeleteOnClose, leave the deletion to the event
        // loop, and the window could still be there when the next row begins.
        row.close = [](SweepApp &, QWidget *shown) { delete shown; };
        out << row;
    }
    {
        SweepRow row;
        row.name = QStringLiteral("screen/projects");
        row.kind = SweepKind::Screen;
        row.open = [](SweepApp &app) -> QWidget * {
            app.home();
            ProjectsScreen *list = app.tabs()->projectsScreen();
            // The list is returned whether or not the click succeeded; a missing button leaves
            // just the warning from click().
            click(list, QStringLiteral("projects.refresh"));
            return list;
        };
        // The root goes with the list, as when the program quits.
        row.close = [](SweepApp &app, QWidget *) { app.destroyRoot(); };
        out << row;
    }
    const auto teams = [] { return StandupPages::teams(); };
    const auto board = [] { return StandupPages::board(QStringLiteral("team-demo")); };
    // Each of the two pages comes twice: teams as it opens and in "week", board as it opens and in
    // "month". The view in the name keeps the pairs distinct.
    out << calendarPage(QStringLiteral("teams"), teams) << calendarPage(QStringLiteral("teams"), teams, "week")
        << calendarPage(QStringLiteral("board"), board) << calendarPage(QStringLiteral("board"), board, "month")
        << taskPage() << meetingPage() << standupPage(QStringLiteral("kelra-ask"), [] {
               return StandupPages::kelraAsk(QStringLiteral("task"), QStringLiteral("t-draft"),
                                             QStringLiteral("Черновик"));
           });
    const QStringList sections{ProjectTabs::chatsAi(), ProjectTabs::chatsTeam(), ProjectTabs::chatsConferences()};
    // "Магазин цветов", express.
    out << tab("p1", ProjectTabId::Express) << tab("p1", ProjectTabId::Interview)
        << tab("p1", ProjectTabId::KelraInterview);
    // Three rows for one tab, told apart by the tails "ai", "team" and "conferences" from
    // sectionKey().
    for (const QString &section : sections)
        out << tab("p1", ProjectTabId::Chats, section);
    out << tab("p1", ProjectTabId::Mockups) << designTab("p1") << tab("p1", ProjectTabId::Files)
        << tab("p1", ProjectTabId::Infra) << tab("p1", ProjectTabId::Artifacts) << tab("p1", ProjectTabId::Promo)
        << tab("p1", ProjectTabId::Journal) << tab("p1", ProjectTabId::Admin);
    // "Учёт склада", classic.
    out << tab("p2", ProjectTabId::Wizard) << tab("p2", ProjectTabId::Interview)
        << tab("p2", ProjectTabId::KelraInterview) << tab("p2", ProjectTabId::Tasks)
        << tab("p2", ProjectTabId::Estimate);
    for (const QString &section : sections)
        out << tab("p2", ProjectTabId::Chats, section);
    out << tab("p2", ProjectTabId::Mockups) << designTab("p2") << tab("p2", ProjectTabId::Files)
        << tab("p2", ProjectTabId::Infra) << tab("p2", ProjectTabId::Artifacts) << tab("p2", ProjectTabId::Promo)
        << tab("p2", ProjectTabId::Journal) << tab("p2", ProjectTabId::Admin);
    return out;
}

// The card rows on project tabs start from tab() to inherit the project and the switch away, then
// put their own name, kind and opening over it. Each project gives four rows, so with the build
// step and the agents the list holds 10.
QList<SweepRow> cards()
{
    QList<SweepRow> out;
    // The list holds plain literals, so each pass makes its own QString; the lambdas must copy it,
    // as it ends with the pass.
    for (const QString project : {"p1", "p2"}) {
        // "Где это работает на этом компьютере", unfolded: shown anew while it is open.
        SweepRow runtime = tab(project, ProjectTabId::Mockups);
        runtime.name = QStringLiteral("card/%1/local-runtime").arg(project);
        runtime.kind = SweepKind::Card;
        runtime.open = [project](SweepApp &app) -> QWidget * {
            QWidget *page = app.selectTab(project, ProjectTabId::Mockups);
            // The page can be null, so the search is guarded. The card itself is returned, not the
            // page, which narrows the row to it.
            auto *panel = page ? page->findChild<QWidget *>(QStringLiteral("local-runtime")) : nullptr;
            if (!panel || !click(panel, QStringLiteral("local-runtime.toggle")))
                return nullptr;
            return panel;
        };
        out << runtime;
        // The prototype editor, the version list beside it.
        SweepRow editor = tab(project, ProjectTabId::Mockups);
        editor.name = QStringLiteral("card/%1/prototype-editor").arg(project);
        editor.kind = SweepKind::Card;
        // tab() sets a press for the files tab alone, so there is none here now; clearing it keeps
        // the editor free of one should that change.
        editor.press.clear();
        editor.open = [project](SweepApp &app) -> QWidget * {
            QWidget *page = app.selectTab(project, ProjectTabId::Mockups);
            if (!page || !click(page, QStringLiteral("mockups.mode.prototype")))
                return nullptr;
            QAbstractItemView *versions = nullptr;
            // Looks the list up anew on each check and waits for a first row as well as for
            // visibility, because an empty list has no tile to click.
            app.waitFor([&] {
                versions = page->findChild<QAbstractItemView *>(QStringLiteral("prototype.versions"));
                return versions && versions->isVisible() && versions->model()->rowCount() > 0;
            });
            // Repeats the test after the wait: on a time-out the list may be missing, or present
            // but still empty.
            if (!versions || versions->model()->rowCount() == 0)
                return nullptr;
            // An approved version is not edited: the first one that offers "Править".
            QAbstractButton *edit = nullptr;
            // Stops at the first version that shows the edit button. If the first is approved and
            // the second is not, i = 0 spends up to 3000 ms looking in vain, i = 1 finds the
            // button, and i = 2 is not tried.
            for (int i = 0; !edit && i < versions->model()->rowCount(); ++i) {
                const QRect tile = versions->visualRect(versions->model()->index(i, 0));
                // visualRect() is in viewport coordinates, so the click goes to the viewport and
                // not to the view. The offset lands inside the tile: one starting at (0, 100) is
                // hit at (12, 112).
                QTest::mouseClick(versions->viewport(), Qt::LeftButton, {}, tile.topLeft() + QPoint(12, 12));
                // Its card first, then the document with its panes.
                if (click(page, QStringLiteral("prototype.open")))
                    edit = button(page, QStringLiteral("prototype.pane.edit"), 3000);
            }
            if (!edit)
                return nullptr;
            edit->click();
            // (The editor has no meta-object of its own: known by its C++ type.)
            QWidget *shown = nullptr;
            // Every widget of the page is cast in turn, and hidden editors do not count. If none
            // becomes visible in time, the row returns null.
            app.waitFor([&] {
                for (QWidget *w : page->findChildren<QWidget *>())
                    if (dynamic_cast<MockupEditor *>(w) && w->isVisible())
                        shown = w;
                return shown != nullptr;
            });
            return shown;
        };
        out << editor;
        // The cards of the hosted environments: environments, errors, builds, jobs.
        for (const QString section : {"dev", "prod"}) {
            // Two sections in two projects make four rows, from "card/p1/infra/dev" to
            // "card/p2/infra/prod".
            SweepRow hosted = tab(project, ProjectTabId::Infra);
            hosted.name = QStringLiteral("card/%1/infra/%2").arg(project, section);
            hosted.kind = SweepKind::Card;
            hosted.open = [project, section](SweepApp &app) -> QWidget * {
                QWidget *page = app.selectTab(project, ProjectTabId::Infra);
                // The section's name is both the tail of the button clicked and the tail of the
                // row's name. The whole page is returned, since the cards lie within it.
                if (!page || !click(page, QStringLiteral("infra.section.") + section))
                    return nullptr;
                return page;
            };
            out << hosted;
        }
    }
    {
        // The build step of "Экспресс": its body follows the version, its attempt and its lanes.
        SweepRow build = tab(QStringLiteral("p1"), ProjectTabId::Express);
        build.name = QStringLiteral("card/p1/express/build");
        build.kind = SweepKind::Card;
        build.press.clear();
        build.open = [](SweepApp &app) -> QWidget * {
            QWidget *page = app.selectTab(QStringLiteral("p1"), ProjectTabId::Express);
            QWidget *step = nullptr;
            // The assignment inside the condition keeps the last lookup. A null page makes each
            // check false, so the row ends with null after the wait.
            app.waitFor([&] { return page && (step = page->findChild<QWidget *>(QStringLiteral("express.build"))); });
            return step;
        };
        // Refreshes the project's page and not the step passed in, because the step's body follows
        // data that belongs to the page.
        build.refresh
            = [](SweepApp &app, QWidget *) { SweepProbe::refresh(app.project(QStringLiteral("p1"))->page()); };
        out << build;
    }
    {
        // "Запущенные агенты" with one agent running.
        SweepRow row;
        row.name = QStringLiteral("card/agents");
        row.kind = SweepKind::Card;
        row.open = [](SweepApp &app) -> QWidget * {
            AgentRunSpec spec;
            spec.agent = QStringLiteral("claude");
            spec.model = QStringLiteral("opus");
            spec.work = QStringLiteral("Чат «Сборка v1»");
            spec.context = QStringLiteral("Магазин цветов");
            // A made-up run with no process behind it: it reports itself busy at all times, and
            // its stop is a coroutine that ends at once, so pressing the stop button has something
            // to call.
            spec.busy = [] { return true; };
            spec.stop = []() -> QCoro::Task<void> { co_return; };
            // Registered before the window is shown, so that the panel already has a run to list.
            AgentRegistry::instance()->add(spec);
            detach(showAiSettings(app.root(), QStringLiteral("running")), app.root(),
                   QStringLiteral("sweep: running agents"));
            AgentRunsPanel *panel = nullptr;
            // showAiSettings() was detached, not awaited, so the panel may not exist yet; it is
            // searched by type until it is visible.
            app.waitFor([&] {
                panel = app.root()->findChild<AgentRunsPanel *>();
                return panel && panel->isVisible();
            });
            return panel;
        };
        row.refresh = [](SweepApp &, QWidget *shown) {
            // No run has really changed, so the signal is sent by hand to make its listeners go
            // through their update with the same data.
            Q_EMIT AgentRegistry::instance()->changed();
            SweepProbe::refresh(shown);
        };
        row.close = [](SweepApp &, QWidget *) {
            AiSettingsOverlay::instance()->close();
            // The registry is a singleton and outlives the row. All runs are taken out, not just
            // the one added above, so none is left for the next row.
            for (const AgentRunPtr &run : AgentRegistry::instance()->runs())
                AgentRegistry::instance()->remove(run);
        };
        // The number in a run's object name is not known here, so any digits match:
        // "agent-run-1.stop" as well as "agent-run-27.stop".
        row.press = QStringLiteral("agent-run-\\d+\\.stop");
        out << row;
    }
    return out;
}

QList<SweepRow> panels()
{
    QList<SweepRow> out;
    out << panel(
        QStringLiteral("settings"), [] { SettingsPanel::open(); },
        [](SettingsHost *h) { return h->settingsStack()->currentWidget(); });
    out << panel(
        QStringLiteral("notices"), [] { NoticesPanel::open(); },
        [](SettingsHost *h) { return h->noticesStack()->currentWidget(); });
    SweepRow log = panel(
        QStringLiteral("ai-log"),
        [] {
            // Makes the log believe a token is present. It is set before the panel opens, as the
            // panel may ask on opening.
            AiLog::setTokenPresent([] { return true; });
            AiLogPanel::open();
        },
        [](SettingsHost *h) { return h->aiLogStack() ? h->aiLogStack()->currentWidget() : nullptr; });
    // Beside the coding chat, whose input keeps its room.
    log.reach = [](SweepApp &app) {
        app.selectTab(QStringLiteral("p1"), ProjectTabId::Chats, ProjectTabs::chatsAi());
        app.settle();
    };
    // panel() leaves the project empty; this row needs one because its reach opens a chat of p1.
    log.project = QStringLiteral("p1");
    log.close = [](SweepApp &app, QWidget *) {
        AiLogPanel::close();
        // An empty function takes the override back. It was set through a static call and would
        // otherwise stay in force for the rows after this one.
        AiLog::setTokenPresent({});
        app.closeWindows();
    };
    out << log;
    return out;
}

QList<SweepRow> windows()
{
    QList<SweepRow> out;
    // One row for each tab of the same window. Inside this loop the name tab means the string and
    // hides the function tab() above.
    for (const QString tab : {"roles", "connections", "tuning", "running"}) {
        SweepRow row;
        row.name = QStringLiteral("window/ai-settings/") + tab;
        row.kind = SweepKind::Window;
        row.open = [tab](SweepApp &app) -> QWidget * {
            detach(showAiSettings(app.root(), tab), app.root(), QStringLiteral("sweep: AI settings"));
            auto *h = app.root()->findChild<AiSettingsHost *>();
            QWidget *window = nullptr;
            // Without a host the condition stays false and the row gives null after the wait;
            // otherwise the window is asked for anew until it is visible.
            app.waitFor([&] { return h && (window = h->shownWindow()) && window->isVisible(); });
            return window;
        };
        row.close = [](SweepApp &, QWidget *) { AiSettingsOverlay::instance()->close(); };
        out << row;
    }
    {
        SweepRow row;
        row.name = QStringLiteral("window/agent-setup");
        row.kind = SweepKind::Window;
        row.open = [](SweepApp &app) -> QWidget * {
            AgentSetupWindow::open(QStringLiteral("claude"), app.root());
            QWidget *window = nullptr;
            // open() returns no window here, so the current one is polled. Both parts matter: a
            // window may exist before it is shown.
            app.waitFor([&] { return (window = AgentSetupWindow::current()) && window->isVisible(); });
            return window;
        };
        row.close = [](SweepApp &, QWidget *) { AgentSetupOverlay::instance()->close(); };
        row.dialogClass = QStringLiteral("AgentSetupWindow");
        out << row;
    }
    return out;
}

} // namespace SweepRows
