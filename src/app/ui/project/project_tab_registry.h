#pragma once
// Factories of the feature screens shown in a project's tabs. Each feature
// registers its screen under the tab title (or a part name such as
// "Прототип", "Дизайн", "С ИИ"); a tab without a factory shows a small page
// naming it.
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
