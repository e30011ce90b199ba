#pragma once
// The prototype viewer: a loopback HTTP server that shows one prototype
// version of the older HTML format in the user's browser (the viewer page,
// the version's HTML in a sandbox with the bridge script, the notes, the
// manifest and an event stream) and carries the viewer's actions to the
// service. One session at a time: each open() replaces the one shown, on
// the same port, until close(). Every path begins with the server's random
// token, and the API and the prototype need the session a one-time entry
// gives (ViewerGate). Process-wide, GUI thread only; emits changed()
// when it starts or stops listening or its session changes.
#include "services/mockup_server/viewer_gate.h"
#include "services/mockup_server/viewer_http.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

// What the viewer shows: one prototype version, seen by one user.
struct MockupSession
{
    QString projectId;
    QString prototypeId;
    QString role = QStringLiteral("team"); // "client" for a customer or guest
    QString userId;
    bool operator==(const MockupSession &) const = default;
};

class MockupServer final : public QObject
{
    Q_OBJECT
public:
    static MockupServer *instance();
    // Closes the server and forgets every state (tests).
    static void resetForTests();

    // Makes the session current, fetches its version and starts listening
    // when not yet listening. Completes with a one-time address for the
    // browser (entry()); a failed fetch fails it (the session is the new
    // one all the same); a close() meanwhile leaves the server closed and
    // gives "".
    QCoro::Task<QString> open(MockupSession session);
    // "http://127.0.0.1:<port>/<token>/" while listening, else "": the page,
    // which reads the viewer's API only with the session cookie.
    QString url() const;
    // A new one-time address that gives a browser the session and the page
    // (ViewerGate); "" while not listening.
    QString entry();
    quint16 port() const;
    bool listening() const { return _http != nullptr; }
    std::optional<MockupSession> session() const { return _session; }
    // Fetches the version again, then tells every viewer {"type": "pins"}.
    QCoro::Task<void> reload();
    // Sends one event to every open event stream; a stream that cannot be
    // written is dropped.
    void push(const QJsonObject &event);
    // Ends every stream and connection and stops listening; the next open
    // binds a new port with a new token.
    void close();

    // The state the viewer reads.
    QJsonObject state() const;
    int clientCount() const { return int(_clients.size()); }
    static QString statusLabel(const QString &status);

Q_SIGNALS:
    void changed();
    // The viewer posted its pointer (the body as posted).
    void pointer(const QJsonObject &body);

private:
    MockupServer();
    QCoro::Task<void> refresh();
    void handle(const HttpRequest &request, HttpExchange *exchange);
    QCoro::Task<void> serve(HttpRequest request, HttpExchange *exchange, QByteArray path);
    void openStream(HttpExchange *exchange);

    std::unique_ptr<ViewerHttp> _http;
    ViewerGate _gate;
    std::optional<MockupSession> _session;
    QList<QPointer<HttpExchange>> _clients;
    QJsonObject _record;
    QJsonObject _manifest;
    QJsonArray _pins;
};
