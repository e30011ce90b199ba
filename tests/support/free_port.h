#pragma once
// A loopback port that no one listens on now, for a program a test starts
// later. Taken below the kernel's ephemeral range (32768 and up on Linux),
// where the suite's servers on port 0 and every outgoing connection get
// their ports, so none of them can take it between the check and the bind.
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

inline int freePort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32768));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}
