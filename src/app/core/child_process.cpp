/*
 * Starts child programs, follows them to their end and stops them together with what they started.
 * The /proc readers name a process by pid and start time; take() and killGroup() build snapshots
 * from them, which signal() freezes, signals and, after a grace, kills. A ChildProcess wraps one
 * QProcess and puts a mark into its environment, and run() drives it from start() to a
 * ProcessOutcome. The known leaders, the Reaper and the pending kills are shared by the whole
 * program: a pid that a QProcess waits for has to be among the leaders, or the Reaper could take
 * its exit status first.
 */
#include "core/child_process.h"

#include "core/async.h"
#include "core/clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaMethod>
#include <QMultiMap>
#include <QMutex>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

void ProcessCancel::cancel()
{
    if (_cancelled)
        return;
    // Set before the signal goes out, so a slot that calls cancel() again returns at once and
    // cancelled() is emitted a single time.
    _cancelled = true;
    Q_EMIT cancelled();
}

// The text in _what is built from the members because the parameters have been moved from by then.
// This needs _program and _message declared before _what, since members are initialised in the
// order of declaration.
ProcessStartError::ProcessStartError(QString program, QString message, int errorNumber)
    : _program(std::move(program)), _message(std::move(message)), _errorNumber(errorNumber),
      _what(QStringLiteral("%1: %2").arg(_program, _message).toUtf8())
{}

// ---- /proc ----

namespace {

// What is used of one /proc stat line. The start time counts clock ticks since boot; with the pid
// it names one process, while a pid alone may pass to another.
struct Stat
{
    char state = '?';
    qint64 ppid = 0;
    qint64 pgrp = 0;
    quint64 flags = 0;
    quint64 start = 0;
};

// Reads the line with plain calls into a buffer of its own: the process
// walks read it for every process of the system, every few seconds.
bool readStat(qint64 pid, Stat *out)
{
    if (pid <= 0)
        return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte is kept back for the terminating zero. The fields used are among the first 22, so
    // cutting the end of a longer line does no harm.
    char line[1024];
    ssize_t size;
    do
        size = ::read(fd, line, sizeof line - 1);
    while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size <= 0)
        return false;
    line[size] = 0;
    // "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt
    // majflt cmajflt utime stime cutime cstime priority nice threads
    // itrealvalue starttime ..."; comm may hold blanks and parentheses.
    const char *close = static_cast<const char *>(::memrchr(line, ')', size_t(size)));
    // The search ran from the end to the last ")", so a name holding parentheses shifts nothing:
    // in "7 (a) b) S 1 7 ..." the fields begin at "S". A line that ends right after the name is
    // refused.
    if (!close || close + 2 > line + size)
        return false;
    // The fields after comm, split at single blanks as they are written.
    const char *field[20];
    int count = 0;
    const char *at = close + 2;
    const char *const end = line + size;
    while (count < 20 && at <= end) {
        field[count++] = at;
        const char *blank = static_cast<const char *>(std::memchr(at, ' ', size_t(end - at)));
        if (!blank)
            break;
        at = blank + 1;
    }
    if (count < 20)
        return false;
    out->state = *field[0] == ' ' || *field[0] == 0 ? '?' : *field[0];
    // The indexes start at the state, the third field of the line, so index n is field n + 3: 1 is
    // ppid, 2 pgrp, 6 flags (field 9) and 19 starttime (field 22).
    out->ppid = std::strtoll(field[1], nullptr, 10);
    out->pgrp = std::strtoll(field[2], nullptr, 10);
    out->flags = std::strtoull(field[6], nullptr, 10);
    out->start = std::strtoull(field[19], nullptr, 10);
    return true;
}

// A zombie (Z) keeps its /proc entry until its parent waits for it, yet it runs nothing more, so
// it counts as ended here. An unknown state counts as live.
bool live(const Stat &s)
{
    return s.state != 'Z' && s.state != 'X';
}

// Every live process by its parent.
QMultiMap<qint64, qint64> childrenByParent()
{
    // The processes are read one after another, not at one moment, so a child started during the
    // walk can be missed. frozen() therefore repeats the walk after stopping what it knows.
    QMultiMap<qint64, qint64> children;
    for (const qint64 pid : ProcessTree::allPids()) {
        Stat s;
        if (readStat(pid, &s) && live(s))
            children.insert(s.ppid, pid);
    }
    return children;
}

// Depth first, with siblings in pid order: under root 10 with children 11 and 12, where 11 has
// child 20, the result is 11, 20, 12. The test against root and out keeps duplicates away and ends
// the recursion even if pids reused during the walk made the parent links form a loop.
void collect(const QMultiMap<qint64, qint64> &children, qint64 root, qint64 p, QList<qint64> &out)
{
    QList<qint64> kids = children.values(p);
    std::sort(kids.begin(), kids.end());
    for (const qint64 k : kids) {
        if (k == root || out.contains(k))
            continue;
        out << k;
        collect(children, root, k, out);
    }
}

// A process that ended before this read gets start time 0, which same() refuses, so it stays
// listed but sendTo() passes it over.
ProcessTree::Member memberOf(qint64 pid)
{
    return {pid, ProcessTree::startTimeOf(pid)};
}

// Run before a signal goes to a single pid: a pid that ended and was given to another process has
// a different start time and is left alone. Pids 0 and below would address whole groups in kill(),
// and 1 is init.
bool same(const ProcessTree::Member &m)
{
    return m.pid > 1 && m.startTime != 0 && ProcessTree::startTimeOf(m.pid) == m.startTime;
}

bool isSelf(qint64 pid)
{
    return pid == qint64(::getpid());
}

// Whether a process belongs to this program's user.
bool ownedByUser(qint64 pid)
{
    struct stat st
    {};
    return ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &st) == 0 && st.st_uid == ::getuid();
}

