/*
 * Runs the root window from its first page to its end: choice of page, wrapping and layers, first
 * frame, navigation, the questions and notices at exit, and teardown with cards and tabs open.
 * Pages, hosts, overlays and listeners are registered in RootPages before the window is built,
 * because it takes them up while it is constructed. Registries and guards are shared by the whole
 * process, so they are reset before each test and every test registers what it needs. Widgets are
 * mostly found and compared by object name. Where work goes on in the background, a test spins the
 * event loop until a visible result appears.
 */
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest>

#include "app_entry.h"
#include "core/exit_guard.h"
#include "core/first_paint.h"
#include "core/nolva_theme.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/agent_setup/claude_login.h"
#include "services/files/files_screen_state.h"
#include "services/git_sync/auto_sync.h"
#include "services/telemetry/telemetry.h"
#include "support/api_replies.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "support/sync_stand.h"
#include "support/test_settings.h"
#include "ui/agent_setup/agent_setup_views_area.h"
#include "ui/agent_setup/claude_login_card.h"
#include "ui/common/snack_bar.h"
#include "ui/files/files_screen.h"
#include "ui/project/project_screen.h"
#include "ui/root/exit_dialog.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/root/root_window.h"

namespace {

QWidget *named(const QString &name)
{
    auto *w = new QLabel(name);
    w->setObjectName(name);
    return w;
}

// A host that holds its child in a layout, as the side-panel hosts do.
QWidget *host(const QString &name, QWidget *child)
{
    auto *w = new QWidget();
    w->setObjectName(name);
    auto *layout = new QVBoxLayout(w);
    // Without margins the child fills its host completely, so hosts put inside one another do not
    // shrink the page.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    return w;
}

// Notes what the first painted frame of a window showed.
class FirstFrame : public QObject
{
public:
    // The filter can sit on one widget, where that widget's paints count, or on the application,
    // where the first paint of any object does.
    explicit FirstFrame(QWidget *page) : _page(page) {}
    bool painted = false;
    bool pageShown = false;
    QSize pageSize;
    QString styleSheet;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A filter runs before the event is delivered, so these values describe the moment the
        // first frame starts. Later paints are ignored and cannot overwrite them.
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            pageShown = _page && _page->isVisible();
            pageSize = _page ? _page->size() : QSize();
            styleSheet = qApp->styleSheet();
        }
        // The event is passed on; returning true would swallow it and nothing would be painted.
        return false;
    }

private:
    // Turns null if the page is deleted before the first paint; the notes then say "not shown" and
    // an empty size instead of reading a dead widget.
    QPointer<QWidget> _page;
};

// A task with nothing to wait for. The co_return is what makes the function a coroutine.
QCoro::Task<void> noop()
{
    co_return;
}

} // namespace

class TestRootWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Moves the standard paths to test locations, so the user's own settings and data are not
    // touched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before every data row too, so pages registered by one row are gone in the next. The
    // placeholder rows of firstPage depend on this.
    void init() { TestResets::resetAll(); }

    // Covers all four combinations of token and registration. Without registered pages the window
    // falls back to a placeholder, and the token decides which one.
    void firstPage_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("page");
        QTest::newRow("token, pages registered") << true << true << "tabs";
        QTest::newRow("no token, pages registered") << false << true << "login";
        QTest::newRow("token, placeholder") << true << false << "root.placeholder.projects";
        QTest::newRow("no token, placeholder") << false << false << "root.placeholder.login";
    }
    void firstPage()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, registered);
        QFETCH(QString, page);
        // Has to come before the constructor: the first page is expected to be there as soon as
        // the window has been built, with no event loop in between.
        if (registered) {
            RootPages::setSignedInPage([] { return named("tabs"); });
            RootPages::setSignedOutPage([] { return named("login"); });
        }
        RootWindow root(signedIn);
        QCOMPARE(root.navigator()->depth(), 1);
        QCOMPARE(root.navigator()->top()->objectName(), page);
    }

    // The same choice as in firstPage, but here createRoot has to find out by itself from the
    // settings whether a token is stored.
    void rootFollowsTheStoredToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("page");
        QTest::newRow("no token") << ""
                                  << "login";
        QTest::newRow("token") << "tok-1"
                               << "tabs";
    }
    void rootFollowsTheStoredToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, page);
        TempSettings settings;
        // Awaited, so that the token is in place before createRoot looks for it.
        if (!token.isEmpty())
            awaitTask(settings->setToken(token));
        RootPages::setSignedInPage([] { return named("tabs"); });
        RootPages::setSignedOutPage([] { return named("login"); });
        std::unique_ptr<QWidget> root(AppEntry::createRoot());
        auto *navigator = root->findChild<RootNavigator *>();
        QVERIFY(navigator);
        QCOMPARE(navigator->top()->objectName(), page);
    }

    // The root is built before the window is shown: its first frame already
    // shows the first page at the window's size, not an empty window.
    void firstFrameShowsTheFirstPage()
    {
        TempSettings settings;
        RootPages::setSignedOutPage([] { return named("login"); });
        QMainWindow window;
        window.resize(900, 600);
        QWidget *root = AppEntry::createRoot();
        window.setCentralWidget(root);
        // The page is taken before the window is shown, which already proves that createRoot built
        // it.
        QWidget *page = root->findChild<RootNavigator *>()->top();
        FirstFrame frame(page);
        // Installed on the root alone, so the frame is noted when the root itself is painted and
        // not when the surrounding window is.
        root->installEventFilter(&frame);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // An exposed window has not necessarily been painted yet, so the paint is waited for
        // separately.
        QTRY_VERIFY(frame.painted);
        QVERIFY(frame.pageShown);
        // Compared with the actual central widget and not with 900 by 600, because the platform
        // may give the window another size. A page not yet laid out would differ here.
        QCOMPARE(frame.pageSize, window.centralWidget()->size());
    }

    // The application's style sheet is on by the end of the first paint:
    // before it when the first page has widgets it styles, else right after
    // it (restyling every widget first would hold up the frame).
    void styleSheetIsOnByTheFirstFrame_data()
    {
        // The rows differ in one property on one child of the page, which decides whether the
        // sheet has to be on before the frame or may follow it.
        QTest::addColumn<bool>("styled");
        QTest::newRow("page with a styled role") << true;
        QTest::newRow("page without one") << false;
    }
    void styleSheetIsOnByTheFirstFrame()
    {
        QFETCH(bool, styled);
        TempSettings settings;
        // The application object is shared by all tests, so a sheet left from before would make
        // the check of the first frame meaningless.
        qApp->setStyleSheet(QString());
        RootPages::setSignedOutPage([styled] {
            QWidget *page = named("login");
            auto *bar = new QWidget(page);
            // The bar exists in both rows; the role on it is what gives the sheet something to
            // style.
            if (styled)
                bar->setProperty("nolvaRole", QStringLiteral("titleBar"));
            return page;
        });
        QMainWindow window;
        window.resize(900, 600);
        QWidget *root = AppEntry::createRoot();
        window.setCentralWidget(root);
        // Called after the root has been placed in the window and before it is shown, the last
        // chance to set the sheet ahead of the first frame.
        AppEntry::rootPlaced();
        const QString sheet = NolvaAppearance::installed().styleSheet();
        QVERIFY(!sheet.isEmpty());
        FirstFrame frame(root);
        // Watches the whole application, so no widget's paint can come before the one that is
        // noted.
        qApp->installEventFilter(&frame);
        // Registered before show(), or the first paint could pass unnoticed and shown() would not
        // run.
        FirstPaint::then(root, [] { AppEntry::shown(); });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(frame.painted);
        qApp->removeEventFilter(&frame);
        // Checks both directions: with the role the sheet must already be on, and without it the
        // sheet must not be on yet.
        QCOMPARE(frame.styleSheet == sheet, styled);
        // In both rows the sheet has to be on in the end. For the unstyled page that happens after
        // the paint, hence the waiting comparison.
        QTRY_COMPARE(qApp->styleSheet(), sheet);
        // Leaves the application without a sheet, so the next tests do not inherit it.
        qApp->setStyleSheet(QString());
    }

    // Hosts and overlays are registered in another order than the one expected below, which shows
    // that their slot in RootPages decides the place and not the time of registration.
    void pagesAreWrappedInsideOutAndOverlaysStackOnTop()
    {
        RootPages::registerWrapper(RootPages::AgentSetupHost, [](QWidget *c) { return host("agent-setup", c); });
        RootPages::registerWrapper(RootPages::SettingsHost, [](QWidget *c) { return host("settings", c); });
        RootPages::registerWrapper(RootPages::AiSettingsHost, [](QWidget *c) { return host("ai-settings", c); });
        // An overlay gets the root as its parent here; that makes it a direct child, which the
        // list of layers below relies on.
        RootPages::registerOverlay(RootPages::CodexLoginOverlay, [](QWidget *p) {
            auto *w = named("codex");
            w->setParent(p);
            return w;
        });
        RootPages::registerOverlay(RootPages::NoticeOverlay, [](QWidget *p) {
            auto *w = named("notices");
            w->setParent(p);
            return w;
        });
        RootPages::registerOverlay(RootPages::ClaudeLoginOverlay, [](QWidget *p) {
            auto *w = named("claude");
            w->setParent(p);
            return w;
        });

        RootWindow root(false);
        root.resize(800, 600);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));

        QStringList chain;
        // Walks from the navigator outwards, so the innermost host comes first: "settings" holds
        // the navigator and "agent-setup" holds everything.
        for (QWidget *w = root.navigator()->parentWidget(); w && w != &root; w = w->parentWidget())
            chain << w->objectName();
        QCOMPARE(chain, (QStringList{"settings", "ai-settings", "agent-setup"}));
        // The outermost host has to cover the window completely, or part of the root would show no
        // page.
        QCOMPARE(root.content()->geometry(), root.rect());

        QStringList layers;
        // Looks at direct children only. Of the three hosts just the outermost appears, since the
        // others lie within it.
        for (QObject *child : root.children())
            if (auto *w = qobject_cast<QWidget *>(child))
                layers << w->objectName();
        // Children are kept bottom to top.
        QCOMPARE(layers, (QStringList{"agent-setup", "notices", "claude", "codex"}));
        // Each overlay has to be stretched over the whole root, although none of them was given a
        // size when it was made.
        for (QWidget *layer : root.overlays())
            QCOMPARE(layer->geometry(), root.rect());
    }

    // Telemetry is registered first but has to hear of a change last; as with the hosts, the slot
    // sets the order.
    void stateChangesReachListenersInOrder()
    {
        QStringList seen;
        RootPages::registerStateListener(RootPages::TelemetryLifecycle, [&seen](Qt::ApplicationState s) {
            seen << QStringLiteral("telemetry %1").arg(s);
        });
        RootPages::registerStateListener(
            RootPages::NoticesFocus, [&seen](Qt::ApplicationState s) { seen << QStringLiteral("notices %1").arg(s); });
        RootWindow root(false);
        // Sent by hand, so the test does not depend on the platform making the program active.
        RootPages::notifyState(Qt::ApplicationActive);
        QCOMPARE(seen,
                 (QStringList{QStringLiteral("notices %1").arg(Qt::ApplicationActive),
                              QStringLiteral("telemetry %1").arg(Qt::ApplicationActive)}));
    }

    void navigatorPushPopReplace()
    {
        // No root window is needed: the navigator works on its own and, as the last check shows,
        // makes itself the current one.
        RootNavigator navigator;
        navigator.push(named("a"));
        navigator.push(named("b"));
        QCOMPARE(navigator.top()->objectName(), QStringLiteral("b"));
        navigator.pop();
        QCOMPARE(navigator.top()->objectName(), QStringLiteral("a"));
        navigator.pop(); // the last page stays
        QCOMPARE(navigator.depth(), 1);
        // Takes the place of the whole stack, so "a" is gone as well and there is nothing to go
        // back to.
        navigator.replaceAll(named("c"));
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(navigator.top()->objectName(), QStringLiteral("c"));
        QCOMPARE(RootNavigator::current(), &navigator);
    }

    void exitDialogContent()
    {
        ExitDialog dialog({QStringLiteral("чат А"), QStringLiteral("Расшифровка записей")});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Закрыть Nolva Helper?"));
        QCOMPARE(dialog.width(), 460);
        QCOMPARE(dialog.findChild<QLabel *>("exit-confirm.text")->text(),
                 QStringLiteral("Сейчас идёт работа — при закрытии она прервётся:"));
        // The lines keep the order in which the work was passed in, each with a bullet put before
        // it.
        QStringList lines;
        for (auto *label : dialog.findChildren<QLabel *>("exit-confirm.line"))
            lines << label->text();
        QCOMPARE(lines, (QStringList{"• чат А", "• Расшифровка записей"}));
        QCOMPARE(dialog.stayButton()->text(), QStringLiteral("Не закрывать"));
        QCOMPARE(dialog.closeButton()->text(), QStringLiteral("Закрыть всё равно"));
        // The default button is the one Enter presses, so a hasty Enter keeps the program running.
        QVERIFY(dialog.stayButton()->isDefault());
    }

    void exitDialogAnswers_data()
    {
        // The actions are 0 for a click on stay, 1 for a click on close, 2 for Escape and 3 for
        // Return. Escape gives an empty answer, which is not the same as the false of "stay".
        QTest::addColumn<int>("action");
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::newRow("stay") << 0 << std::optional<bool>(false);
        QTest::newRow("close anyway") << 1 << std::optional<bool>(true);
        QTest::newRow("escape") << 2 << std::optional<bool>();
        QTest::newRow("enter keeps running") << 3 << std::optional<bool>(false);
    }
    void exitDialogAnswers()
    {
        QFETCH(int, action);
        QFETCH(std::optional<bool>, answer);
        QWidget parent;
        parent.show();
        // The task is kept and not awaited yet: awaiting it here would block, as the answer is
        // given further down. The dialog already exists when the call returns.
        auto asked = ExitDialog::ask(&parent, {QStringLiteral("чат")});
        ExitDialog *dialog = parent.findChild<ExitDialog *>();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The dialog reports itself as the current screen; waiting for that makes sure it is fully
        // open before it is answered.
        QVERIFY(spinUntil([] { return Telemetry::currentScreen() == QStringLiteral("dialog/exit-confirm"); }));
        switch (action) {
        case 0:
            dialog->stayButton()->click();
            break;
        case 1:
            dialog->closeButton()->click();
            break;
        case 2:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case 3:
            QTest::keyClick(dialog, Qt::Key_Return);
            break;
        }
        // The task can be moved but not copied. Awaiting it also checks that every way of closing
        // the dialog finishes it.
        QCOMPARE(awaitTask(std::move(asked)), answer);
    }

    // Settings that could not be saved are told before the program ends.
    void exitFailuresAreToldOnTheRoot()
    {
        ExitGuard::instance()->registerFinal(
            QStringLiteral("settings"),
            []() -> QCoro::Task<void> {
                throw StateError(QStringLiteral("Настройки не сохранены: диск заполнен"));
                // Not reached, but it makes the lambda a coroutine. The error then arrives through
                // the task, where the guard can collect it, and is not thrown from the call
                // itself.
                co_return;
            },
            std::chrono::seconds(2));
        RootWindow root(true);
        root.resize(800, 600);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // Left running, because it cannot finish before the notice has been closed below.
        auto finishing = ExitGuard::instance()->finishExit();
        QDialog *notice = nullptr;
        // The notice appears some time later; the condition stores the pointer as soon as the
        // dialog is found.
        QVERIFY(spinUntil([&] { return (notice = root.findChild<QDialog *>("exit-failures")) != nullptr; }));
        const auto lines = notice->findChildren<QLabel *>("exit-failures.line");
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first()->text().contains(QStringLiteral("диск заполнен")));
        // The exit has to wait for the reader: with the notice still open the task must not be
        // finished.
        QVERIFY(!finishing.isReady());
        notice->findChild<QPushButton *>("exit-failures.close")->click();
        awaitTask(std::move(finishing));
        // Closing the notice does not clear the list; the failure can still be read afterwards.
        QCOMPARE(ExitGuard::instance()->exitFailures().size(), 1);
    }

    // A change the settings file refuses is told while the program runs,
    // naming the file and the reason, once until it is saved again.
    void refusedSettingsSaveIsToldAtOnce()
    {
        TempSettings temp;
        RootWindow root(false);
        root.resize(1000, 700);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // The file's place is taken by a folder: every save fails (even as root).
        QVERIFY(QFile::remove(temp.filePath()) || !QFile::exists(temp.filePath()));
        // mkpath makes a folder under the file's own name, so the file can be neither opened nor
        // replaced there.
        QVERIFY(QDir().mkpath(temp.filePath()));
        // The change itself succeeds although it cannot be written. The failure shows up later in
        // saveError(), which is why the next line waits.
        awaitTask(temp->setWorkDir(QStringLiteral("/work")));
        QVERIFY(spinUntil([&] { return !temp->saveError().isEmpty(); }));
        QVERIFY(spinUntil([] { return SnackBar::lastMessage().contains(QStringLiteral("будут потеряны")); }));
        // The message has to begin with the file's full path in quotes, followed by the reason,
        // here that something else is in its place.
        QVERIFY2(SnackBar::lastMessage().startsWith(QStringLiteral("Не удалось сохранить настройки в файл «")
                                                    + temp.filePath() + QStringLiteral("»: на месте файла")),
                 qPrintable(SnackBar::lastMessage()));
        // With the folder gone the path is free again, and the next change can be saved.
        QVERIFY(QDir(temp.filePath()).removeRecursively());
        awaitTask(temp->setWorkDir(QStringLiteral("/work2")));
        // Waits up to ten seconds for pending writes; checking the error earlier could still find
        // the old one.
        QVERIFY(awaitTask(temp->waitDrained(std::chrono::seconds(10))));
        QVERIFY(temp->saveError().isEmpty());
    }

    // The window goes while an inline expired sign-in card is up and the
    // floating one was never built: nothing is built in the going window.
    void closedWithAnInlineSignInCard()
    {
        TempSettings settings;
        AgentSetupViewsArea::install();
        RootPages::setSignedInPage([] {
            auto *page = named("page");
            auto *column = new QVBoxLayout(page);
            // This card lies inside the page itself, unlike the floating one that belongs to the
            // layer checked below.
            column->addWidget(new ClaudeLoginCard("claude"));
            return page;
        });
        auto root = std::make_unique<RootWindow>(true);
        root->resize(1000, 700);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        // Reports an expired sign-in, which makes the inline card visible.
        ClaudeLogin::of("claude")->report("Разработка");
        QList<ClaudeLoginCard *> cards = root->findChildren<ClaudeLoginCard *>();
        // Exactly one card in the whole window means the floating one has not been built, the
        // condition this test is about.
        QCOMPARE(cards.size(), 1);
        QVERIFY(cards.first()->isVisible());
        // The layer is there from the start but stays hidden while an inline card does its work.
        QVERIFY(!root->findChild<ClaudeLoginLayer *>("claude.relogin.layer")->isVisible());
        // Destroyed with the card still up. As the card goes the layer could be asked to step in,
        // and it must not build its own card at that point.
        root.reset();
        QCoreApplication::processEvents();
        // The card has to sign off when it is destroyed; a count left at 1 would keep the floating
        // card away later.
        QCOMPARE(ClaudeLogin::of("claude")->inlineCards(), 0);
    }

    // The program quits with a project open, its folder chosen and just
    // synchronised automatically, after every tab was opened once: nothing
    // is built in the going window.
    void quitWithEveryTabOpened()
    {
        // Stands in for real time, so the delay before an automatic sync can be passed at once.
        ManualClock clock;
        SyncStand stand;
        stand.seed({{"README.md", "# Проект\n"}});
        const QString folder = stand.path("folder");
        git_fixture::must({}, {"clone", "-q", stand.bare(), folder});
        // The clone is made from the bare repository's path, then origin is pointed to the stand's
        // clone address, the one a sync will find in the folder.
        git_fixture::must(folder, {"remote", "set-url", "origin", stand.cloneUrl()});
        stand.bindFolder(folder);
        AppEntry::installAreas();
        // Holds the stand by reference. That is fine as long as the window is destroyed first,
        // which root.reset() below takes care of.
        RootPages::setSignedInPage([&stand] { return new ProjectScreen(stand.project); });
        auto root = std::make_unique<RootWindow>(true);
        root->resize(1000, 700);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        auto *screen = root->findChild<ProjectScreen *>();
        QVERIFY(screen);
        QList<ProjectTabId> tabs = screen->tabs();
        // The files tab last: it stays open.
        tabs.removeAll(ProjectTabId::Files);
        tabs << ProjectTabId::Files;
        for (ProjectTabId tab : std::as_const(tabs)) {
            screen->selectTab(tab);
            // Waits until the tab is really the current one before going on, so that none is
            // skipped over.
            QVERIFY(spinUntil([&] { return screen->currentTab() == tab; }));
            waitForApiReplies();
            // Objects given to deleteLater are not reliably freed by plain event processing
            // outside a running loop, so their deletion is forced here, tab by tab.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        auto *files = root->findChild<FilesScreen *>();
        QVERIFY(files);
        QVERIFY(AutoSync::instance()->watching(stand.project.id));
        AutoSync::instance()->poke(stand.project.id);
        // The poke does not sync at once but after pokeDelay; moving the clock by exactly that
        // much sets it off.
        clock.advance(AutoSync::pokeDelay);
        // Git really runs here, so the wait may take up to 60000 ms. Revision 1 stands for the
        // first finished sync of this project.
        QVERIFY(spinUntil([&] { return AutoSync::instance()->revisionFor(stand.project.id) == 1; }, 60000));
        // The sync alone is not enough: the files tab must have taken up the new tree and be idle,
        // so that the window goes right after a refresh.
        QVERIFY(spinUntil([&] { return files->state()->treeRevision() > 0 && !files->state()->busy(); }));
        waitForApiReplies();
        // The window goes with all its tabs; the two calls after it run queued events and deferred
        // deletions, where a late attempt to build something would surface.
        root.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // With the window gone nobody may keep watching the folder.
        QVERIFY(!AutoSync::instance()->watching(stand.project.id));
    }

    void hiddenRootQuitsWithoutAsking()
    {
        bool stopped = false;
        // Would set the flag if the guard began to stop the agents while handling the request.
        ExitGuard::instance()->registerStop(ExitGuard::StopAgentRunner, [&stopped] {
            stopped = true;
            return noop();
        });
        // Reports work in progress, a reason to ask before closing. The root was never shown, so
        // the answer must still come without a question.
        ExitGuard::instance()->registerWork(ExitGuard::CodingChats, [] { return QStringList{"чат"}; });
        RootWindow root(true); // built, never shown
        QCOMPARE(awaitTask(ExitGuard::instance()->onExitRequested()), ExitGuard::Answer::Exit);
        // The request gives the answer Exit and no more; the registered stop has not run at this
        // point.
        QVERIFY(!stopped);
    }
};

QTEST_MAIN(TestRootWindow)
#include "tst_root_window.moc"
