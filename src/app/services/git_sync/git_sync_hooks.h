#pragma once
// What the git synchronisation asks of subsystems built after it: one small
// interface per area, each installed by its area at install time, each
// with its own changed() signal (ProjectHook). Unfilled: nothing holds a
// run back or blocks a switch, and the documents steps and the design
// skills are skipped. The full review, the documents copy and the design
// skills come through their ports (services/ports/).
#include "services/git_sync/sync_outcome.h"
#include "services/project_events/project_hooks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Coding chats: whether an agent writes in the project's folder, whether a
// chat's turn runs, and the processes of the project's own coding session.
class CodingActivity
{
public:
    virtual ~CodingActivity();
    virtual bool writingFor(const QString &projectId) const = 0;
    virtual bool busyFor(const QString &projectId) const = 0;
    virtual QSet<qint64> ownProcessesFor(const QString &projectId) const = 0;
};

// Express build: whether the project's build is running.
class ExpressActivity
{
public:
    virtual ~ExpressActivity();
    virtual bool buildRunning(const QString &projectId) const = 0;
};

namespace GitSyncHooks {
ProjectHook<CodingActivity> &coding();
ProjectHook<ExpressActivity> &express();

// The answers with nothing installed: false.
bool writingFor(const QString &projectId);
bool busyFor(const QString &projectId);
bool expressRunning(const QString &projectId);
QSet<qint64> ownProcessesFor(const QString &projectId);

// Removes every implementation (tests).
void resetForTests();
} // namespace GitSyncHooks
