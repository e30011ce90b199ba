/*
 * Plays an HTTP and WebSocket server on the local host for tests. Bytes from a connection gather
 * in a buffer, processNext() cuts one request out of it and records it, answerFor() picks the
 * scripted answer, and send() and respond() write it after any delay, with any fault. An upgrade
 * on the socket path leaves this route: the connection goes to a QWebSocketServer, whose clients
 * join rooms and exchange frames, or is held unanswered. The connection table decides who owns a
 * socket, and code that runs later looks there before touching one.
 */
#include "support/stand_in_service.h"

#include "core/clock.h"
#include "support/event_wait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {
// Codes without a case get a neutral word, so a test may use any status and still send a complete
// status line. releaseHeld(status) also uses the phrase as its error detail.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Entity";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Null and undefined give no bytes at all rather than the text "null", which lets a script ask for
// an empty body.
QByteArray jsonBytes(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isNull() || value.isUndefined())
        return {};
    // A QJsonDocument holds just an object or an array, so a plain value is wrapped in an array
    // and the brackets are cut off: true becomes [true], six bytes, and the middle four are
    // returned.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

bool pathMatches(const QString &pattern, const QString &path)
{
    // A trailing star makes a prefix: "/files*" matches "/files" as well as "/files/7". A star
    // elsewhere is an ordinary character.
    if (pattern.endsWith(QLatin1Char('*')))
        return path.startsWith(pattern.left(pattern.size() - 1));
    return pattern == path;
}
} // namespace

// State of one HTTP connection. `buffer` holds bytes not yet parsed, `busy` is true from taking a
// request until its answer is complete, and `closing` stops further requests once the connection
// is to end.
struct StandInService::Connection
{
    QByteArray buffer;
    bool busy = false;
    bool closing = false;
};

QJsonValue RecordedRequest::json() const
{
    // The brackets let a bare value parse too: the body 5 is read as [5] and gives 5. An empty
    // body gives an empty array and "1,2" gives two entries, so both end as Undefined, as does
    // malformed JSON.
    const auto doc = QJsonDocument::fromJson(QByteArray("[") + body + QByteArray("]"));
    if (!doc.isArray() || doc.array().size() != 1)
        return QJsonValue::Undefined;
    return doc.array().at(0);
}

// Walks from delimiter to delimiter and returns the parts that are complete. A body that breaks
// off yields those found before the break, and a request without a boundary yields none.
QList<RecordedRequest::Part> RecordedRequest::multipart() const
{
    QList<Part> parts;
    static const QRegularExpression boundaryRe(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const auto m = boundaryRe.match(QString::fromLatin1(header("content-type")));
    if (!m.hasMatch())
        return parts;
    const QByteArray boundary = "--" + m.captured(1).toLatin1();
    qsizetype pos = body.indexOf(boundary);
    while (pos >= 0) {
        pos += boundary.size();
        // Two dashes directly after the delimiter mark the closing one, so no further part
        // follows.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            break;
        // The line break before a delimiter belongs to the delimiter, not to the content.
        // Searching for both together keeps it out of the part.
        const qsizetype next = body.indexOf("\r\n" + boundary, headerEnd);
        if (next < 0)
            break;
        Part part;
        for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            const qsizetype colon = l.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (name == "content-type")
                part.contentType = value;
            if (name == "content-disposition") {
                // The separator in front keeps this from matching inside filename="...", where
                // "name" is preceded by a letter.
                static const QRegularExpression nameRe(QStringLiteral("[; ]name=\"([^\"]*)\""));
                static const QRegularExpression fileRe(QStringLiteral("filename=\"([^\"]*)\""));
                const QString v = QString::fromUtf8(value);
                if (auto n = nameRe.match(v); n.hasMatch())
                    part.name = n.captured(1).toUtf8();
                if (auto f = fileRe.match(v); f.hasMatch()) {
                    part.fileName = f.captured(1).toUtf8();
                    part.isFile = true;
                }
            }
        }
        // Content begins after the four bytes of the blank line. With headerEnd at 50 and next at
        // 60 it starts at 54 and is 6 bytes long.
        part.content = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts.append(part);
        // Skips the line break so that pos stands on the delimiter's dashes again, as the top of
        // the loop expects.
        pos = next + 2;
    }
    return parts;
}

