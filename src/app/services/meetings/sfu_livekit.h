#pragma once
// The LiveKit client library (the npm package's native module), driven
// through its C functions: one protobuf request in, one response out, and
// events from the library's threads delivered on the GUI thread. The
// library binds Node-API functions at load: the program's own stand-ins
// (napi_stand_ins.cpp). It is loaded only from the program's own tree and
// only when its SHA-256 is the pinned one (LoadedModule::openChecked):
// from an installed program's tree, or in a development build from where
// scripts/install-livekit puts it. Loaded once per process and
// never unloaded.
#include "services/meetings/sfu_room.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class LiveKitClient : public QObject
{
    Q_OBJECT
public:
    // The folder scripts/install-livekit filled in a development build:
    // NOLVA_LIVEKIT_DIR, else "livekit" in the build folder.
    static QString libraryDir();
    // The library file: lib/liblivekit_ffi.so of libraryDir() in a
    // development build, livekit/lib/liblivekit_ffi.so of an installed
    // bundle, else liblivekit_ffi.so beside the modules; never a folder
    // outside the program's own.
    static QString libraryPath();
    // Whether the room client may connect to `url`: wss://, or ws:// to
    // this computer (a loopback address or "localhost"); the room token
    // never goes out in the clear.
    static bool roomAddressAllowed(const QString &url);
    // The loaded client; none when it cannot be loaded (why says why).
    static LiveKitClient *load(QString *why = nullptr);
    // The room client of one join; none while no client is at hand. Throws
    // (a StateError with the reason) when the media module does not load.
    static std::unique_ptr<SfuRoom> makeRoom();
    // The media module registers the room client over a loaded client.
    using RoomMaker = std::function<std::unique_ptr<SfuRoom>(LiveKitClient *)>;
    static void registerRoomMaker(RoomMaker maker);

    // Sends one encoded request; the encoded response. Throws StateError
    // when the library refuses it.
    QByteArray request(const QByteArray &encoded);
    // Releases a handle the library gave out.
    void dropHandle(std::uint64_t handle);

Q_SIGNALS:
    // One encoded event of the library.
    void libraryEvent(const QByteArray &encoded);

private:
    LiveKitClient() = default;
    using RequestFn = std::uint64_t (*)(const std::uint8_t *, std::size_t, const std::uint8_t **, std::size_t *);
    using DropFn = bool (*)(std::uint64_t);
    RequestFn _request = nullptr;
    DropFn _drop = nullptr;
};
