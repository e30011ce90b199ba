#pragma once
// Opening a feature of an open project from elsewhere: one service for every
// caller (notices, coding-chat links, feature screens), keyed by project,
// tab and the call the tab's screen gets once it is built. The project
// screen of each open project registers itself here while it lives.
//
// GUI thread only. open() does nothing when no screen of the project is live
// or when the route's tab is not in its tab set.
#include "services/navigation/project_tab.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// A screen inside a tab that the project screen reaches while it is built.
enum class TabTarget {
    Express,
    Wizard,
    Tasks,
    Chats,    // the "Чаты" tab itself
    TeamChat, // its "С командой" section
    Coding,   // its "С ИИ" section
    Prototype,
    Design,
    Files,
    Infra,
    Artifacts,
    Promo,
};

// "express", "chat", "coding", "mockup", "design", ...
QString tabTargetKey(TabTarget target);

// A public operation of a tab's screen, made after the next frame.
struct TabCall
{
    TabTarget target = TabTarget::Files;
    QString op;
    QJsonObject args;
    // Skipped while the project is in the express flow.
    bool classicFlowOnly = false;
    bool operator==(const TabCall &) const = default;
};

struct ProjectRoute
{
    ProjectTabId tab = ProjectTabId::Wizard;
    // "Чаты": the section to show; "Прототип и дизайн": "Прототип" or
    // "Дизайн"; empty: as the tab is.
    QString section;
    std::optional<TabCall> then;
    // Tried in order when the tab is not in the screen's tab set.
    std::vector<ProjectRoute> orElse;
    bool operator==(const ProjectRoute &) const = default;
};

class ProjectNavigation : public QObject
{
    Q_OBJECT
public:
    using Opener = std::function<void(const ProjectRoute &route)>;

    static ProjectNavigation *instance();
    static void resetForTests();

    // A project screen enters itself when it starts; the newest one of a
    // project is the live one. It leaves when it ends (or is deleted).
    void attach(const QString &projectId, QObject *screen, Opener open);
    // Removes only this screen's entry.
    void detach(const QString &projectId, QObject *screen);
    QObject *live(const QString &projectId) const;

    // Hands the route to the project's live screen; false when none is live.
    bool open(const QString &projectId, const ProjectRoute &route);

private:
    ProjectNavigation() = default;
    struct Entry
    {
        QPointer<QObject> screen;
        Opener open;
    };
    QHash<QString, QList<Entry>> _live;
};

// The open-callbacks of the feature screens, as routes.
namespace ProjectRoutes {
QString prototypeMode(); // "Прототип"
QString designMode();    // "Дизайн"
ProjectRoute tab(ProjectTabId tab, const QString &section = {});
ProjectRoute interview();
// The prototype screen; for a component, it selects it.
ProjectRoute mockup(const QString &componentId = {});
ProjectRoute mockupVersion(const QString &mockupId);
ProjectRoute designs();
ProjectRoute design(const QString &componentId);
ProjectRoute makeDesign(const QString &componentId, const QString &prototypeId);
// "Файлы" with a folder synchronisation.
ProjectRoute files();
// The coding chats; with start, continuous development (classic flow only).
ProjectRoute coding(bool start = false);
// The express design step, else the wizard's documents block.
ProjectRoute documents();
ProjectRoute prep();
ProjectRoute tasks();
// The local section of the infrastructure tab.
ProjectRoute local();
ProjectRoute infra();
} // namespace ProjectRoutes
