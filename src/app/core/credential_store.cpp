/*
 * Reads and changes secrets in two ways: read, write and remove run one QtKeychain job per key
 * through runJob, while preload fetches a service's items in one search on its own thread. The
 * search result sits in one process-wide Preload record behind a mutex, and takePreloaded hands it
 * out once. preload has to run before takePreloaded and with the same service name; otherwise the
 * caller gets none. Failures of the store leave as StateError with a text built by failure().
 */
#include "core/credential_store.h"

#include "core/async.h"
#include "core/state_error.h"

#include "core/secret_search.h"
#include "core/signal_wait.h"
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <condition_variable>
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

// Joins `what` and a reason as "what: reason". Backend and access errors get fixed texts, other
// errors carry `detail`. Callers whose wait ran out pass OtherError with an empty detail, which
// ends in the "did not answer" text.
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
    // Becomes null if the job is deleted during the wait; the result is then false and callers
    // must not read the job.
    QPointer<QKeychain::Job> guard(job);
    // Callers own the job and read error() and textData() after it finished, so it must not delete
    // itself first.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // Set up before start(), so that a job finishing at once is still noticed.
    auto finished = waitForSignal(job, &QKeychain::Job::finished, CredentialStore::callLimit());
    job->start();
    const bool done = co_await std::move(finished);
    co_return (guard && done);
}

} // namespace

CredentialStore::CredentialStore(QString service, QObject *parent) : QObject(parent), _service(std::move(service)) {}

namespace {

// QtKeychain picks KWallet over the Secret Service in a KDE session; its
// items are then not where the search looks.
bool keychainUsesSecretService()
{
    if (qEnvironmentVariableIsSet("KDE_FULL_SESSION") || qEnvironmentVariableIsSet("KDE_SESSION_VERSION"))
        return false;
    // Joined so that one substring test covers both variables: "KDE:plasma" gives false,
    // "GNOME:gnome" gives true, and with both unset the string is ":" and the answer is true.
    const QString desktop
        = qEnvironmentVariable("XDG_CURRENT_DESKTOP") + u':' + qEnvironmentVariable("DESKTOP_SESSION");
    return !desktop.contains(QLatin1String("kde"), Qt::CaseInsensitive)
        && !desktop.contains(QLatin1String("plasma"), Qt::CaseInsensitive);
}

using Preloaded = std::optional<QHash<QString, QString>>;

// `lock` guards the other fields. `started` and `taken` only ever go from false to true, which
// makes both the search and the handover happen once.
struct Preload
{
    std::mutex lock;
    std::condition_variable ended;
    bool started = false;
    bool done = false;
    QString service;
    QFuture<Preloaded> result;
    bool taken = false;
};

Preload &preloadState()
{
    // The detached search thread keeps a reference to this object, so a program that ends early
    // waits in preloadEnded first.
    static Preload state;
    return state;
}

} // namespace

QString CredentialStore::programService()
{
    // A variable that is set but empty counts as unset.
    const QString service = qEnvironmentVariable("NOLVA_KEYCHAIN_SERVICE");
    return service.isEmpty() ? QStringLiteral("Nolva Helper") : service;
}

void CredentialStore::preload(const QString &service)
{
    // The first call wins: a later one returns at once, even for another service. The future is
    // stored under the lock before the search begins, so an early takePreloaded already has
    // something to wait on.
    Preload &state = preloadState();
    QPromise<Preloaded> promise;
    {
        std::lock_guard lock(state.lock);
        if (state.started)
            return;
        state.started = true;
        state.service = service;
        state.result = promise.future();
    }
    promise.start();
    // Delivers a finished but empty result, so takePreloaded returns none without waiting and the
    // keys are read one by one.
    if (!keychainUsesSecretService()) {
        promise.addResult(Preloaded());
        promise.finish();
        std::lock_guard lock(state.lock);
        state.done = true;
        return;
    }
    // A thread of its own: the pool would cost more to start than it saves.
    std::thread([&state, service, promise = std::move(promise)]() mutable {
        promise.addResult(searchSecretService(service));
        promise.finish();
        // `done` follows finish(), so preloadEnded reports the end only after the result was
        // delivered. takePreloaded waits on the future and not on this flag.
        std::lock_guard lock(state.lock);
        state.done = true;
        state.ended.notify_all();
    }).detach();
}

