#pragma once
// Secrets in the system credential store (Secret Service through QtKeychain),
// one item per key under one service name. Never falls back to plain files.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

class CredentialStore : public QObject
{
    Q_OBJECT
public:
    explicit CredentialStore(QString service, QObject *parent = nullptr);

    QString service() const { return _service; }

    // The stored text, or none when the key has no item. Throws StateError
    // with a Russian message when the store does not answer.
    QCoro::Task<std::optional<QString>> read(QString key);
    // Throws StateError when the store refuses or does not answer.
    QCoro::Task<void> write(QString key, QString value);
    // A key without an item is not an error.
    QCoro::Task<void> remove(QString key);

    // How long one call may wait for the store (an unlock prompt included).
    static std::chrono::milliseconds callLimit();

    // Loads the store's client library and connects it to the Secret
    // Service on a thread of its own while the program starts, so that the
    // first read finds both done.
    static void preload();
    // Waits up to `limit` for a started preload to end; false when it is
    // still connecting. A program that ends right after starting one waits
    // here first: its exit must not unload what that thread still runs.
    static bool preloadEnded(std::chrono::milliseconds limit);

private:
    QString _service;
};
