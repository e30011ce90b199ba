/*
 * Runs one signed-in instance of the program in a test process, with a loopback service answering
 * its requests and temporary folders and settings behind it. prepareScreens() has to come before
 * the application object, instance() after it, and exit() before that object goes. The root window
 * is built lazily: home(), project() and selectTab() all pass through root(), so they also work
 * after destroyRoot(). Waiting is done by polling conditions while the event loop turns, and
 * "quiet" means several quiet turns in a row. closeWindows() and recover() bring the shared
 * instance back to a known state between rows.
 */
#include "sweep/sweep_app.h"

#include "app_entry.h"
#include "core/nolva_theme.h"
#include "core/open_projects.h"
#include "services/account/account.h"
#include "services/api/transfers.h"
#include "support/await.h"
#include "support/spin.h"
#include "tools/demo_service.h"
#include "ui/project/project_screen.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_window.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/shell/projects_screen.h"
#include "ui/shell/settings_host.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkReply>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

namespace {

// Takes what the program would open in the desktop's applications.
class Desktop : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Called by its name through QDesktopServices, so the name and the QUrl parameter must match
    // the "open" given to setUrlHandler().
    void open(const QUrl &url) { urls << url; }
};

Desktop &desktop()
{
    static Desktop d;
    return d;
}

// Hands out the pointer by reference, so that instance() can fill it and exit() can empty it.
SweepApp *&self()
{
    static SweepApp *app = nullptr;
    return app;
}

QJsonObject screenEntry(const char *name, int x, QSize size)
{
    // With a dpr of 1 the screen's geometry has exactly the size given here, which screenFor()
    // relies on when it compares sizes.
    return QJsonObject{{"name", name},
                       {"x", x},
                       {"y", 0},
                       {"width", size.width()},
                       {"height", size.height()},
                       {"logicalDpi", 96},
                       {"logicalBaseDpi", 96},
                       {"dpr", 1}};
}

} // namespace

void SweepApp::prepareScreens()
{
    // The configuration outlives the platform's reading of it.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The large screen starts where the small one ends: small covers x 0 to 999, large 1000 to
    // 2599.
    file.write(QJsonDocument(QJsonObject{{"windowFrameMargins", true},
                                         {"screens",
                                          QJsonArray{screenEntry("small", 0, small),
                                                     screenEntry("large", small.width(), large)}}})
                   .toJson());
    file.close();
    // Qt reads this variable while the application object is constructed; setting it later changes
    // nothing.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
}

QScreen *SweepApp::screenFor(QSize size)
{
    // Only an exact match counts: 1200×800 matches neither screen and gets the primary one.
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->geometry().size() == size)
            return screen;
    return QGuiApplication::primaryScreen();
}

SweepApp &SweepApp::instance()
{
    // The pointer is still null while the constructor runs, so nothing called from there may call
    // instance(): it would start building a second one.
    if (!self())
        self() = new SweepApp();
    return *self();
}

void SweepApp::exit()
{
    // The pointer is cleared before the destructor runs, and a second exit() deletes null, which
    // does nothing.
    delete std::exchange(self(), nullptr);
}

