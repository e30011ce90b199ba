#pragma once
// The on-disk record of every long-lived agent process, so processes left
// behind by a crash are killed at the next start, and process-tree tools.
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <csignal>

class AgentProcesses
{
public:
    // "<application data>/agent-processes.json", or env NOLVA_AGENT_PROCESSES_FILE.
    static QString recordPath();

    // Records a started process (replacing an older object of that pid).
    static void started(qint64 pid, const QString &exe, const QString &dir);
    // Forgets an ended process; the file is rewritten only when it changed.
    static void exited(qint64 pid);
    // Kills the recorded processes that are still the recorded programs and
    // empties the record. Returns the number of trees killed.
    static QCoro::Task<int> reapOrphans();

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
    // descendants (deepest first); whatever is still alive after graceMs
    // gets SIGKILL. Returns once the signals are sent.
    static void killTree(qint64 pid, int signal = SIGTERM, int graceMs = 2000);

    // The registration of reapOrphans as a start-up step.
    static void registerStartupStep();
};
