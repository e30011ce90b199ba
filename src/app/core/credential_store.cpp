#include "core/credential_store.h"

#include "core/state_error.h"

#include "core/signal_wait.h"
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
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
// Returns the library, or null when it or the Secret Service is missing.
void *connectSecretService()
{
    void *library = dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return nullptr;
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
        return nullptr;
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
    return backend ? library : nullptr;
}

// QtKeychain picks KWallet over the Secret Service in a KDE session; its
// items are then not where the search looks.
bool keychainUsesSecretService()
{
    if (qEnvironmentVariableIsSet("KDE_FULL_SESSION") || qEnvironmentVariableIsSet("KDE_SESSION_VERSION"))
        return false;
    const QString desktop
        = qEnvironmentVariable("XDG_CURRENT_DESKTOP") + u':' + qEnvironmentVariable("DESKTOP_SESSION");
    return !desktop.contains(QLatin1String("kde"), Qt::CaseInsensitive)
        && !desktop.contains(QLatin1String("plasma"), Qt::CaseInsensitive);
}

// Every item QtKeychain keeps for `service`, key to text, in one search:
// its items carry the attributes "user" (the key), "server" (the service)
// and "type" ("base64" when the secret was stored base64-encoded). The
// search matches items of any schema, as QtKeychain's reads do. None
// when the search fails.
std::optional<QHash<QString, QString>> readAllItems(void *library, const QString &service)
{
    // SECRET_SCHEMA_DONT_MATCH_NAME; SECRET_SCHEMA_ATTRIBUTE_STRING;
    // SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS.
    constexpr int dontMatchName = 1 << 1;
    constexpr int stringAttribute = 0;
    constexpr int searchFlags = 1 << 1 | 1 << 2 | 1 << 3;
    using SchemaNew = void *(*)(const char *name, int flags, ...);
    using Search = void *(*)(const void *schema, int flags, void *cancellable, void **error, ...);
    using Attributes = void *(*)(void *retrievable);
    using Retrieve = void *(*)(void *retrievable, void *cancellable, void **error);
    using ValueGet = const char *(*)(void *value, size_t *length);
    using Lookup = void *(*)(void *table, const void *key);
    using Free = void (*)(void *object);
    using FreeList = void (*)(void *list, Free free);
    auto schemaNew = reinterpret_cast<SchemaNew>(dlsym(library, "secret_schema_new"));
    auto schemaUnref = reinterpret_cast<Free>(dlsym(library, "secret_schema_unref"));
    auto search = reinterpret_cast<Search>(dlsym(library, "secret_password_search_sync"));
    auto attributes = reinterpret_cast<Attributes>(dlsym(library, "secret_retrievable_get_attributes"));
    auto retrieve = reinterpret_cast<Retrieve>(dlsym(library, "secret_retrievable_retrieve_secret_sync"));
    auto valueGet = reinterpret_cast<ValueGet>(dlsym(library, "secret_value_get"));
    auto valueUnref = reinterpret_cast<Free>(dlsym(library, "secret_value_unref"));
    auto lookup = reinterpret_cast<Lookup>(dlsym(library, "g_hash_table_lookup"));
    auto tableUnref = reinterpret_cast<Free>(dlsym(library, "g_hash_table_unref"));
    auto objectUnref = reinterpret_cast<Free>(dlsym(library, "g_object_unref"));
    auto freeList = reinterpret_cast<FreeList>(dlsym(library, "g_list_free_full"));
    auto freeError = reinterpret_cast<Free>(dlsym(library, "g_error_free"));
    if (!schemaNew || !schemaUnref || !search || !attributes || !retrieve || !valueGet || !valueUnref || !lookup
        || !tableUnref || !objectUnref || !freeList || !freeError)
        return std::nullopt;
    void *schema = schemaNew("org.qt.keychain", dontMatchName, "user", stringAttribute, "server", stringAttribute,
                             "type", stringAttribute, static_cast<const char *>(nullptr));
    if (!schema)
        return std::nullopt;
    const QByteArray server = service.toUtf8();
    void *error = nullptr;
    void *found = search(schema, searchFlags, nullptr, &error, "server", server.constData(),
                         static_cast<const char *>(nullptr));
    schemaUnref(schema);
    if (error) {
        freeError(error);
        freeList(found, objectUnref);
        return std::nullopt;
    }
    struct Link
    {
        void *data;
        Link *next;
        Link *prev;
    };
    QHash<QString, QString> items;
    bool complete = true;
    for (auto *link = static_cast<Link *>(found); link && complete; link = link->next) {
        void *table = attributes(link->data);
        const auto *user = table ? static_cast<const char *>(lookup(table, "user")) : nullptr;
        const auto *type = table ? static_cast<const char *>(lookup(table, "type")) : nullptr;
        const QString key = user ? QString::fromUtf8(user) : QString();
        const bool base64 = type && qstrcmp(type, "base64") == 0;
        if (table)
            tableUnref(table);
        if (key.isEmpty() || items.contains(key))
            continue;
        void *secretError = nullptr;
        void *value = retrieve(link->data, nullptr, &secretError);
        if (secretError) {
            freeError(secretError);
            complete = false;
        } else if (value) {
            size_t length = 0;
            const char *bytes = valueGet(value, &length);
            QByteArray data(bytes, qsizetype(length));
            if (base64)
                data = QByteArray::fromBase64(data);
            items.insert(key, QString::fromUtf8(data));
            valueUnref(value);
        }
    }
    freeList(found, objectUnref);
    if (!complete)
        return std::nullopt;
    return items;
}

using Preloaded = std::optional<QHash<QString, QString>>;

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
    static Preload state;
    return state;
}

} // namespace

QString CredentialStore::programService()
{
    const QString service = qEnvironmentVariable("NOLVA_KEYCHAIN_SERVICE");
    return service.isEmpty() ? QStringLiteral("Nolva Helper") : service;
}

void CredentialStore::preload(const QString &service)
{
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
    const bool search = keychainUsesSecretService();
    // A thread of its own: the pool would cost more to start than it saves.
    std::thread([&state, service, search, promise = std::move(promise)]() mutable {
        void *library = connectSecretService();
        promise.addResult(library && search ? readAllItems(library, service) : Preloaded());
        promise.finish();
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
        if (!state.started || state.taken || state.service != service)
            co_return std::nullopt;
        state.taken = true;
        result = state.result;
    }
    if (!result.isFinished()) {
        QFutureWatcher<Preloaded> watcher;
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