// A process's environment, as it starts ("" when not readable). While a
// process replaces itself (exec) its environment reads empty for a moment,
// about 0.2 ms: an empty read is taken again, a bounded number of times,
// yielding the processor between reads. Kernel threads read empty for good
// and are not read again, nor is a process that stayed empty through every
// read (its start time is kept).
QByteArray readEnvironment(qint64 pid)
{
    constexpr int rereads = 2000;
    constexpr quint64 kernelThread = 0x00200000; // PF_KTHREAD
    static QMutex lock;
    static QHash<qint64, quint64> emptyForGood;
    const QString path = QStringLiteral("/proc/%1/environ").arg(pid);
    Stat s;
    for (int read = 0;; ++read) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QByteArray all = f.readAll();
        if (!all.isEmpty())
            return all;
        // The kind of process is looked up after the first empty read only. The start time then
        // stays in s and is what gets stored if every further read is empty too.
        if (read == 0) {
            if (!readStat(pid, &s) || !live(s) || (s.flags & kernelThread))
                return {};
            // The start time is compared as well as the pid, so a new process that got a
            // remembered pid has its environment read in full.
            const QMutexLocker locked(&lock);
            if (emptyForGood.value(pid) == s.start)
                return {};
        }
        // Reached after 2001 empty reads, counting read 0. Clearing the table at 256 entries
        // bounds its size; a forgotten process merely costs one more round of reads.
        if (read == rereads) {
            const QMutexLocker locked(&lock);
            if (emptyForGood.size() >= 256)
                emptyForGood.clear();
            emptyForGood.insert(pid, s.start);
            return {};
        }
        ::sched_yield();
    }
}

// Children inherit the environment, so the mark still finds a process that left its parent's tree
// and process group. The entries are separated by zero bytes, and the first one with the
// variable's name decides.
QByteArray readMark(qint64 pid)
{
    if (pid <= 1 || !ownedByUser(pid))
        return {};
    const QByteArray prefix = QByteArray(ProcessTree::markVariable) + '=';
    for (const QByteArray &entry : readEnvironment(pid).split('\0'))
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    return {};
}

// Pids of our children that a QProcess waits for; never reaped by us.
QSet<qint64> &knownLeaders()
{
    // Pids come in from start() and on QProcess::started, and go on finished or a failed start. A
    // pid left in would keep the Reaper from collecting a later process with the same number.
    static QSet<qint64> leaders;
    return leaders;
}

// Whether a process group still holds only processes of the recorded tree:
// its leader is the same process, or gone with every member younger.
bool groupIsOurs(qint64 group, quint64 since)
{
    // kill() with a negated group of 1 would address nearly every process of the user, and the
    // group led by this program must not be signalled either.
    if (group <= 1 || isSelf(group))
        return false;
    const quint64 leaderStart = ProcessTree::startTimeOf(group);
    // With since = 500, a living leader started at 500 means our group, and one started at 900
    // means the number was reused. With the leader gone, members started at 510 and 620 are
    // accepted, while one at 480 rules the group out. A since of 0 accepts any living leader.
    if (leaderStart != 0)
        return since == 0 || leaderStart == since;
    for (const qint64 pid : ProcessTree::groupMembers(group))
        if (ProcessTree::startTimeOf(pid) < since)
            return false;
    return true;
}

// The single signals reach listed processes that left the group, and the group signal reaches
// members that were not listed. A process covered by both is signalled twice; while it is stopped,
// the two merge into one pending signal. The list is walked backwards, so later finds come before
// those that started them.
void sendTo(const ProcessTree::Snapshot &snap, int signal)
{
    for (auto it = snap.descendants.crbegin(); it != snap.descendants.crend(); ++it)
        if (same(*it))
            ::kill(pid_t(it->pid), signal);
    if (same(snap.root))
        ::kill(pid_t(snap.root.pid), signal);
    if (snap.group > 1 && groupIsOurs(snap.group, snap.groupSince))
        ::kill(-pid_t(snap.group), signal);
}

// Stops every member of a tree (SIGSTOP), so none can start more, and
// lists what they started meanwhile, until nothing new turns up. The
// snapshot comes back with all of them as descendants and no root.
ProcessTree::Snapshot frozen(ProcessTree::Snapshot snap)
{
    // Holds the pids of members for the duplicate test, including those found in the current round
    // and not yet added to members.
    QList<qint64> known;
    QList<ProcessTree::Member> members;
    if (same(snap.root))
        members << snap.root;
    for (const auto &m : std::as_const(snap.descendants))
        if (same(m))
            members << m;
    for (const auto &m : std::as_const(members))
        known << m.pid;
    const bool ownGroup = snap.group > 1 && groupIsOurs(snap.group, snap.groupSince);
    // Each round stops all known members and then looks for new ones, which are stopped in the
    // next round. If 100 starts 101 just before it is stopped, round 0 finds 101, round 1 stops
    // it, finds nothing and ends the loop. The limit of 20 keeps a tree that goes on multiplying
    // from holding the caller here.
    for (int round = 0; round < 20; ++round) {
        if (ownGroup)
            ::kill(-pid_t(snap.group), SIGSTOP);
        for (const auto &m : std::as_const(members))
            ::kill(pid_t(m.pid), SIGSTOP);
        QList<ProcessTree::Member> more;
        // Finds processes whose parent has ended: they hang below another process now, so the walk
        // over the children would not reach them.
        if (!snap.mark.isEmpty())
            for (const qint64 pid : ProcessTree::marked(snap.mark))
                if (!known.contains(pid)) {
                    known << pid;
                    more << memberOf(pid);
                }
        const auto children = childrenByParent();
        for (const auto &m : std::as_const(members)) {
            QList<qint64> under;
            collect(children, m.pid, m.pid, under);
            for (const qint64 pid : under)
                if (!known.contains(pid) && !isSelf(pid)) {
                    known << pid;
                    more << memberOf(pid);
                }
        }
        if (more.isEmpty())
            break;
        members += more;
    }
    // The old root, if it was still there, is the first member, so sendTo() signals it last of the
    // list. With root emptied it isn't signalled a second time; group and mark stay for the group
    // signal and for a later finishOff().
    snap.descendants = members;
    snap.root = {};
    return snap;
}

