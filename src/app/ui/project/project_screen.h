#pragma once
// The whole screen of one open project: the tab rail on the left (tabs by the
// user's role and the project's process flow), the header with name, slug,
// user and stage, and the selected tab's feature screen on the right. It
// loads the project's card and counters, routes its project's live events
// (through the project's event hub) and opens the routes that the feature
// screens and the navigation service hand it.
//
// Only the selected tab's screen exists; the project screen reaches it
// through its handle while it is built.
#include "core/clock.h"
#include "models/project.h"
#include "services/navigation/project_navigation.h"
#include "services/navigation/project_tab.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ProjectEventSubscription;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class RailButton;
class TabBadges;
struct LiveAction;
struct ProjectTabContext;
class ProjectScreenStore;
class ProjectViewState;

class ProjectScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ProjectScreen(const Project &project, QWidget *parent = nullptr);
    ~ProjectScreen() override;

    // The main window renames the open tab / closes it (after deletion).
    void setRenameCallback(std::function<void(const QString &name)> callback);
    void setCloseCallback(std::function<void()> callback);

    // Brings a tab (and a chats section) of the live screen of a project to
    // the front; nothing when no screen of that project is live or the
    // title is no tab of it.
    static void showTab(const QString &projectId, const QString &title, const QString &section);
    // The same for this screen.
    Q_INVOKABLE void showTab(const QString &title, const QString &section);
    // Brings the tab under which notices of `kind` count to the front.
    Q_INVOKABLE void showTabForNotice(const QString &kind);
    // The tab title (and chats section) of a notice kind; empty for kinds of no tab.
    static QPair<QString, QString> tabForNoticeKind(const QString &kind);
    static ProjectScreen *live(const QString &projectId);
    // Ordered tab titles for the four facts.
    static QStringList tabTitles(bool client, bool express, bool platformAdmin, bool infraAllowed);
    // Telemetry key of a tab title ("Чаты" -> "chats"), "other" otherwise.
    static QString tabKey(const QString &title);

    const Project &project() const { return _project; }
    QString projectId() const { return _project.id; }
    QString name() const { return _name; }
    int stage() const { return _stage; }
    QString stageName() const { return _stageName; }
    QString flow() const { return _flow; }
    QJsonObject membership() const { return _membership; }
    int wizardGeneration() const { return _wizardGeneration; }
    int openQuestions() const { return _openQuestions; }
    int changesWaiting() const { return _changesWaiting; }
    bool designMode() const { return _designMode; }
    bool isClient() const { return _project.isClient(); }
    bool isExpress() const;
    bool infraAllowed() const;
    // Whether the tasks tab may edit: never for clients, else with "edit" or
    // "admin" permission or as owner or administrator of the workgroup.
    bool mayEditTasks() const;

    // The tab set, computed anew from the flow and the account.
    QList<ProjectTabId> tabs() const;
    QStringList titles() const;
    ProjectTabId currentTab() const;
    QString currentTitle() const;
    // "Чаты · С ИИ" on the chats tab, the title elsewhere.
    QString currentLabel() const;
    QString chatsSection() const { return _chatsSection; }
    // The telemetry screen name of what is shown.
    QString screenName() const;

    // The selected tab's page.
    QWidget *page() const { return _page; }
    // The live screen behind a handle; nullptr when it is not built.
    QWidget *handle(TabTarget target) const;
    // Calls an operation of a live screen; false when it is not built.
    bool call(TabTarget target, const QString &op, const QJsonObject &args = {});

    // Selects a tab; nothing when it is not in the tab set.
    void selectTab(ProjectTabId tab, const QString &section = {});
    // Opens a route: its tab (or the first of its alternatives in the tab
    // set) and, after the next frame, its call. Nothing when no tab fits.
    void open(const ProjectRoute &route);

    void setFlow(const QString &flow);
    void loadCard();
    void setDesignMode(bool design);
    // From the administration tab: a new name (stored, shown, passed to the
    // rename callback) and a deleted project (the close callback).
    void renameProject(const QString &name);
    void projectDeleted();

    // The live channel's events (also used by replays in tests).
    void handleEvent(const QString &type, const QJsonObject &payload);

Q_SIGNALS:
    void tabChanged(const QString &label);
    void cardLoaded();
    void countersChanged();
    void railRedrawn();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildHeader(QVBoxLayout *into);
    QWidget *buildRailColumn();
    void redraw();
    void reportScreen();
    void rebuildRail();
    void refreshRailIcons();
    void rebuildHeader();
    void showPage(ProjectTabId tab);
    ProjectTabContext tabContext() const;
    QWidget *buildPage(ProjectTabId tab);
    QWidget *buildMockupPair(const ProjectTabContext &context);
    void syncMockupMode();
    void afterFrame(const TabCall &call);
    void reselect(ProjectTabId tab);
    void apply(const LiveAction &action, const QString &type, const QJsonObject &payload);
    void onMeetingFrame(const QString &type, const QJsonObject &frame);
    void refreshDocsSoon();
    void onDocsTimer();
    QCoro::Task<void> loadCardTask();
    QCoro::Task<void> loadQuestionCount();
    QCoro::Task<void> loadChangesWaiting();

    Project _project;
    QString _userId;
    QString _name;
    int _stage = 1;
    QString _stageName;
    QString _flow;
    QJsonObject _membership; // handed on to the tabs untouched
    QString _permission;
    int _selected = 0;
    std::optional<ProjectTabId> _drawnTab;
    QString _reportedLabel;
    QString _chatsSection;
    bool _designMode = false;
    int _wizardGeneration = 0;
    std::shared_ptr<ProjectScreenStore> _store; // what its tabs keep for its life
    ProjectViewState *_view = nullptr;          // the card and the counters as the service reads them
    int _openQuestions = 0;
    int _changesWaiting = 0;
    bool _ending = false;

    std::function<void(const QString &)> _onRename;
    std::function<void()> _onClose;

    QHash<int, QPointer<QWidget>> _handles; // by TabTarget
    std::unique_ptr<ProjectEventSubscription> _events;
    std::unique_ptr<ProjectEventSubscription> _meetingFrames;
    std::unique_ptr<ProjectEventSubscription> _serverNotices;
    ClockTimer _docsTimer;
    TabBadges *_badges = nullptr;

    QLabel *_title = nullptr;
    QToolButton *_slug = nullptr;
    QLabel *_user = nullptr;
    QWidget *_stageBox = nullptr;
    QLabel *_stageIcon = nullptr;
    QLabel *_stageLabel = nullptr;
    QToolButton *_stageInfo = nullptr;
    QWidget *_rail = nullptr;
    QVBoxLayout *_railLayout = nullptr;
    QButtonGroup *_railGroup = nullptr;
    QList<RailButton *> _railButtons;
    QList<ProjectTabId> _railTabs;
    QVBoxLayout *_contentLayout = nullptr;
    QPointer<QWidget> _page;
    std::optional<ProjectTabId> _pageTab;
    QPointer<QAbstractButton> _prototypeButton;
    QPointer<QAbstractButton> _designButton;
    QPointer<QStackedLayout> _mockupStack;
};
