#include "services/meetings/sfu_livekit.h"

#include "core/loaded_module.h"
#include "core/state_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>

namespace {

using InitializeFn = void (*)(void (*)(const std::uint8_t *, std::size_t), bool, const char *, const char *);

struct Loaded
{
    bool tried = false;
    // Never unloaded: the library's threads run until the process ends.
    QLibrary stub;
    QLibrary library;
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

QMutex &receiverLock()
{
    static QMutex lock;
    return lock;
}

void onEvent(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QMutexLocker lock(&receiverLock());
    LiveKitClient *client = receiver().data();
    if (!client)
        return;
    QMetaObject::invokeMethod(
        client, [client, bytes = std::move(bytes)] { Q_EMIT client->event(bytes); }, Qt::QueuedConnection);
}

LiveKitClient::RoomMaker &roomMaker()
{
    static LiveKitClient::RoomMaker maker;
    return maker;
}

} // namespace

QString LiveKitClient::libraryDir()
{
    const QString configured = qEnvironmentVariable("NOLVA_LIVEKIT_DIR");
    if (!configured.isEmpty())
        return configured;
    // A release carries it in its bundle (<bundle>/bin, <bundle>/livekit);
    // a built program lives in <build>/src/host.
    const QDir bin(QCoreApplication::applicationDirPath());
    if (QFileInfo(bin.absoluteFilePath(QStringLiteral("../bundle.json"))).isFile())
        return QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("../livekit")));
    return bin.absoluteFilePath(QStringLiteral("../../livekit"));
}

LiveKitClient *LiveKitClient::load(QString *why)
{
    Loaded &state = loaded();
    if (!state.tried) {
        state.tried = true;
        const QDir lib(QDir(libraryDir()).absoluteFilePath(QStringLiteral("lib")));
        const QString stubPath = lib.absoluteFilePath(QStringLiteral("libnapi_stub.so"));
        const QString libraryPath = lib.absoluteFilePath(QStringLiteral("liblivekit_ffi.so"));
        if (!QFileInfo::exists(libraryPath) || !QFileInfo::exists(stubPath)) {
            state.why = QStringLiteral("no LiveKit client library in %1").arg(lib.absolutePath());
        } else {
            // The stand-ins must be global so the library's imports bind to them.
            QLibrary *stub = &state.stub;
            stub->setFileName(stubPath);
            stub->setLoadHints(QLibrary::ExportExternalSymbolsHint | QLibrary::ResolveAllSymbolsHint);
            QLibrary *library = &state.library;
            library->setFileName(libraryPath);
            library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
            if (!stub->load()) {
                state.why = stub->errorString();
            } else if (!library->load()) {
                state.why = library->errorString();
            } else {
                auto initialize = reinterpret_cast<InitializeFn>(library->resolve("livekit_ffi_initialize"));
                auto request = reinterpret_cast<RequestFn>(library->resolve("livekit_ffi_request"));
                auto drop = reinterpret_cast<DropFn>(library->resolve("livekit_ffi_drop_handle"));
                if (!initialize || !request || !drop) {
                    state.why = QStringLiteral("the LiveKit client library lacks its C functions");
                } else {
                    state.client.reset(new LiveKitClient);
                    state.client->_request = request;
                    state.client->_drop = drop;
                    {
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
    QByteArray bytes(reinterpret_cast<const char *>(answer), static_cast<qsizetype>(size));
    _drop(handle);
    return bytes;
}