SweepApp::SweepApp()
{
    // Comes first, so that standard paths looked up from here on lead to Qt's test locations and
    // not to the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    AppEntry::installAreas();
    const NolvaTheme theme = NolvaAppearance::install(qApp);
    qApp->setStyleSheet(theme.styleSheet());
    for (const char *scheme : {"http", "https", "file", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop(), "open");
    DemoService::install(_service);
    _service.start();
    const QString url = _service.url().toString();
    QVariantMap values{{"server_url", url},
                       {"bench_url", url},
                       {"token", "demo-access"},
                       {"user_email", "demo@nolva.local"},
                       {"user_name", "Демо Пользователь"},
                       {"user_id", "u-demo"}};
    for (const char *project : {"p1", "p2"}) {
        QDir(_folders.path()).mkpath(QString::fromLatin1(project));
        values.insert(QStringLiteral("sync_dir_") + QString::fromLatin1(project), projectFolder(project));
    }
    // The settings need the running service's address and the project folders, and must be in
    // place before the account is refreshed below.
    _settings = std::make_unique<TempSettings>(values);
    OpenProjects::resetForTests();
    // The account's flags, as the program's start-up reads them.
    awaitTask(Account::instance()->refresh());
}

// Windows and root go while the service and settings still exist, and settle() lets running
// requests end. The service is the first member declared, so it is destroyed last, after this
// body.
SweepApp::~SweepApp()
{
    closeWindows();
    destroyRoot();
    settle();
    _settings.reset();
    for (const char *scheme : {"http", "https", "file", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

QList<QUrl> SweepApp::handedOut() const
{
    return desktop().urls;
}

QString SweepApp::projectFolder(const QString &projectId) const
{
    return _folders.filePath(projectId);
}

RootWindow *SweepApp::root()
{
    if (!_root) {
        _root = new RootWindow(true);
        _root->setObjectName(QStringLiteral("sweep.root"));
        _root->setAttribute(Qt::WA_DontShowOnScreen, false);
        // Has to follow the assignment of _root, since resize() moves nothing without one, and
        // precede show(), so the first layout already has the wanted size.
        resize(_size);
        _root->show();
        (void)QTest::qWaitForWindowExposed(_root);
        auto *view = tabs();
        spinUntil([view] { return view && view->projectsScreen()->body() == QLatin1String("grid"); }, 30000);
        settle();
    }
    return _root;
}

ProjectTabsView *SweepApp::tabs()
{
    // Null without a root, and also when the navigator's top is some other view.
    return _root ? qobject_cast<ProjectTabsView *>(_root->navigator()->top()) : nullptr;
}

void SweepApp::resize(QSize size)
{
    // Kept even when there is no root yet; root() applies it when it builds one.
    _size = size;
    if (!_root)
        return;
    QScreen *screen = screenFor(size);
    _root->setScreen(screen);
    // Screen coordinates are global: 1600×1000 puts the root at (1000, 0), the large screen's
    // corner.
    _root->setGeometry(QRect(screen->geometry().topLeft(), size));
    QApplication::processEvents();
}

void SweepApp::destroyRoot()
{
    delete _root;
    // Objects passed to deleteLater() are deleted now; processEvents() alone can leave them
    // waiting when no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void SweepApp::home()
{
    closeWindows();
    root();
    OpenProjects::instance()->setActive(0);
    spinUntil([this] { return tabs()->currentContent() == tabs()->projectsScreen(); });
}

ProjectScreen *SweepApp::project(const QString &projectId)
{
    root();
    const auto found = OpenProjects::instance()->find(projectId);
    if (!found)
        return nullptr;
    OpenProjects::instance()->open(*found);
    ProjectScreen *screen = nullptr;
    // The page is looked up again on each turn, because it may not exist right after open(). On a
    // timeout the last lookup is returned, possibly null.
    spinUntil(
        [&] {
            screen = qobject_cast<ProjectScreen *>(tabs()->projectPage(projectId));
            return screen && tabs()->currentContent() == screen && !screen->flow().isEmpty();
        },
        30000);
    return screen;
}

QWidget *SweepApp::selectTab(const QString &projectId, ProjectTabId tab, const QString &section)
{
    ProjectScreen *screen = project(projectId);
    if (!screen)
        return nullptr;
    screen->selectTab(tab, section);
    spinUntil([&] { return screen->currentTab() == tab; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return screen->page();
}

ProjectTabId SweepApp::otherTab(const QString &projectId, ProjectTabId tab) const
{
    // Opens nothing itself, unlike project(): the root must exist with the tabs view on top.
    ProjectScreen *screen = qobject_cast<ProjectScreen *>(const_cast<SweepApp *>(this)->tabs()->projectPage(projectId));
    const QList<ProjectTabId> all = screen ? screen->tabs() : QList<ProjectTabId>{};
    // The journal loads little; the administration stands in for it.
    for (ProjectTabId other : {ProjectTabId::Journal, ProjectTabId::Admin})
        if (other != tab && all.contains(other))
            return other;
    // The same tab comes back when the project has neither candidate, so a caller has to compare.
    // Leaving Journal gives Admin if the project has it, else Journal.
    return tab;
}

ProjectTabId SweepApp::currentTab(const QString &projectId) const
{
    auto *screen = qobject_cast<ProjectScreen *>(const_cast<SweepApp *>(this)->tabs()->projectPage(projectId));
    // Admin is also the answer when the project has no page.
    return screen ? screen->currentTab() : ProjectTabId::Admin;
}

bool SweepApp::settle(QWidget *within, int timeoutMs)
{
    int calm = 0;
    // The widget may be deleted while the loop turns; from then on only the requests count.
    QPointer<QWidget> scope(within);
    const bool settled = spinUntil(
        [&] {
            // Refilled on each turn, so after a timeout it holds what the last look found, for the
            // warning below.
            _busy.clear();
            for (QNetworkReply *reply : ApiTransport::network().findChildren<QNetworkReply *>())
                if (reply->isRunning())
                    _busy << reply->request().url().path();
            if (_busy.isEmpty() && scope)
                for (QWidget *w : scope->findChildren<QWidget *>())
                    if (w->isVisible() && w->objectName().endsWith(QLatin1String("loading")))
                        _busy << w->objectName();
            // One quiet turn proves little, as a finished reply may start the next request. After
            // four quiet turns a new request sets the count to 0, and five more are needed.
            calm = _busy.isEmpty() ? calm + 1 : 0;
            return calm >= 5;
        },
        timeoutMs);
    if (!settled)
        qWarning().noquote() << "still busy:" << _busy.join(QStringLiteral(", "));
    return settled;
}

bool SweepApp::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    int held = _service.heldCount();
    int calm = 0;
    return spinUntil(
        [&] {
            // Checked before any release, so a condition met while requests are held leaves them
            // held.
            if (condition())
                return true;
            if (_service.holding() && _service.heldCount() > 0) {
                // A changed count restarts the wait: when it goes from 2 to 3, ten further turns
                // at 3 must pass before the release. The condition is then tried again on the next
                // turn.
                calm = _service.heldCount() == held ? calm + 1 : 0;
                held = _service.heldCount();
                if (calm >= 10) {
                    _service.releaseHeld();
                    held = 0;
                    calm = 0;
                }
            }
            return false;
        },
        timeoutMs);
}

void SweepApp::waitHeld()
{
    // No real count equals -1, so the first look never counts as calm. With nothing held, the wait
    // ends on the sixth look.
    int held = -1;
    int calm = 0;
    spinUntil(
        [&] {
            calm = _service.heldCount() == held ? calm + 1 : 0;
            held = _service.heldCount();
            return calm >= 5;
        },
        3000);
}

QWidget *SweepApp::shownWindow(const QString &objectName, int timeoutMs)
{
    QWidget *found = nullptr;
    waitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == objectName && w->isVisible())
                    found = w;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

QWidget *SweepApp::opened(const std::function<void()> &action, int timeoutMs)
{
    const QList<QWidget *> before = openWindows();
    // The wait starts only when the action returns, so an action that blocks in a dialog's own
    // loop is not seen until that loop ends.
    action();
    QWidget *found = nullptr;
    waitFor(
        [&] {
            // Menus are passed over, so an action that goes through a menu yields the window
            // behind it. A window hidden before and shown again counts as new.
            for (QWidget *w : openWindows())
                if (!before.contains(w) && !qobject_cast<QMenu *>(w))
                    found = w;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

QList<QWidget *> SweepApp::openWindows() const
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != _root && w->isVisible() && w->windowType() != Qt::ToolTip)
            out << w;
    return out;
}

QStringList SweepApp::leftOpen() const
{
    QStringList names;
    for (QWidget *w : openWindows())
        names << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    if (names.isEmpty())
        return {};
    // One finding for all windows together, such as "left open after closing: a, b".
    return {QStringLiteral("left open after closing: ") + names.join(QStringLiteral(", "))};
}

void SweepApp::closeWindows()
{
    SettingsPanel::close();
    NoticesPanel::close();
    AiLogPanel::close();
    // Closing one window may bring up another, which the next round catches. The limit keeps a
    // window that returns each time from looping forever; leftOpen() then names it.
    for (int round = 0; round < 5; ++round) {
        const QList<QWidget *> open = openWindows();
        if (open.isEmpty())
            break;
        for (QWidget *w : open) {
            // A dialog that only its own buttons close (Escape and reject()
            // do nothing) is ended as if one of them was pressed; it must not
            // stay over the rows that follow.
            QPointer<QWidget> window(w);
            if (auto *dialog = qobject_cast<QDialog *>(w)) {
                dialog->reject();
                if (window && dialog->isVisible())
                    dialog->done(QDialog::Rejected);
            } else {
                w->close();
            }
            // A window can refuse close() in its close event; hiding it still clears the way. The
            // guard is needed because closing may already have deleted it.
            if (window && window->isVisible())
                window->hide();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void SweepApp::recover()
{
    // Holding ends before the release; otherwise requests prompted by the released answers could
    // be held in turn, and settle() would wait for them until its timeout.
    _service.setHolding(false);
    _service.setAnswerFilter({});
    _service.releaseHeld();
    closeWindows();
    settle();
}

#include "sweep_app.moc"
