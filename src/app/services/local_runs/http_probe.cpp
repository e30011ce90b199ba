/*
 * Sends a single GET over a raw TCP or TLS socket and turns the first line of the answer into a
 * status number. The work runs in two phases, connecting and then waiting for the status line, and
 * each has its own time limit. Errors while connecting are noted in a flag. After that, socket
 * handlers collect bytes into a shared buffer and wake the waiting coroutine through ProbeEvents.
 */
#include "services/local_runs/http_probe.h"

#include "core/clock.h"
#include "core/signal_wait.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace {

// One signal for whatever the socket does next: data, a close or an error.
class ProbeEvents : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void happened();
};

} // namespace

QCoro::Task<HttpProbe> HttpProbe::get(QString address, std::chrono::milliseconds connectLimit,
                                      std::chrono::milliseconds headLimit)
{
    HttpProbe out;
    const QUrl url(address);
    const bool https = url.scheme() == QLatin1String("https");
    if ((!https && url.scheme() != QLatin1String("http")) || url.host().isEmpty())
        co_return out;
    std::unique_ptr<QTcpSocket> socket;
    // Non-owning view of the object held by socket; null means plain http.
    QSslSocket *ssl = nullptr;
    if (https) {
        auto made = std::make_unique<QSslSocket>();
        ssl = made.get();
        socket = std::move(made);
    } else {
        socket = std::make_unique<QTcpSocket>();
    }
    socket->setProxy(QNetworkProxy::NoProxy);
    bool failed = false;
    // Connected before the connection attempt starts, so an error raised early is not missed.
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, socket.get(), [&failed] { failed = true; });
    const quint16 port = quint16(url.port(https ? 443 : 80));
    if (ssl)
        ssl->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
    {
        const Stopwatch watch;
        // Recomputed at each use, so both loops share one budget: with a limit of 5000 ms and 1200
        // ms spent on TCP, 3800 ms remain for the handshake.
        const auto left
            = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(connectLimit - watch.elapsed()); };
        // Connected and refused both change the state.
        while (socket->state() != QAbstractSocket::ConnectedState && !failed && left().count() > 0) {
            auto waiting = waitForSignal(socket.get(), &QAbstractSocket::stateChanged, left());
            co_await std::move(waiting);
        }
        // ConnectedState comes before the TLS handshake is done, so https needs this second wait.
        while (ssl && !failed && socket->state() == QAbstractSocket::ConnectedState && !ssl->isEncrypted()
               && left().count() > 0) {
            auto waiting = waitForSignal(ssl, &QSslSocket::encrypted, left());
            co_await std::move(waiting);
        }
    }
    const auto connectedState
        = [&] { return socket->state() == QAbstractSocket::ConnectedState && (!ssl || ssl->isEncrypted()); };
    if (failed) {
        out.kind = SocketError;
        out.error = socket->errorString();
        co_return out;
    }
    // No error but no usable connection counts as a timeout, also when TCP is up and the handshake
    // is unfinished.
    if (!connectedState()) {
        out.kind = TimedOut;
        socket->abort();
        co_return out;
    }
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (url.hasQuery())
        path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    // The answer is collected as it arrives, so a server that answers and
    // closes at once is read all the same.
    QByteArray head;
    bool closed = false;
    // Declared after head and closed, so it is destroyed first and takes the handlers that refer
    // to them with it.
    ProbeEvents events;
    QTcpSocket *raw = socket.get();
    QObject::connect(raw, &QIODevice::readyRead, &events, [&head, &events, raw] {
        if (head.size() < 4096)
            head += raw->read(4096 - head.size());
        Q_EMIT events.happened();
    });
    const auto ended = [&head, &closed, &events, raw] {
        // Takes what is still buffered before closed ends the loop below; with 4000 bytes held, at
        // most 96 more are read.
        if (head.size() < 4096)
            head += raw->read(4096 - head.size());
        closed = true;
        Q_EMIT events.happened();
    };
    QObject::connect(raw, &QAbstractSocket::disconnected, &events, ended);
    QObject::connect(raw, &QAbstractSocket::errorOccurred, &events, ended);
    socket->write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: " + url.authority().toUtf8()
                  + "\r\nUser-Agent: NolvaHelper\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    const Stopwatch watch;
    while (!head.contains('\n') && head.size() < 4096 && !closed) {
        if (watch.elapsed() >= headLimit) {
            out.kind = TimedOut;
            socket->abort();
            co_return out;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(headLimit - watch.elapsed());
        auto waiting = waitForSignal(&events, &ProbeEvents::happened, left);
        co_await std::move(waiting);
    }
    if (!head.contains('\n')) {
        out.kind = SocketError;
        // Reached when the peer closed or 4096 bytes came without a line break.
        out.error = socket->errorString();
        socket->abort();
        co_return out;
    }
    socket->abort();
    // "HTTP/1.1 404 Not Found" splits into HTTP/1.1, 404, Not and Found, which gives status 404;
    // trimming removes the carriage return.
    const QList<QByteArray> parts = head.left(head.indexOf('\n')).trimmed().split(' ');
    bool ok = false;
    const int status = parts.size() >= 2 && parts.at(0).startsWith("HTTP/") ? parts.at(1).toInt(&ok) : 0;
    if (!ok) {
        // An unparsable answer is a SocketError with its own text; NotHttp is kept for addresses
        // refused at the start.
        out.kind = SocketError;
        out.error = QStringLiteral("ответ не похож на HTTP");
        co_return out;
    }
    // Any number counts as answered, 500 included; judging it is left to the caller.
    out.kind = Answered;
    out.status = status;
    co_return out;
}

#include "http_probe.moc"