void freezeAndKill(const ProcessTree::Snapshot &snap)
{
    const ProcessTree::Snapshot all = frozen(snap);
    // SIGKILL also ends stopped processes, so no SIGCONT is needed here. The members are then
    // adopted because those whose parent is gone may become our children and would stay zombies.
    sendTo(all, SIGKILL);
    for (const auto &m : all.descendants)
        ProcessTree::adopt(m.pid);
}

// After the grace: SIGKILL to what is left, and to what it started since.
void finishOff(const ProcessTree::Snapshot &snap)
{
    // Members that ended during the grace no longer match their start time and drop out, and the
    // freezing finds children started since the first signal.
    freezeAndKill(snap);
}

// Ended processes re-parented to us have no handle waiting for them.
class Reaper : public QObject
{
public:
    static Reaper &instance()
    {
        static auto *reaper = new Reaper; // lives to the end of the program
        return *reaper;
    }

    void adopt(qint64 pid)
    {
        // Also one that has ended already: a zombie keeps its start time.
        Stat s;
        // A known leader is left to its QProcess, which needs the exit status itself. A pid
        // without a readable stat entry has nothing left to collect.
        if (pid <= 1 || isSelf(pid) || knownLeaders().contains(pid) || !readStat(pid, &s))
            return;
        _watched.insert(pid, s.start);
        if (!_timer.isActive())
            _timer.start(2s);
    }

    // As a subreaper every orphan of the system below us becomes our
    // child (programs a URL opener or a terminal left behind too): any
    // ended child that no handle waits for is reaped.
    void reapAllOrphans()
    {
        _allOrphans = true;
        if (!_timer.isActive())
            _timer.start(2s);
    }

    // QProcess objects whose handle is gone while the program still runs.
    void retire(QProcess *process, const QByteArray &mark)
    {
        // The reaper becomes the owner because a QProcess destroyed while its program runs kills
        // it and blocks until it has ended. From here on the object deletes itself on the end or
        // on a failed start.
        process->setParent(this);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                process->deleteLater();
        });
        // For a handle deleted while its program was still starting: no pid was recorded then, so
        // the kill has to wait for this signal. For a program already running the signal has
        // passed, and the destructor of the handle did the kill.
        connect(process, &QProcess::started, process,
                [process, mark] { ProcessTree::kill(process->processId(), SIGKILL, std::nullopt, mark); });
    }

private:
    Reaper()
    {
        _timer.setSingleShot(false);
        connect(&_timer, &ClockTimer::timeout, this, [this] { sweep(); });
    }

    // An entry goes when its pid vanished or changed hands, or once it is our zombie and has been
    // waited for. A process that is alive or has another parent stays, since it may still become
    // our child.
    void sweep()
    {
        for (auto it = _watched.begin(); it != _watched.end();) {
            Stat s;
            const bool there = readStat(it.key(), &s) && s.start == it.value();
            if (!there) {
                it = _watched.erase(it);
                continue;
            }
            if (!live(s) && s.ppid == qint64(::getpid()) && !knownLeaders().contains(it.key())) {
                // WNOHANG keeps the event loop from blocking here, and the status is dropped
                // because no handle asks for it.
                int status = 0;
                ::waitpid(pid_t(it.key()), &status, WNOHANG);
                it = _watched.erase(it);
                continue;
            }
            ++it;
        }
        // In this mode any ended child outside knownLeaders() is waited for, adopted or not. Code
        // that wants the exit status of its own child must therefore have the pid in that set.
        if (_allOrphans) {
            const qint64 self = qint64(::getpid());
            for (const qint64 pid : ProcessTree::allPids()) {
                Stat s;
                if (readStat(pid, &s) && s.ppid == self && !live(s) && !knownLeaders().contains(pid)) {
                    int status = 0;
                    ::waitpid(pid_t(pid), &status, WNOHANG);
                }
            }
        }
        // adopt() starts the timer again when needed. After reapAllOrphans() it keeps running, as
        // orphans arrive without notice.
        if (_watched.isEmpty() && !_allOrphans)
            _timer.stop();
    }

    bool _allOrphans = false;
    QHash<qint64, quint64> _watched;
    ClockTimer _timer;
};

// Trees signalled and waiting for their grace time. When the program quits
// before it passes, they get SIGKILL at once rather than never.
struct PendingKills
{
    // Keyed by a running number and not by pid, so two stops of the same tree keep separate
    // entries and grace times.
    QHash<quint64, ProcessTree::Snapshot> snapshots;
    quint64 next = 0;
};

PendingKills &pendingKills()
{
    static PendingKills pending;
    // The connection is made once, at the first use of the table, and only if the application
    // object exists by then.
    static const bool hooked = [] {
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
                // The table is emptied before the kills, so a grace timer that still fires finds
                // no entry and no tree is finished twice.
                const auto all = std::exchange(pendingKills().snapshots, {});
                for (const auto &snap : all)
                    finishOff(snap);
            });
        return true;
    }();
    (void)hooked;
    return pending;
}

bool &subreaperFlag()
{
    static bool set = false;
    return set;
}

} // namespace

// The list is numeric and sorted, and empty when /proc can't be opened. A pid in it may be gone a
// moment later, so the callers read its state again before relying on it.
QList<qint64> ProcessTree::allPids()
{
    QList<qint64> out;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (const dirent *entry = ::readdir(proc)) {
        const char *name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char *rest = nullptr;
        const long long pid = std::strtoll(name, &rest, 10);
        // The whole name has to be a number, which keeps out entries that merely begin with a
        // digit.
        if (rest && *rest == 0)
            out << qint64(pid);
    }
    ::closedir(proc);
    std::sort(out.begin(), out.end());
    return out;
}

// Pid and start time, as in "4321.98765". The second part tells this instance from an earlier one
// that had the same pid since boot.
QByteArray ProcessTree::instanceMark()
{
    static const QByteArray mark = [] {
        const qint64 self = qint64(::getpid());
        return QByteArray::number(self) + '.' + QByteArray::number(startTimeOf(self));
    }();
    return mark;
}

