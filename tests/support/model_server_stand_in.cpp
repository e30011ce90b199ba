/*
 * Answers a message API over HTTP/1.1 on a loopback port, with replies queued beforehand. Bytes
 * from each socket gather in _buffers until onReadable() can cut out a whole request, which is
 * recorded, announced and passed to handle(); whatever handle() declines gets a 404.
 * answerMessages() turns a reply into an error, one JSON body or a chunked event stream. It all
 * runs from Qt signals and timers, so the thread's event loop has to turn for a client to be
 * answered.
 */
#include "support/model_server_stand_in.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

QJsonObject ModelHttpRequest::json() const
{
    // A body that is not a JSON object gives an empty object, so lookups on it yield their
    // defaults.
    return QJsonDocument::fromJson(body).object();
}

ModelReply ModelReply::say(const QString &text, int delayMs)
{
    ModelReply r;
    r.text = text;
    r.delayMs = delayMs;
    return r;
}

ModelReply ModelReply::callTool(const QString &name, const QJsonObject &input)
{
    ModelReply r;
    r.kind = ToolUse;
    r.toolName = name;
    r.toolInput = input;
    return r;
}

// The message travels in `text`, which answerMessages() copies into the error body.
ModelReply ModelReply::fail(int status, const QString &type, const QString &message)
{
    ModelReply r;
    r.kind = Error;
    r.status = status;
    r.errorType = type;
    r.text = message;
    return r;
}

ModelServerStandIn::ModelServerStandIn(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Left behind, the entry could hand its stale bytes to a later socket allocated at
                // the same address.
                _buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

ModelServerStandIn::~ModelServerStandIn()
{
    // The sockets go before the members their handlers use.
    const auto sockets = _server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        // Deleting an open socket can emit disconnected, and that handler would call deleteLater()
        // on the object being destroyed.
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
    _server.close();
}

bool ModelServerStandIn::start()
{
    // Port 0 lets the system pick a free port, so url() is meaningful only after this succeeds.
    return _server.listen(QHostAddress::LocalHost, 0);
}

QUrl ModelServerStandIn::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()));
}

// Goes by a non-empty tools array alone, whatever the path, so a token count request that carries
// tools is listed too.
QList<QJsonObject> ModelServerStandIn::agentTurns() const
{
    QList<QJsonObject> out;
    for (const auto &r : _requests)
        if (!r.json().value(QStringLiteral("tools")).toArray().isEmpty())
            out << r.json();
    return out;
}

void ModelServerStandIn::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    // One read may bring part of a request or several at once. The loop takes out whole ones and
    // leaves the rest in the buffer for the next readyRead.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        ModelHttpRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = QString::fromUtf8(first.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                       lines.at(i).mid(colon + 1).trimmed());
        }
        // A missing or unreadable length counts as 0, which makes the request end at its blank
        // line.
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // With the blank line at 100 and a length of 20, the body starts at 104 and the buffer
        // must hold 124 bytes. Until then nothing is removed, and the headers are parsed again on
        // the next read.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        _requests << request;
        Q_EMIT requestReceived(request.path);
        if (!handle(socket, request))
            sendJson(socket, 404,
                     QJsonObject{{"type", "error"},
                                 {"error", QJsonObject{{"type", "not_found_error"}, {"message", "no such path"}}}});
    }
}

bool ModelServerStandIn::handle(QTcpSocket *socket, const ModelHttpRequest &request)
{
    // The query is dropped for matching only: "/v1/messages?x=1" is served as "/v1/messages",
    // while the recorded request keeps the full path.
    const QString path = request.path.section(QLatin1Char('?'), 0, 0);
    if (request.method == "POST" && path == QLatin1String("/v1/messages")) {
        answerMessages(socket, request);
        return true;
    }
    if (request.method == "POST" && path == QLatin1String("/v1/messages/count_tokens")) {
        sendJson(socket, 200, QJsonObject{{"input_tokens", 100}});
        return true;
    }
    return false;
}

void ModelServerStandIn::sendJson(QTcpSocket *socket, int status, const QJsonObject &body)
{
    // Content-Length has to count these UTF-8 bytes rather than characters, so the body is
    // serialised before the head is built.
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(data.size()) + "\r\n";
    // A client that honours this header does not repeat the request, so one scripted failure is
    // not followed by retries that would use up the next queued replies.
    if (status >= 400)
        head += "x-should-retry: false\r\n";
    head += "\r\n";
    socket->write(head + data);
}

void ModelServerStandIn::sendEvents(QTcpSocket *socket, const QList<QPair<QByteArray, QJsonObject>> &events,
                                    int delayMs)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n");
    // A chunk is its size in hexadecimal, the data, and a line break that the size leaves out: 26
    // bytes go out under "1a".
    auto chunk = [](const QByteArray &data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; };
    QList<QByteArray> pieces;
    for (const auto &e : events)
        pieces << chunk("event: " + e.first + "\ndata: " + QJsonDocument(e.second).toJson(QJsonDocument::Compact)
                        + "\n\n");
    // The zero-sized chunk ends the body. The connection stays open, so without it the client
    // would go on waiting for more.
    pieces << QByteArray("0\r\n\r\n");
    if (delayMs <= 0) {
        for (const QByteArray &p : pieces)
            socket->write(p);
        return;
    }
    // A slow answer: one event per delay.
    QPointer<QTcpSocket> guard(socket);
    // Delays count from now, not from the previous piece: at 50 ms the pieces leave at 0, 50, 100
    // and so on. The socket is the timers' context, so pieces still pending are dropped when it is
    // deleted.
    for (qsizetype i = 0; i < pieces.size(); ++i)
        QTimer::singleShot(int(delayMs * i), socket, [guard, piece = pieces.at(i)] {
            if (guard)
                guard->write(piece);
        });
}

