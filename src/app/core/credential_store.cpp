#include "core/credential_store.h"

#include "core/state_error.h"

#include "core/signal_wait.h"
#include <QPointer>
#include <condition_variable>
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

namespace {

// The library QtKeychain opens for the Secret Service stays loaded; the
// shared object its calls go through is made here, with the bus
// connection and the encrypted session, so that the first read only asks
// for the items. Made on the main thread instead, each step of that
// hand-shake would wait for a turn of the event loop while the first
// screen is built. The steps run in a main context of this thread.
void connectSecretService()
{
    void *library = dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return;
    // SECRET_BACKEND_OPEN_SESSION of libsecret's SecretBackendFlags.
    constexpr int openSession = 1 << 1;
    using Ready = void (*)(void *source, void *result, void *data);
    using Get = void (*)(int flags, void *cancellable, Ready ready, void *data);
    using Finish = void *(*)(void *result, void **error);
    using NewContext = void *(*)();
    using Context = void (*)(void *context);
    using Iterate = int (*)(void *context, int mayBlock);
    using FreeError = void (*)(void *error);
    auto get = reinterpret_cast<Get>(dlsym(library, "secret_backend_get"));
    auto finish = reinterpret_cast<Finish>(dlsym(library, "secret_backend_get_finish"));
    auto newContext = reinterpret_cast<NewContext>(dlsym(library, "g_main_context_new"));
    auto push = reinterpret_cast<Context>(dlsym(library, "g_main_context_push_thread_default"));
    auto pop = reinterpret_cast<Context>(dlsym(library, "g_main_context_pop_thread_default"));
    auto iterate = reinterpret_cast<Iterate>(dlsym(library, "g_main_context_iteration"));
    auto freeError = reinterpret_cast<FreeError>(dlsym(library, "g_error_free"));
    if (!get || !finish || !newContext || !push || !pop || !iterate || !freeError)
        return;
    struct Call
    {
        Finish finish;
        FreeError freeError;
        void *backend = nullptr;
        bool done = false;
    } call{finish, freeError};
    static void *const context = newContext();
    push(context);
    get(
        openSession, nullptr,
        [](void *, void *result, void *data) {
            auto *c = static_cast<Call *>(data);
            void *error = nullptr;
            c->backend = c->finish(result, &error);
            if (error)
                c->freeError(error);
            c->done = true;
        },
        &call);
    while (!call.done)
        iterate(context, 1);
    pop(context);
    // The library shares the object only while someone holds it: held for
    // the life of the process, as is the context it was made in.
    static void *const backend = call.backend;
    (void)backend;
}

struct Preload
{
    std::mutex lock;
    std::condition_variable ended;
    bool started = false;
    bool done = false;
};

Preload &preloadState()
{
    static Preload state;
    return state;
}

} // namespace

void CredentialStore::preload()
{
    Preload &state = preloadState();
    {
        std::lock_guard lock(state.lock);
        if (state.started)
            return;
        state.started = true;
    }
    // A thread of its own: the pool would cost more to start than it saves.
    std::thread([&state] {
        connectSecretService();
        std::lock_guard lock(state.lock);
        state.done = true;
        state.ended.notify_all();
    }).detach();
}

bool CredentialStore::preloadEnded(std::chrono::milliseconds limit)
{
    Preload &state = preloadState();
    std::unique_lock lock(state.lock);
    return !state.started || state.ended.wait_for(lock, limit, [&state] { return state.done; });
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
