/*
 * Turns bytes from loopback sockets into requests and writes the answers back. readFrom() collects
 * one whole request per Connection and gives the handler an HttpExchange; respond() writes the
 * answer and runs _done, which frees the connection for its next request, while openStream() keeps
 * it for events. Malformed requests are answered by failRequest() without reaching the handler.
 * Ended connections go through drop(), which emits gone(). Socket calls can signal back into this
 * code before they return, so the order of steps around them matters.
 */
#include "services/mockup_server/viewer_http.h"

#include "core/clock.h"

#include <QFile>
#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        // Any other code still goes out with its number, under this neutral word.
        return "Status";
    }
}

// Accepts the characters HTTP allows in method and header names. A space is not among them, so
// "host " from "Host : x" is refused.
bool isToken(const QByteArray &word)
{
    if (word.isEmpty())
        return false;
    for (const char c : word) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!plain && !QByteArray("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

// Accepts 0x21 to 0x7e, so other characters in a target must arrive percent-encoded. Empty text
// passes; the caller checks the leading "/" itself.
bool visibleAscii(const QByteArray &text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

} // namespace

QUrlQuery HttpRequest::query() const
{
    return QUrlQuery(QString::fromUtf8(rawQuery));
}

HttpAnswer HttpAnswer::empty(int status)
{
    return HttpAnswer{status, {}, {}, {}};
}

HttpAnswer HttpAnswer::text(int status, const QString &text)
{
    return HttpAnswer{status, "text/plain; charset=utf-8", text.toUtf8(), {}};
}

HttpAnswer HttpAnswer::json(int status, const QByteArray &json)
{
    return HttpAnswer{status, "application/json; charset=utf-8", json, {}};
}

std::optional<QString> percentDecoded(const QByteArray &raw)
{
    // fromPercentEncoding() does not report broken escapes, so they are looked for first. "%41"
    // passes; "%4" fails because i + 2 = 2 reaches its size.
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw.at(i) != '%')
            continue;
        if (i + 2 >= raw.size() || !isxdigit(static_cast<unsigned char>(raw.at(i + 1)))
            || !isxdigit(static_cast<unsigned char>(raw.at(i + 2))))
            return std::nullopt;
        i += 2;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
    // Stateless makes a sequence cut off at the end an error: "%D0" alone gives none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError() has meaning only after it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// ---- HttpExchange ----

HttpExchange::HttpExchange(QTcpSocket *socket, QObject *parent) : QObject(parent), _socket(socket) {}

bool HttpExchange::connected() const
{
    return _socket && _socket->state() == QAbstractSocket::ConnectedState;
}

void HttpExchange::respond(const HttpAnswer &answer)
{
    // The first answer counts; a later one, or one after openStream(), does nothing.
    if (_answered)
        return;
    _answered = true;
    if (!connected())
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
    if (!answer.contentType.isEmpty())
        head += "Content-Type: " + answer.contentType + "\r\n";
    // On a kept connection the length tells the client where this answer ends and the next begins.
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    for (const auto &[name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    head += _keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    _socket->write(head);
    _socket->write(answer.body);
    _socket->flush();
    if (!_keepAlive) {
        // Half-close once the answer is out and read what the client still
        // sends, so its unread bytes cannot turn the close into a reset that
        // loses the answer. The connection's limit cuts a client that stays.
        QTcpSocket *socket = _socket;
        // Shuts down the sending side only, and not before Qt's buffer is empty, or the rest of
        // the answer would be lost.
        const auto finish = [socket] {
            if (socket->bytesToWrite() == 0)
                ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        };
        // flush() may leave bytes waiting, so each bytesWritten tries again; the direct call
        // covers an answer that is already out.
        connect(socket, &QTcpSocket::bytesWritten, socket, finish);
        finish();
    }
    // drop() may have cleared _done during the writes above. Taking it out before the call makes
    // sure it runs once.
    if (_done)
        std::exchange(_done, nullptr)();
}

void HttpExchange::openStream(const HttpHeaders &headers)
{
    if (_answered)
        return;
    _answered = true;
    _stream = true;
    // No next request follows a stream. The connection keeps its exchange, so readFrom() discards
    // what the client still sends.
    _done = nullptr;
    if (!connected())
        return;
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                      "Connection: keep-alive\r\nX-Accel-Buffering: no\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    _socket->write(head);
    _socket->flush();
}

bool HttpExchange::write(const QByteArray &bytes)
{
    if (!_stream || !connected())
        return false;
    if (_socket->write(bytes) != bytes.size())
        return false;
    _socket->flush();
    // Counts what the system has not yet accepted: 1048576 waiting bytes still pass, one more cuts
    // the stream.
    if (_socket->bytesToWrite() > ViewerHttp::kMaxBacklog) {
        _socket->abort(); // a viewer that stopped reading would hold memory without end
        return false;
    }
    // The flush can discover that the client is gone, so the state is asked again. True means
    // handed to the socket, not read by the viewer.
    return _socket->state() == QAbstractSocket::ConnectedState;
}

// On a connected socket this reaches drop() at once, so gone() can be emitted before the call
// returns. The exchange itself lives until the event loop deletes the socket.
void HttpExchange::abort()
{
    if (_socket)
        _socket->abort();
}

// ---- ViewerHttp ----

struct ViewerHttp::Connection
{
    QTcpSocket *socket = nullptr;
    ClockTimer *limit = nullptr; // the time left to read the current request
    // Bytes received but not yet used; they may already hold the start of the following request.
    QByteArray buffer;
    // True from a parsed head until its body is complete; request and bodyLength have meaning only
    // in that time.
    bool haveHead = false;
    qsizetype bodyLength = 0;
    HttpRequest request;
    QPointer<HttpExchange> exchange; // the request being answered, or the stream
    bool keepAlive = true;
    bool closing = false; // the last answer is out: the rest is read and dropped
};

ViewerHttp::ViewerHttp(Handler handler, QObject *parent) : QObject(parent), _handler(std::move(handler))
{
    connect(&_server, &QTcpServer::newConnection, this, &ViewerHttp::onNewConnection);
}

ViewerHttp::~ViewerHttp()
{
    // Runs while _connections still exists, because the aborted sockets signal back into drop().
    close();
}

bool ViewerHttp::listen()
{
    // A repeated call keeps the port already bound.
    if (_server.isListening())
        return true;
    return _server.listen(QHostAddress::LocalHost, 0);
}

void ViewerHttp::close()
{
    _server.close();
    // Works on a copy, since abort() leads to drop(), which removes from _connections.
    const QList<Connection *> open = _connections;
    for (Connection *connection : open) {
        // Taken out first: abort() may delete the Connection. The socket stays valid because
        // drop() deletes it later, and a second drop() finds no entry.
        QTcpSocket *socket = connection->socket;
        socket->abort();
        drop(socket); // abort may not have signalled a socket still connecting
    }
}

void ViewerHttp::onNewConnection()
{
    // One newConnection signal can stand for several waiting sockets, so all are taken.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        auto *connection = new Connection;
        connection->socket = socket;
        connection->limit = new ClockTimer(socket);
        connection->limit->setSingleShot(true);
        connect(connection->limit, &ClockTimer::timeout, socket, [socket] { socket->abort(); });
        // Runs from the moment of connecting, so a client that sends nothing is cut as well.
        connection->limit->start(kReadLimit);
        _connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        // An error that leaves the socket connected does not end the connection.
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                drop(socket);
        });
        // Bytes that came before readyRead was connected might not be signalled again.
        if (socket->bytesAvailable() > 0)
            readFrom(connection);
    }
}

// Ends a connection once, although disconnected, errorOccurred and close() can each ask for it:
// the first call removes the entry and later ones find nothing.
void ViewerHttp::drop(QTcpSocket *socket)
{
    for (qsizetype i = 0; i < _connections.size(); ++i) {
        Connection *connection = _connections.at(i);
        if (connection->socket != socket)
            continue;
        _connections.removeAt(i);
        connection->limit->stop();
        // Kept aside because the Connection is deleted before gone() is emitted.
        const QPointer<HttpExchange> exchange = connection->exchange;
        delete connection;
        socket->disconnect(this);
        if (exchange) {
            // An answer given from now on must not try to read on from this connection.
            exchange->_done = nullptr;
            Q_EMIT exchange->gone();
        }
        // Deleted later, since drop() can run inside a signal of this very socket or inside
        // respond().
        socket->deleteLater(); // the exchange is its child
        return;
    }
}

// Answers with an empty body and gives up the connection. The socket may end during the answer and
// take the Connection with it, so callers must return without touching it.
void ViewerHttp::failRequest(Connection *connection, int status)
{
    connection->limit->stop();
    connection->keepAlive = false;
    connection->closing = true;
    auto *exchange = new HttpExchange(connection->socket, connection->socket);
    exchange->_keepAlive = false;
    connection->exchange = exchange;
    exchange->respond(HttpAnswer::empty(status));
    // The write can find the client gone and end the connection at once
    // (Qt aborts the socket and signals it inside respond()).
    if (!_connections.contains(connection))
        return;
    // Gives the client 10 s to read the answer and close before the timer aborts the socket.
    connection->limit->start(kReadLimit);
}

// Runs on each readyRead and again after an answer when bytes are left. It goes on from the stored
// state, so a request may arrive in pieces of any size.
void ViewerHttp::readFrom(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    if (connection->closing || (connection->exchange && connection->exchange->_stream)) {
        socket->readAll(); // nothing more is read on a stream or a closing connection
        return;
    }
    // New bytes stay in the socket until _done asks for them.
    if (connection->exchange)
        return; // the next request waits for this answer
    connection->buffer += socket->readAll();
    if (!connection->haveHead) {
        // Stray line breaks before a request line are skipped, as some clients send one after a
        // body.
        while (connection->buffer.startsWith("\r\n"))
            connection->buffer.remove(0, 2);
        const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // The end has not come and the limit is already passed, so waiting longer cannot help.
            if (connection->buffer.size() > kMaxHead)
                failRequest(connection, 431);
            return;
        }
        // The closing blank line counts: an end at 16380 makes 16384 and passes, 16381 is refused.
        // The buffer's size would be wrong here, as it may include body bytes.
        if (end + 4 > kMaxHead) {
            failRequest(connection, 431);
            return;
        }
        const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
        connection->buffer.remove(0, end + 4);
        HttpRequest request;
        const QByteArray first = lines.at(0).endsWith('\r') ? lines.at(0).chopped(1) : lines.at(0);
        const QList<QByteArray> words = first.split(' ');
        if (words.size() != 3 || !isToken(words.at(0)) || !words.at(1).startsWith('/') || !visibleAscii(words.at(1))
            || (words.at(2) != "HTTP/1.1" && words.at(2) != "HTTP/1.0")) {
            failRequest(connection, 400);
            return;
        }
        request.method = words.at(0);
        request.target = words.at(1);
        // The first "?" divides: "/a?b?c" gives the path "/a" and the query "b?c".
        const qsizetype mark = request.target.indexOf('?');
        request.rawPath = mark < 0 ? request.target : request.target.left(mark);
        request.rawQuery = mark < 0 ? QByteArray() : request.target.mid(mark + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
            const qsizetype colon = line.indexOf(':');
            // A line with no colon, or starting with one, gets an empty name, which isToken()
            // refuses. A folded line fails too, for its leading space.
            const QByteArray name = colon > 0 ? line.left(colon).toLower() : QByteArray();
            if (!isToken(name) || line.contains('\r') || line.contains('\0')) {
                failRequest(connection, 400);
                return;
            }
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Two lengths or two hosts would leave open which one counts. For other names the last
            // value replaces the earlier ones.
            if (request.headers.contains(name) && (name == "content-length" || name == "host")) {
                failRequest(connection, 400);
                return;
            }
            request.headers.insert(name, value);
        }
        // Bodies are measured by Content-Length alone; chunks would be taken for the next request.
        if (request.headers.contains("transfer-encoding")) {
            failRequest(connection, 400);
            return;
        }
        qsizetype length = 0;
        if (request.headers.contains("content-length")) {
            const QByteArray text = request.headers.value("content-length");
            // Digits only, so "+5" is refused, and at most 12 of them, so the conversion below
            // cannot overflow.
            bool ok = !text.isEmpty() && text.size() <= 12;
            for (const char c : text)
                ok = ok && c >= '0' && c <= '9';
            if (!ok) {
                failRequest(connection, 400);
                return;
            }
            length = text.toLongLong();
            // Refused on the announced length, before the body is awaited: 1048576 passes, 1048577
            // gets 413.
            if (length > kMaxBody) {
                failRequest(connection, 413);
                return;
            }
        }
        const QByteArray connectionWord = request.header("connection").toLower();
        // HTTP/1.1 stays open unless the client says "close"; HTTP/1.0 closes unless it says
        // "keep-alive".
        connection->keepAlive
            = words.at(2) == "HTTP/1.1" ? !connectionWord.contains("close") : connectionWord.contains("keep-alive");
        connection->request = std::move(request);
        connection->bodyLength = length;
        connection->haveHead = true;
    }
    // The timer is not restarted by partial data, so the limit covers the request as a whole.
    if (connection->buffer.size() < connection->bodyLength)
        return;
    // The limit is for reading; the handler may take longer to answer.
    connection->limit->stop();
    HttpRequest request = std::move(connection->request);
    request.body = connection->buffer.left(connection->bodyLength);
    // Whatever follows the body stays as the start of the next request. The state is reset before
    // the handler runs, since it may answer at once.
    connection->buffer.remove(0, connection->bodyLength);
    connection->haveHead = false;
    connection->bodyLength = 0;
    connection->request = {};

    auto *exchange = new HttpExchange(socket, socket);
    exchange->_keepAlive = connection->keepAlive;
    connection->exchange = exchange;
    exchange->_done = [this, socket, exchange] {
        // The answer is written: read the next request of this connection.
        exchange->deleteLater();
        for (Connection *c : std::as_const(_connections)) {
            if (c->socket != socket)
                continue;
            // Lets readFrom() take the next request; the restarted limit also bounds an idle wait
            // for it.
            c->exchange = nullptr;
            c->limit->start(kReadLimit);
            if (!c->keepAlive) {
                c->closing = true;
                return;
            }
            // Bytes already here may bring no further readyRead, so reading is started by hand. It
            // is queued because respond() may be running inside readFrom(), and the connection is
            // looked up again as it may have ended by then.
            if (!c->buffer.isEmpty() || socket->bytesAvailable() > 0)
                QMetaObject::invokeMethod(
                    socket,
                    [this, socket] {
                        for (Connection *next : std::as_const(_connections))
                            if (next->socket == socket)
                                readFrom(next);
                    },
                    Qt::QueuedConnection);
            return;
        }
    };
    // Stays the last step: the handler may answer or abort at once and so end the Connection. The
    // request is a local, so a handler that answers later needs its own copy.
    _handler(request, exchange);
}

