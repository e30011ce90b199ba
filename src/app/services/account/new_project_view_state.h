#pragma once
// What the new-project dialog shows and does: the user's workgroups, the
// teams and the projects to copy of the selected one, the chosen flow, and
// the creation itself (with the spoken idea's recording uploaded into the
// new project). One per dialog; GUI thread only; changed() after every
// change.
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

struct Workgroup
{
    QString id;
    QString name;
    QString role; // "guest" may not copy projects
};

struct WorkgroupTeam
{
    QString id;
    QString name;
};

// A project of the workgroup that a new one can copy.
struct ProjectSource
{
    QString id;
    QString name;
    QString slug;
};

class NewProjectViewState : public QObject
{
    Q_OBJECT
public:
    explicit NewProjectViewState(QObject *parent = nullptr);

    QList<Workgroup> workgroups() const { return _workgroups; }
    QList<WorkgroupTeam> teams() const { return _teams; }
    QList<ProjectSource> sources() const { return _sources; }
    QString workgroup() const { return _workgroup; }
    QString team() const { return _team; }
    QString source() const { return _source; }
    // The name of the chosen project to copy, "" when none.
    QString sourceName() const;
    QString flow() const { return _flow; }
    bool creating() const { return _creating; }
    QString error() const { return _error; }
    // Set once the project is created.
    QString createdId() const { return _createdId; }

    // Refreshes the account (an express account gets the express flow) and
    // loads the workgroups, then the first one's teams and sources.
    QCoro::Task<void> start();
    // Another workgroup: its teams and sources load; an older answer is dropped.
    void selectWorkgroup(const QString &id);
    void selectTeam(const QString &id);
    void selectSource(const QString &id);
    void setFlow(const QString &flow);

    // An input the dialog refused.
    void setError(const QString &text);
    // Creates the project (nothing while a creation runs); true when it
    // exists. `recordedFile` names the spoken idea's recording, asked once
    // the project exists and uploaded into it. A failure is kept as the error.
    QCoro::Task<bool> create(QString name, QString slug, QString idea, std::function<QString()> recordedFile);

Q_SIGNALS:
    void changed();
    // The teams and the projects to copy of the selected workgroup are in.
    void sourcesLoaded();

private:
    QCoro::Task<void> loadGroups();
    QCoro::Task<void> loadTeams();
    QCoro::Task<void> loadSources();

    QList<Workgroup> _workgroups;
    QList<WorkgroupTeam> _teams;
    QList<ProjectSource> _sources;
    QString _workgroup;
    QString _team;
    QString _source;
    QString _flow;
    bool _creating = false;
    QString _error;
    QString _createdId;
};
