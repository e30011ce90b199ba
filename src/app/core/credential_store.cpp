#include "core/credential_store.h"

#include "core/state_error.h"

#include "core/signal_wait.h"
#include <QPointer>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>
#include <thread>

namespace {

// Jobs finish inside their own signal; they are deleted on the next turn of the loop.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

QString failure(const QString &what, QKeychain::Error error, const QString &detail)
{
    QString reason;
    switch (error) {
    case QKeychain::NoBackendAvailable:
        reason = QStringLiteral("хранилище паролей системы недоступно (служба Secret Service, например gnome-keyring "
                                "или KWallet, не запущена)");
        break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        reason = QStringLiteral("доступ к хранилищу паролей системы запрещён");
        break;
    default:
        reason = detail.isEmpty() ? QStringLiteral("хранилище паролей системы не ответило") : detail;
        break;
    }
    return QStringLiteral("%1: %2").arg(what, reason);
}

// Starts the job and waits for it; false when it did not finish in time.
QCoro::Task<bool> runJob(QKeychain::Job *job)
{
    QPointer<QKeychain::Job> guard(job);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    auto finished = waitForSignal(job, &QKeychain::Job::finished, CredentialStore::callLimit());
    job->start();
    const bool done = co_await std::move(finished);
    co_return (guard && done);
}

} // namespace

CredentialStore::CredentialStore(QString service, QObject *parent) : QObject(parent), _service(std::move(service)) {}

void CredentialStore::preload()
{
    // The library QtKeychain opens for the Secret Service; it stays loaded.
    // A thread of its own: the pool would cost more to start than it saves.
    static std::once_flag once;
    std::call_once(once, [] { std::thread([] { dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_LOCAL); }).detach(); });
}

std::chrono::milliseconds CredentialStore::callLimit()
{
    return std::chrono::seconds(30);
}

QCoro::Task<std::optional<QString>> CredentialStore::read(QString key)
{
    std::unique_ptr<QKeychain::ReadPasswordJob, LaterDeleter> job(new QKeychain::ReadPasswordJob(_service));
    job->setKey(key);
    auto run = runJob(job.get());
    const bool done = co_await std::move(run);
    if (!done)
        throw StateError(
            failure(QStringLiteral("Не удалось прочитать секрет «%1»").arg(key), QKeychain::OtherError, QString()));
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw StateError(
            failure(QStringLiteral("Не удалось прочитать секрет «%1»").arg(key), job->error(), job->errorString()));
    co_return job->textData();
}

QCoro::Task<void> CredentialStore::write(QString key, QString value)
{
    std::unique_ptr<QKeychain::WritePasswordJob, LaterDeleter> job(new QKeychain::WritePasswordJob(_service));
    job->setKey(key);
    job->setTextData(value);
    auto run = runJob(job.get());
    const bool done = co_await std::move(run);
    if (!done)
        throw StateError(
            failure(QStringLiteral("Не удалось сохранить секрет «%1»").arg(key), QKeychain::OtherError, QString()));
    if (job->error() != QKeychain::NoError)
        throw StateError(
            failure(QStringLiteral("Не удалось сохранить секрет «%1»").arg(key), job->error(), job->errorString()));
}

QCoro::Task<void> CredentialStore::remove(QString key)
{
    std::unique_ptr<QKeychain::DeletePasswordJob, LaterDeleter> job(new QKeychain::DeletePasswordJob(_service));
    job->setKey(key);
    auto run = runJob(job.get());
    const bool done = co_await std::move(run);
    if (!done)
        throw StateError(
            failure(QStringLiteral("Не удалось удалить секрет «%1»").arg(key), QKeychain::OtherError, QString()));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw StateError(
            failure(QStringLiteral("Не удалось удалить секрет «%1»").arg(key), job->error(), job->errorString()));
}
