#pragma once
// A loopback stand-in of an OpenAI-compatible chat-completions server.
// Answers are scripted per test: queued in order, the last one repeats.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class ChatModelStandIn : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
        bool hang = false;   // never answer
        int cutAfter = -1;   // send only this many body bytes, then close
        int trickleMs = 0;   // send the body one byte at a time, this far apart
        QByteArray location; // a Location header
    };
    struct Received
    {
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QJsonObject body;
        QByteArray header(const QByteArray &name) const;
    };

    explicit ChatModelStandIn(QObject *parent = nullptr);
    bool start();
    QUrl baseUrl() const; // ends in "/v1"

    void enqueue(Answer answer);
    // Helpers for common answers.
    static Answer text(const QString &content, int promptTokens = 10, int completionTokens = 5);
    static Answer toolCalls(const QList<QPair<QString, QString>> &calls, const QString &content = QString());
    static Answer error(int status, const QByteArray &body);

    const QList<Received> &received() const { return _received; }

Q_SIGNALS:
    void requestReceived();

private:
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket);

    QTcpServer _server;
    QList<Answer> _queue;
    Answer _last;
    QList<Received> _received;
    int _callId = 0;
};
