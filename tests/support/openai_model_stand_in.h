#pragma once
// The OpenAI side of the loopback model server: the Responses API
// ("POST /v1/responses", streamed as server-sent events) that Codex speaks,
// Chat Completions ("POST /v1/chat/completions", streamed or whole) and the
// model list ("GET /v1/models"). Answers are scripted per test with the
// same ModelReply records as the Anthropic side.
#include "support/model_server_stand_in.h"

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

protected:
    bool handle(QTcpSocket *socket, const ModelHttpRequest &request) override;

private:
    ModelReply next();
    void answerResponses(QTcpSocket *socket, const QJsonObject &body);
    void answerChat(QTcpSocket *socket, const QJsonObject &body);
    void sendError(QTcpSocket *socket, const ModelReply &reply);
    // Server-sent events, each "event:" (when named) and "data:" lines.
    void sendStream(QTcpSocket *socket, const QList<QPair<QByteArray, QByteArray>> &events, int delayMs);

    QList<ModelReply> _queue;
    QString _fallbackText = QStringLiteral("ok");
    int _counter = 0;
};
