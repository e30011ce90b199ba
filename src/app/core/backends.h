#pragma once
// The server choice: the production service or a development bench, told
// apart by the server address.
#include <QString>

struct Backend
{
    QString id;    // "prod" or "bench"
    QString label; // "Прод" or "Тестовый стенд"
    QString url;   // the server base URL

    bool operator==(const Backend &) const = default;
};

// The production service's base URL (the default server address).
QString productionServerUrl();

// An empty address or the production one gives the production backend;
// any other gives a bench at the address, trimmed and without trailing "/".
Backend backendFor(const QString &serverUrl);
