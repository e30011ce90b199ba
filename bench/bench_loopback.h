#pragma once
// A loopback HTTP server of a benchmark's own, run in a child process (its
// own process group, so the benchmark can end it with everything it
// started), and the plain download the benchmarks compare their saves with.
#include "support/spin.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

struct LoopbackServer
{
    pid_t pid = -1;
    QString origin; // "http://127.0.0.1:<port>"
};

// Listens on a free loopback port and runs `serve` on it in a child; pid -1
// when no listening socket could be made.
inline LoopbackServer forkLoopbackServer(void (*serve)(int listener))
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    const pid_t server = ::fork();
    if (server == 0) {
        ::setpgid(0, 0);
        serve(listener);
        ::_exit(0);
    }
    ::setpgid(server, server);
    ::close(listener);
    return {server, QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port))};
}

// The floor: one GET into a file, each piece written as it arrives. The
// bytes written, -1 when the file cannot be opened.
inline qint64 plainDownload(QNetworkAccessManager &manager, const QNetworkRequest &request, const QString &target,
                            int timeoutMs)
{
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QNetworkReply *reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { out.write(reply->readAll()); });
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
        out.write(reply->readAll());
        done = true;
    });
    spinUntil([&] { return done; }, timeoutMs);
    reply->deleteLater();
    out.close();
    return out.size();
}

// The plain floors' read of a stand-in answer: one GET with the test
// token, its JSON object (empty when none came in 20 s).
inline QJsonObject getJson(QNetworkAccessManager &net, const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", "Bearer token-1");
    QNetworkReply *reply = net.get(request);
    spinUntil([reply] { return reply->isFinished(); }, 20000);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

} // namespace bench
