/*
 * Turns scripted replies into OpenAI-style HTTP answers. handle() picks the endpoint by method and
 * path and leaves what it doesn't know to the base class. The Responses and Chat Completions
 * endpoints draw on one reply queue through next() and number their ids from one counter, while
 * image generation has a queue of its own. Streamed answers are first collected as a list of
 * events, which sendStream() then frames and paces.
 */
#include "support/openai_model_stand_in.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Compact JSON holds no raw line breaks (those inside strings are escaped), so it fits the single
// "data:" line that sendStream() writes per event.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Fixed figures that add up, 120 + 8 = 128; answerChat() reports the same totals under its own key
// names.
QJsonObject responseUsage()
{
    return QJsonObject{{"input_tokens", 120},
                       {"input_tokens_details", QJsonObject{{"cached_tokens", 0}}},
                       {"output_tokens", 8},
                       {"output_tokens_details", QJsonObject{{"reasoning_tokens", 0}}},
                       {"total_tokens", 128}};
}

} // namespace

OpenAiModelStandIn::OpenAiModelStandIn(QObject *parent) : ModelServerStandIn(parent) {}

// The path is part of the result because handle() matches full paths: a client that appends
// "/responses" arrives at "/v1/responses".
QUrl OpenAiModelStandIn::baseUrl() const
{
    QUrl u = url();
    u.setPath(QStringLiteral("/v1"));
    return u;
}

// The query is cut from the recorded path but not from the argument: "/v1/models" finds a request
// to "/v1/models?limit=5", while an argument with a query finds nothing.
QList<QJsonObject> OpenAiModelStandIn::bodiesOf(const QString &path) const
{
    QList<QJsonObject> out;
    for (const ModelHttpRequest &r : requests())
        if (r.path.section(QLatin1Char('?'), 0, 0) == path)
            out << r.json();
    return out;
}

// Removes the reply it returns, so each call uses up one scripted answer, whichever text endpoint
// asks. With two replies queued, a chat request followed by a responses request empties the queue,
// and the third request gets the fallback.
ModelReply OpenAiModelStandIn::next()
{
    if (!_queue.isEmpty())
        return _queue.takeFirst();
    return ModelReply::say(_fallbackText);
}

QByteArray OpenAiModelStandIn::pixelPng()
{
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
}

// Returning false means "not an image request" and lets handle() try its other paths; true ends
// the dispatch, even if nothing was written.
bool OpenAiModelStandIn::handleImages(QTcpSocket *socket, const ModelHttpRequest &request)
{
    const QString path = request.path.section(QLatin1Char('?'), 0, 0);
    const QString files = QStringLiteral("/v1/images/files/");
    if (request.method == "GET" && path.startsWith(files)) {
        const int n = path.mid(files.size()).toInt();
        // The number is an index into the pictures served so far: with two of them, 0 and 1 are
        // found and 2 falls through to the other handlers.
        if (n < 0 || n >= _servedImages.size())
            return false;
        const QByteArray &bytes = _servedImages.at(n);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                      + QByteArray::number(bytes.size()) + "\r\nConnection: close\r\n\r\n" + bytes);
        return true;
    }
    if (request.method != "POST" || path != QLatin1String("/v1/images/generations"))
        return false;
    // Taken only after the method and path have matched, so fetching a served picture uses up no
    // scripted reply.
    const ImageReply reply = _images.isEmpty() ? ImageReply::base64(pixelPng()) : _images.takeFirst();
    switch (reply.kind) {
    // Counts as handled although nothing is sent; with false the base class would get the request.
    // The client waits until it gives up by itself.
    case ImageReply::Stall:
        return true;
    case ImageReply::Error:
        sendJson(socket, reply.status, QJsonObject{{"error", QJsonObject{{"message", reply.message}}}});
        return true;
    case ImageReply::Url: {
        QString url = reply.url;
        if (url.isEmpty()) {
            // Stored before the address is built, so the index is the new size minus one: the
            // first picture gets ".../files/0". The list only grows, which keeps earlier addresses
            // valid.
            _servedImages << reply.bytes;
            // The local variable hides the method of the same name, hence this->.
            url = this->url().toString() + files + QString::number(_servedImages.size() - 1);
        }
        sendJson(socket, 200, QJsonObject{{"created", 1}, {"data", QJsonArray{QJsonObject{{"url", url}}}}});
        return true;
    }
    case ImageReply::Base64:
        sendJson(
            socket, 200,
            QJsonObject{{"created", 1},
                        {"data", QJsonArray{QJsonObject{{"b64_json", QString::fromLatin1(reply.bytes.toBase64())}}}}});
        return true;
    }
    return false;
}

