#pragma once
// Factories of the feature screens shown in a project's tabs. Each feature
// registers its screen under the tab title, or under a part name: "Прототип"
// and "Дизайн" (the pair of "Прототип и дизайн"), "Локальная среда" (the
// runtime panel above them), "С ИИ" (the coding chats of "Чаты") and
// "Расход агентов" (the usage strip under the rail). A tab without a factory
// shows a small page naming it; a part without one is left out.
#include "models/project.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

class ProjectScreen;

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
    ProjectScreen *screen = nullptr; // open-callbacks (openInterview, openMockup, ...)
};

// A feature screen the project screen can reach while it is built. `op` names
// the screen's public operation ("scheduleLoad", "load", "onProjectEvent",
// "selectComponent", "startSync", ...), `args` its arguments.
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

    static void registerTab(const QString &key, Factory factory);
    static void unregisterTab(const QString &key);
    static bool has(const QString &key);
    // The registered screen, or a placeholder page naming `key`.
    static QWidget *create(const QString &key, const ProjectTabContext &context, QWidget *parent);
    // The registered screen, or nullptr.
    static QWidget *createOptional(const QString &key, const ProjectTabContext &context, QWidget *parent);
    static QWidget *placeholder(const QString &title, QWidget *parent);
    static void clearForTests();
};
