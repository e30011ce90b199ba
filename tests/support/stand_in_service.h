#pragma once
// A loopback stand-in of the Nolva service for tests: a small HTTP/1.1
// server on 127.0.0.1 (port 0) with scripted answers per method and path,
// recorded requests, faults (delays, cut connections, stalls, bodies without
// a length) and the project web socket "/api/ws" with rooms on the same port
// (meeting rooms "conf:<id>" relay their peers' signalling).
// Delays and pieces are timed on the installed Clock, so a test with a
// ManualClock releases them by moving the clock. Every answer and every
// socket frame is signalled, so tests wait for those instead of sleeping.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

struct RecordedRequest
{
    QByteArray method;
    QString path;       // decoded path, e.g. "/api/projects/a b"
    QByteArray rawPath; // as sent, e.g. "/api/projects/a%20b"
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    QJsonValue json() const;
    // Multipart body parts: name -> (filename, content type, content).
    struct Part
    {
        QByteArray name;
        QByteArray fileName;
        QByteArray contentType;
        QByteArray content;
        bool isFile = false;
    };
    QList<Part> multipart() const;
};

Q_DECLARE_METATYPE(RecordedRequest)

struct StandInAnswer
{
    enum class Fault {
        None,
        CutBeforeAnswer, // close the connection without a byte of answer (the
                         // client library may then send the request again by itself)
        CutAfterBytes,   // announce the full length, send `cutAfter` body bytes, close
        Stall,           // never answer, keep the connection open
    };

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;
    int delayMs = 0; // on the installed Clock
    Fault fault = Fault::None;
    qint64 cutAfter = 0;
    // Send the body without Content-Length and close the connection at its end.
    bool noLength = false;
    // Send the body in these pieces, `pieceDelayMs` apart on the installed
    // Clock (body is ignored).
    QList<QByteArray> pieces;
    int pieceDelayMs = 0;

    static StandInAnswer json(int status, const QJsonValue &value, int delayMs = 0);
    static StandInAnswer bytes(int status, QByteArray body, QByteArray contentType = "application/octet-stream",
                               int delayMs = 0);
    // A dropped answer: the status line and headers arrive, the body does not.
    static StandInAnswer cut();
    static StandInAnswer stall();
    // A file answer that honours "Range: bytes=N-" with 206 unless `ignoreRange`.
    static StandInAnswer file(const RecordedRequest &request, const QByteArray &content, bool ignoreRange = false);
};

class StandInService : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<StandInAnswer(const RecordedRequest &)>;

    explicit StandInService(QObject *parent = nullptr);
    ~StandInService() override;

    bool start();   // 127.0.0.1, a free port
    void stop();    // closes the listener and every connection: later requests are refused
    bool restart(); // stop, then listen again on the same port
    bool isListening() const;
    quint16 port() const { return _port; }
    QUrl url() const; // "http://127.0.0.1:<port>"

    // Scripted answers. `path` is the path as sent, encoded segments and all
    // ("/api/projects/a%20b"); a path ending in "*" matches every path with
    // that prefix; method "*" matches any method. requestsTo matches the same way.
    // Unscripted requests get 404 {"detail": "Not Found"}.
    void answer(const QByteArray &method, const QString &path, int status, const QJsonValue &body, int delayMs = 0);
    void answer(const QByteArray &method, const QString &path, int status, const QByteArray &body,
                const QByteArray &contentType = "application/octet-stream", int delayMs = 0);
    void answer(const QByteArray &method, const QString &path, const StandInAnswer &answer);
    // Answers used one after the other; the last one repeats.
    void answerSequence(const QByteArray &method, const QString &path, const QList<StandInAnswer> &answers);
    void handle(const QByteArray &method, const QString &path, Handler handler);
    void clearAnswers();

    // Hold mode: every request from now on is recorded and left unanswered
    // until released, with its scripted answer or with a failure. Turning
    // holding off answers nothing by itself.
    void setHolding(bool holding) { _holding = holding; }
    bool holding() const { return _holding; }
    int heldCount() const { return int(_held.size()); }
    // Answers the held requests with their scripted answers (a request that
    // arrives while they are answered is held again while holding is on);
    // the count of answers sent.
    int releaseHeld();
    // Answers them with `status` and {"detail": <reason phrase>}.
    int releaseHeld(int status);
    // Changes every answer before it goes out (an empty function: none).
    using AnswerFilter = std::function<void(const RecordedRequest &, StandInAnswer &)>;
    void setAnswerFilter(AnswerFilter filter) { _filter = std::move(filter); }

    QList<RecordedRequest> requests() const { return _requests; }
    QList<RecordedRequest> requestsTo(const QByteArray &method, const QString &path) const;
    void clearRequests() { _requests.clear(); }
    // Waits (spinning the event loop) until `count` requests were recorded.
    bool waitForRequests(int count, int timeoutMs = 10000) const;

    // Web socket "/api/ws".
    enum class SocketMode {
        Normal,       // the upgrade completes; pings are answered, frames exchanged
        Mute,         // the upgrade completes, then nothing more: no pong, no frame read
        NeverUpgrade, // the request is read and never answered
    };
    void setSocketMode(SocketMode mode) { _socketMode = mode; }
    int socketAttempts() const { return int(_socketHeaders.size()); } // upgrade requests seen
    void broadcast(const QString &room, const QJsonObject &frame);
    void broadcastText(const QString &room, const QString &text);     // any text, also not JSON
    QStringList joins() const { return _joins; }                      // rooms of every join frame seen, in order
    QList<QJsonObject> socketFrames() const { return _socketFrames; } // every frame received
    QList<QUrl> socketUrls() const { return _socketUrls; }            // addresses of accepted sockets
    QList<QMap<QByteArray, QByteArray>> socketHeaders() const { return _socketHeaders; }
    int openSockets() const;
    void closeSockets(); // the service ends every socket

