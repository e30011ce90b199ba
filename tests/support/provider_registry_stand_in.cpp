/*
 * Answers a loopback HTTP route with a JSON document held in memory and records the headers of
 * each request to it. The route reads the document when a request comes, so providers added after
 * start() are in the next answer. url() is built from the port that start() stores, so call
 * start() first.
 */
#include "support/provider_registry_stand_in.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

ProviderRegistryStandIn::ProviderRegistryStandIn(QObject *parent) : QObject(parent)
{
    _server.route(QStringLiteral("/api.json"), [this](const QHttpServerRequest &request) {
        QMap<QByteArray, QByteArray> headers;
        // A header sent twice keeps its last value, since insert() replaces.
        for (const auto &h : request.headers())
            headers.insert(h.first.toLower(), h.second);
        _requests << headers;
        return QHttpServerResponse(_document);
    });
}

bool ProviderRegistryStandIn::start()
{
    // Port 0 lets the system pick a free one; listen() returns 0 on failure.
    _port = _server.listen(QHostAddress::LocalHost, 0);
    return _port != 0;
}

QUrl ProviderRegistryStandIn::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api.json").arg(_port));
}

void ProviderRegistryStandIn::addProvider(const QString &id, const QString &type, const QUrl &api,
                                          const QStringList &models)
{
    // Keyed by model name, so a name listed twice gives one entry.
    QJsonObject entries;
    for (const QString &model : models)
        entries.insert(model,
                       QJsonObject{{"id", model},
                                   {"name", model},
                                   {"tool_call", true},
                                   {"limit", QJsonObject{{"context", 128000}, {"output", 8000}}}});
    _document.insert(id,
                     QJsonObject{{"id", id},
                                 {"name", id + QStringLiteral(" (loopback)")},
                                 {"api", api.toString()},
                                 {"type", type},
                                 {"models", entries}});
}
