#pragma once
// The project tabs of the main window: position 0 is the projects list, the
// open projects follow. The open tabs and the active tab are remembered in
// the settings per server and account and reopened when the projects list
// arrives.
#include "models/project.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class AppSettings;

class OpenProjects : public QObject
{
    Q_OBJECT
public:
    static OpenProjects *instance();
    static void resetForTests();

    QList<Project> projects() const { return _tabs; }
    // 0: the projects list; k: the k-th tab.
    int activeIndex() const;
    std::optional<Project> activeProject() const;
    bool isOpen(const QString &projectId) const;
    // By id or slug, among the tabs first, then the known projects.
    std::optional<Project> find(const QString &idOrSlug) const;
    QList<Project> knownProjects() const { return _known; }
    QString scope() const { return _scope; }

    // Takes the settings store; a changed server or account drops the tabs
    // and reads that scope's saved tabs.
    void load(AppSettings *settings);
    // After every load of the projects list: fresh records, tabs of projects
    // no longer listed closed, saved tabs reopened once.
    void restore(const QList<Project> &projects);

    void open(const Project &project);
    void setActive(int index);
    void close(const QString &projectId);
    void rename(const QString &projectId, const QString &name);
    // Drag and drop by 0-based tab positions.
    void reorder(int from, int to);

Q_SIGNALS:
    void changed();

private:
    int indexOf(const QString &projectId) const;
    int clamped(int index) const;
    void persist();

    QList<Project> _tabs;
    int _active = 0;
    QList<Project> _known;
    QStringList _savedIds;
    QString _scope;
    QPointer<AppSettings> _settings;
};
