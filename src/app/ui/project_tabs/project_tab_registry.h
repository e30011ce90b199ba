#pragma once
// Factories of the feature screens of a project's tabs. Each feature area
// registers its screen by tab id when it installs, or by part: the pair of
// "Прототип и дизайн", the runtime panel above them, the coding chats of
// "Чаты" and the usage strip under the rail. A tab without a factory shows a
// small page naming it; a part without one is left out.
#include "models/project.h"
#include "services/navigation/project_navigation.h"
#include "services/navigation/project_tab.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <QHash>

#include <functional>
#include <memory>

enum class ProjectTabPart {
    Prototype,    // "Прототип"
    Design,       // "Дизайн"
    LocalRuntime, // "Локальная среда", above the pair
    CodingChats,  // "С ИИ" of "Чаты"
    AgentUsage,   // "Расход агентов", under the rail
};
QString projectTabPartTitle(ProjectTabPart part);

// What the tabs of one project screen keep for the screen's life, by key
// (the wizard's memory of its last state). A key always holds one type.
class ProjectScreenStore
{
public:
    template<typename T>
    std::shared_ptr<T> get(const QString &key)
    {
        std::shared_ptr<void> &slot = _items[key];
        if (!slot)
            slot = std::make_shared<T>();
        return std::static_pointer_cast<T>(slot);
    }

private:
    QHash<QString, std::shared_ptr<void>> _items;
};

// What a feature screen is given when its tab is built.
struct ProjectTabContext
{
    Project project;
    QString userId;
    bool client = false;
    bool express = false;
    bool infraAllowed = false;
    QJsonObject membership; // the card's "my"
    bool mayEditTasks = false;
    int wizardGeneration = 0;
    std::shared_ptr<ProjectScreenStore> store;

    // The open-callbacks: another tab of this project (ProjectRoutes).
    std::function<void(const ProjectRoute &route)> open;
    std::function<void(const QString &flow)> setFlow;
    std::function<void()> reloadCard;
    // From the administration tab: a new name, and a deleted project.
    std::function<void(const QString &name)> renamed;
    std::function<void()> deleted;
};

// A feature screen the project screen can reach while it is built. `op`
// names the screen's public operation ("scheduleLoad", "load",
// "onProjectEvent", "selectComponent", "startSync", ...), `args` its
// arguments.
class ProjectTabScreen
{
public:
    virtual ~ProjectTabScreen() = default;
    virtual void projectCall(const QString &op, const QJsonObject &args) = 0;
};

class ProjectTabRegistry
{
public:
    using Factory = std::function<QWidget *(const ProjectTabContext &context, QWidget *parent)>;

    // An empty factory unregisters.
    static void registerTab(ProjectTabId tab, Factory factory);
    static void registerPart(ProjectTabPart part, Factory factory);
    static bool has(ProjectTabId tab);
    static bool has(ProjectTabPart part);
    // The registered screen, or a page naming the tab.
    static QWidget *create(ProjectTabId tab, const ProjectTabContext &context, QWidget *parent);
    // The registered part, or nullptr.
    static QWidget *createPart(ProjectTabPart part, const ProjectTabContext &context, QWidget *parent);
    // The registered part, or a page naming it.
    static QWidget *createPartOrPlaceholder(ProjectTabPart part, const ProjectTabContext &context, QWidget *parent);
    static QWidget *placeholder(const QString &title, QWidget *parent);
    static void clearForTests();
};