// Adds a counter to the instance mark: the first run of the example instance gets "4321.98765.1",
// the next one "4321.98765.2".
QByteArray ProcessTree::newMark()
{
    static quint64 runs = 0;
    return instanceMark() + '.' + QByteArray::number(++runs);
}

QByteArray ProcessTree::markOf(qint64 pid)
{
    return alive(pid) ? readMark(pid) : QByteArray();
}

// The whole mark is compared, so "4321.98765.2" matches neither "4321.98765.21" nor the bare
// instance mark. An empty mark gives an empty list rather than every unmarked process.
QList<qint64> ProcessTree::marked(const QByteArray &mark)
{
    QList<qint64> out;
    if (mark.isEmpty())
        return out;
    for (const qint64 pid : allPids())
        if (!isSelf(pid) && readMark(pid) == mark && alive(pid))
            out << pid;
    return out;
}

// Takes in the marks of other instances too. With markOwnerAlive() a caller can tell which of
// these processes were left by an instance that has ended.
QHash<QByteArray, QList<qint64>> ProcessTree::allMarked()
{
    QHash<QByteArray, QList<qint64>> out;
    for (const qint64 pid : allPids()) {
        if (isSelf(pid))
            continue;
        const QByteArray mark = readMark(pid);
        if (!mark.isEmpty() && alive(pid))
            out[mark] << pid;
    }
    return out;
}

bool ProcessTree::markOwnerAlive(const QByteArray &mark)
{
    // From "4321.98765.7" this takes pid 4321 and start 98765 and ignores the run number. The
    // owner counts as gone when the pid is free, a zombie or held by a process with another start
    // time.
    const QList<QByteArray> parts = mark.split('.');
    if (parts.size() < 2)
        return false;
    bool pidOk = false, startOk = false;
    const qint64 pid = parts.at(0).toLongLong(&pidOk);
    const quint64 start = parts.at(1).toULongLong(&startOk);
    return pidOk && startOk && pid > 0 && start != 0 && startTimeOf(pid) == start;
}

ProcessTree::Snapshot ProcessTree::take(qint64 pid)
{
    Snapshot snap;
    Stat s;
    // The empty snapshot is still useful to kill(): once a mark is set on it, frozen() finds the
    // processes by that mark alone.
    if (pid <= 1 || isSelf(pid) || !readStat(pid, &s))
        return snap;
    // A zombie gets start time 0 here, so it isn't signalled itself, but its group is still
    // recorded.
    snap.root = {pid, live(s) ? s.start : 0};
    // The group is taken only when pid leads it. A process that merely belongs to a group may
    // share it with unrelated programs, or with us, and a group signal would hit them all.
    if (s.pgrp == pid) {
        snap.group = pid;
        snap.groupSince = s.start;
    }
    QList<qint64> pids;
    collect(childrenByParent(), pid, pid, pids);
    for (const qint64 d : pids)
        snap.descendants << memberOf(d);
    return snap;
}

QList<qint64> ProcessTree::descendantsOf(qint64 pid)
{
    QList<qint64> out;
    if (pid > 0)
        collect(childrenByParent(), pid, pid, out);
    return out;
}

// Zombies don't count, so a group of which only an unwaited leader is left appears empty and
// groupAlive() says no.
QList<qint64> ProcessTree::groupMembers(qint64 pgid)
{
    QList<qint64> out;
    if (pgid <= 1)
        return out;
    for (const qint64 pid : ProcessTree::allPids()) {
        Stat s;
        if (readStat(pid, &s) && s.pgrp == pgid && live(s))
            out << pid;
    }
    return out;
}

bool ProcessTree::groupAlive(qint64 pgid)
{
    return !groupMembers(pgid).isEmpty();
}

bool ProcessTree::alive(qint64 pid)
{
    Stat s;
    return readStat(pid, &s) && live(s);
}

// 0 stands for "no such live process", a zombie included. same(), groupIsOurs() and
// markOwnerAlive() rely on that, so it must not be taken for a start time.
quint64 ProcessTree::startTimeOf(qint64 pid)
{
    Stat s;
    if (!readStat(pid, &s) || !live(s))
        return 0;
    return s.start;
}

// Answers for a zombie too, unlike groupOf(), which gives 0 once the process has ended.
qint64 ProcessTree::parentOf(qint64 pid)
{
    Stat s;
    return readStat(pid, &s) ? s.ppid : 0;
}

qint64 ProcessTree::groupOf(qint64 pid)
{
    Stat s;
    return readStat(pid, &s) && live(s) ? s.pgrp : 0;
}

QString ProcessTree::commandOf(qint64 pid)
{
    if (!alive(pid))
        return {};
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray raw = f.readAll();
    // The arguments are separated and ended by zero bytes: "ls", zero, "-l", zero becomes "ls -l".
    // Blanks inside an argument can't be told from separators afterwards, so the text is for
    // display, not for splitting.
    while (raw.endsWith('\0'))
        raw.chop(1);
    raw.replace('\0', ' ');
    return QString::fromUtf8(raw).trimmed();
}

// Start times count from boot, so a stored pid and start time can be compared with a running
// process only while this id is unchanged.
QString ProcessTree::bootId()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).trimmed();
}

void ProcessTree::signal(const Snapshot &snapshot, int signal, std::optional<std::chrono::milliseconds> grace)
{
    if (signal == SIGKILL) {
        freezeAndKill(snapshot);
        return;
    }
    // Stopped while the signal goes out, so nothing they start in between
    // escapes it; then they go on and handle it.
    const Snapshot all = frozen(snapshot);
    sendTo(all, signal);
    // A signal sent to a stopped process stays pending until it continues. Without this the tree
    // would stand still until the grace ran out, or for good when there is none.
    sendTo(all, SIGCONT);
    // Any of them may come to us when its parent dies; a child of ours that
    // a handle waits for is left to the handle.
    for (const auto &m : all.descendants)
        adopt(m.pid);
    if (!grace)
        return;
    // The frozen snapshot is stored, not the one passed in, so the kill after the grace also
    // covers the processes found while freezing.
    const quint64 id = ++pendingKills().next;
    pendingKills().snapshots.insert(id, all);
    Clock::singleShot(*grace, &Reaper::instance(), [id] {
        // The entry is missing when the program began to quit during the grace, because the quit
        // handler has taken and finished all of them.
        const auto it = pendingKills().snapshots.constFind(id);
        if (it == pendingKills().snapshots.constEnd())
            return;
        const Snapshot snap = *it;
        pendingKills().snapshots.erase(it);
        finishOff(snap);
    });
}

