#pragma once
// The one signed-in program of a sweep test process: the loopback stand-in
// with the demo data, a settings store of its own (both demo projects with
// a project folder) and the root window as the program builds it. The
// offscreen platform gets two screens: 1000×700 and 1600×1000 beside it, so
// a window is laid out on a screen of its own size and dialogs cap to it.
#include "services/navigation/project_tab.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

class ProjectScreen;
class ProjectTabsView;
class QDialog;
class QScreen;
class QWidget;
class RootWindow;

class SweepApp
{
public:
    static constexpr QSize small{1000, 700};
    static constexpr QSize large{1600, 1000};

    // First thing in main(), before the application object: the screens.
    static void prepareScreens();
    // The screen whose size is `size` (the small one for any other).
    static QScreen *screenFor(QSize size);

    // Built on first use after the application object; lives until exit().
    static SweepApp &instance();
    // Ends the program's windows and services before the application object.
    static void exit();

    StandInService &service() { return _service; }
    // Web pages and files the program handed to the desktop (none opens).
    QList<QUrl> handedOut() const;
    QString projectFolder(const QString &projectId) const;

    // The signed-in root, built at `size` on its screen when there is none.
    RootWindow *root();
    ProjectTabsView *tabs();
    // Moves the root to the screen of `size` and gives it that size.
    void resize(QSize size);
    QSize size() const { return _size; }
    // Deletes the root, as the program does after its last event.
    void destroyRoot();
    // The projects list in front, no dialog open, no side panel open.
    void home();

    // The project's screen, its tab in front; waits for its card.
    ProjectScreen *project(const QString &projectId);
    // Selects a tab (and a chats section) of a project; the tab's page.
    QWidget *selectTab(const QString &projectId, ProjectTabId tab, const QString &section = {});
    // Another tab of the project than `tab`, for leaving it.
    ProjectTabId otherTab(const QString &projectId, ProjectTabId tab) const;
    ProjectTabId currentTab(const QString &projectId) const;

    // No request of the program runs any more (a few turns of the event
    // loop in a row) and no widget under `within` shows its loading state.
    bool settle(QWidget *within = nullptr, int timeoutMs = 15000);
    // Waits for `condition`. While the stand-in holds requests and the
    // condition is not met, the held ones are answered once they stop
    // coming (the way there), so what loads before it shows still shows.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000);
    // Waits for the held requests to stop coming (a few quiet turns).
    void waitHeld();
    // The top-level dialog (or window) named `objectName` shown now, waited for.
    QWidget *shownWindow(const QString &objectName, int timeoutMs = 10000);
    // Runs `action` and returns the window it opens (a visible top-level
    // widget that was not shown before), waited for.
    QWidget *opened(const std::function<void()> &action, int timeoutMs = 10000);
    // Every visible top-level widget but the root.
    QList<QWidget *> openWindows() const;
    // After closeWindows(): the finding that names each window still open
    // (by its object name, else its class); none when all are closed.
    QStringList leftOpen() const;
    // Closes every dialog and window but the root, and the side panels.
    void closeWindows();
    // After a row, whatever became of it: nothing held or changed any more,
    // no window open, the program quiet.
    void recover();

private:
    SweepApp();
    ~SweepApp();

    StandInService _service;
    QTemporaryDir _folders;
    std::unique_ptr<TempSettings> _settings;
    QPointer<RootWindow> _root;
    QSize _size = small;
    QStringList _busy; // what the last settle() waited for
};
