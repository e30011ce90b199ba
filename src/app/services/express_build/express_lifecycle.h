#pragma once
// Stopping, pausing and taking over a build: the stop of the tick, the
// agent and the lanes, the pause stored in the settings, the agent
// programs of other sessions found in the folder (with the start times
// seen when found, so that a reused pid is never killed), the legacy
// reconcile and the take-over of an attempt another computer published.
// Owned by its ExpressBuild and never outlives it. GUI thread only.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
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
    // Refreshes the foreign agents; throws ExpressBuildException when any works here.
    QCoro::Task<void> ensureAlone();
    // Ends the agent programs found in the folder that still work there.
    QCoro::Task<void> stopForeign();
    // After "prepare" was refused with "EXPRESS_RECONCILE" and the user
    // reconciled the brief and the commit. Throws ExpressBuildException.
    QCoro::Task<void> reconcileLegacy();
    // Continues an attempt another computer published. Throws ExpressBuildException.
    QCoro::Task<void> takeOver(int version, QString previousAttempt, QString recoveryCommit);

    // Agent programs of other sessions found working in the folder.
    QList<qint64> foreignAgents() const { return _foreignAgents; }
    // A pause is being asked for (until the setting is written and the build stopped).
    bool pauseRequested() const { return _pauseRequested; }

private:
    friend class ExpressBuildProbe;
    QCoro::Task<void> _stopLanes();

    ExpressBuild &_build;
    QList<qint64> _foreignAgents;
    // Start times of the foreign agents when they were found.
    QHash<qint64, quint64> _foreignStarts;
    bool _pauseRequested = false;
    bool _pauseChanging = false;
};
