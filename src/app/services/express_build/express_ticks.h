#pragma once
// The tick loop of a build: the periodic 15 s check on Clock, one check at
// a time (a turn end during a check makes the running check loop), the
// decision to wake, rotate or stop the agent, and the queued change
// applied between turns. Reads and writes the tick fields of its build
// (wakeCount, lastHead, signalledChat, checking…), which the screens show.
// Owned by its ExpressBuild and never outlives it. GUI thread only.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

class ExpressBuild;

// Why the tick wakes the agent.
enum class WakeReason { Blocked, Signal, Dead, Stalled, Idle };

// What the tick knows when it decides whether to wake the agent.
struct WakeInputs
{
    bool blocked = false;          // the status is "blocked" and an answer lets the agent go on
    std::optional<QString> signal; // the chat whose turn ended
    QString sessionChat;           // the chat of the agent's session, "" when none
    bool busy = false;
    bool alive = false;     // the agent has a live session
    QDateTime lastActivity; // the later of the agent's last event and the build's last progress
    QDateTime now;
    bool helperTicks = false;
};

class ExpressTicks
{
public:
    explicit ExpressTicks(ExpressBuild &build) : _build(build) {}

    // Runs the tick check, one at a time; completes when no more checks are due.
    QCoro::Task<void> check();
    // The end of a turn in a build chat ("" lane: the main agent).
    void codexTurnDone(const QString &chatId, const QString &lane = {});
    // Sends the next tick message (interrupting a stalled turn first).
    QCoro::Task<void> wake(QString reason);
    // The text of a tick message.
    QString nextMessage(bool resume);
    // The reason to wake the agent, if any (all time comparisons strict).
    static std::optional<WakeReason> wakeReason(const WakeInputs &in);
    // Replaces the build chat by a fresh one.
    QCoro::Task<void> rotate();
    QCoro::Task<void> applyQueuedChange();
    // Restarts the periodic tick.
    void startTicks();
    // Stops the periodic tick; the build is no longer running.
    void stopTicks();

private:
    QCoro::Task<void> _check(std::optional<QString> signal);

    ExpressBuild &_build;
};