StandInAnswer StandInAnswer::json(int status, const QJsonValue &value, int delayMs)
{
    StandInAnswer a;
    a.status = status;
    a.body = jsonBytes(value);
    a.delayMs = delayMs;
    return a;
}

StandInAnswer StandInAnswer::bytes(int status, QByteArray body, QByteArray contentType, int delayMs)
{
    StandInAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    a.delayMs = delayMs;
    return a;
}

StandInAnswer StandInAnswer::cut()
{
    StandInAnswer a;
    // The body matters although none of it is sent: respond() announces its full length of 16
    // bytes and then ends the connection after 0, so the client sees an answer cut short.
    a.body = QByteArray(R"({"dropped":true})");
    a.fault = Fault::CutAfterBytes;
    a.cutAfter = 0;
    return a;
}

StandInAnswer StandInAnswer::stall()
{
    StandInAnswer a;
    // respond() returns without writing, and the connection stays busy, so later requests on the
    // same connection are not answered either.
    a.fault = Fault::Stall;
    return a;
}

// Answers a download that may be resumed. With 10 bytes of content, "bytes=4-" gives status 206,
// the last 6 bytes and the range "bytes 4-9/10". Other range forms, a start at or past the end,
// and ignoreRange give status 200 with the whole content.
StandInAnswer StandInAnswer::file(const RecordedRequest &request, const QByteArray &content, bool ignoreRange)
{
    StandInAnswer a = bytes(200, content);
    static const QRegularExpression rangeRe(QStringLiteral("^bytes=(\\d+)-$"));
    const auto m = rangeRe.match(QString::fromLatin1(request.header("range")).trimmed());
    if (!ignoreRange && m.hasMatch()) {
        const qint64 from = m.captured(1).toLongLong();
        if (from < content.size()) {
            a.status = 206;
            a.body = content.mid(from);
            a.headers.append({"Content-Range",
                              "bytes " + QByteArray::number(from) + "-" + QByteArray::number(content.size() - 1) + "/"
                                  + QByteArray::number(content.size())});
        }
    }
    return a;
}

StandInService::StandInService(QObject *parent) : QObject(parent)
{
    // Has no port of its own: it is given connections by takeSocket() once their upgrade request
    // has been recognised.
    _sockets = new QWebSocketServer(QStringLiteral("stand-in"), QWebSocketServer::NonSecureMode, this);
    connect(&_server, &QTcpServer::newConnection, this, &StandInService::onNewConnection);
    connect(_sockets, &QWebSocketServer::newConnection, this, &StandInService::onSocket);
}

StandInService::~StandInService()
{
    stop();
}

bool StandInService::start()
{
    if (_server.isListening())
        return true;
    // The port obtained is kept, so a start after stop() asks for the same one and addresses
    // already given out stay right. Port 0 would let the system choose.
    if (!_server.listen(QHostAddress::LocalHost, _port))
        return false;
    _port = _server.serverPort();
    return true;
}