Q_SIGNALS:
    void requestReceived(const RecordedRequest &request);
    // The whole answer to `request` was written (a cut answer: what was sent of it).
    void answerSent(const RecordedRequest &request, int status);
    void socketRequested(const QUrl &url);                          // an upgrade request arrived
    void socketFrameReceived(const QJsonObject &frame);             // a frame from the program
    void socketFrameSent(const QString &room, const QString &text); // a frame to a room
    void socketJoined(const QString &room);

private:
    struct Route
    {
        QByteArray method;
        QString path;
        QList<StandInAnswer> answers;
        Handler handler;
        int used = 0;
    };
    struct Connection;

    void onNewConnection();
    void onReadable(QTcpSocket *socket);
    void processNext(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const StandInAnswer &answer, const RecordedRequest &request);
    bool takeSocket(QTcpSocket *socket, const QByteArray &head);
    StandInAnswer answerFor(const RecordedRequest &request);
    void onSocket();
    void send(QTcpSocket *socket, StandInAnswer answer, const RecordedRequest &request);
    int release(const std::function<StandInAnswer(const RecordedRequest &)> &answer);

    QTcpServer _server;
    QWebSocketServer *_sockets = nullptr;
    quint16 _port = 0;
    QList<Route> _routes;
    QList<RecordedRequest> _requests;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> _connections;
    struct Member
    {
        QPointer<QWebSocket> socket;
        QStringList rooms;
        QString peerId; // in the rooms "conf:<id>": ids from 1 up
    };
    // Meeting rooms "conf:<id>": "conf.peers" to the newcomer, "conf.peer_joined"
    // and "conf.peer_left" to the others, "signal" routed by "to" with "from".
    void confJoined(const std::shared_ptr<Member> &member, const QString &room);
    void confLeft(const std::shared_ptr<Member> &member, const QString &room);
    int _lastPeerId = 0;
    QList<std::shared_ptr<Member>> _members;
    QStringList _joins;
    QList<QJsonObject> _socketFrames;
    QList<QUrl> _socketUrls;
    QList<QMap<QByteArray, QByteArray>> _socketHeaders;
    SocketMode _socketMode = SocketMode::Normal;
    QList<QPointer<QTcpSocket>> _heldSockets; // mute and never-upgraded sockets
    struct Held
    {
        QPointer<QTcpSocket> socket;
        RecordedRequest request;
    };
    bool _holding = false;
    QList<Held> _held;
    AnswerFilter _filter;
};
