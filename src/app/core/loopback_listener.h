#pragma once
// Who listens where a connection to 127.0.0.1:<port> goes: the listening
// TCP sockets of this network namespace bound to 127.0.0.1 or to every
// address (IPv4, or IPv6 that takes IPv4 too), read from /proc/net, and the
// processes holding them, read from /proc/<pid>/fd. A program that started
// a local server on a port it chose checks that the server there is its
// own before it sends it a secret: another user may have taken the port.
#include <QList>
#include <QSet>

namespace LoopbackListener {

// The inodes of those listening sockets; empty when nothing listens.
QSet<quint64> socketsOn(quint16 port);
// The socket inodes the processes hold open.
QSet<quint64> socketsHeldBy(const QList<qint64> &pids);
// Something listens there and every such socket is held by one of pids.
bool heldBy(quint16 port, const QList<qint64> &pids);

} // namespace LoopbackListener