// Ends the connections but leaves the scripted routes and the recorded requests alone, so a
// service started again answers as before. Listening stops first so that no new client arrives
// during the clean-up.
void StandInService::stop()
{
    _server.close();
    // The list is emptied before its sockets are aborted, and their handlers are disconnected, so
    // none of them changes a list that is being walked.
    for (const auto &held : std::exchange(_heldSockets, {})) {
        if (held) {
            held->disconnect(this);
            held->abort();
            held->deleteLater();
        }
    }
    const auto members = _members; // aborting one may remove it from the list
    for (const auto &member : members) {
        if (member->socket)
            member->socket->abort();
    }
    _members.clear();
    _held.clear();
    const auto sockets = _connections.keys();
    // Cleared before the aborts: work still waiting for one of these sockets finds it missing from
    // the table and gives up.
    _connections.clear();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

bool StandInService::restart()
{
    stop();
    // The port may linger for a moment after the close.
    QElapsedTimer timer;
    timer.start();
    // Each failed attempt lets events run for a moment before the next, for about ten seconds in
    // total.
    while (!start()) {
        if (timer.elapsed() > 10000)
            return false;
        waitForEvents(50);
    }
    return true;
}

bool StandInService::isListening() const
{
    return _server.isListening();
}

QUrl StandInService::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

void StandInService::answer(const QByteArray &method, const QString &path, int status, const QJsonValue &body,
                            int delayMs)
{
    answer(method, path, StandInAnswer::json(status, body, delayMs));
}

void StandInService::answer(const QByteArray &method, const QString &path, int status, const QByteArray &body,
                            const QByteArray &contentType, int delayMs)
{
    answer(method, path, StandInAnswer::bytes(status, body, contentType, delayMs));
}

void StandInService::answer(const QByteArray &method, const QString &path, const StandInAnswer &answer)
{
    // A single answer is a sequence of one, and since answerFor() repeats the last entry, it
    // serves any number of requests.
    answerSequence(method, path, {answer});
}

void StandInService::answerSequence(const QByteArray &method, const QString &path, const QList<StandInAnswer> &answers)
{
    // Scripting the same method and path again replaces the answers in place and starts the count
    // anew. Other routes go to the front of the list, which is what makes later scripts win.
    for (Route &route : _routes) {
        if (route.method == method && route.path == path) {
            route.answers = answers;
            route.handler = {};
            route.used = 0;
            return;
        }
    }
    _routes.prepend(Route{method, path, answers, {}, 0});
}

void StandInService::handle(const QByteArray &method, const QString &path, Handler handler)
{
    for (Route &route : _routes) {
        if (route.method == method && route.path == path) {
            // Drops the fixed answers, since a route has either a list or a handler. answerFor()
            // looks at the handler first.
            route.answers.clear();
            route.handler = std::move(handler);
            return;
        }
    }
    _routes.prepend(Route{method, path, {}, std::move(handler), 0});
}

void StandInService::clearAnswers()
{
    _routes.clear();
}

QList<RecordedRequest> StandInService::requestsTo(const QByteArray &method, const QString &path) const
{
    QList<RecordedRequest> result;
    for (const auto &r : _requests) {
        // The comparison uses the path as it was sent, without its query, so a path with escapes
        // has to be given in its percent-encoded form.
        if ((method == "*" || r.method == method) && pathMatches(path, QString::fromLatin1(r.rawPath)))
            result.append(r);
    }
    return result;
}

bool StandInService::waitForRequests(int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // Counts the recorded requests as a whole, including those that came before this call.
    // WebSocket upgrades are not among them.
    while (_requests.size() < count) {
        if (timer.elapsed() > timeoutMs)
            return false;
        waitForEvents(20);
    }
    return true;
}

StandInAnswer StandInService::answerFor(const RecordedRequest &request)
{
    // Exact paths win over prefixes; later scripts over earlier ones.
    Route *found = nullptr;
    for (int exact = 1; exact >= 0 && !found; --exact) {
        for (Route &route : _routes) {
            const bool isPrefix = route.path.endsWith(QLatin1Char('*'));
            // The first pass (exact = 1) skips prefix routes and the second (exact = 0) skips
            // exact ones, so a prefix is considered only when no exact path fits.
            if (exact == int(isPrefix))
                continue;
            if ((route.method == "*" || route.method == request.method)
                && pathMatches(route.path, QString::fromLatin1(request.rawPath))) {
                found = &route;
                break;
            }
        }
    }
    if (!found)
        return StandInAnswer::json(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not Found")}});
    if (found->handler)
        return found->handler(request);
    if (found->answers.isEmpty())
        return StandInAnswer::json(204, QJsonValue::Null);
    // The last answer repeats: with two answers, the first three requests get entries 0, 1 and 1.
    const int index = std::min<int>(found->used, found->answers.size() - 1);
    ++found->used;
    return found->answers.at(index);
}

void StandInService::onNewConnection()
{
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        // As web servers do: an answer's head and body go out at once, not
        // the body held back until the client acknowledges the head.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Entered before the signals are connected, because onReadable() ignores a socket without
        // an entry.
        _connections.insert(socket, std::make_shared<Connection>());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Deletes the socket only if it was still in the table, that is, still in the care of
            // the HTTP side.
            if (_connections.remove(socket))
                socket->deleteLater();
        });
    }
}

