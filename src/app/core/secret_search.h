#pragma once
// One search of the Secret Service over a private session-bus connection,
// without the store's client library: what QtKeychain would read key by
// key, read at once while the program starts.
#include <QHash>
#include <QString>
#include <optional>

// Every item QtKeychain keeps for `service` (attribute "server"), its key
// (attribute "user") to its text; an item of "type" "base64" is decoded.
// The secrets travel in an encrypted session, as with the client library.
// None when there is no Secret Service, an item is locked (reading it asks
// the user) or anything else fails: the caller then reads key by key.
// Blocks the calling thread.
std::optional<QHash<QString, QString>> searchSecretService(const QString &service);
