#pragma once
// The LiveKit client library (the npm package's native module), driven
// through its C functions: one protobuf request in, one response out, and
// events from the library's threads delivered on the GUI thread. The
// library binds Node-API functions at load; a stand-in library providing
// them is loaded first. Both come from scripts/install-livekit. Loaded
// once per process and never unloaded.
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
    // The folder holding lib/liblivekit_ffi.so and lib/libnapi_stub.so:
    // NOLVA_LIVEKIT_DIR, else "livekit" beside the build's program folders.
    static QString libraryDir();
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
    void event(const QByteArray &encoded);

private:
    LiveKitClient() = default;
    using RequestFn = std::uint64_t (*)(const std::uint8_t *, std::size_t, const std::uint8_t **, std::size_t *);
    using DropFn = bool (*)(std::uint64_t);
    RequestFn _request = nullptr;
    DropFn _drop = nullptr;
};