void StandInService::onReadable(QTcpSocket *socket)
{
    auto connection = _connections.value(socket);
    if (!connection)
        return;
    // Looks for an upgrade just at the start of a request. With bytes buffered or an answer under
    // way, the new bytes belong to the HTTP conversation.
    if (connection->buffer.isEmpty() && !connection->busy) {
        // A web-socket upgrade is handed over unread.
        const QByteArray head = socket->peek(socket->bytesAvailable());
        const qsizetype end = head.indexOf("\r\n\r\n");
        // Waits for the complete head, and since peek() takes nothing, the next readyRead sees the
        // same bytes again. A head that reaches 64 KiB without an end goes on as plain HTTP.
        if (end < 0 && head.size() < 65536)
            return;
        const QByteArray headers = head.left(end).toLower();
        const QByteArray target = head.left(head.indexOf("\r\n")).split(' ').value(1);
        const bool socketPath = target == "/api/ws" || target.startsWith("/api/ws?");
        if (socketPath && headers.contains("\r\nupgrade: websocket") && takeSocket(socket, head.left(end)))
            return;
    }
    connection->buffer.append(socket->readAll());
    processNext(socket);
}

bool StandInService::takeSocket(QTcpSocket *socket, const QByteArray &head)
{
    QMap<QByteArray, QByteArray> map;
    const auto lines = head.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            map.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    _socketHeaders.append(map);
    _connections.remove(socket);
    // From here on the bytes must not reach onReadable(), which would consume what the WebSocket
    // side has to read.
    socket->disconnect(this);
    const QByteArray target = lines.value(0).trimmed().split(' ').value(1);
    Q_EMIT socketRequested(QUrl(url().toString() + QString::fromLatin1(target)));
    // Read after the signal, so a mode changed by a directly connected slot already applies to
    // this socket.
    if (_socketMode == SocketMode::Normal) {
        _sockets->handleConnection(socket);
        return true;
    }
    // Held here: never answered, or upgraded and then never read again.
    socket->setParent(this);
    // The list lets stop() and closeSockets() end these connections, which neither the connection
    // table nor the members know.
    _heldSockets.append(socket);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        _heldSockets.removeAll(socket);
        socket->deleteLater();
    });
    if (_socketMode == SocketMode::Mute) {
        // The WebSocket handshake (RFC 6455) requires this digest of the client's key and a fixed
        // identifier. A client refuses the upgrade when it does not match.
        const QByteArray accept
            = QCryptographicHash::hash(map.value("sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                       QCryptographicHash::Sha1)
                  .toBase64();
        // The upgrade request was merely peeked at until now, so it is taken out here before the
        // reply is written.
        socket->read(socket->bytesAvailable());
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: "
                      + accept + "\r\n\r\n");
    }
    return true;
}

// Takes at most one request from the buffer. An incomplete one is left untouched and parsed from
// the start when more bytes arrive. Called for new bytes and again after each finished answer, so
// requests sent back to back are served in turn.
void StandInService::processNext(QTcpSocket *socket)
{
    auto connection = _connections.value(socket);
    // While an answer is under way the next request waits in the buffer, which keeps answers in
    // the order of their requests.
    if (!connection || connection->busy || connection->closing)
        return;
    QByteArray &buffer = connection->buffer;
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest request;
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    qsizetype bodyStart = end + 4;
    if (request.header("transfer-encoding").toLower().contains("chunked")) {
        QByteArray body;
        qsizetype pos = bodyStart;
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return; // wait for more
            bool ok = false;
            // The size is hexadecimal and may be followed by an extension after a semicolon, which
            // is ignored: "1a;x=1" means 26 bytes.
            const qint64 size = buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok)
                return;
            if (buffer.size() < lineEnd + 2 + size + 2)
                return;
            // A chunk of size zero ends the body. The line after it is skipped too, so that it is
            // not taken for the start of the next request.
            if (size == 0) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", lineEnd + 2);
                if (trailerEnd < 0)
                    return;
                pos = trailerEnd + 2;
                break;
            }
            body.append(buffer.mid(lineEnd + 2, size));
            // Passes the size line, the data and its line break. For "4", a line break and "abcd"
            // from position 0, lineEnd is 1 and the next size line starts at 1 + 2 + 4 + 2 = 9.
            pos = lineEnd + 2 + size + 2;
        }
        request.body = body;
        buffer.remove(0, pos);
    } else {
        // A missing length reads as 0, so such a request counts as complete with an empty body.
        const qint64 length = request.header("content-length").toLongLong();
        if (buffer.size() < bodyStart + length)
            return;
        request.body = buffer.mid(bodyStart, length);
        buffer.remove(0, bodyStart + length);
    }
    const qsizetype question = target.indexOf('?');
    // Both forms are kept: rawPath, still encoded, is what routes are matched against, and path is
    // the decoded one.
    request.rawPath = question < 0 ? target : target.left(question);
    request.path = QUrl::fromPercentEncoding(request.rawPath);
    if (question >= 0) {
        QByteArray q = target.mid(question + 1);
        // QUrlQuery does not treat a plus as a space, but form-encoded queries do, so "a+b" is
        // turned into "a%20b" first.
        q.replace('+', "%20");
        request.query = QUrlQuery(QString::fromLatin1(q));
    }
    _requests.append(request);
    Q_EMIT requestReceived(request);
    connection->busy = true;
    if (_holding) {
        // The connection stays busy while its request is held, so nothing further is read from its
        // buffer until release() has answered.
        _held.append(Held{socket, request});
        return;
    }
    send(socket, answerFor(request), request);
}

