#pragma once
// One product version started on this computer: in the project's working
// folder or in a version copy, bound to that folder's run, with the step
// and the error the screens show. At most one session owns a project's
// working folder at a time.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ExpressRun;

struct VersionLaunchTarget
{
    QString tag;
    QString sha;
    bool useWorkspace = false;
    bool canStart() const { return useWorkspace || !tag.isEmpty() || !sha.isEmpty(); }

    static VersionLaunchTarget express(const QString &deviceId, const QString &localBuildSha, bool ready,
                                       const QString &versionSha, const QString &tag);
};

class VersionLaunchSession : public QObject
{
    Q_OBJECT
public:
    VersionLaunchSession(Project project, QString version);
    ~VersionLaunchSession() override;

    const Project &project() const { return _project; }
    QString version() const { return _version; }
    ExpressRun *run() const { return _run; }
    QString stage() const { return _stage; }
    QString error() const { return _error; }
    bool busy() const { return !_stage.isEmpty(); }

    void connectTo(const VersionLaunchTarget &target);
    QCoro::Task<void> start(VersionLaunchTarget target);
    QCoro::Task<void> stop();
    QCoro::Task<void> restartDockerAndRetry(VersionLaunchTarget target);
    using Update = std::function<void(const QString &stage)>;
    using Action = std::function<QCoro::Task<QJsonObject>(Update update)>;
    // Throws StateError for its refusals; the action's failure passes on.
    QCoro::Task<QJsonObject> runAcceptance(Action action);

    void forgetCopy(ExpressRun *run);
    static void resetOwners();

Q_SIGNALS:
    void changed();

private:
    void bind(ExpressRun *run);
    bool claimWorkspace();
    bool runBusy() const;
    void setStage(const QString &stage);

    Project _project;
    QString _version;
    QPointer<ExpressRun> _run;
    QMetaObject::Connection _runConnection;
    QString _stage;
    QString _error;
};