void ProcessTree::kill(qint64 pid, int signal, std::optional<std::chrono::milliseconds> grace, const QByteArray &mark)
{
    // A bad pid alone ends the call, but with a mark the work goes on: take() returns an empty
    // snapshot and the marked processes are found through frozen().
    if ((pid <= 1 || isSelf(pid)) && mark.isEmpty())
        return;
    Snapshot snap = take(pid);
    snap.mark = mark;
    // Qualified because the parameter named signal hides the method.
    ProcessTree::signal(snap, signal, grace);
}

void ProcessTree::killGroup(qint64 pgid, int signal, quint64 notBefore, std::optional<std::chrono::milliseconds> grace,
                            const QByteArray &mark)
{
    Snapshot snap;
    snap.mark = mark;
    // If the number now belongs to a foreign group, the group is left alone and only processes
    // carrying the mark are signalled.
    if (pgid <= 1 || isSelf(pgid) || !groupIsOurs(pgid, notBefore)) {
        if (!mark.isEmpty())
            ProcessTree::signal(snap, signal, grace);
        return;
    }
    snap.group = pgid;
    snap.groupSince = notBefore;
    const quint64 leaderStart = startTimeOf(pgid);
    if (leaderStart != 0)
        snap.root = {pgid, leaderStart};
    QList<qint64> pids;
    const auto children = childrenByParent();
    // Members of the group can have descendants that left it, so the tree under each one is added.
    // The shared list avoids double entries: with members 51 and 52, where 52 is a child of 51,
    // the walk from 51 adds 52 and the loop then skips it.
    for (const qint64 m : groupMembers(pgid)) {
        if (m == pgid || pids.contains(m))
            continue;
        pids << m;
        collect(children, m, m, pids);
    }
    if (snap.root.pid)
        collect(children, pgid, pgid, pids);
    for (const qint64 p : pids)
        if (!isSelf(p))
            snap.descendants << memberOf(p);
    ProcessTree::signal(snap, signal, grace);
}

void ProcessTree::becomeSubreaper()
{
    if (subreaperFlag())
        return;
    // From now on orphaned descendants are handed to this process instead of init. They must be
    // reaped here, so the flag and the sweep are set only when the call succeeds; after a refusal
    // a later call tries again.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {
        subreaperFlag() = true;
        Reaper::instance().reapAllOrphans();
    } else
        qWarning() << "child subreaper refused:" << std::strerror(errno);
}

bool ProcessTree::isSubreaper()
{
    return subreaperFlag();
}

void ProcessTree::adopt(qint64 pid)
{
    Reaper::instance().adopt(pid);
}

// ---- starting ----

namespace {

QString secondsText(std::chrono::milliseconds ms)
{
    // 5000 ms gives "5" and 1500 ms gives "1.5".
    if (ms.count() % 1000 == 0)
        return QString::number(ms.count() / 1000);
    return QString::number(ms.count() / 1000.0, 'f', 1);
}

QString systemMessage(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// The error number behind QProcess's text of a failed start.
int errorNumberFor(const QString &program, const QString &message)
{
    // Tested before the shorter text, which is contained in this one; the other way round ENFILE
    // would be reported as EMFILE.
    if (message.contains(QLatin1String("Too many open files in system")))
        return ENFILE;
    if (message.contains(QLatin1String("Too many open files")))
        return EMFILE;
    // Next the file itself is looked at, and only then the remaining texts. A result of 0 means
    // that the cause could not be told.
    const QFileInfo info(program);
    if (program.contains(QLatin1Char('/')) && !info.exists())
        return ENOENT;
    if (info.exists() && !info.isExecutable())
        return EACCES;
    if (message.contains(QLatin1String("Permission denied")))
        return EACCES;
    if (message.contains(QLatin1String("No such file")))
        return ENOENT;
    return 0;
}

// Checks a spec before anything starts; the resolved program path.
QString prepared(const ProcessSpec &spec)
{
    if (spec.program.isEmpty())
        throw ProcessStartError(spec.program, QStringLiteral("не указана программа"), ENOENT);
    // A start without an environment is refused instead of passing on our own. configure() and
    // startDetached() dereference the optional unchecked, so they have to come after this call.
    if (!spec.environment) {
        qWarning() << "child process without an environment:" << spec.program;
        throw ProcessStartError(spec.program, QStringLiteral("не задано окружение программы"), EINVAL);
    }
    // A bare program name is looked up on the PATH of the environment meant for the child, which
    // may differ from ours.
    const QString resolved = ChildProcess::resolveProgram(spec.program, *spec.environment);
    if (resolved.isEmpty())
        throw ProcessStartError(spec.program, systemMessage(ENOENT), ENOENT);
    if (!spec.workingDirectory.isEmpty() && !QFileInfo(spec.workingDirectory).isDir())
        throw ProcessStartError(spec.program, QStringLiteral("папка «%1» не найдена").arg(spec.workingDirectory),
                                ENOENT);
    return resolved;
}

void configure(QProcess &process, const ProcessSpec &spec, const QString &resolved)
{
    process.setProgram(resolved);
    process.setArguments(spec.arguments);
    process.setProcessEnvironment(*spec.environment);
    if (!spec.workingDirectory.isEmpty())
        process.setWorkingDirectory(spec.workingDirectory);
    if (spec.mergeOutput)
        process.setProcessChannelMode(QProcess::MergedChannels);
}

// Resumes a start that waits for its program, whatever happens meanwhile.
class StartWait : public QObject
{
    Q_OBJECT
public:
    // Remembers an end that came before anyone waited. A signal emitted inside QProcess::start()
    // would otherwise be lost and the start would wait for good.
    bool done = false;
    void finish()
    {
        if (done)
            return;
        done = true;
        Q_EMIT finished();
    }
Q_SIGNALS:
    void finished();
};

} // namespace

ChildProcess::ChildProcess(ProcessSpec spec, QObject *parent)
    : QObject(parent), _spec(std::move(spec)), _program(_spec.program), _mark(ProcessTree::newMark())
{
    // An environment copied from a marked process may carry the mark of another run. It is
    // replaced, or removed for an unmarked program, so that stopping that other run doesn't end
    // this one.
    if (_spec.environment && _spec.marked)
        _spec.environment->insert(QString::fromLatin1(ProcessTree::markVariable), QString::fromLatin1(_mark));
    else if (_spec.environment)
        _spec.environment->remove(QString::fromLatin1(ProcessTree::markVariable));
    // Not a child of the handle: it may have to outlive it.
    _process = new QProcess;
    // The record callbacks belong to the process, so they are called even
    // when the handle is gone by then.
    auto pidSeen = std::make_shared<qint64>(0);
    // The pid is kept in the shared value because QProcess reports 0 once the program has ended,
    // when the finished slot needs it. Exceptions of the callbacks stop here, as Qt does not
    // support them leaving a slot.
    connect(_process, &QProcess::started, _process,
            [p = _process, pidSeen, started = _spec.started, mark = _spec.marked ? _mark : QByteArray()] {
                *pidSeen = p->processId();
                knownLeaders().insert(*pidSeen);
                if (started && *pidSeen > 0) {
                    try {
                        started(*pidSeen, mark);
                    } catch (...) {
                    }
                }
            });
    // Connected before the handle's own slot, and Qt calls slots in the order they were connected,
    // so the ended callback has run before ChildProcess::finished goes out.
    connect(_process, &QProcess::finished, _process, [pidSeen, ended = _spec.ended] {
        knownLeaders().remove(*pidSeen);
        if (ended && *pidSeen > 0) {
            try {
                ended(*pidSeen);
            } catch (...) {
            }
        }
    });
    connect(_process, &QProcess::started, this, &ChildProcess::onStarted);
    // A crash reports an error too, but finished follows it, so only a failed start is handled
    // here.
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onFailed();
    });
    connect(_process, &QProcess::finished, this, &ChildProcess::onFinished);
    connect(_process, &QProcess::readyReadStandardOutput, this, &ChildProcess::readOutput);
    connect(_process, &QProcess::readyReadStandardError, this, &ChildProcess::readError);
}

