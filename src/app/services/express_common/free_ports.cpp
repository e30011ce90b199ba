/*
 * Finds free loopback ports by letting the system assign them. freePorts asks
 * availableExpressPorts for one port per name and pairs the two lists by index, so a failed bind
 * there leaves as the exception of both.
 */
#include "services/express_common/free_ports.h"

#include "core/state_error.h"

#include <QHostAddress>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace ExpressPorts {

QCoro::Task<QList<int>> availableExpressPorts(int count)
{
    QList<int> ports;
    // Zero or a negative count gives an empty list without opening a socket.
    if (count <= 0)
        co_return ports;
    std::vector<std::unique_ptr<QTcpServer>> servers;
    servers.reserve(size_t(count));
    // Each server stays open until the loop ends: a port closed earlier could be handed out again
    // on a later turn.
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<QTcpServer>();
        server->setListenBacklogSize(0);
        if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
            const QString error = server->errorString();
            for (auto &open : servers)
                open->close();
            throw StateError(QStringLiteral("Не удалось занять свободный порт: %1").arg(error));
        }
        ports.append(int(server->serverPort()));
        servers.push_back(std::move(server));
    }
    // After this nothing reserves the ports; the product can bind them.
    for (auto &server : servers)
        server->close();
    co_return ports;
}

QStringList defaultNames()
{
    return {QStringLiteral("web"), QStringLiteral("api"), QStringLiteral("db"), QStringLiteral("admin"),
            QStringLiteral("extra")};
}

QCoro::Task<QList<QPair<QString, int>>> freePorts(QStringList names)
{
    auto take = availableExpressPorts(int(names.size()));
    const QList<int> ports = co_await std::move(take);
    QList<QPair<QString, int>> map;
    // The index is valid because the call above returns exactly one port per name or throws.
    // Repeated names stay separate pairs.
    for (int i = 0; i < names.size(); ++i)
        map.append({names[i], ports[i]});
    co_return map;
}

} // namespace ExpressPorts
