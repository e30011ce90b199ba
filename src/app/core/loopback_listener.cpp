/*
 * Matches listening sockets in the kernel's TCP tables with the open descriptors of given
 * processes, using the socket inode as the common key. heldBy builds both sets and wants the first
 * to be non-empty and wholly contained in the second. A descriptor folder that can't be read adds
 * no inodes, so sockets held only there count as someone else's.
 */
#include "core/loopback_listener.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

// Local addresses, as /proc/net/tcp{,6} write them, that take connections
// to 127.0.0.1.
bool reachesLoopback(const QByteArray &address, bool six)
{
    if (!six)
        return address == "0100007F" || address == "00000000";
    return address == "00000000000000000000000000000000" || address == "0000000000000000FFFF00000100007F";
}

void addListening(const QString &table, bool six, quint16 port, QSet<quint64> *inodes)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // "sl local_address rem_address st ... uid timeout inode ...", a heading first.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Columns are padded with spaces; collapsing the runs keeps the state at index 3 and the
        // inode at index 9.
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10 || fields.at(3) != "0A") // LISTEN
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        bool ok = false;
        // The port is hexadecimal, 1F90 for 8080. A failed conversion yields 0, so ok is tested
        // too, or a broken field would match port 0.
        if (local.size() != 2 || local.at(1).toUShort(&ok, 16) != port || !ok || !reachesLoopback(local.at(0), six))
            continue;
        const quint64 inode = fields.at(9).toULongLong(&ok);
        if (ok && inode != 0)
            inodes->insert(inode);
    }
}

} // namespace

QSet<quint64> LoopbackListener::socketsOn(quint16 port)
{
    QSet<quint64> inodes;
    addListening(QStringLiteral("/proc/net/tcp"), false, port, &inodes);
    addListening(QStringLiteral("/proc/net/tcp6"), true, port, &inodes);
    return inodes;
}

QSet<quint64> LoopbackListener::socketsHeldBy(const QList<qint64> &pids)
{
    QSet<quint64> held;
    for (const qint64 pid : pids) {
        const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString &fd : QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
            char target[64] = {};
            const QByteArray path = QFile::encodeName(folder + u'/' + fd);
            // readlink adds no terminator and returns -1 on failure, so the length comes from n
            // alone. "socket:[12345]" has 14 characters, and the 5 from position 8 are the inode.
            const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
            const QByteArray link(target, n > 0 ? n : 0);
            // "socket:[<inode>]"
            if (link.startsWith("socket:[") && link.endsWith(']'))
                held.insert(link.mid(8, link.size() - 9).toULongLong());
        }
    }
    return held;
}

bool LoopbackListener::heldBy(quint16 port, const QList<qint64> &pids)
{
    const QSet<quint64> listening = socketsOn(port);
    if (listening.isEmpty())
        return false;
    const QSet<quint64> held = socketsHeldBy(pids);
    // One foreign inode is enough to refuse, for example when the IPv4 socket is ours but the IPv6
    // one is not.
    for (const quint64 inode : listening)
        if (!held.contains(inode))
            return false;
    return true;
}
