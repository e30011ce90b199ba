#pragma once
// Tests' way into the state of an express build and its parts: what a test
// sets up before it drives the build (a version, a status, a running tick,
// a team) and what it reads back that the build shows nobody else.
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"

#include <memory>

class ExpressBuildProbe
{
public:
    // ---- The facade ----
    static int &number(ExpressBuild &build) { return build._number; }
    static QString &branch(ExpressBuild &build) { return build._branch; }
    static int &agents(ExpressBuild &build) { return build._agents; }
    static QString &lanePrompt(ExpressBuild &build) { return build._lanePrompt; }
    static std::unique_ptr<ExpressLanes> &lanes(ExpressBuild &build) { return build._lanes; }
    static QString &message(ExpressBuild &build) { return build._message; }
    static QString &stageText(ExpressBuild &build) { return build._stageText; }
    static QJsonObject &status(ExpressBuild &build) { return build._status; }
    static QString &report(ExpressBuild &build) { return build._report; }
    // A team of `agents` with a lane prompt, as a team kit sets it.
    static ExpressLanes &team(ExpressBuild &build, int agents)
    {
        build._agents = agents;
        build._lanes = std::make_unique<ExpressLanes>(&build);
        return *build._lanes;
    }

    // ---- The tick ----
    static bool &running(ExpressBuild &build) { return build._ticks._running; }
    static ClockTimer *&tickTimer(ExpressBuild &build) { return build._ticks._timer; }
    static bool checking(const ExpressBuild &build) { return build._ticks._checking; }
    static int &wakeCount(ExpressBuild &build) { return build._ticks._wakeCount; }
    static bool &wakeBlocked(ExpressBuild &build) { return build._ticks._wakeBlocked; }
    static QString &lastStatusText(ExpressBuild &build) { return build._ticks._lastStatusText; }
    static QString &lastHead(ExpressBuild &build) { return build._ticks._lastHead; }
    static bool &applyingChange(ExpressBuild &build) { return build._ticks._applyingChange; }

    // ---- Launch, lifecycle and plan ----
    static QString &sourceSha(ExpressBuild &build) { return build._launcher._sourceSha; }
    static QString &reconcileNote(ExpressBuild &build) { return build._launcher._reconcileNote; }
    static QList<qint64> &foreignAgents(ExpressBuild &build) { return build._lifecycle._foreignAgents; }
    static bool &pauseRequested(ExpressBuild &build) { return build._lifecycle._pauseRequested; }
    static bool pauseChanging(const ExpressBuild &build) { return build._lifecycle._pauseChanging; }
    static bool &planning(ExpressBuild &build) { return build._planning._planning; }
};
