/*
 * Keeps a JSON record of running agents, detailed enough to recognise and end them after a crash,
 * next to an in-memory watch of the agents this instance started. started() writes an entry and
 * sets a repeating scan going, which adds descendants that left the agent's process group.
 * exited() drops the entry, or keeps it while something the agent started still lives; a later
 * scan then clears it. reapOrphans() ends what earlier instances left behind. A file lock guards
 * the record between programs, but the maps of Watch have no lock, so the calls must share one
 * thread.
 */
#include "services/agents/agent_processes.h"

#include "core/child_process.h"
#include "core/clock.h"
#include "core/local_folders.h"
#include "core/test_resets.h"
#include "models/json_read.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kGrace = 2000ms;

// ---- the file ----

// Held around every read-change-write of the record: another program (a
// second instance, a test writer) may update it at the same moment.
class RecordLock
{
public:
    // The lock is on a neighbouring file because writeRecord replaces the record by a rename: a
    // lock on the record itself would stay with the replaced file, and the next writer would lock
    // the new one unhindered.
    RecordLock()
    {
        const QString path = AgentProcesses::recordPath() + QStringLiteral(".lock");
        QDir().mkpath(QFileInfo(path).absolutePath());
        _fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (_fd < 0)
            return;
        // A signal can interrupt the wait, which is then taken up again; other errors end the
        // loop.
        while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~RecordLock()
    {
        if (_fd < 0)
            return;
        ::flock(_fd, LOCK_UN);
        ::close(_fd);
    }
    // A copy would unlock and close the same descriptor a second time.
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;

private:
    int _fd = -1;
};

// A missing, unreadable or malformed file reads as an empty record. Elements that are not objects
// are dropped, and so vanish from the file at the next write.
QJsonArray readRecord()
{
    QFile file(AgentProcesses::recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    QJsonArray out;
    for (const QJsonValue &v : doc.array())
        if (v.isObject())
            out.append(v);
    return out;
}

// Written to a temporary file and moved over the record, so a crash in the
// middle of a write never loses the record.
void writeRecord(const QJsonArray &items)
{
    const QString path = AgentProcesses::recordPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(items).toJson(QJsonDocument::Compact));
    file.commit();
}

// One locked read-change-write; change() tells whether it changed anything.
void update(const std::function<bool(QJsonArray &items)> &change)
{
    // Taken before the read and released after the write, otherwise two writers could start from
    // the same state and one would lose the other's entry. change() must not call update() again:
    // the second lock is a separate open of the file and would wait for the first for ever.
    const RecordLock lock;
    QJsonArray items = readRecord();
    if (change(items))
        writeRecord(items);
}

qint64 pidOf(const QJsonObject &o)
{
    return json_read::integer(o.value(QStringLiteral("pid")));
}

// Zero marks an agent itself; for a descendant this is the pid of the agent it came from.
qint64 ownerOf(const QJsonObject &o)
{
    return json_read::integer(o.value(QStringLiteral("of")));
}

QByteArray markOfEntry(const QJsonObject &o)
{
    return o.value(QStringLiteral("mark")).toString().toLatin1();
}

// Kept as text because a JSON number is read as a double, exact only up to 2^53. Zero means that
// no start time is known.
quint64 startOf(const QJsonObject &o)
{
    return o.value(QStringLiteral("start")).toString().toULongLong();
}

QString exeOf(const QJsonObject &o)
{
    const QJsonValue v = o.value(QStringLiteral("exe"));
    if (v.isString())
        return v.toString();
    if (v.isUndefined() || v.isNull())
        return {};
    return json_read::text(v);
}

// Falls back to the first word of the command line when the link cannot be read.
QString exeOfProcess(qint64 pid)
{
    const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return target.isEmpty() ? ProcessTree::commandOf(pid).section(QLatin1Char(' '), 0, 0) : target;
}

// Must run while the process lives, since start time, command line and a mark not given are read
// from it. An owner of 0 makes an entry for an agent, a positive one an entry for that agent's
// descendant.
QJsonObject entryFor(qint64 pid, const QString &exe, const QString &dir, qint64 owner = 0, QByteArray mark = {})
{
    // The time gets milliseconds padded to six digits: 123 ms is written as ".123000".
    QJsonObject o{
        {QStringLiteral("pid"), pid},
        {QStringLiteral("exe"), exe},
        {QStringLiteral("dir"), dir},
        {QStringLiteral("at"), Clock::instance()->now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000"))}};
    // Together they tell this process from a later one with the same pid.
    if (const quint64 start = ProcessTree::startTimeOf(pid))
        o.insert(QStringLiteral("start"), QString::number(start));
    o.insert(QStringLiteral("cmd"), ProcessTree::commandOf(pid));
    const QString boot = ProcessTree::bootId();
    if (!boot.isEmpty())
        o.insert(QStringLiteral("boot"), boot);
    if (owner > 0)
        o.insert(QStringLiteral("of"), owner);
    // The run's mark finds what it started anywhere; the instance tells
    // whose the object is, so no other live instance reaps it.
    if (mark.isEmpty())
        mark = ProcessTree::markOf(pid);
    if (!mark.isEmpty())
        o.insert(QStringLiteral("mark"), QString::fromLatin1(mark));
    o.insert(QStringLiteral("instance"), QString::fromLatin1(ProcessTree::instanceMark()));
    return o;
}

// Whether the recorded process runs still: its pid with the recorded start
// time, and the command line it was recorded with (a program may rename
// itself; it keeps its name in it). Old records without a start time are
// matched by the command line beginning with the program.
bool stillRecorded(const QJsonObject &o)
{
    const qint64 pid = pidOf(o);
    const QString exe = exeOf(o);
    const quint64 start = ProcessTree::startTimeOf(pid);
    // Zero stands for no process with this pid.
    if (start == 0)
        return false;
    const QString command = ProcessTree::commandOf(pid);
    if (command.isEmpty())
        return false;
    const QString recordedCommand = o.value(QStringLiteral("cmd")).toString();
    const quint64 recordedStart = startOf(o);
    if (recordedStart == 0)
        return command.startsWith(exe) || (!recordedCommand.isEmpty() && command == recordedCommand);
    // The pid has passed to another process: recorded with start 5000, it now shows 9100.
    if (start != recordedStart)
        return false;
    const QString name = QFileInfo(exe).fileName();
    // For "/usr/bin/claude" a command line of "node claude --x" is accepted through the file name.
    // This loose test is enough because the start time has already matched.
    return command == recordedCommand || command.startsWith(exe) || (!name.isEmpty() && command.contains(name));
}

// ---- what this program knows of its running agents ----

struct Known
{
    quint64 start = 0;
    QString exe;
    QString dir;
    // Maps pid to start time, so that a pid taken over by a stranger is not mistaken for the
    // descendant.
    QHash<qint64, quint64> escapees; // recorded descendants outside its group
    QByteArray mark;                 // the run's mark
};

class Watch : public QObject
{
public:
    QHash<qint64, Known> running;
    QHash<qint64, Known> ended; // ended agents that left processes behind

    Watch()
    {
        _timer.setSingleShot(false);
        connect(&_timer, &ClockTimer::timeout, this, [] { AgentProcesses::scan(); });
    }
    // To be called after each change of the two maps, as the timer runs only while one of them has
    // entries. A timer already running is left alone, so frequent calls do not put off the next
    // scan.
    void follow()
    {
        if (running.isEmpty() && ended.isEmpty())
            _timer.stop();
        else if (!_timer.isActive())
            _timer.start(2s);
    }

private:
    ClockTimer _timer;
};

Watch &watch()
{
    static auto *w = [] {
        auto *created = new Watch; // lives to the end of the program
        TestResets::add(QStringLiteral("AgentProcesses"), [] { AgentProcesses::resetForTests(); });
        return created;
    }();
    return *w;
}

// Leaves out members older than the given start, as an agent's children cannot be older than it
// is: with 5000, members started at 4000 and 5200 give only the second.
QList<qint64> liveGroupMembers(qint64 pgid, quint64 since)
{
    QList<qint64> out;
    for (const qint64 pid : ProcessTree::groupMembers(pgid))
        if (ProcessTree::startTimeOf(pid) >= since)
            out << pid;
    return out;
}

bool anyEscapeeAlive(const Known &k)
{
    for (auto it = k.escapees.cbegin(); it != k.escapees.cend(); ++it)
        if (ProcessTree::startTimeOf(it.key()) == it.value())
            return true;
    return false;
}

// Looks in three places: the process group, the recorded descendants outside it, and whatever
// carries the run's mark. The mark also finds processes that left the group between two scans.
bool leftSomething(qint64 pid, const Known &k)
{
    return !liveGroupMembers(pid, k.start).isEmpty() || anyEscapeeAlive(k)
        || (!k.mark.isEmpty() && !ProcessTree::marked(k.mark).isEmpty());
}

// Removes the objects of an agent and of its recorded descendants.
bool removeAgent(QJsonArray &items, qint64 pid)
{
    bool removed = false;
    // Goes backwards so that a removal does not shift the elements still to be visited.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const QJsonObject o = items.at(i).toObject();
        // An entry with this pid but another owner is some other agent's descendant and stays.
        if ((pidOf(o) == pid && ownerOf(o) == 0) || ownerOf(o) == pid) {
            items.removeAt(i);
            removed = true;
        }
    }
    return removed;
}

// Resolves links so that two ways to write a folder compare equal. A folder that does not exist
// keeps its text, less the trailing slashes.
QString normalised(const QString &dir)
{
    static const QRegularExpression trailing(QStringLiteral("/+$"));
    const QString resolved = QFileInfo(dir).canonicalFilePath();
    QString out = resolved.isEmpty() ? dir : resolved;
    out.remove(trailing);
    return out;
}

} // namespace

QString AgentProcesses::recordPath()
{
    const QString overridden = qEnvironmentVariable("NOLVA_AGENT_PROCESSES_FILE");
    if (!overridden.isEmpty())
        return overridden;
    return QDir(LocalFolders::writable(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("agent-processes.json"));
}

void AgentProcesses::started(qint64 pid, const QString &exe, const QString &dir, const QByteArray &mark)
{
    if (pid <= 0)
        return;
    const QJsonObject entry = entryFor(pid, exe, dir, 0, mark);
    update([&](QJsonArray &items) {
        // Whatever was recorded under this pid, agent or descendant, belongs to a process that has
        // ended.
        for (qsizetype i = items.size() - 1; i >= 0; --i)
            if (pidOf(items.at(i).toObject()) == pid)
                items.removeAt(i);
        items.append(entry);
        return true;
    });
    auto &w = watch();
    w.ended.remove(pid);
    // Start time and mark come from the entry just written, so memory and record agree on the
    // identity.
    w.running.insert(pid, Known{startOf(entry), exe, dir, {}, markOfEntry(entry)});
    w.follow();
}

// Decides from what still lives whether the agent is forgotten or moves from running to ended,
// where scan() and endLeftovers() find it.
void AgentProcesses::exited(qint64 pid)
{
    auto &w = watch();
    std::optional<Known> known;
    if (w.running.contains(pid))
        known = w.running.take(pid);
    update([&](QJsonArray &items) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject o = items.at(i).toObject();
            if (pidOf(o) == pid && ownerOf(o) == 0) {
                at = i;
                break;
            }
        }
        if (at < 0)
            return false;
        QJsonObject leader = items.at(at).toObject();
        // An agent that is not in the watch, for instance after a reset, is rebuilt from its
        // entry.
        Known k = known.value_or(Known{startOf(leader), exeOf(leader), QString(), {}, markOfEntry(leader)});
        // Adds the descendants known only to the record, so that they too count as left behind.
        for (const QJsonValue &v : std::as_const(items)) {
            const QJsonObject o = v.toObject();
            if (ownerOf(o) == pid)
                k.escapees.insert(pidOf(o), startOf(o));
        }
        // An agent that ends leaving processes behind stays recorded, so a
        // crash cannot leave them running and stop can still end them.
        if (k.start != 0 && leftSomething(pid, k)) {
            w.ended.insert(pid, k);
            // The flag is written once; a repeated call leaves the file alone.
            if (leader.value(QStringLiteral("left")).toBool())
                return false;
            leader.insert(QStringLiteral("left"), true);
            items.replace(at, leader);
            return true;
        }
        return removeAgent(items, pid);
    });
    w.follow();
}

