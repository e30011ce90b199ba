#pragma once
// The whole screen of one open project: the tab rail on the left (tabs by the
// user's role and the project's process flow), the header with name, slug,
// user and stage, and the selected tab's feature screen on the right. It
// loads the project's card and counters, routes the project's live events and
// hands the feature screens their open-callbacks.
#include "models/project.h"

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class ProjectSubscription;
class QButtonGroup;
class QLabel;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class TabBadges;
struct LiveAction;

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
    // the front; nothing when no screen of that project is live.
    static void showTab(const QString &projectId, const QString &title, const QString &section);
    // The same for this screen (the project tabs call it after bringing the
    // project to the front).
    Q_INVOKABLE void showTab(const QString &title, const QString &section);
    // Brings the tab under which notices of `kind` count to the front.
    Q_INVOKABLE void showTabForNotice(const QString &kind);
    // The tab (and chats section) of a notice kind; empty for kinds of no tab.
    static QPair<QString, QString> tabForNoticeKind(const QString &kind);
    static ProjectScreen *live(const QString &projectId);
    // Ordered tab titles for the four facts.
    static QStringList tabTitles(bool client, bool express, bool platformAdmin, bool infraAllowed);
    // Telemetry-style key of a tab title ("Чаты" -> "chats"), "other" otherwise.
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

    QStringList tabs() const;
    QString currentTitle() const;
    // "Чаты · С ИИ" on the chats tab, the title elsewhere.
    QString currentLabel() const;
    QString chatsSection() const { return _chatsSection; }

    // The live feature screen behind a handle ("express", "wizard", "tasks",
    // "mockup", "design", "chats", "chat", "coding", "files", "infra",
    // "artifacts", "promo"), nullptr when it is not built.
    QWidget *handle(const QString &key) const;
    // Calls an operation of a live feature screen; false when it is not built.
    bool call(const QString &handle, const QString &op, const QJsonObject &args = {});

    // Selects a tab by title; nothing when it is not in the tab set.
    void selectTab(const QString &title, const QString &section = {});

    // Open-callbacks for the feature screens.
    void openInterview();
    void openMockup(const QString &componentId = {});
    void openMockupVersion(const QString &mockupId);
    void openDesigns();
    void openDesign(const QString &componentId);
    void makeDesign(const QString &componentId, const QString &prototypeId);
    void openFiles();
    void openCoding(bool start = false);
    void openDocuments();
    void openPrep();
    void openTasks();
    void openLocal();
    void openInfra();
    void setFlow(const QString &flow);
    void loadCard();
    void setDesignMode(bool design);
    // From the administration tab: a new name (stored, shown, passed to the
    // rename callback) and a deleted project (the close callback).
    void renameProject(const QString &name);
    void projectDeleted();
    // Whether the tasks tab may edit: never for clients, else with "edit" or
    // "admin" permission or as owner or administrator of the workgroup.
    bool mayEditTasks() const;

    // The live channel's deliveries (also used by recorded-frame replays).
    void handleFrame(const QJsonObject &frame);
    void handleEvent(const QString &type, const QJsonObject &payload);

Q_SIGNALS:
    void tabChanged(const QString &label);
    void cardLoaded();
    void countersChanged();
    void railRedrawn();

private:
    void redraw();
    void rebuildRail();
    void refreshRailIcons();
    void rebuildHeader();
    void showPage(const QString &title);
    QWidget *buildPage(const QString &title);
    QWidget *buildMockupPair();
    void afterFrame(const QString &handle, const QString &op, const QJsonObject &args = {});
    void reselect(const QString &title);
    void apply(const LiveAction &action, const QString &type, const QJsonObject &payload);
    void refreshDocsSoon();
    void onDocsTimer();
    void bumpWizard();
    QCoro::Task<void> loadCardTask();
    QCoro::Task<void> loadQuestionCount();
    QCoro::Task<void> loadChangesWaiting();
    static QHash<QString, QList<ProjectScreen *>> &liveMap();

    Project _project;
    QString _userId;
    QString _name;
    int _stage = 1;
    QString _stageName;
    QString _flow;
    QJsonObject _membership;
    int _selected = 0;
    QString _drawnTitle;
    QString _reportedLabel;
    QString _chatsSection;
    bool _designMode = false;
    int _wizardGeneration = 0;
    int _openQuestions = 0;
    int _changesWaiting = 0;
    bool _ending = false;

    std::function<void(const QString &)> _onRename;
    std::function<void()> _onClose;

    QHash<QString, QPointer<QWidget>> _handles;
    std::unique_ptr<ProjectSubscription> _subscription;
    QTimer _docsTimer;
    TabBadges *_badges = nullptr;

    QLabel *_title = nullptr;
    QToolButton *_slug = nullptr;
    QLabel *_user = nullptr;
    QLabel *_stageLabel = nullptr;
    QToolButton *_stageInfo = nullptr;
    QWidget *_rail = nullptr;
    QVBoxLayout *_railLayout = nullptr;
    QButtonGroup *_railGroup = nullptr;
    QStringList _railTitles;
    QVBoxLayout *_contentLayout = nullptr;
    QPointer<QWidget> _page;
    QString _pageTitle;
};
