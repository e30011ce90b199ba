#pragma once
// Secrets in the system credential store (Secret Service through QtKeychain),
// one item per key under one service name. Never falls back to plain files.
#include <QCoro/QCoroTask>
#include <QHash>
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

    // The service name of the program's own items: NOLVA_KEYCHAIN_SERVICE,
    // else "Nolva Helper".
    static QString programService();

    // Reads every item of `service` from the Secret Service in one search,
    // on a thread of its own while the program starts, so that the
    // settings' opening need not ask for each key in turn. Once per process.
    static void preload(const QString &service);
    // What the preload read for `service`: key to text, handed out once.
    // None when no preload ran for that service, it was already taken, or
    // the search could not tell (the keys are then read one by one).
    // Throws StateError when the store does not answer in time.
    static QCoro::Task<std::optional<QHash<QString, QString>>> takePreloaded(QString service);
    // Waits up to `limit` for a started preload to end; false when it is
    // still connecting. A program that ends right after starting one waits
    // here first: its exit must not unload what that thread still runs.
    static bool preloadEnded(std::chrono::milliseconds limit);

private:
    QString _service;
};
