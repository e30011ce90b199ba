#pragma once
// The tick loop of a build: the periodic 15 s check on Clock, one check at
// a time (a turn end during a check makes the running check loop), the
// decision to wake, rotate or stop the agent, and the queued change
// applied between turns. Owns the tick timer and whether the build runs,
// the turn-end signal, the wakes and the activity they count from, the
// status text and HEAD last accepted, what the last tick message named
// and the blocked notice last posted. Owned by its ExpressBuild and never
// outlives it. GUI thread only.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

class ClockTimer;
class ExpressBuild;

// What a blocked or question notice was posted for, so each is posted once.
struct BlockedNoticeKey
{
    int version = 0;
    QString revision;
    QString current;
    std::optional<QString> question;
    bool operator==(const BlockedNoticeKey &) const = default;
};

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
    explicit ExpressTicks(ExpressBuild &build);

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

    // The build runs (from its launch until the tick stops).
    bool running() const { return _running; }
    // The launch hands the first message over; the tick starts after it.
    void markRunning() { _running = true; }
    // The periodic tick's timer; null while none runs.
    const ClockTimer *timer() const { return _timer; }
    // A check runs now.
    bool checking() const { return _checking; }
    // A turn ended during the running check, which goes round once more.
    bool checkDue() const { return _signalledChat.has_value() || _recheck; }
    // Wakes since the last change of the status or HEAD.
    int wakeCount() const { return _wakeCount; }
    // The queued change is being applied.
    bool applyingChange() const { return _applyingChange; }
    // The agent was given work: quiet time counts from now.
    void touch();
    // Someone gave the agent work: quiet time and wakes count from now.
    void noteActivity();
    // A launch: wakes count from now and a blocked status waits for an answer.
    void restartWakes();
    // An answer lets a blocked agent go on at the next check.
    void allowBlockedWake() { _wakeBlocked = true; }
    // A new attempt: nothing of the last one's status, HEAD or turn ends is kept.
    void forgetAttempt();

private:
    friend class ExpressBuildProbe;
    QCoro::Task<void> _check(std::optional<QString> signal);

    ExpressBuild &_build;
    ClockTimer *_timer = nullptr;
    bool _running = false;
    bool _checking = false;
    bool _recheck = false;
    std::optional<QString> _signalledChat;
    int _wakeCount = 0;
    bool _wakeBlocked = false;
    QDateTime _lastActivity;
    QString _lastStatusText;
    QString _lastHead;
    QString _lastRevisionSent;
    QString _lastHeadSent;
    std::optional<BlockedNoticeKey> _lastBlockedNotice;
    bool _applyingChange = false;
};
