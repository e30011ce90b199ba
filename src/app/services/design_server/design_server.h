#pragma once
// The design viewer: a loopback HTTP server that shows one batch of design
// variants in the user's browser: the viewer page, each variant's files
// from its local copy under a sandbox policy (the start page with the
// bridge script), the batch's state, the notes of each variant and an
// event stream that tells when notes changed. It serves only the variants
// of the batch last opened, and only regular files inside their copies.
// Every path begins with the server's random token; the API and the event
// stream need the session a one-time entry gives (ViewerGate).
// Process-wide, GUI thread only; emits changed() when it starts listening
// or its batch changes.
#include "services/mockup_server/viewer_gate.h"
#include "services/mockup_server/viewer_http.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class DesignServer final : public QObject
{
    Q_OBJECT
public:
    // The folder of a variant's local copy, filled from its bundle when needed.
    using CopySource = std::function<QCoro::Task<QString>(QString projectId, QString designId)>;

    static DesignServer *instance();
    // Closes the server and forgets the batch and the copy source (tests).
    static void resetForTests();

    // Without a copy source, variant files answer a failure.
    void setCopySource(CopySource source) { _copySource = std::move(source); }

    // Replaces the batch and starts listening when not yet listening;
    // gives a one-time address for the browser (entry()). Throws when no
    // port can be opened.
    QString open(QString projectId, QString current, QString title, QList<QJsonObject> variants);
    // "http://127.0.0.1:<port>/<token>/" while listening, else "": the page,
    // which reads the viewer's API only with the session cookie.
    QString url() const;
    // A new one-time address that gives a browser the session and the page
    // (ViewerGate); "" while not listening.
    QString entry();
    quint16 port() const;
    bool listening() const { return _http != nullptr; }
    QString projectId() const { return _projectId; }
    QString title() const { return _title; }
    // Tells every open viewer that notes changed ("data: {}").
    void notesChanged();
    // Ends every connection and stops listening (tests; the program keeps
    // the server for its whole run).
    void close();

    QJsonObject state() const;
    int clientCount() const { return int(_clients.size()); }

Q_SIGNALS:
    void changed();

private:
    DesignServer();
    void handle(const HttpRequest &request, HttpExchange *exchange);
    QCoro::Task<void> serve(HttpRequest request, HttpExchange *exchange, QByteArray path);
    QCoro::Task<HttpAnswer> variantFile(QString id, QByteArray rest);
    // Throws the "чужой макет" failure for an id outside the batch.
    void requireKnown(const QString &id) const;

    std::unique_ptr<ViewerHttp> _http;
    ViewerGate _gate;
    CopySource _copySource;
    QString _projectId;
    QString _title;
    QString _current;
    QList<QJsonObject> _variants;
    QList<QPointer<HttpExchange>> _clients;
};

// The design bridge goes where every injected bridge goes (injectBridge).
inline QString injectDesignBridge(const QString &html, const QString &script)
{
    return injectBridge(html, script);
}

// The content type of a variant's file by its extension, in any letter case.
QByteArray designContentType(const QString &fileName);
