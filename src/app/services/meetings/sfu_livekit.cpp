/*
 * Loads the LiveKit client library at most once per process, resolves three C functions from it
 * and turns its raw callbacks into a Qt signal. load() fills one process-wide record and keeps the
 * outcome, good or bad, for later calls. Events travel from a library thread through onEvent(),
 * which copies the bytes and queues them to the client's own thread, where libraryEvent is
 * emitted. makeRoom() needs the client first and then the media module, because the function that
 * builds rooms is registered from outside through registerRoomMaker().
 */
#include "services/meetings/sfu_livekit.h"

#include "core/loaded_module.h"
#include "core/state_error.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QUrl>

#include <dlfcn.h>

namespace {

using InitializeFn = void (*)(void (*)(const std::uint8_t *, std::size_t), bool, const char *, const char *);

// The SHA-256 of the pinned library (liblivekit_ffi.so, the .node file of
// @livekit/rtc-ffi-bindings-linux-x64-gnu 0.12.73, as scripts/install-livekit
// checks it too).
constexpr char kLibrarySha256[] = "bda26c7e17b392cf37f287c644f8d39d6cc4d81bc04dade5b8ba5613e66c3142";

struct Loaded
{
    // Set before the first attempt, so a failed load is not tried again: later calls return the
    // same null client and the same reason.
    bool tried = false;
    // The library is never unloaded: its threads run until the process ends.
    std::unique_ptr<LiveKitClient> client;
    QString why;
};

Loaded &loaded()
{
    static Loaded state;
    return state;
}

// The receiver of the library's events; the library calls from its own threads.
QPointer<LiveKitClient> &receiver()
{
    static QPointer<LiveKitClient> client;
    return client;
}

// load() writes the receiver on its caller's thread while onEvent() reads it on a library thread,
// so both hold this lock.
QMutex &receiverLock()
{
    static QMutex lock;
    return lock;
}

void onEvent(const std::uint8_t *data, std::size_t size)
{
    // The queued call below runs after this callback has returned, so it owns a copy of the bytes
    // and does not rely on the library's pointer.
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QMutexLocker lock(&receiverLock());
    LiveKitClient *client = receiver().data();
    if (!client)
        return;
    QMetaObject::invokeMethod(
        client, [client, bytes = std::move(bytes)] { Q_EMIT client->libraryEvent(bytes); }, Qt::QueuedConnection);
}

LiveKitClient::RoomMaker &roomMaker()
{
    // Built on first use, so a registration made from a static initialiser finds it whatever the
    // order of initialisation.
    static LiveKitClient::RoomMaker maker;
    return maker;
}

} // namespace

QString LiveKitClient::libraryDir()
{
    const QString configured = qEnvironmentVariable("NOLVA_LIVEKIT_DIR");
    if (!configured.isEmpty())
        return configured;
    return LoadedModule::buildLiveKitDir();
}

QString LiveKitClient::libraryPath()
{
    // An installed program keeps it in its own tree: a bundle (the modules
    // in <bundle>/lib) in <bundle>/livekit/lib, any other beside the modules.
    if (!LoadedModule::inBuildTree()) {
        const QDir modules(LoadedModule::folder());
        if (QFileInfo(modules.absoluteFilePath(QStringLiteral("../bundle.json"))).isFile())
            return QDir::cleanPath(modules.absoluteFilePath(QStringLiteral("../livekit/lib/liblivekit_ffi.so")));
        return modules.absoluteFilePath(QStringLiteral("liblivekit_ffi.so"));
    }
    return QDir(libraryDir()).absoluteFilePath(QStringLiteral("lib/liblivekit_ffi.so"));
}

LiveKitClient *LiveKitClient::load(QString *why)
{
    Loaded &state = loaded();
    if (!state.tried) {
        state.tried = true;
        const QString libraryPath = LiveKitClient::libraryPath();
        if (!QFileInfo::exists(libraryPath)) {
            state.why = QStringLiteral("нет библиотеки клиента LiveKit %1").arg(libraryPath);
        } else {
            // Its Node-API imports bind to the program's stand-ins
            // (napi_stand_ins.cpp).
            void *library = LoadedModule::openChecked(libraryPath, kLibrarySha256, RTLD_NOW | RTLD_LOCAL, &state.why);
            if (library) {
                const auto resolve = [library](const char *name) { return dlsym(library, name); };
                auto initialize = reinterpret_cast<InitializeFn>(resolve("livekit_ffi_initialize"));
                auto request = reinterpret_cast<RequestFn>(resolve("livekit_ffi_request"));
                auto drop = reinterpret_cast<DropFn>(resolve("livekit_ffi_drop_handle"));
                if (!initialize || !request || !drop) {
                    state.why = QStringLiteral("в библиотеке клиента LiveKit нет её функций C");
                } else {
                    state.client.reset(new LiveKitClient);
                    state.client->_request = request;
                    state.client->_drop = drop;
                    {
                        // The receiver is in place before initialize() runs, so an event sent at
                        // once already finds it. The inner scope releases the lock before that
                        // call, because onEvent() takes the same non-recursive mutex.
                        const QMutexLocker lock(&receiverLock());
                        receiver() = state.client.get();
                    }
                    initialize(&onEvent, false, "cpp", "0.12.73");
                }
            }
        }
    }
    if (why)
        *why = state.why;
    return state.client.get();
}

bool LiveKitClient::roomAddressAllowed(const QString &url)
{
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        return false;
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("wss"))
        return true;
    if (scheme != QLatin1String("ws"))
        return false;
    const QString host = address.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void LiveKitClient::registerRoomMaker(RoomMaker maker)
{
    roomMaker() = std::move(maker);
}

std::unique_ptr<SfuRoom> LiveKitClient::makeRoom()
{
    LiveKitClient *client = load();
    if (!client)
        return nullptr;
    QString why;
    if (!LoadedModule::load("media", &why))
        throw StateError(why);
    // Calling an empty std::function would throw bad_function_call, so a missing registration gets
    // its own message.
    if (!roomMaker())
        throw StateError(QStringLiteral("в модуле программы media нет комнат"));
    return roomMaker()(client);
}

void LiveKitClient::dropHandle(std::uint64_t handle)
{
    if (handle)
        _drop(handle);
}

QByteArray LiveKitClient::request(const QByteArray &encoded)
{
    const std::uint8_t *answer = nullptr;
    std::size_t size = 0;
    const std::uint64_t handle = _request(reinterpret_cast<const std::uint8_t *>(encoded.constData()),
                                          static_cast<std::size_t>(encoded.size()), &answer, &size);
    if (handle == 0)
        throw StateError(QStringLiteral("компонент комнат отклонил запрос"));
    // The answer belongs to the returned handle, so it is copied out before the handle is dropped.
    QByteArray bytes(reinterpret_cast<const char *>(answer), static_cast<qsizetype>(size));
    _drop(handle);
    return bytes;
}