bool AgentProcesses::leftBehind(qint64 pid)
{
    return watch().ended.contains(pid);
}

// Acts only on agents that exited() moved to ended; for other pids it does nothing.
void AgentProcesses::endLeftovers(qint64 pid, int signal)
{
    auto &w = watch();
    const auto it = w.ended.constFind(pid);
    if (it == w.ended.constEnd())
        return;
    const Known k = *it;
    // SIGKILL gets no grace, as no stronger signal could follow it.
    const auto grace = signal == SIGKILL ? std::nullopt : std::optional(kGrace);
    ProcessTree::killGroup(pid, signal, k.start, grace, k.mark);
    for (auto e = k.escapees.cbegin(); e != k.escapees.cend(); ++e)
        if (ProcessTree::startTimeOf(e.key()) == e.value())
            ProcessTree::kill(e.key(), signal, grace);
    // The record follows once they are gone (scan).
}

// Collects the changes in memory first and then applies them to the record in one locked pass: new
// descendants of running agents, descendants that ended, and ended agents with nothing left alive.
void AgentProcesses::scan()
{
    auto &w = watch();
    QList<QJsonObject> found;
    QList<qint64> gone;
    for (auto it = w.running.begin(); it != w.running.end(); ++it) {
        const qint64 pid = it.key();
        Known &k = it.value();
        // Descendants forgotten since they ended.
        for (auto e = k.escapees.begin(); e != k.escapees.end();) {
            if (ProcessTree::startTimeOf(e.key()) != e.value()) {
                gone << e.key();
                e = k.escapees.erase(e);
            } else {
                ++e;
            }
        }
        // The agent has gone, or its pid is another process by now, so its children must not be
        // claimed. Its removal is left to exited().
        if (ProcessTree::startTimeOf(pid) != k.start)
            continue;
        for (const qint64 d : ProcessTree::descendantsOf(pid)) {
            // Members of the agent's own group need no entry, since the group lookup finds them.
            if (ProcessTree::groupOf(d) == pid || k.escapees.contains(d))
                continue;
            const quint64 start = ProcessTree::startTimeOf(d);
            // It ended between the listing and this look.
            if (start == 0)
                continue;
            k.escapees.insert(d, start);
            found << entryFor(d, exeOfProcess(d), k.dir, pid);
        }
    }
    QList<qint64> finished;
    for (auto it = w.ended.cbegin(); it != w.ended.cend(); ++it)
        if (!leftSomething(it.key(), *it))
            finished << it.key();
    // Done in a second loop because removing during the iteration would invalidate the iterator.
    for (const qint64 pid : std::as_const(finished))
        w.ended.remove(pid);
    // A scan that finds nothing new neither locks nor reads the file.
    if (!found.isEmpty() || !gone.isEmpty() || !finished.isEmpty()) {
        update([&](QJsonArray &items) {
            bool changed = false;
            for (const qint64 pid : std::as_const(finished))
                changed = removeAgent(items, pid) || changed;
            for (qsizetype i = items.size() - 1; i >= 0; --i) {
                const QJsonObject o = items.at(i).toObject();
                // Limited to owners running here, so descendants recorded by other instances are
                // not touched.
                if (ownerOf(o) > 0 && gone.contains(pidOf(o)) && w.running.contains(ownerOf(o))) {
                    items.removeAt(i);
                    changed = true;
                }
            }
            for (const QJsonObject &o : std::as_const(found)) {
                items.append(o);
                changed = true;
            }
            return changed;
        });
    }
    w.follow();
}

