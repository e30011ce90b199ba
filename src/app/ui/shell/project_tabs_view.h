#pragma once
// The main window of a signed-in user: a strip of tabs (the projects list,
// then one tab per open project, then the notices and settings buttons) over
// the active tab's content. The open tabs live in OpenProjects; the window
// keeps the projects list and one screen per open project, built the first
// time its tab becomes active.
#include "models/project.h"
#include "services/ports/settings_notices.h"
#include "ui/shell/shell_hooks.h"

#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class BusyRing;
class ProjectsScreen;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;

// Makes the screen of one project tab. `rename` renames the tab, `close`
// closes it and reloads the projects list.
struct ProjectPageContext
{
    Project project;
    QString userId;
    std::function<void(const QString &name)> rename;
    std::function<void()> close;
};
using ProjectPageFactory = std::function<QWidget *(const ProjectPageContext &context)>;

class ProjectTab : public QFrame
{
    Q_OBJECT
public:
    ProjectTab(const Project &project, QWidget *parent = nullptr);
    QString projectId() const { return _project.id; }
    void setProject(const Project &project);
    void setActive(bool active);
    // Redraws the live, work and unread marks.
    void refreshMarks();
    QToolButton *closeButton() const { return _close; }
    QString liveText() const { return _live; }
    QString workText() const { return _work; }
    QString badgeText() const;

Q_SIGNALS:
    void activated();
    void closeRequested();
    void dragged(int globalX);
    void dropped(int globalX);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void restyle();

    Project _project;
    bool _active = false;
    QString _live;
    QString _work;
    QLabel *_camera = nullptr;
    BusyRing *_ring = nullptr;
    QLabel *_name = nullptr;
    QLabel *_badge = nullptr;
    QToolButton *_close = nullptr;
    bool _pressed = false;
    bool _dragging = false;
    QPoint _pressAt;
};

class ProjectTabsView : public QWidget
{
    Q_OBJECT
public:
    // `factory` makes the project screens; without one the registered
    // default is used.
    explicit ProjectTabsView(ProjectPageFactory factory = {}, QWidget *parent = nullptr);
    ~ProjectTabsView() override;

    // The factory used by views made without one.
    static void setDefaultProjectPageFactory(ProjectPageFactory factory);

    ProjectsScreen *projectsScreen() const { return _projectsScreen; }
    // The kept screen of a project, or null when not built.
    QWidget *projectPage(const QString &projectId) const { return _pages.value(projectId); }
    ProjectTab *tab(const QString &projectId) const;
    QList<ProjectTab *> tabs() const { return _tabs; }
    QWidget *currentContent() const;
    // The dialog asking to close a tab while it is shown.
    QDialog *closeDialog() const { return _closeDialog; }

    // What a clicked notice does; also installed into the notification centre.
    void openFromNotice(const QString &projectId, const QString &kind);
    void openChatFromNotice(const QString &projectId, const QString &lane, const QString &chatId);
    // Asks to close a tab (as its cross does).
    void askClose(const QString &projectId);

private:
    void onTabs();
    void rebuildStrip();
    void showActive();
    void reportActive();
    void dropTab(ProjectTab *tab, int globalX);
    void afterNextFrame(std::function<void()> work);
    // Hands the window's handlers to the notification centre and starts its poller.
    void attachNotices();
    void refreshMarks();
    QCoro::Task<void> openChat(QString projectId, QString lane, QString chatId);

    ProjectPageFactory _factory;
    ProjectsScreen *_projectsScreen = nullptr;
    QHash<QString, QPointer<QWidget>> _pages;
    QList<ProjectTab *> _tabs;
    QWidget *_projectsTab = nullptr;
    QLabel *_projectsIcon = nullptr;
    QLabel *_projectsLabel = nullptr;
    QWidget *_tabRow = nullptr;
    QHBoxLayout *_tabLayout = nullptr;
    QScrollArea *_tabScroll = nullptr;
    QStackedWidget *_content = nullptr;
    QPointer<QDialog> _closeDialog;
    QPointer<SettingsNotices> _notices;
};