void StandInService::send(QTcpSocket *socket, StandInAnswer answer, const RecordedRequest &request)
{
    // Runs before the delay and the fault are looked at, on this call's own copy of the answer, so
    // the script in the route is not touched.
    if (_filter)
        _filter(request, answer);
    if (answer.delayMs > 0) {
        // The client may disconnect during the delay. The guard notices a deleted socket, and the
        // table lookup one that is no longer served here.
        QPointer<QTcpSocket> guard(socket);
        Clock::singleShot(std::chrono::milliseconds(answer.delayMs), this, [this, guard, answer, request] {
            if (guard && _connections.contains(guard))
                respond(guard, answer, request);
        });
    } else {
        respond(socket, answer, request);
    }
}

int StandInService::releaseHeld()
{
    // The answer is chosen now, not when the request arrived, so routes scripted while it was held
    // apply.
    return release([this](const RecordedRequest &request) { return answerFor(request); });
}

int StandInService::releaseHeld(int status)
{
    return release([status](const RecordedRequest &) {
        return StandInAnswer::json(status,
                                   QJsonObject{{QStringLiteral("detail"), QString::fromLatin1(reasonPhrase(status))}});
    });
}

int StandInService::release(const std::function<StandInAnswer(const RecordedRequest &)> &answer)
{
    int sent = 0;
    // The list is taken out first because sending an answer can lead processNext() to the
    // connection's next request, which is appended to _held while holding is still on.
    for (const Held &held : std::exchange(_held, {})) {
        // A client that gave up meanwhile closed its connection.
        if (!held.socket || !_connections.contains(held.socket))
            continue;
        send(held.socket, answer(held.request), held.request);
        // Counts answers handed to send(), including those that still wait for their delay.
        ++sent;
    }
    return sent;
}