QCoro::Task<std::optional<QHash<QString, QString>>> CredentialStore::takePreloaded(QString service)
{
    Preload &state = preloadState();
    QFuture<Preloaded> result;
    {
        std::lock_guard lock(state.lock);
        // After preload("A"), asking for "B" gives none and leaves the result in place; the first
        // request for "A" gets it and the second gets none.
        if (!state.started || state.taken || state.service != service)
            co_return std::nullopt;
        // Marked before the wait, so a second caller gets none meanwhile. A wait that times out
        // uses the result up as well.
        state.taken = true;
        // The copy lets the wait below run without the lock, which the search thread needs to set
        // `done`.
        result = state.result;
    }
    if (!result.isFinished()) {
        QFutureWatcher<Preloaded> watcher;
        // Listening starts before setFuture, so a search that ends in between is not missed.
        auto finished = waitForSignal(&watcher, &QFutureWatcherBase::finished, callLimit());
        watcher.setFuture(result);
        const bool done = co_await std::move(finished);
        if (!done)
            throw StateError(failure(QStringLiteral("Не удалось прочитать секреты"), QKeychain::OtherError, QString()));
    }
    co_return result.result();
}

bool CredentialStore::preloadEnded(std::chrono::milliseconds limit)
{
    Preload &state = preloadState();
    std::unique_lock lock(state.lock);
    // Blocks the calling thread in real time, not on the installed clock. Without a started
    // preload it returns true at once; otherwise the result is the value of `done` when the wait
    // ends.
    return !state.started || state.ended.wait_for(lock, limit, [&state] { return state.done; });
}

std::chrono::milliseconds CredentialStore::callLimit()
{
    return std::chrono::seconds(30);
}

QCoro::Task<std::optional<QString>> CredentialStore::read(QString key)
{
    const CoGuard guard(this);
    // The deleter runs on every way out, the throws included.
    std::unique_ptr<QKeychain::ReadPasswordJob, LaterDeleter> job(new QKeychain::ReadPasswordJob(_service));
    job->setKey(key);
    auto run = runJob(job.get());
    const bool done = co_await guard(run);
    // Tested before error(), because an unfinished job has no outcome to read yet.
    if (!done)
        throw StateError(
            failure(QStringLiteral("Не удалось прочитать секрет «%1»").arg(key), QKeychain::OtherError, QString()));
    // Has to come before the general check, which would turn a missing key into an exception.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw StateError(
            failure(QStringLiteral("Не удалось прочитать секрет «%1»").arg(key), job->error(), job->errorString()));
    co_return job->textData();
}

QCoro::Task<void> CredentialStore::write(QString key, QString value)
{
    const CoGuard guard(this);
    std::unique_ptr<QKeychain::WritePasswordJob, LaterDeleter> job(new QKeychain::WritePasswordJob(_service));
    job->setKey(key);
    job->setTextData(value);
    auto run = runJob(job.get());
    const bool done = co_await guard(run);
    if (!done)
        throw StateError(
            failure(QStringLiteral("Не удалось сохранить секрет «%1»").arg(key), QKeychain::OtherError, QString()));
    // Unlike in read and remove, EntryNotFound is a failure here too.
    if (job->error() != QKeychain::NoError)
        throw StateError(
            failure(QStringLiteral("Не удалось сохранить секрет «%1»").arg(key), job->error(), job->errorString()));
}

QCoro::Task<void> CredentialStore::remove(QString key)
{
    const CoGuard guard(this);
    std::unique_ptr<QKeychain::DeletePasswordJob, LaterDeleter> job(new QKeychain::DeletePasswordJob(_service));
    job->setKey(key);
    auto run = runJob(job.get());
    const bool done = co_await guard(run);
    if (!done)
        throw StateError(
            failure(QStringLiteral("Не удалось удалить секрет «%1»").arg(key), QKeychain::OtherError, QString()));
    // A missing item counts as removed, so removing the same key twice succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw StateError(
            failure(QStringLiteral("Не удалось удалить секрет «%1»").arg(key), job->error(), job->errorString()));
}