// To be called before the first started(): entries of this very instance are not spared, and the
// watch is emptied at the end. The result counts record entries acted on, not processes.
QCoro::Task<int> AgentProcesses::reapOrphans()
{
    int ended = 0;
    const QString boot = ProcessTree::bootId();
    const qint64 self = QCoreApplication::applicationPid();
    const QByteArray own = ProcessTree::instanceMark();
    QSet<QByteArray> done;
    update([&](QJsonArray &items) {
        QJsonArray kept;
        for (const QJsonValue &v : std::as_const(items)) {
            const QJsonObject o = v.toObject();
            // Another instance that still runs keeps its own.
            const QByteArray instance = o.value(QStringLiteral("instance")).toString().toLatin1();
            // An entry without an instance cannot be assigned to a live one and is handled as an
            // orphan.
            if (!instance.isEmpty() && instance != own && ProcessTree::markOwnerAlive(instance)) {
                kept.append(o);
                continue;
            }
            const qint64 pid = pidOf(o);
            // From here on, an entry that is skipped is also dropped, because only those in kept
            // are written back. The own pid is excluded so that the application does not end
            // itself.
            if (pid <= 0 || exeOf(o).isEmpty() || pid == self)
                continue;
            // Processes of an earlier boot are gone, whatever has their pid now.
            const QString recordedBoot = o.value(QStringLiteral("boot")).toString();
            // Compared only when both ids are known; otherwise the start time has to decide.
            if (!recordedBoot.isEmpty() && !boot.isEmpty() && recordedBoot != boot)
                continue;
            const QByteArray mark = markOfEntry(o);
            if (!mark.isEmpty())
                done.insert(mark);
            if (stillRecorded(o)) {
                ProcessTree::kill(pid, SIGTERM, kGrace, mark);
                ++ended;
                continue;
            }
            // Its leader has gone; the rest of its process group may live on,
            // and what carries its mark.
            const quint64 recordedStart = startOf(o);
            // The group is signalled only while no process has the leader's pid. If a stranger
            // holds it, the group of that number may be the stranger's, and only the mark is used.
            if (recordedStart != 0 && ProcessTree::startTimeOf(pid) == 0
                && !liveGroupMembers(pid, recordedStart).isEmpty()) {
                ProcessTree::killGroup(pid, SIGTERM, recordedStart, kGrace, mark);
                ++ended;
            } else if (!mark.isEmpty() && !ProcessTree::marked(mark).isEmpty()) {
                // No leader is left to name, so pid 0 is passed and the mark picks the processes.
                ProcessTree::kill(0, SIGTERM, kGrace, mark);
                ++ended;
            }
        }
        items = kept;
        return true;
    });
    // Every tree an ended instance of this program started, recorded or not
    // (product components, daemons of its runs).
    const auto marks = ProcessTree::allMarked();
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        // Marks met in the record were dealt with above, and a mark whose owner lives belongs to a
        // running instance. Trees ended here are not counted in the result.
        if (done.contains(it.key()) || ProcessTree::markOwnerAlive(it.key()))
            continue;
        ProcessTree::kill(0, SIGTERM, kGrace, it.key());
    }
    auto &w = watch();
    w.running.clear();
    w.ended.clear();
    w.follow();
    co_return ended;
}