// The paths here are tried before the base class, so they win over its own. A known path with
// another method, such as GET on "/v1/responses", goes to the base class as well.
bool OpenAiModelStandIn::handle(QTcpSocket *socket, const ModelHttpRequest &request)
{
    if (handleImages(socket, request))
        return true;
    const QString path = request.path.section(QLatin1Char('?'), 0, 0);
    if (request.method == "POST" && path == QLatin1String("/v1/responses")) {
        answerResponses(socket, request.json());
        return true;
    }
    if (request.method == "POST" && path == QLatin1String("/v1/chat/completions")) {
        answerChat(socket, request.json());
        return true;
    }
    if (request.method == "GET" && path == QLatin1String("/v1/models")) {
        sendJson(socket, 200,
                 QJsonObject{{"object", "list"},
                             {"data", QJsonArray{QJsonObject{{"id", "test-model"}, {"object", "model"}}}}});
        return true;
    }
    return ModelServerStandIn::handle(socket, request);
}

// Sent as plain JSON with the scripted status, also when the client asked for a stream; callers
// must therefore choose it before sendStream() writes its 200 header. The error type fills both
// "type" and "code".
void OpenAiModelStandIn::sendError(QTcpSocket *socket, const ModelReply &reply)
{
    sendJson(socket, reply.status,
             QJsonObject{{"error",
                          QJsonObject{{"message", reply.text}, {"type", reply.errorType}, {"code", reply.errorType}}}});
}

// Sends the header at once and then one HTTP chunk per event. Chunked encoding is used because no
// total length is announced.
void OpenAiModelStandIn::sendStream(QTcpSocket *socket, const QList<QPair<QByteArray, QByteArray>> &events, int delayMs)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n");
    // The chunk size is hexadecimal and counts only the data: "data: [DONE]" with its two line
    // feeds is 14 bytes, so the chunk starts with "e".
    auto chunk = [](const QByteArray &data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; };
    QList<QByteArray> pieces;
    // An empty name leaves out the "event:" line, as the chat stream needs. The blank line at the
    // end closes the event.
    for (const auto &e : events)
        pieces << chunk((e.first.isEmpty() ? QByteArray() : "event: " + e.first + "\n") + "data: " + e.second + "\n\n");
    // The zero-length chunk ends the body, so it has to stay the last piece.
    pieces << QByteArray("0\r\n\r\n");
    QPointer<QTcpSocket> guard(socket);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (delayMs <= 0) {
            socket->write(pieces.at(i));
            continue;
        }
        // All timers start now, so the delay is multiplied by the position: with 50 ms the pieces
        // go out at 0, 50 and 100 ms. The socket as context drops the timers if it is deleted, and
        // the state check covers a client that has hung up. Each piece is captured by value
        // because the list is gone by then.
        QTimer::singleShot(int(delayMs * i), socket, [guard, piece = pieces.at(i)] {
            if (guard && guard->state() == QAbstractSocket::ConnectedState)
                guard->write(piece);
        });
    }
}

// Always streams, whatever the body's "stream" says. A text reply gives five events (created, item
// added, delta, item done, completed), a tool call three, without the added and delta events.
void OpenAiModelStandIn::answerResponses(QTcpSocket *socket, const QJsonObject &body)
{
    const ModelReply reply = next();
    if (reply.kind == ModelReply::Error) {
        sendError(socket, reply);
        return;
    }
    // Errors return before this, so they use up no number. The first answer gets "resp_1" with
    // "msg_1", or with "fc_1" and "call_1" for a tool call.
    const int n = ++_counter;
    const QString responseId = QStringLiteral("resp_%1").arg(n);
    const QString model = body.value("model").toString(QStringLiteral("test-model"));
    QJsonObject item;
    QList<QPair<QByteArray, QByteArray>> events;
    events << qMakePair(
        QByteArray("response.created"),
        compact(
            QJsonObject{{"type", "response.created"},
                        {"response", QJsonObject{{"id", responseId}, {"model", model}, {"status", "in_progress"}}}}));
    if (reply.kind == ModelReply::ToolUse) {
        // "arguments" is a string holding JSON text, not a nested object: an input of {"a": 1} is
        // sent as "{\"a\":1}".
        item = QJsonObject{{"type", "function_call"},
                           {"id", QStringLiteral("fc_%1").arg(n)},
                           {"call_id", QStringLiteral("call_%1").arg(n)},
                           {"name", reply.toolName},
                           {"arguments", QString::fromUtf8(compact(reply.toolInput))},
                           {"status", "completed"}};
    } else {
        const QString itemId = QStringLiteral("msg_%1").arg(n);
        item = QJsonObject{
            {"type", "message"},
            {"id", itemId},
            {"role", "assistant"},
            {"status", "completed"},
            {"content",
             QJsonArray{QJsonObject{{"type", "output_text"}, {"text", reply.text}, {"annotations", QJsonArray()}}}}};
        // The item is announced empty and in progress before the delta that names it by item_id;
        // the whole text then comes in one delta.
        events << qMakePair(QByteArray("response.output_item.added"),
                            compact(QJsonObject{{"type", "response.output_item.added"},
                                                {"output_index", 0},
                                                {"item",
                                                 QJsonObject{{"type", "message"},
                                                             {"id", itemId},
                                                             {"role", "assistant"},
                                                             {"status", "in_progress"},
                                                             {"content", QJsonArray()}}}}));
        events << qMakePair(QByteArray("response.output_text.delta"),
                            compact(QJsonObject{{"type", "response.output_text.delta"},
                                                {"item_id", itemId},
                                                {"output_index", 0},
                                                {"content_index", 0},
                                                {"delta", reply.text}}));
    }
    // The same finished item goes into this event and into the output of "response.completed", so
    // the two can't disagree.
    events << qMakePair(
        QByteArray("response.output_item.done"),
        compact(QJsonObject{{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}}));
    events << qMakePair(QByteArray("response.completed"),
                        compact(QJsonObject{{"type", "response.completed"},
                                            {"response",
                                             QJsonObject{{"id", responseId},
                                                         {"model", model},
                                                         {"status", "completed"},
                                                         {"output", QJsonArray{item}},
                                                         {"usage", responseUsage()}}}}));
    sendStream(socket, events, reply.delayMs);
}

