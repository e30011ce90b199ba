#include "services/agents/agent_processes.h"

#include "core/startup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <signal.h>
#include <unistd.h>

namespace {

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

qint64 pidOf(const QJsonObject &o)
{
    const QJsonValue v = o.value(QStringLiteral("pid"));
    return v.isDouble() ? qint64(v.toDouble()) : 0;
}

struct Stat
{
    qint64 ppid = 0;
    qint64 pgrp = 0;
    char state = '?';
    quint64 start = 0;
};

bool readStat(qint64 pid, Stat *out)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = f.readAll();
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice threads itrealvalue starttime
    if (rest.size() < 20)
        return false;
    out->state = rest.at(0).isEmpty() ? '?' : rest.at(0).at(0);
    out->ppid = rest.at(1).toLongLong();
    out->pgrp = rest.at(2).toLongLong();
    out->start = rest.at(19).toULongLong();
    return true;
}

bool running(qint64 pid)
{
    Stat s;
    return readStat(pid, &s) && s.state != 'Z' && s.state != 'X';
}

QList<qint64> allPids()
{
    QList<qint64> out;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &n : names) {
        bool ok = false;
        const qint64 pid = n.toLongLong(&ok);
        if (ok)
            out << pid;
    }
    std::sort(out.begin(), out.end());
    return out;
}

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
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("agent-processes.json"));
}

void AgentProcesses::started(qint64 pid, const QString &exe, const QString &dir)
{
    if (pid <= 0)
        return;
    QJsonArray items = readRecord();
    for (qsizetype i = items.size() - 1; i >= 0; --i)
        if (pidOf(items.at(i).toObject()) == pid)
            items.removeAt(i);
    QJsonObject o{
        {QStringLiteral("pid"), pid},
        {QStringLiteral("exe"), exe},
        {QStringLiteral("dir"), dir},
        {QStringLiteral("at"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000"))}};
    // The start time tells this process from a later one with the same pid.
    if (const quint64 start = startTimeOf(pid))
        o.insert(QStringLiteral("start"), QString::number(start));
    items.append(o);
    writeRecord(items);
}

void AgentProcesses::exited(qint64 pid)
{
    QJsonArray items = readRecord();
    bool removed = false;
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (pidOf(items.at(i).toObject()) == pid) {
            items.removeAt(i);
            removed = true;
        }
    }
    if (removed)
        writeRecord(items);
}

QCoro::Task<int> AgentProcesses::reapOrphans()
{
    const QJsonArray items = readRecord();
    int killed = 0;
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        const qint64 pid = pidOf(o);
        const QJsonValue exeValue = o.value(QStringLiteral("exe"));
        const QString exe = exeValue.isString() ? exeValue.toString()
            : exeValue.isUndefined()
            ? QString()
            : QString::fromUtf8(QJsonDocument(QJsonArray{exeValue}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        if (pid <= 0 || exe.isEmpty() || pid == QCoreApplication::applicationPid())
            continue;
        const QString command = commandOf(pid);
        if (command.isEmpty() || !command.startsWith(exe))
            continue;
        const QString recordedStart = o.value(QStringLiteral("start")).toString();
        if (!recordedStart.isEmpty() && recordedStart != QString::number(startTimeOf(pid)))
            continue;
        killTree(pid, SIGTERM);
        ++killed;
    }
    writeRecord(QJsonArray());
    co_return killed;
}

QString AgentProcesses::commandOf(qint64 pid)
{
    if (pid <= 0 || !running(pid))
        return {};
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray raw = f.readAll();
    if (raw.endsWith('\0'))
        raw.chop(1);
    raw.replace('\0', ' ');
    return QString::fromUtf8(raw).trimmed();
}

QString AgentProcesses::cwdOf(qint64 pid)
{
    if (pid <= 0)
        return {};
    return QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
}

quint64 AgentProcesses::startTimeOf(qint64 pid)
{
    Stat s;
    if (pid <= 0 || !readStat(pid, &s) || s.state == 'Z')
        return 0;
    return s.start;
}

QList<qint64> AgentProcesses::agentsIn(const QString &dirIn, const QSet<qint64> &skipPids)
{
    QList<qint64> out;
    if (dirIn.isEmpty())
        return out;
    const QString dir = normalised(dirIn);
    if (dir.isEmpty())
        return out;
    static const QRegularExpression agent(QStringLiteral("(^|/)(claude|codex|opencode|aider|qwen)(\\s|$)"));
    const qint64 self = QCoreApplication::applicationPid();
    for (const qint64 pid : allPids()) {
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

QList<qint64> AgentProcesses::descendantsOf(qint64 root)
{
    QMultiMap<qint64, qint64> children;
    for (const qint64 pid : allPids()) {
        Stat s;
        if (readStat(pid, &s))
            children.insert(s.ppid, pid);
    }
    QList<qint64> out;
    std::function<void(qint64)> walk = [&](qint64 p) {
        QList<qint64> kids = children.values(p);
        std::sort(kids.begin(), kids.end());
        for (const qint64 k : kids) {
            if (out.contains(k) || k == root)
                continue;
            out << k;
            walk(k);
        }
    };
    walk(root);
    return out;
}

void AgentProcesses::killTree(qint64 pid, int signal, int graceMs)
{
    if (pid <= 1)
        return;
    const QList<qint64> descendants = descendantsOf(pid);
    // Remember who we signalled, so the later SIGKILL never hits a reused pid.
    QList<QPair<qint64, quint64>> targets;
    targets << qMakePair(pid, startTimeOf(pid));
    for (const qint64 d : descendants)
        targets << qMakePair(d, startTimeOf(d));
    Stat rootStat;
    const bool leadsGroup = readStat(pid, &rootStat) && rootStat.pgrp == pid;
    ::kill(pid_t(pid), signal);
    for (auto it = descendants.crbegin(); it != descendants.crend(); ++it)
        ::kill(pid_t(*it), signal);
    if (leadsGroup)
        ::kill(-pid_t(pid), signal);
    if (signal == SIGKILL)
        return;
    QTimer::singleShot(std::max(0, graceMs), [pid, targets, leadsGroup] {
        for (const auto &t : targets)
            if (t.second != 0 && startTimeOf(t.first) == t.second && running(t.first))
                ::kill(pid_t(t.first), SIGKILL);
        if (leadsGroup && ::kill(-pid_t(pid), 0) == 0)
            ::kill(-pid_t(pid), SIGKILL);
    });
}

void AgentProcesses::registerStartupStep()
{
    Startup::registerAsyncStep(Startup::ReapAgentProcesses, QStringLiteral("reap agent processes"),
                               []() -> QCoro::Task<void> {
                                   auto reaping = AgentProcesses::reapOrphans();
                                   co_await std::move(reaping);
                               });
}

namespace {
const bool registered = (AgentProcesses::registerStartupStep(), true);
}