ChildProcess::~ChildProcess()
{
    QProcess *process = std::exchange(_process, nullptr);
    if (!process)
        return;
    // Cuts only the connections to this handle. Those the process holds to itself stay, so the
    // started and ended callbacks still run.
    disconnect(process, nullptr, this, nullptr);
    if (process->state() == QProcess::NotRunning) {
        // Deleted later because this destructor may be running inside a slot called by the
        // process.
        process->deleteLater();
        return;
    }
    if (_pid > 0 && !_ended)
        ProcessTree::kill(_pid, SIGKILL, std::nullopt, _mark);
    Reaper::instance().retire(process, _mark);
}

QProcessEnvironment ChildProcess::ownEnvironment()
{
    return QProcessEnvironment::systemEnvironment();
}

QString ChildProcess::findOnPath(const QString &program, const QString &searchPath)
{
    if (program.isEmpty())
        return {};
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    // Empty parts are skipped, so "/usr/bin::/bin" doesn't search the current directory for the
    // part in the middle.
    const auto dirs = searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &dir : dirs) {
        const QFileInfo info(QDir(dir).filePath(program));
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

QStringList ChildProcess::splitCommand(const QString &command)
{
    return QProcess::splitCommand(command);
}

QString ChildProcess::resolveProgram(const QString &program, const QProcessEnvironment &env)
{
    if (program.isEmpty())
        return {};
    if (program.contains(QLatin1Char('/'))) {
        // Taken as it is: a file that cannot be run fails at the start with
        // the system's own reason.
        const QFileInfo info(program);
        return info.exists() ? info.absoluteFilePath() : QString();
    }
    return findOnPath(program, env.value(QStringLiteral("PATH")));
}

// Resumes once the program runs or has failed to start. The handle belongs to parent, or to the
// caller when parent is null; a failure throws ProcessStartError, and a handle deleted during the
// wait throws ContextGone.
QCoro::Task<ChildProcess *> ChildProcess::start(ProcessSpec spec, QObject *parent)
{
    const QString resolved = prepared(spec);
    auto *child = new ChildProcess(std::move(spec), parent);
    auto wait = std::make_shared<StartWait>();
    // The three ways a start can end are connected before start() is called, as the signal may
    // come during that call. Whichever comes first wakes the coroutine.
    QObject::connect(child, &QObject::destroyed, wait.get(), &StartWait::finish);
    QObject::connect(child->_process, &QProcess::started, wait.get(), &StartWait::finish);
    QObject::connect(child->_process, &QProcess::errorOccurred, wait.get(), [w = wait.get()](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            w->finish();
    });
    const QPointer<ChildProcess> handle(child);
    configure(*child->_process, child->_spec, resolved);
    // Its own session and process group, so the whole group can be ended.
    child->_process->setChildProcessModifier([] { ::setsid(); });
    // setsid() gives the program a group with the number of its own pid, which take() looks for
    // and killGroup(_pid) depends on.
    child->_process->start(QIODevice::ReadWrite);
    // From the fork on the QProcess waits for it: never reaped by us.
    if (const qint64 forked = child->_process->processId(); forked > 0) {
        knownLeaders().insert(forked);
        // A failed start brings no finished signal, so the pid has to be taken out of the leaders
        // here.
        QObject::connect(child->_process, &QProcess::errorOccurred, child->_process,
                         [forked](QProcess::ProcessError e) {
                             if (e == QProcess::FailedToStart)
                                 knownLeaders().remove(forked);
                         });
    }
    // Waits only if nothing has been decided yet, because the signal would not come a second time.
    if (!wait->done && handle && !handle->_startDone) {
        auto waiting = qCoro(wait.get(), &StartWait::finished);
        co_await std::move(waiting);
    }
    if (!handle)
        throw ContextGone(); // its parent went meanwhile
    // No pid means the start failed. Message and program are copied first, since the handle that
    // holds them is deleted before the throw.
    if (handle->_pid <= 0) {
        const QString message = handle->_error;
        const QString program = handle->_program;
        delete handle.data();
        throw ProcessStartError(program, message, errorNumberFor(resolved, message));
    }
    co_return handle.data();
}

qint64 ChildProcess::startDetached(ProcessSpec spec)
{
    const QString resolved = prepared(spec);
    // On its own: no run's mark, so no stop of a run ends it.
    spec.environment->remove(QString::fromLatin1(ProcessTree::markVariable));
    QProcess process;
    configure(process, spec, resolved);
    // Null devices instead of pipes, so the program doesn't depend on channels that would close
    // when this process ends.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Qt starts a detached program in a session of its own.
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0) {
        const QString message = process.errorString();
        throw ProcessStartError(spec.program, message, errorNumberFor(resolved, message));
    }
    // No QProcess waits for a detached program. If its parent ends and it comes to us as
    // subreaper, the Reaper collects it.
    ProcessTree::adopt(pid);
    return pid;
}

