// A small loopback HTTP program standing in for a component of the product.
//   http-app --port N [--mode M] [--exit-after-ms T] [--term-delay-ms T]
// Modes: "200" (default), "404", "503", "302" (to /next), "slow" (answers
// after 10 min, later than any probe waits on a test clock), "endless" (a 200 head, then a body that never ends), "exit:N"
// (exits with N at once), "bind-fail" (binds nothing and prints the bind
// failure of the port the way servers do, exit 1). Prints "listening <port>"
// once it listens; with --port 0 the system picks the port. With
// --term-delay-ms it ends T ms after SIGTERM, still listening meanwhile (a
// server finishing its requests).
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

QByteArray head(int status, const QByteArray &reason, const QByteArray &extra = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extra + "Connection: close\r\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const QString &name, const QString &fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const int port = option(QStringLiteral("--port"), QStringLiteral("0")).toInt();
    const QString mode = option(QStringLiteral("--mode"), QStringLiteral("200"));
    if (mode.startsWith(QLatin1String("exit:")))
        return mode.mid(5).toInt();
    if (mode == QLatin1String("bind-fail")) {
        say("Error: listen EADDRINUSE: address already in use 127.0.0.1:" + QByteArray::number(port));
        return 1;
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, quint16(port))) {
        say("Error: listen EADDRINUSE: address already in use 127.0.0.1:" + QByteArray::number(port));
        return 1;
    }
    say("listening " + QByteArray::number(server.serverPort()));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, mode]() {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, mode]() {
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                if (mode == QLatin1String("endless")) {
                    socket->write(head(200, "OK", "Content-Type: text/plain\r\n") + "\r\n");
                    auto *timer = new QTimer(socket);
                    QObject::connect(timer, &QTimer::timeout, socket,
                                     [socket]() { socket->write(QByteArray(1024, 'x')); });
                    timer->start(5);
                    return;
                }
                const auto answer = [socket, mode]() {
                    QByteArray text;
                    if (mode == QLatin1String("404"))
                        text = head(404, "Not Found");
                    else if (mode == QLatin1String("503"))
                        text = head(503, "Service Unavailable");
                    else if (mode == QLatin1String("302"))
                        text = head(302, "Found", "Location: /next\r\n");
                    else
                        text = head(200, "OK", "Content-Type: text/plain\r\n");
                    socket->write(text + "Content-Length: 2\r\n\r\nok");
                    socket->disconnectFromHost();
                };
                if (mode == QLatin1String("slow"))
                    QTimer::singleShot(600000, socket, answer);
                else
                    answer();
            });
        }
    });
    const int termDelay = option(QStringLiteral("--term-delay-ms"), QStringLiteral("0")).toInt();
    if (termDelay > 0) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        const int fd = signalfd(-1, &term, SFD_CLOEXEC);
        auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd, notifier, termDelay] {
            signalfd_siginfo info;
            [[maybe_unused]] const auto got = ::read(fd, &info, sizeof info);
            notifier->setEnabled(false);
            QTimer::singleShot(termDelay, qApp, [] { QCoreApplication::exit(0); });
        });
    }
    const int exitAfter = option(QStringLiteral("--exit-after-ms"), QStringLiteral("0")).toInt();
    if (exitAfter > 0)
        QTimer::singleShot(exitAfter, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
