#pragma once
// A loopback server of a model-provider registry: one JSON document at
// "GET /api.json" that an agent program imports its providers from (Kimi
// Code's "provider add <url>"). Each provider names its wire format
// ("openai" for Chat Completions, "anthropic" for Messages), the address of
// the loopback model server and its models. Requests are recorded.
#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUrl>

class ProviderRegistryStandIn : public QObject
{
    Q_OBJECT
public:
    explicit ProviderRegistryStandIn(QObject *parent = nullptr);

    bool start();
    // "http://127.0.0.1:<port>/api.json"
    QUrl url() const;

    // Adds (or replaces) a provider entry of the document.
    void addProvider(const QString &id, const QString &type, const QUrl &api, const QStringList &models);
    void setDocument(QJsonObject document) { _document = std::move(document); }
    QJsonObject document() const { return _document; }

    // Headers of every request (lower-case names), in arrival order.
    QList<QMap<QByteArray, QByteArray>> requests() const { return _requests; }

private:
    QHttpServer _server;
    quint16 _port = 0;
    QJsonObject _document;
    QList<QMap<QByteArray, QByteArray>> _requests;
};
