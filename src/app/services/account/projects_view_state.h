#pragma once
// The signed-in first page's list of projects: the user's own projects
// (client projects left out), newest first, whether the account only has
// client projects, and the load's failure. Owned by the page; GUI thread
// only; changed() after every change.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// Projects with a creation time first, newest first; the rest by name.
QList<Project> sortedProjects(QList<Project> projects);

class ProjectsViewState : public QObject
{
    Q_OBJECT
public:
    explicit ProjectsViewState(QObject *parent = nullptr);

    // None before the first load has answered.
    std::optional<QList<Project>> projects() const { return _projects; }
    bool customerOnly() const { return _customerOnly; }
    QString error() const { return _error; }
    // Counts the loads that brought a list.
    int revision() const { return _revision; }

    // Loads the list and restores the open projects' tabs from it; a
    // failure is kept as the error.
    QCoro::Task<void> load();

Q_SIGNALS:
    void changed();

private:
    std::optional<QList<Project>> _projects;
    bool _customerOnly = false;
    QString _error;
    int _revision = 0;
};