void ModelServerStandIn::answerMessages(QTcpSocket *socket, const ModelHttpRequest &request)
{
    const QJsonObject body = request.json();
    const bool agentTurn = !body.value(QStringLiteral("tools")).toArray().isEmpty();
    ModelReply reply = ModelReply::say(_fallback);
    // Only a request with tools uses up a queued reply. Others get the fallback text, so a side
    // request cannot shift the order of the scripted turns; an empty queue falls back as well.
    if (agentTurn && !_replies.isEmpty())
        reply = _replies.takeFirst();
    const QString model = body.value(QStringLiteral("model")).toString(QStringLiteral("claude-test"));
    if (reply.kind == ModelReply::Error) {
        sendJson(
            socket, reply.status,
            QJsonObject{{"type", "error"}, {"error", QJsonObject{{"type", reply.errorType}, {"message", reply.text}}}});
        return;
    }
    // Error replies return before this and take no number. A tool call shares its message's
    // number, so "msg_7" carries "toolu_7".
    const QString id = QStringLiteral("msg_%1").arg(++_messageCounter);
    const QJsonObject usage{{"input_tokens", 120},
                            {"output_tokens", 8},
                            {"cache_read_input_tokens", 0},
                            {"cache_creation_input_tokens", 0}};
    QJsonObject block;
    QJsonObject delta;
    QString stop = QStringLiteral("end_turn");
    if (reply.kind == ModelReply::ToolUse) {
        block = QJsonObject{{"type", "tool_use"},
                            {"id", QStringLiteral("toolu_%1").arg(_messageCounter)},
                            {"name", reply.toolName},
                            {"input", QJsonObject()}};
        // In a stream the tool input travels as JSON text inside a string, for the client to
        // collect and parse, while the opening block shows an empty input object.
        delta = QJsonObject{
            {"type", "input_json_delta"},
            {"partial_json", QString::fromUtf8(QJsonDocument(reply.toolInput).toJson(QJsonDocument::Compact))}};
        stop = QStringLiteral("tool_use");
    } else {
        block = QJsonObject{{"type", "text"}, {"text", ""}};
        delta = QJsonObject{{"type", "text_delta"}, {"text", reply.text}};
    }
    // An absent "stream" reads as false and gets the plain body. The reply's delay has no effect
    // here, since only sendEvents() uses it.
    if (!body.value(QStringLiteral("stream")).toBool()) {
        // The block was built with an empty input or text for the streamed opening; insert()
        // replaces that with the full content.
        QJsonObject full = block;
        if (reply.kind == ModelReply::ToolUse)
            full.insert("input", reply.toolInput);
        else
            full.insert("text", reply.text);
        sendJson(socket, 200,
                 QJsonObject{{"id", id},
                             {"type", "message"},
                             {"role", "assistant"},
                             {"model", model},
                             {"content", QJsonArray{full}},
                             {"stop_reason", stop},
                             {"stop_sequence", QJsonValue::Null},
                             {"usage", usage}});
        return;
    }
    // The order matters to a streaming client: the message opens, its block opens, fills and
    // closes, then the stop reason arrives, then the end. The whole reply fits in one delta, so a
    // delay spaces out the events and not the words of the text.
    QList<QPair<QByteArray, QJsonObject>> events;
    events << qMakePair(QByteArray("message_start"),
                        QJsonObject{{"type", "message_start"},
                                    {"message",
                                     QJsonObject{{"id", id},
                                                 {"type", "message"},
                                                 {"role", "assistant"},
                                                 {"model", model},
                                                 {"content", QJsonArray()},
                                                 {"stop_reason", QJsonValue::Null},
                                                 {"stop_sequence", QJsonValue::Null},
                                                 {"usage", usage}}}});
    events << qMakePair(QByteArray("content_block_start"),
                        QJsonObject{{"type", "content_block_start"}, {"index", 0}, {"content_block", block}});
    events << qMakePair(QByteArray("content_block_delta"),
                        QJsonObject{{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}});
    events << qMakePair(QByteArray("content_block_stop"), QJsonObject{{"type", "content_block_stop"}, {"index", 0}});
    events << qMakePair(QByteArray("message_delta"),
                        QJsonObject{{"type", "message_delta"},
                                    {"delta", QJsonObject{{"stop_reason", stop}, {"stop_sequence", QJsonValue::Null}}},
                                    {"usage", QJsonObject{{"output_tokens", 8}}}});
    events << qMakePair(QByteArray("message_stop"), QJsonObject{{"type", "message_stop"}});
    sendEvents(socket, events, reply.delayMs);
}
