#pragma once
// A loopback model server for agent programs, scripted per test. This part
// speaks the Anthropic Messages API ("POST /v1/messages", streamed as
// server-sent events when asked). Other API forms are added beside it by
// handling further paths in a subclass (see handle()).
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>

class QTcpSocket;

struct ModelHttpRequest
{
    QByteArray method;
    QString path;
    QMap<QByteArray, QByteArray> headers; // lower-cased names
    QByteArray body;
    QJsonObject json() const;
};

// One scripted answer of the model.
struct ModelReply
{
    enum Kind { Text, ToolUse, Error };
    Kind kind = Text;
    QString text;     // Text: the answer
    QString toolName; // ToolUse: the tool to call
    QJsonObject toolInput;
    int status = 200; // Error: HTTP status and error type
    QString errorType;
    int delayMs = 0; // pause between streamed events (a slow answer)

    static ModelReply say(const QString &text, int delayMs = 0);
    static ModelReply callTool(const QString &name, const QJsonObject &input);
    static ModelReply fail(int status, const QString &type, const QString &message);
};

class ModelServerStandIn : public QObject
{
    Q_OBJECT
public:
    explicit ModelServerStandIn(QObject *parent = nullptr);
    ~ModelServerStandIn() override;

    bool start();
    QUrl url() const;

    // Answers of the main conversation, in order; when none is left the
    // model says fallbackText. Side requests (titles, quota probes: requests
    // without tools) always get fallbackText and take no scripted answer.
    void script(QList<ModelReply> replies) { _replies = std::move(replies); }
    void setFallbackText(const QString &text) { _fallback = text; }

    QList<ModelHttpRequest> requests() const { return _requests; }
    // Requests that carried tools (the agent's own turns).
    QList<QJsonObject> agentTurns() const;

Q_SIGNALS:
    void requestReceived(const QString &path);

protected:
    // Answers one complete request; true when handled. Subclasses add paths.
    virtual bool handle(QTcpSocket *socket, const ModelHttpRequest &request);
    void sendJson(QTcpSocket *socket, int status, const QJsonObject &body);
    void sendEvents(QTcpSocket *socket, const QList<QPair<QByteArray, QJsonObject>> &events, int delayMs);

private:
    void onReadable(QTcpSocket *socket);
    void answerMessages(QTcpSocket *socket, const ModelHttpRequest &request);

    QTcpServer _server;
    QMap<QTcpSocket *, QByteArray> _buffers;
    QList<ModelHttpRequest> _requests;
    QList<ModelReply> _replies;
    QString _fallback = QStringLiteral("ok");
    int _messageCounter = 0;
};