// Answers whole or as a stream depending on the body's "stream"; a missing or non-boolean value
// counts as false.
void OpenAiModelStandIn::answerChat(QTcpSocket *socket, const QJsonObject &body)
{
    const ModelReply reply = next();
    if (reply.kind == ModelReply::Error) {
        sendError(socket, reply);
        return;
    }
    const int n = ++_counter;
    const QString id = QStringLiteral("chatcmpl-%1").arg(n);
    const QString model = body.value("model").toString(QStringLiteral("test-model"));
    const QJsonObject usage{{"prompt_tokens", 120}, {"completion_tokens", 8}, {"total_tokens", 128}};
    const bool tool = reply.kind == ModelReply::ToolUse;
    // Built for text replies too, with an empty name, but used only when the reply is a tool call.
    const QJsonObject call{
        {"id", QStringLiteral("call_%1").arg(n)},
        {"type", "function"},
        {"function",
         QJsonObject{{"name", reply.toolName}, {"arguments", QString::fromUtf8(compact(reply.toolInput))}}}};
    const QString finish = tool ? QStringLiteral("tool_calls") : QStringLiteral("stop");
    if (!body.value("stream").toBool()) {
        QJsonObject message{{"role", "assistant"},
                            {"content", tool ? QJsonValue(QJsonValue::Null) : QJsonValue(reply.text)}};
        if (tool)
            message.insert("tool_calls", QJsonArray{call});
        sendJson(socket, 200,
                 QJsonObject{{"id", id},
                             {"object", "chat.completion"},
                             {"model", model},
                             {"choices",
                              QJsonArray{QJsonObject{{"index", 0}, {"message", message}, {"finish_reason", finish}}}},
                             {"usage", usage}});
        return;
    }
    // Captures by reference, so it must not outlive this method. The finish reason stays null in
    // every chunk but the last JSON one.
    auto chunkOf = [&](const QJsonObject &delta, const QJsonValue &finishReason) {
        return compact(QJsonObject{
            {"id", id},
            {"object", "chat.completion.chunk"},
            {"model", model},
            {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", delta}, {"finish_reason", finishReason}}}}});
    };
    QList<QPair<QByteArray, QByteArray>> events;
    events << qMakePair(QByteArray(), chunkOf(QJsonObject{{"role", "assistant"}, {"content", ""}}, QJsonValue::Null));
    if (tool) {
        // Streamed tool calls carry an index by which clients join the fragments; the whole answer
        // above has none, so it is added to a copy.
        QJsonObject indexed = call;
        indexed.insert("index", 0);
        events << qMakePair(QByteArray(), chunkOf(QJsonObject{{"tool_calls", QJsonArray{indexed}}}, QJsonValue::Null));
    } else {
        events << qMakePair(QByteArray(), chunkOf(QJsonObject{{"content", reply.text}}, QJsonValue::Null));
    }
    // chunkOf() returns bytes, so the last chunk is parsed back into an object to add the usage.
    // Its delta is empty; it only carries the finish reason and the totals.
    QJsonObject last = QJsonDocument::fromJson(chunkOf(QJsonObject(), finish)).object();
    last.insert("usage", usage);
    events << qMakePair(QByteArray(), compact(last));
    // The end marker of a chat stream is plain text rather than JSON, so it bypasses chunkOf().
    events << qMakePair(QByteArray(), QByteArray("[DONE]"));
    sendStream(socket, events, reply.delayMs);
}