void ChildProcess::onStarted()
{
    _startDone = true;
    _pid = _process->processId();
    // Read now because it can't be had after the end. killGroup() compares it with the group
    // later, to see whether the number still means this program's group.
    _startTime = ProcessTree::startTimeOf(_pid);
}

void ChildProcess::onFailed()
{
    _startDone = true;
    if (_pid > 0)
        return;
    _error = _process->errorString();
    _ended = true;
}

void ChildProcess::readOutput()
{
    if (!_process)
        return;
    deliver(_heldOutput, _process->readAllStandardOutput(), &ChildProcess::output);
}

void ChildProcess::readError()
{
    // Merged into the output: there is no error channel to read.
    if (!_process || _spec.mergeOutput)
        return;
    deliver(_heldError, _process->readAllStandardError(), &ChildProcess::errorOutput);
}

void ChildProcess::deliver(QByteArray &held, const QByteArray &bytes, void (ChildProcess::*signal)(const QByteArray &))
{
    // Without a listener each channel keeps up to 4 MiB and drops the rest: with 100 bytes of room
    // left, 250 new bytes are cut to the first 100.
    if (!isSignalConnected(QMetaMethod::fromSignal(signal))) {
        // Kept for the first listener, within a bound.
        constexpr qsizetype limit = 4 * 1024 * 1024;
        held.append(bytes.left(std::max<qsizetype>(0, limit - held.size())));
        return;
    }
    // The held bytes are taken out before the signal, ahead of the new ones. A listener may delete
    // this handle, so nothing after the emit touches it.
    QByteArray all = std::exchange(held, QByteArray());
    all.append(bytes);
    if (!all.isEmpty())
        Q_EMIT(this->*signal)(all);
}

void ChildProcess::handOver()
{
    const CoGuard guard(this);
    readOutput();
    // The listener called by readOutput() may have deleted this object.
    if (guard)
        readError();
}

void ChildProcess::connectNotify(const QMetaMethod &signal)
{
    // From the event loop: the listener finishes setting itself up first.
    if (signal == QMetaMethod::fromSignal(&ChildProcess::output)
        || signal == QMetaMethod::fromSignal(&ChildProcess::errorOutput))
        QMetaObject::invokeMethod(this, &ChildProcess::handOver, Qt::QueuedConnection);
}

void ChildProcess::onFinished()
{
    if (_ended)
        return;
    const CoGuard guard(this);
    // The last output is delivered before finished, so a listener has all of it when the end is
    // announced. Each delivery may delete the handle, hence the checks in between.
    readOutput();
    if (!guard)
        return;
    readError();
    if (!guard)
        return;
    if (_process->exitStatus() == QProcess::CrashExit) {
        // Qt gives the number of the signal that ended the program.
        _signal = _process->exitCode() > 0 ? _process->exitCode() : SIGKILL;
        // The shell's convention: signal 9 gives 137 and signal 15 gives 143.
        _code = 128 + _signal;
    } else {
        _code = _process->exitCode();
    }
    // Set before the signal, so a slot that calls terminate() or kill() takes the path for what an
    // ended program left behind.
    _ended = true;
    Q_EMIT finished(*_code);
}

// True means that QProcess took all the bytes into its buffer, not that the program has read them.
bool ChildProcess::write(const QByteArray &bytes)
{
    if (_ended || _inputClosed || !_process || _process->state() != QProcess::Running) {
        _error = QStringLiteral("ввод программы закрыт");
        return false;
    }
    if (_process->write(bytes) != bytes.size()) {
        _error = _process->errorString();
        return false;
    }
    return true;
}

void ChildProcess::closeInput()
{
    if (_inputClosed || !_process)
        return;
    // write() refuses from here on. QProcess closes the channel only after the bytes already
    // accepted are written, so run() can call this right after write().
    _inputClosed = true;
    _process->closeWriteChannel();
}

void ChildProcess::sendSignal(int signal)
{
    // Reaches the program alone, not its children. After the end the pid may belong to another
    // process, so nothing is sent then.
    if (!_ended && _pid > 0)
        ::kill(pid_t(_pid), signal);
}

void ChildProcess::terminate(bool closeInputFirst)
{
    terminate(_spec.killGrace, closeInputFirst);
}

// Sends SIGTERM to the whole tree and returns without waiting; what is left after the grace gets
// SIGKILL. The end shows through finished().
void ChildProcess::terminate(std::chrono::milliseconds grace, bool closeInputFirst)
{
    if (_pid <= 0)
        return;
    // An ended program has no tree to list any more, so its group, its start time and the mark
    // lead to what remains.
    if (_ended) {
        // What the program left behind in its group and under its mark.
        ProcessTree::killGroup(_pid, SIGTERM, _startTime, grace, _mark);
        return;
    }
    // The tree is listed before anything touches the program: one that ends
    // on end of input would otherwise leave its children unfound.
    ProcessTree::Snapshot snapshot = ProcessTree::take(_pid);
    snapshot.mark = _mark;
    if (closeInputFirst)
        closeInput();
    ProcessTree::signal(snapshot, SIGTERM, grace);
}

