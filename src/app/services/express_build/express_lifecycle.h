#pragma once
// Stopping, pausing and taking over a build: the stop of the tick, the
// agent and the lanes, the pause stored in the settings, the agent
// programs of other sessions found in the folder (with the start times
// seen when found, so that a reused pid is never killed), the legacy
// reconcile and the take-over of an attempt another computer published.
// Owned by its ExpressBuild and never outlives it. GUI thread only.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

class ExpressBuild;

class ExpressLifecycle
{
public:
    explicit ExpressLifecycle(ExpressBuild &build) : _build(build) {}

    // Cancels the tick, stops the agent and the lanes; an approval still
    // waiting gives up (generation raised).
    QCoro::Task<void> stop();
    QCoro::Task<void> setPaused(bool paused);
    // Refreshes the build's foreignAgents; throws ExpressBuildException when any works here.
    QCoro::Task<void> ensureAlone();
    // Ends the agent programs found in the folder that still work there.
    QCoro::Task<void> stopForeign();
    // After "prepare" was refused with "EXPRESS_RECONCILE" and the user
    // reconciled the brief and the commit. Throws ExpressBuildException.
    QCoro::Task<void> reconcileLegacy();
    // Continues an attempt another computer published. Throws ExpressBuildException.
    QCoro::Task<void> takeOver(int version, QString previousAttempt, QString recoveryCommit);

private:
    QCoro::Task<void> _stopLanes();

    ExpressBuild &_build;
    // Start times of the build's foreignAgents when they were found.
    QHash<qint64, quint64> _foreignStarts;
};
