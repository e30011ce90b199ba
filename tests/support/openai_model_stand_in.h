#pragma once
// The OpenAI side of the loopback model server: the Responses API
// ("POST /v1/responses", streamed as server-sent events) that Codex speaks,
// Chat Completions ("POST /v1/chat/completions", streamed or whole) and the
// model list ("GET /v1/models"). Answers are scripted per test with the
// same ModelReply records as the Anthropic side.
#include "support/model_server_stand_in.h"

// One scripted answer of "POST /v1/images/generations".
struct ImageReply
{
    enum Kind { Base64, Url, Error, Stall };
    Kind kind = Base64;
    QByteArray bytes; // Base64, Url: the picture
    int status = 200; // Error
    QString message;  // Error: the body's text
    QString url;      // Url: this address instead of the served picture

    static ImageReply base64(const QByteArray &bytes) { return ImageReply{Base64, bytes, 200, {}, {}}; }
    // The picture served by this stand-in at "/v1/images/files/<n>".
    static ImageReply served(const QByteArray &bytes) { return ImageReply{Url, bytes, 200, {}, {}}; }
    static ImageReply at(const QString &url) { return ImageReply{Url, {}, 200, {}, url}; }
    static ImageReply fail(int status, const QString &message) { return ImageReply{Error, {}, status, message, {}}; }
    // The request is read and never answered.
    static ImageReply stall() { return ImageReply{Stall, {}, 200, {}, {}}; }
};

class OpenAiModelStandIn : public ModelServerStandIn
{
    Q_OBJECT
public:
    explicit OpenAiModelStandIn(QObject *parent = nullptr);

    // "http://127.0.0.1:<port>/v1"
    QUrl baseUrl() const;
    // Answers of the OpenAI paths, in order; when none is left the model
    // says the fallback text.
    void scriptOpenAi(QList<ModelReply> replies) { _queue = std::move(replies); }
    void setOpenAiFallback(const QString &text) { _fallbackText = text; }
    int pendingReplies() const { return int(_queue.size()); }
    // Bodies of the requests to one path, in arrival order.
    QList<QJsonObject> bodiesOf(const QString &path) const;
    // Answers of the image generations, in order; when none is left a
    // one-pixel PNG in "b64_json".
    void scriptImages(QList<ImageReply> replies) { _images = std::move(replies); }
    static QByteArray pixelPng();

protected:
    bool handle(QTcpSocket *socket, const ModelHttpRequest &request) override;

private:
    ModelReply next();
    void answerResponses(QTcpSocket *socket, const QJsonObject &body);
    void answerChat(QTcpSocket *socket, const QJsonObject &body);
    bool handleImages(QTcpSocket *socket, const ModelHttpRequest &request);
    void sendError(QTcpSocket *socket, const ModelReply &reply);
    // Server-sent events, each "event:" (when named) and "data:" lines.
    void sendStream(QTcpSocket *socket, const QList<QPair<QByteArray, QByteArray>> &events, int delayMs);

    QList<ModelReply> _queue;
    QString _fallbackText = QStringLiteral("ok");
    int _counter = 0;
    QList<ImageReply> _images;
    QList<QByteArray> _servedImages;
};
