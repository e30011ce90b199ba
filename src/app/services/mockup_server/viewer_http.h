#pragma once
// The small HTTP/1.1 server both loopback viewers run on: 127.0.0.1, a port
// the system picks, one QTcpSocket per connection, requests of one
// connection handled one after the other, connections handled interleaved.
// A request head is at most 16 KiB, a body at most 1 MiB (413); a request
// not read whole within 10 s on the Clock ends its connection. An answer
// may be an event stream, held open until the browser or close() ends it.
// close() aborts every socket at once. GUI thread only.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class ClockTimer;
class QTcpSocket;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method;
    QByteArray target;                    // as sent: path and query
    QByteArray rawPath;                   // the target without its query, still percent-encoded
    QByteArray rawQuery;                  // after the "?", "" when none
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QUrlQuery query() const;
};

struct HttpAnswer
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    HttpHeaders headers;

    static HttpAnswer empty(int status);
    static HttpAnswer text(int status, const QString &text);
    static HttpAnswer json(int status, const QByteArray &json);
};

// One connection's current request, given to the server's handler. The
// handler answers it once (respond or openStream), now or later; while it
// has not, the connection reads nothing further.
class HttpExchange final : public QObject
{
    Q_OBJECT
public:
    // Every answer gets "Cache-Control: no-store" and a length.
    void respond(const HttpAnswer &answer);
    // Starts an event stream: status 200, "text/event-stream", no length;
    // the connection then only carries writes.
    void openStream(const HttpHeaders &headers = {});
    // Sends bytes on an open stream; false when the connection is gone, the
    // write failed or the viewer stopped reading (the connection is cut).
    bool write(const QByteArray &bytes);
    bool connected() const;
    bool answered() const { return _answered; }
    // Cuts the connection now.
    void abort();

Q_SIGNALS:
    // The connection ended (the browser went away, an error, abort, close).
    void gone();

private:
    friend class ViewerHttp;
    explicit HttpExchange(QTcpSocket *socket, QObject *parent);
    QPointer<QTcpSocket> _socket;
    bool _answered = false;
    bool _stream = false;
    bool _keepAlive = true;
    std::function<void()> _done; // the connection reads on
};

class ViewerHttp final : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaxHead = 16 * 1024;
    static constexpr qsizetype kMaxBody = 1024 * 1024;
    static constexpr std::chrono::milliseconds kReadLimit{10'000};
    // Bytes an event stream may have waiting for a viewer that does not read.
    static constexpr qint64 kMaxBacklog = 1024 * 1024;

    // The exchange lives until its connection ends; the handler must not
    // keep it past gone() (a QPointer or CoGuard on it tells).
    using Handler = std::function<void(const HttpRequest &request, HttpExchange *exchange)>;

    explicit ViewerHttp(Handler handler, QObject *parent = nullptr);
    ~ViewerHttp() override;

    // Listens on 127.0.0.1 with a port the system picks; true when listening.
    bool listen();
    bool isListening() const { return _server.isListening(); }
    quint16 port() const { return _server.isListening() ? _server.serverPort() : 0; }
    // Stops listening and aborts every connection, streams included.
    void close();
    int connectionCount() const { return int(_connections.size()); }

private:
    struct Connection;
    void onNewConnection();
    void readFrom(Connection *connection);
    void failRequest(Connection *connection, int status);
    void drop(QTcpSocket *socket);

    Handler _handler;
    QTcpServer _server;
    QList<Connection *> _connections;
};

// Percent-decodes a path segment or path; none for a broken escape or a
// result that is not UTF-8.
std::optional<QString> percentDecoded(const QByteArray &raw);

// The HTML with the script block ("<script>", a line break, the script, a
// line break, "</script>") just before its last "</body>" in any letter
// case, or at its end when it has none.
QString injectBridge(const QString &html, const QString &script);

// The policy of pages the viewers serve but did not write (a prototype's
// HTML, a design variant's files): a sandbox of their own origin, no
// connections, no form posts, so their scripts cannot reach "/api".
QByteArray sandboxPolicy();

// A viewer asset from the program's resources (":/assets/viewer/<name>").
QByteArray viewerAsset(const QString &name);
