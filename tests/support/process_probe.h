#pragma once
// Looks at live processes through /proc: which pids of a process group are
// still running (zombies count as gone), and which processes carry a mark
// in their environment (every descendant inherits it, also one that left
// the process group and session).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/child_process.h"

namespace process_probe {

struct ProcStat
{
    qint64 pid = 0;
    char state = '?';
    qint64 pgrp = 0;
};

inline bool readStat(qint64 pid, ProcStat *out)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = f.readAll();
    // "pid (comm) state ppid pgrp ..."; comm may hold spaces and parentheses.
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    if (rest.size() < 3)
        return false;
    out->pid = pid;
    out->state = rest[0].isEmpty() ? '?' : rest[0][0];
    out->pgrp = rest[2].toLongLong();
    return true;
}

inline bool alive(qint64 pid)
{
    ProcStat st;
    return readStat(pid, &st) && st.state != 'Z' && st.state != 'X';
}

inline QList<qint64> groupMembers(qint64 pgid)
{
    QList<qint64> pids;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        ProcStat st;
        if (readStat(pid, &st) && st.pgrp == pgid && st.state != 'Z' && st.state != 'X')
            pids << pid;
    }
    return pids;
}

inline bool groupAlive(qint64 pgid)
{
    return !groupMembers(pgid).isEmpty();
}

// The environment entry that marks a test's processes.
inline QByteArray markEntry(const QString &mark)
{
    return "NOLVA_TEST_MARK=" + mark.toUtf8();
}

// Live processes whose environment holds NOLVA_TEST_MARK=mark.
inline QList<qint64> marked(const QString &mark)
{
    const QByteArray entry = markEntry(mark);
    QList<qint64> pids;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok || !alive(pid))
            continue;
        QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> vars = f.readAll().split('\0');
        if (vars.contains(entry))
            pids << pid;
    }
    return pids;
}

// Whether a live child of this process (at any depth) runs a program other
// than those named (by /proc's short name, "sleep" for /bin/sleep).
inline bool otherChildRuns(const QStringList &allowed)
{
    for (const qint64 pid : ProcessTree::descendantsOf(QCoreApplication::applicationPid())) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (alive(pid) && comm.open(QIODevice::ReadOnly)
            && !allowed.contains(QString::fromUtf8(comm.readAll().trimmed())))
            return true;
    }
    return false;
}

} // namespace process_probe