void StandInService::respond(QTcpSocket *socket, const StandInAnswer &answer, const RecordedRequest &request)
{
    const QByteArray &method = request.method;
    // A shared copy: abort() below can remove the entry from the table at once, and the state has
    // to outlive that.
    auto connection = _connections.value(socket);
    if (!connection)
        return;
    using Fault = StandInAnswer::Fault;
    if (answer.fault == Fault::Stall)
        return;
    if (answer.fault == Fault::CutBeforeAnswer) {
        connection->closing = true;
        socket->abort();
        return;
    }
    const bool streamed = !answer.pieces.isEmpty();
    QByteArray body = answer.body;
    if (streamed) {
        body.clear();
        // Pieces replace the plain body. They are joined here for the length alone: pieces of 3
        // and 5 bytes announce 8.
        for (const auto &piece : answer.pieces)
            body += piece;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    // In these cases HTTP allows no body, so neither a type, a length nor content is written.
    // Bytes sent anyway would be read as the start of the next answer.
    const bool noBody = answer.status == 204 || answer.status == 304 || method == "HEAD";
    if (!noBody && !answer.contentType.isEmpty() && !body.isEmpty())
        head += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto &[name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    // Without a length, the end of the connection is what tells the client that the body is
    // complete.
    const bool closeAtEnd = answer.noLength || answer.fault == Fault::CutAfterBytes;
    if (!answer.noLength && !noBody)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (closeAtEnd)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (noBody) {
        // Cleared before processNext(), which returns at once for a busy connection and would
        // leave a waiting request unserved.
        connection->busy = false;
        Q_EMIT answerSent(request, answer.status);
        processNext(socket);
        return;
    }
    if (answer.fault == Fault::CutAfterBytes) {
        // The bytes sent so far reach the client; then the connection ends.
        connection->closing = true;
        socket->write(body.left(answer.cutAfter));
        // Unlike abort(), this sends what is still queued before it closes, so the client does get
        // the bytes promised by cutAfter.
        socket->disconnectFromHost();
        Q_EMIT answerSent(request, answer.status);
        return;
    }
    if (streamed) {
        // One piece per tick of a timer that lives with the connection.
        auto *timer = new ClockTimer(socket);
        // Shared because the handler takes pieces off the list tick by tick, while what a lambda
        // captures by value is constant.
        auto pieces = std::make_shared<QList<QByteArray>>(answer.pieces);
        const int status = answer.status;
        connect(timer, &ClockTimer::timeout, this, [this, socket, timer, pieces, closeAtEnd, request, status] {
            if (!_connections.contains(socket)) {
                timer->stop();
                return;
            }
            // The end is noticed one tick after the last piece: with three pieces and a delay of
            // 10 ms, writes fall at about 10, 20 and 30 ms and the answer is finished at 40.
            if (pieces->isEmpty()) {
                timer->stop();
                timer->deleteLater();
                if (closeAtEnd) {
                    _connections.value(socket)->closing = true;
                    socket->disconnectFromHost();
                    Q_EMIT answerSent(request, status);
                } else {
                    _connections.value(socket)->busy = false;
                    Q_EMIT answerSent(request, status);
                    processNext(socket);
                }
                return;
            }
            socket->write(pieces->takeFirst());
            // Pushes the piece out now, so that it does not wait to be sent together with the next
            // one.
            socket->flush();
        });
        timer->start(std::chrono::milliseconds(answer.pieceDelayMs));
        return;
    }
    socket->write(body);
    if (closeAtEnd) {
        connection->closing = true;
        socket->disconnectFromHost();
        Q_EMIT answerSent(request, answer.status);
        return;
    }
    connection->busy = false;
    Q_EMIT answerSent(request, answer.status);
    processNext(socket);
}

// Tells those already in the room about the newcomer and the newcomer about them. When "3" joins
// "1" and "2", both receive peer_joined from "3", and "3" receives the peers [1, 2]. The list has
// numbers, whereas "from" is text.
void StandInService::confJoined(const std::shared_ptr<Member> &member, const QString &room)
{
    QJsonArray present;
    const QJsonObject joined{{"type", "conf.peer_joined"}, {"room", room}, {"from", member->peerId}};
    for (const auto &other : std::as_const(_members)) {
        // The newcomer has the room in its own list by now and has to be left out, or it would be
        // told of itself.
        if (other == member || !other->socket || !other->rooms.contains(room))
            continue;
        present.append(other->peerId.toInt());
        other->socket->sendTextMessage(QString::fromUtf8(QJsonDocument(joined).toJson(QJsonDocument::Compact)));
    }
    const QJsonObject peers{{"type", "conf.peers"}, {"room", room}, {"payload", QJsonObject{{"peers", present}}}};
    member->socket->sendTextMessage(QString::fromUtf8(QJsonDocument(peers).toJson(QJsonDocument::Compact)));
}

// Serves both a leave frame and a lost connection. The one leaving is skipped, as its socket may
// be gone already.
void StandInService::confLeft(const std::shared_ptr<Member> &member, const QString &room)
{
    const QJsonObject left{{"type", "conf.peer_left"}, {"room", room}, {"from", member->peerId}};
    for (const auto &other : std::as_const(_members))
        if (other != member && other->socket && other->rooms.contains(room))
            other->socket->sendTextMessage(QString::fromUtf8(QJsonDocument(left).toJson(QJsonDocument::Compact)));
}

void StandInService::onSocket()
{
    while (QWebSocket *socket = _sockets->nextPendingConnection()) {
        socket->setParent(this); // sockets still open go with the service
        auto member = std::make_shared<Member>();
        member->socket = socket;
        member->peerId = QString::number(++_lastPeerId);
        _members.append(member);
        _socketUrls.append(socket->requestUrl());
        // The handlers hold the member weakly, so _members decides how long it lives. A frame that
        // arrives after stop() has cleared the list is ignored.
        std::weak_ptr<Member> weak = member;
        connect(socket, &QWebSocket::textMessageReceived, this, [this, weak](const QString &text) {
            auto m = weak.lock();
            if (!m)
                return;
            const auto doc = QJsonDocument::fromJson(text.toUtf8());
            if (!doc.isObject())
                return;
            const QJsonObject frame = doc.object();
            // Kept whatever its type, so a test also sees frames that the service does not act on.
            // Text that is no JSON object is dropped before this.
            _socketFrames.append(frame);
            Q_EMIT socketFrameReceived(frame);
            const QString type = frame.value(QStringLiteral("type")).toString();
            const QString room = frame.value(QStringLiteral("room")).toString();
            if (type == QLatin1String("join")) {
                // Joining twice adds the room once and notifies the others once, yet each join
                // frame is recorded and signalled below.
                if (!m->rooms.contains(room)) {
                    m->rooms.append(room);
                    if (room.startsWith(QLatin1String("conf:")))
                        confJoined(m, room);
                }
                _joins.append(room);
                Q_EMIT socketJoined(room);
            } else if (type == QLatin1String("leave") && m->rooms.removeAll(room) > 0
                       && room.startsWith(QLatin1String("conf:"))) {
                // Reached only if the member was in the room, as removeAll() has to remove
                // something first, so a stray leave tells nobody.
                confLeft(m, room);
            } else if (type == QLatin1String("signal") && room.startsWith(QLatin1String("conf:"))
                       && m->rooms.contains(room)) {
                // Routed by "to", stamped with the sender's id.
                QJsonObject routed = frame;
                routed.remove(QStringLiteral("to"));
                // Overwrites a "from" sent by the client, so the receiver sees the real sender: a
                // signal from "1" to "2" arrives with from "1" and without "to".
                routed.insert(QStringLiteral("from"), m->peerId);
                // Has to be text. A number reads as an empty string here and matches no peer,
                // although conf.peers lists the ids as numbers.
                const QString to = frame.value(QStringLiteral("to")).toString();
                for (const auto &other : std::as_const(_members))
                    if (other->socket && other->peerId == to && other->rooms.contains(room))
                        other->socket->sendTextMessage(
                            QString::fromUtf8(QJsonDocument(routed).toJson(QJsonDocument::Compact)));
            }
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket, weak] {
            if (auto m = weak.lock())
                for (const QString &room : std::as_const(m->rooms))
                    if (room.startsWith(QLatin1String("conf:")))
                        confLeft(m, room);
            // Done after the rooms were told. Entries whose socket has become null go as well.
            _members.erase(std::remove_if(_members.begin(), _members.end(),
                                          [socket](const auto &m) { return m->socket == socket || !m->socket; }),
                           _members.end());
            socket->deleteLater();
        });
    }
}

void StandInService::broadcast(const QString &room, const QJsonObject &frame)
{
    broadcastText(room, QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void StandInService::broadcastText(const QString &room, const QString &text)
{
    for (const auto &member : _members) {
        if (member->socket && member->rooms.contains(room))
            member->socket->sendTextMessage(text);
    }
    // Sent even when nobody is in the room, so it marks the broadcast, not a delivery.
    Q_EMIT socketFrameSent(room, text);
}

// Counts accepted WebSockets that are still connected. Held ones never became members and are not
// included.
int StandInService::openSockets() const
{
    int n = 0;
    for (const auto &member : _members) {
        if (member->socket && member->socket->state() == QAbstractSocket::ConnectedState)
            ++n;
    }
    return n;
}

void StandInService::closeSockets()
{
    for (const auto &held : _heldSockets) {
        if (held)
            held->disconnectFromHost();
    }
    // Works on a copy, because a socket that closes takes its member out of _members. The service
    // goes on listening, so clients can connect again.
    const auto members = _members;
    for (const auto &member : members) {
        if (member->socket)
            member->socket->close();
    }
}
