#pragma once
// Free TCP ports of the loopback interface for the built product.
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace ExpressPorts {

// `count` distinct free ports, in the order they were obtained: that many
// listening sockets on 127.0.0.1 with a port the system picks, all open at
// once, then closed. A socket that cannot be bound closes the ones bound so
// far and fails with StateError.
QCoro::Task<QList<int>> availableExpressPorts(int count);

// The default names of a port map.
QStringList defaultNames();
// Each name with a free port, in the order of the names.
QCoro::Task<QList<QPair<QString, int>>> freePorts(QStringList names = defaultNames());

} // namespace ExpressPorts
