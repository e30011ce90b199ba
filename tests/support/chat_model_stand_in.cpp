/*
 * Serves scripted chat-completion answers over loopback HTTP and records each complete request.
 * Bytes gather per socket until the headers and the announced body are there; the request is then
 * stored, signalled and answered, in that order. The answer comes from the queue, or repeats the
 * last one used when the queue is empty. Everything runs on the event loop, so a test must keep it
 * spinning.
 */
#include "support/chat_model_stand_in.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

// Compares names without regard to case and returns the first match, or an empty array when there
// is none.
QByteArray ChatModelStandIn::Received::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

ChatModelStandIn::ChatModelStandIn(QObject *parent) : QObject(parent)
{
    // Gives a request that arrives before anything was queued a valid 200 answer.
    _last = text(QStringLiteral("Готово"));
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool ChatModelStandIn::start()
{
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    return _server.listen(QHostAddress::LocalHost, 0);
}

QUrl ChatModelStandIn::baseUrl() const
{
    // The port is known only once start() has succeeded.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(_server.serverPort()));
}

void ChatModelStandIn::enqueue(Answer answer)
{
    _queue.append(std::move(answer));
}

namespace {
ChatModelStandIn::Answer answerWith(int status, const QByteArray &body)
{
    ChatModelStandIn::Answer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}
} // namespace

ChatModelStandIn::Answer ChatModelStandIn::text(const QString &content, int promptTokens, int completionTokens)
{
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    QJsonObject body{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", message}}}},
                     {"usage", QJsonObject{{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens}}}};
    return answerWith(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

ChatModelStandIn::Answer ChatModelStandIn::toolCalls(const QList<QPair<QString, QString>> &calls,
                                                     const QString &content)
{
    // Shared by all instances, so ids stay unique within the process: two calls give call_1 and
    // call_2, the next answer starts at call_3.
    static int counter = 0;
    QJsonArray list;
    for (const auto &c : calls) {
        list.append(QJsonObject{{"id", QStringLiteral("call_%1").arg(++counter)},
                                {"type", "function"},
                                {"function", QJsonObject{{"name", c.first}, {"arguments", c.second}}}});
    }
    QJsonObject message{{"role", "assistant"}, {"tool_calls", list}};
    // Without text the content is an explicit JSON null, not an empty string.
    message.insert("content", content.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(content));
    QJsonObject body{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", message}}}},
                     {"usage", QJsonObject{{"prompt_tokens", 20}, {"completion_tokens", 7}}}};
    return answerWith(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

ChatModelStandIn::Answer ChatModelStandIn::error(int status, const QByteArray &body)
{
    return answerWith(status, body);
}

void ChatModelStandIn::onReadyRead(QTcpSocket *socket)
{
    // A request may arrive in several pieces, so what came so far is kept as a property of its own
    // socket.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    qsizetype length = 0;
    Received r;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    r.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        r.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n". With headerEnd 100 and a length of 20, parsing waits
    // for 124 bytes. Without a Content-Length the body counts as empty.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    r.body = QJsonDocument::fromJson(buffer.mid(headerEnd + 4, length)).object();
    socket->setProperty("buffer", QByteArray());
    _received.append(r);
    // Emitted before the answer is chosen, so a directly connected slot can still enqueue the
    // answer to this very request.
    Q_EMIT requestReceived();
    respond(socket);
}

void ChatModelStandIn::respond(QTcpSocket *socket)
{
    // A hanging answer is remembered too, and repeats until another is queued.
    const Answer answer = _queue.isEmpty() ? _last : _queue.takeFirst();
    _last = answer;
    if (answer.hang)
        return;
    // The client may hang up during the delay, which deletes the socket; the guard then turns
    // null.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(answer.delayMs, this, [guard, answer] {
        if (!guard)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status)
            + " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.body.size())
            + "\r\nConnection: close\r\n";
        if (!answer.location.isEmpty())
            head += "Location: " + answer.location + "\r\n";
        head += "\r\n";
        // Content-Length above still states the full size, so a cut body reaches the client as a
        // truncated one.
        const QByteArray body = answer.cutAfter >= 0 ? answer.body.left(answer.cutAfter) : answer.body;
        if (answer.trickleMs <= 0) {
            guard->write(head + body);
            guard->flush();
            guard->disconnectFromHost();
            return;
        }
        guard->write(head);
        // Owned by the socket, so the timer ends with the connection.
        auto *drip = new QTimer(guard.data());
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(drip, &QTimer::timeout, guard.data(), [guard, drip, body, sent] {
            // The close takes a tick of its own: 3 bytes at 50 ms go out at 50, 100 and 150, and
            // the connection closes at 200.
            if (*sent >= body.size()) {
                drip->stop();
                guard->disconnectFromHost();
                return;
            }
            guard->write(body.mid((*sent)++, 1));
            guard->flush();
        });
        drip->start(answer.trickleMs);
    });
}