void ChildProcess::kill()
{
    if (_pid <= 0)
        return;
    if (_ended)
        ProcessTree::killGroup(_pid, SIGKILL, _startTime, std::nullopt, _mark);
    else
        ProcessTree::kill(_pid, SIGKILL, std::nullopt, _mark);
}

// ---- run to completion ----

QCoro::Task<ProcessOutcome> ChildProcess::run(ProcessSpec spec)
{
    ProcessOutcome out;
    const QString name = QFileInfo(spec.program).fileName();
    if (spec.timeout <= 0ms) {
        qWarning() << "child process run without a time limit:" << spec.program;
        out.message = QStringLiteral("Для программы «%1» не задано время работы").arg(name);
        co_return out;
    }
    if (spec.cancel && spec.cancel->isCancelled()) {
        out.kind = ProcessOutcome::Cancelled;
        out.message = QStringLiteral("Работа программы «%1» отменена").arg(name);
        co_return out;
    }
    const QByteArray input = spec.input;
    const auto timeout = spec.timeout;
    const auto grace = spec.killGrace;
    const auto cancel = spec.cancel;
    const QString folder = spec.workingDirectory;

    std::unique_ptr<ChildProcess> child;
    try {
        // The spec is copied and not moved, because the handler below tests it again to choose the
        // message. With no parent, the handle belongs to the unique_ptr, whose destructor kills a
        // program still running.
        auto starting = start(spec, nullptr);
        child.reset(co_await std::move(starting));
    } catch (const ProcessStartError &e) {
        out.kind = ProcessOutcome::StartFailed;
        out.startError = e.message();
        out.startErrorNumber = e.errorNumber();
        if (spec.program.isEmpty())
            out.message = QStringLiteral("Не указана программа для запуска");
        else if (!folder.isEmpty() && !QFileInfo(folder).isDir())
            out.message = QStringLiteral("Папка «%1» для запуска «%2» не найдена").arg(folder, name);
        else if (!spec.environment)
            out.message = QStringLiteral("Для программы «%1» не задано окружение").arg(name);
        else if (ChildProcess::resolveProgram(spec.program, *spec.environment).isEmpty())
            out.message = QStringLiteral("Программа «%1» не найдена").arg(spec.program);
        else
            out.message = QStringLiteral("Не удалось запустить программу «%1»: %2").arg(name, e.message());
        co_return out;
    }

    out.pid = child->pid();
    // These slots write into out in this coroutine's frame, so the child has to be destroyed
    // before out is handed back.
    QObject::connect(child.get(), &ChildProcess::output, child.get(),
                     [&out](const QByteArray &bytes) { out.standardOutput += bytes; });
    QObject::connect(child.get(), &ChildProcess::errorOutput, child.get(),
                     [&out](const QByteArray &bytes) { out.standardError += bytes; });
    // What it wrote before these listeners came, at once: it may have ended already.
    child->handOver();
    if (!input.isEmpty())
        child->write(input);
    // Closed even when there was no input, so a program that reads to the end of its input doesn't
    // wait until the time limit.
    child->closeInput();

    std::optional<ProcessOutcome::Kind> stopped;
    ChildProcess *raw = child.get();
    auto stop = [raw, grace, &stopped](ProcessOutcome::Kind why) {
        // The first reason stands: a cancel during the grace after a timeout still gives TimedOut.
        // A program that has ended already keeps its own result.
        if (stopped || !raw->running())
            return;
        stopped = why;
        raw->terminate(grace);
    };
    ClockTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &ClockTimer::timeout, raw, [&stop] { stop(ProcessOutcome::TimedOut); });
    limit.start(timeout);
    if (cancel) {
        QObject::connect(cancel.get(), &ProcessCancel::cancelled, raw, [&stop] { stop(ProcessOutcome::Cancelled); });
        // Covers a cancel that came while the start was awaited, before the connection above
        // existed.
        if (cancel->isCancelled())
            stop(ProcessOutcome::Cancelled);
    }
    // A program that has ended already has sent finished, and waiting for it then would not
    // return.
    if (child->running()) {
        auto ending = qCoro(raw, &ChildProcess::finished);
        co_await std::move(ending);
    }
    limit.stop();

    out.exitCode = child->exitCode().value_or(-1);
    out.signal = child->_signal;
    // Tested before signal and exit code, since a stopped program often ends by SIGTERM. With
    // signal 15 it would otherwise count as crashed, and one that handles SIGTERM and exits with 0
    // would count as Ok.
    if (stopped == ProcessOutcome::TimedOut) {
        out.kind = ProcessOutcome::TimedOut;
        out.message
            = QStringLiteral("Программа «%1» не завершилась за %2 с и остановлена").arg(name, secondsText(timeout));
    } else if (stopped == ProcessOutcome::Cancelled) {
        out.kind = ProcessOutcome::Cancelled;
        out.message = QStringLiteral("Работа программы «%1» отменена").arg(name);
    } else if (out.signal != 0) {
        out.kind = ProcessOutcome::Crashed;
        out.message
            = QStringLiteral("Программа «%1» аварийно завершилась (сигнал %2)").arg(name, QString::number(out.signal));
    } else if (out.exitCode != 0) {
        out.kind = ProcessOutcome::ExitCode;
        out.message = QStringLiteral("Программа «%1» завершилась с кодом %2").arg(name, QString::number(out.exitCode));
        // The message carries at most the last 400 characters of the trimmed error output; the
        // whole of it stays in standardError.
        const QString tail = QString::fromUtf8(out.standardError).trimmed();
        if (!tail.isEmpty())
            out.message += QStringLiteral(": ") + tail.right(400);
    } else {
        out.kind = ProcessOutcome::Ok;
    }
    // Ends the slots that refer to out, and the connection from cancel, which may outlive this
    // run.
    child.reset();
    co_return out;
}

#include "child_process.moc"
