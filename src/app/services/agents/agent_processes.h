#pragma once
// The on-disk record of every long-lived agent process, so that processes
// left behind by a crash are ended at the next start, and process-tree
// tools.
//
// A record object names one process by its pid, start time, the boot it
// ran in and the command line read right after its start, so a reused pid
// is never taken for it. While an agent runs, its descendants that leave
// its process group (a new session) are recorded too ("of" the agent). An
// agent that ended leaving processes behind stays recorded until they have
// ended or are ended. Each object keeps the run mark of its tree and the
// instance of this program that recorded it. Every read-change-write of the file holds a file
// lock, so two programs writing at once lose nothing.
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <csignal>

class AgentProcesses
{
public:
    // "<application data>/agent-processes.json", or env NOLVA_AGENT_PROCESSES_FILE.
    static QString recordPath();

    // Records a started process (replacing an older object of that pid) with
    // the run mark its tree carries; without one it is read from the process.
    static void started(qint64 pid, const QString &exe, const QString &dir, const QByteArray &mark = {});
    // Forgets an ended process; the file is rewritten only when it changed.
    // An agent that left processes behind stays recorded as having ended.
    static void exited(qint64 pid);
    // Ends the recorded processes that are still the recorded ones, the
    // process groups of recorded agents whose leader has gone and whatever
    // carries their run marks, and every process carrying the run mark of
    // an instance of this program that no longer runs; empties the record
    // but for the objects of another instance that still runs (never
    // reaped). Returns the number of recorded process trees ended.
    static QCoro::Task<int> reapOrphans();

    // Whether an ended agent left processes behind (its group, or recorded
    // descendants that left it).
    static bool leftBehind(qint64 pid);
    // Ends what an ended agent left behind and forgets it.
    static void endLeftovers(qint64 pid, int signal = SIGTERM);
    // Records the descendants of running agents that left their process
    // group, and forgets ended agents whose leftovers are gone. Runs by
    // itself every 2 s while agents are recorded.
    static void scan();

    // The command line of a running process ("" when gone).
    static QString commandOf(qint64 pid);
    // The working folder of a running process ("" when unknown).
    static QString cwdOf(qint64 pid);
    // Start time of a process in clock ticks since boot (0 when gone).
    static quint64 startTimeOf(qint64 pid);
    // Agent programs of any origin working in dir, except skipPids and us.
    static QList<qint64> agentsIn(const QString &dir, const QSet<qint64> &skipPids = {});
    // Children of a process, depth first.
    static QList<qint64> descendantsOf(qint64 pid);
    // Signals the process, its process group when it leads one, and all
    // descendants (deepest first), listed before any is signalled; whatever
    // is still alive after graceMs gets SIGKILL. Returns once the signals
    // are sent.
    static void killTree(qint64 pid, int signal = SIGTERM, int graceMs = 2000);

    // Forgets what this program knows of its running agents (the file stays).
    static void resetForTests();
};