QString AgentProcesses::commandOf(qint64 pid)
{
    return ProcessTree::commandOf(pid);
}

// The link cannot be read for a process that has ended or that belongs to another user; the result
// is then empty.
QString AgentProcesses::cwdOf(qint64 pid)
{
    if (pid <= 0)
        return {};
    return QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
}

quint64 AgentProcesses::startTimeOf(qint64 pid)
{
    return ProcessTree::startTimeOf(pid);
}

// Searches all processes, not just recorded ones, for known agents working in exactly this folder;
// one in a subfolder does not count.
QList<qint64> AgentProcesses::agentsIn(const QString &dirIn, const QSet<qint64> &skipPids)
{
    QList<qint64> out;
    if (dirIn.isEmpty())
        return out;
    const QString dir = normalised(dirIn);
    // The root folder ends up here too, as removing its slash leaves nothing.
    if (dir.isEmpty())
        return out;
    // The name must follow a slash or open the command line, and end at a blank or the end:
    // "/usr/bin/claude -p" and "node /opt/codex" match, "claude-helper" and "echo claude" do not.
    static const QRegularExpression agent(QStringLiteral("(^|/)(claude|codex|opencode|aider|qwen)(\\s|$)"));
    const qint64 self = QCoreApplication::applicationPid();
    for (const qint64 pid : ProcessTree::allPids()) {
        if (pid == self || skipPids.contains(pid))
            continue;
        const QString command = commandOf(pid);
        if (command.isEmpty() || !agent.match(command).hasMatch())
            continue;
        const QString cwd = cwdOf(pid);
        if (!cwd.isEmpty() && normalised(cwd) == dir)
            out << pid;
    }
    return out;
}

QList<qint64> AgentProcesses::descendantsOf(qint64 pid)
{
    return ProcessTree::descendantsOf(pid);
}

void AgentProcesses::killTree(qint64 pid, int signal, int graceMs)
{
    // A grace of zero or less means none, the same as for SIGKILL.
    const auto grace
        = signal == SIGKILL || graceMs <= 0 ? std::nullopt : std::optional(std::chrono::milliseconds(graceMs));
    ProcessTree::kill(pid, signal, grace);
}

// Forgets the agents without signalling them or changing the record; follow() then stops the
// timer.
void AgentProcesses::resetForTests()
{
    auto &w = watch();
    w.running.clear();
    w.ended.clear();
    w.follow();
}