QString injectBridge(const QString &html, const QString &script)
{
    const QString block = QStringLiteral("<script>\n") + script + QStringLiteral("\n</script>");
    // The last match is used because the same text may occur earlier, for example inside a script.
    // "<p>Hi</p></body>" gets the block between "</p>" and "</body>". The script goes in as it is,
    // so a "</script>" within it would end the block early.
    const qsizetype at = html.lastIndexOf(QLatin1String("</body>"), -1, Qt::CaseInsensitive);
    if (at < 0)
        return html + block;
    return html.left(at) + block + html.mid(at);
}

QByteArray sandboxPolicy()
{
    // Leaving out allow-same-origin gives the page an opaque origin. 'unsafe-inline' is needed for
    // the block injectBridge() adds, and connect-src 'none' stops fetch, WebSocket and
    // EventSource.
    return "sandbox allow-scripts allow-forms allow-modals allow-popups; default-src 'self' http://127.0.0.1:* data: "
           "blob:; script-src 'self' http://127.0.0.1:* 'unsafe-inline'; style-src 'self' http://127.0.0.1:* "
           "'unsafe-inline'; img-src 'self' http://127.0.0.1:* data: blob:; font-src 'self' http://127.0.0.1:* data:; "
           "connect-src 'none'; form-action 'none'";
}

QByteArray viewerAsset(const QString &name)
{
    QFile file(QStringLiteral(":/assets/viewer/") + name);
    // A missing asset gives an empty array, which the caller cannot tell from an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
