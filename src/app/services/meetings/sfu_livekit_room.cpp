#include "services/meetings/sfu_livekit_room.h"

#include "core/async.h"
#include "core/state_error.h"
#include "services/meetings/sfu_livekit.h"
#include "sfu_livekit.pb.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <string>

namespace lk = livekit::proto;

namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string bytesOf(const lk::FfiRequest &request)
{
    std::string out;
    request.SerializeToString(&out);
    return out;
}

SfuTrack trackOf(const lk::TrackPublicationInfo &info)
{
    SfuTrack t;
    t.sid = text(info.sid());
    t.source = info.source() == lk::SOURCE_SCREENSHARE ? SfuSource::ScreenShare : SfuSource::Camera;
    t.muted = info.muted();
    return t;
}

SfuParticipant participantOf(const lk::ParticipantInfo &info)
{
    SfuParticipant p;
    p.identity = text(info.identity());
    p.name = text(info.name());
    return p;
}

// Whether an event is the callback of the asynchronous request asyncId.
bool callbackMatches(const lk::FfiEvent &event, std::uint64_t asyncId)
{
    switch (event.message_case()) {
    case lk::FfiEvent::kConnect:
        return event.connect().async_id() == asyncId;
    case lk::FfiEvent::kDisconnect:
        return event.disconnect().async_id() == asyncId;
    default:
        return false;
    }
}

} // namespace

LiveKitRoom::LiveKitRoom(LiveKitClient *client) : _client(client)
{
    QObject::connect(_client, &LiveKitClient::event, this, &LiveKitRoom::onEvent);
}

LiveKitRoom::~LiveKitRoom()
{
    dropHandles();
}

void LiveKitRoom::dropHandles()
{
    for (const std::uint64_t handle : std::as_const(_handles))
        _client->dropHandle(handle);
    _handles.clear();
    if (_roomHandle)
        _client->dropHandle(_roomHandle);
    _roomHandle = 0;
}

QCoro::Task<QByteArray> LiveKitRoom::callback(std::uint64_t asyncId, int kind)
{
    const CoGuard guard(this);
    // The wait resumes from the future, never inside the event's own slot
    // call (a signal awaiter destroyed there is used after its end).
    struct Waiting
    {
        QPromise<void> promise;
        QByteArray encoded;
        QMetaObject::Connection connection;
    };
    auto waiting = std::make_shared<Waiting>();
    waiting->promise.start();
    const QFuture<void> done = waiting->promise.future();
    waiting->connection
        = QObject::connect(_client, &LiveKitClient::event, this, [waiting, asyncId, kind](const QByteArray &encoded) {
              lk::FfiEvent event;
              if (!event.ParsePartialFromArray(encoded.constData(), int(encoded.size()))
                  || int(event.message_case()) != kind)
                  return;
              if (!callbackMatches(event, asyncId))
                  return;
              QObject::disconnect(waiting->connection);
              waiting->encoded = encoded;
              waiting->promise.finish();
          });
    // The room going away ends the wait too (the guard then throws).
    const QMetaObject::Connection ended = QObject::connect(this, &QObject::destroyed, _client, [waiting] {
        if (!waiting->promise.future().isFinished())
            waiting->promise.finish();
    });
    co_await done;
    QObject::disconnect(ended);
    guard.check();
    QObject::disconnect(waiting->connection);
    co_return waiting->encoded;
}

QCoro::Task<void> LiveKitRoom::connect(QString url, QString token)
{
    const CoGuard guard(this);
    lk::FfiRequest request;
    lk::ConnectRequest *connect = request.mutable_connect();
    connect->set_url(url.toStdString());
    connect->set_token(token.toStdString());
    lk::RoomOptions *options = connect->mutable_options();
    options->set_auto_subscribe(true);
    lk::FfiResponse response;
    const std::string answer = _client->request(QByteArray::fromStdString(bytesOf(request))).toStdString();
    if (!response.ParsePartialFromString(answer) || !response.has_connect())
        throw StateError(QStringLiteral("компонент комнат не принял подключение"));
    const std::uint64_t asyncId = response.connect().async_id();
    const QByteArray encoded = co_await callback(asyncId, lk::FfiEvent::kConnect);
    guard.check();
    lk::FfiEvent event;
    event.ParsePartialFromArray(encoded.constData(), int(encoded.size()));
    const lk::ConnectCallback &done = event.connect();
    if (done.has_error())
        throw StateError(text(done.error()));
    const lk::ConnectCallback::Result &result = done.result();
    _roomHandle = result.room().handle().id();
    _metadata = text(result.room().info().metadata());
    _recording = result.room().info().active_recording();
    _handles << result.local_participant().handle().id();
    _local = participantOf(result.local_participant().info());
    for (const lk::ConnectCallback::ParticipantWithTracks &other : result.participants()) {
        _handles << other.participant().handle().id();
        SfuParticipant p = participantOf(other.participant().info());
        for (const lk::OwnedTrackPublication &publication : other.publications()) {
            _handles << publication.handle().id();
            if (publication.info().kind() == lk::KIND_VIDEO)
                p.videoTracks << trackOf(publication.info());
            else if (publication.info().source() == lk::SOURCE_MICROPHONE)
                p.microphoneMuted = publication.info().muted();
        }
        _remotes << p;
    }
    // The library holds the room's events back until told they are
    // awaited, and drops the room when not told within 15 s.
    lk::FfiRequest ready;
    ready.mutable_ready_for_room_event()->set_room_handle(_roomHandle);
    _client->request(QByteArray::fromStdString(bytesOf(ready)));
}

SfuParticipant *LiveKitRoom::remote(const QString &identity)
{
    for (SfuParticipant &p : _remotes) {
        if (p.identity == identity)
            return &p;
    }
    return nullptr;
}

void LiveKitRoom::onEvent(const QByteArray &encoded)
{
    lk::FfiEvent event;
    if (!_roomHandle || !event.ParsePartialFromArray(encoded.constData(), int(encoded.size()))
        || !event.has_room_event())
        return;
    const lk::RoomEvent &e = event.room_event();
    if (e.room_handle() != _roomHandle)
        return;
    auto setTrack = [this](const std::string &identity, const std::string &sid, auto change) {
        if (SfuParticipant *p = remote(text(identity))) {
            for (SfuTrack &t : p->videoTracks) {
                if (t.sid == text(sid))
                    change(t);
            }
        }
    };
    switch (e.message_case()) {
    case lk::RoomEvent::kParticipantConnected:
        _handles << e.participant_connected().info().handle().id();
        if (!remote(text(e.participant_connected().info().info().identity())))
            _remotes << participantOf(e.participant_connected().info().info());
        break;
    case lk::RoomEvent::kParticipantDisconnected: {
        const QString identity = text(e.participant_disconnected().participant_identity());
        _remotes.removeIf([&](const SfuParticipant &p) { return p.identity == identity; });
        break;
    }
    case lk::RoomEvent::kTrackPublished: {
        _handles << e.track_published().publication().handle().id();
        const lk::TrackPublicationInfo &info = e.track_published().publication().info();
        if (SfuParticipant *p = remote(text(e.track_published().participant_identity()));
            p && info.kind() == lk::KIND_VIDEO)
            p->videoTracks << trackOf(info);
        break;
    }
    case lk::RoomEvent::kTrackUnpublished:
        if (SfuParticipant *p = remote(text(e.track_unpublished().participant_identity()))) {
            const QString sid = text(e.track_unpublished().publication_sid());
            p->videoTracks.removeIf([&](const SfuTrack &t) { return t.sid == sid; });
        }
        break;
    case lk::RoomEvent::kTrackSubscribed:
        _handles << e.track_subscribed().track().handle().id();
        setTrack(e.track_subscribed().participant_identity(), e.track_subscribed().track().info().sid(),
                 [](SfuTrack &t) { t.subscribed = true; });
        break;
    case lk::RoomEvent::kTrackUnsubscribed:
        setTrack(e.track_unsubscribed().participant_identity(), e.track_unsubscribed().track_sid(),
                 [](SfuTrack &t) { t.subscribed = false; });
        break;
    case lk::RoomEvent::kTrackMuted:
        setTrack(e.track_muted().participant_identity(), e.track_muted().track_sid(),
                 [](SfuTrack &t) { t.muted = true; });
        break;
    case lk::RoomEvent::kTrackUnmuted:
        setTrack(e.track_unmuted().participant_identity(), e.track_unmuted().track_sid(),
                 [](SfuTrack &t) { t.muted = false; });
        break;
    case lk::RoomEvent::kActiveSpeakersChanged: {
        QStringList identities;
        for (const std::string &identity : e.active_speakers_changed().participant_identities())
            identities << text(identity);
        Q_EMIT activeSpeakersChanged(identities);
        return;
    }
    case lk::RoomEvent::kRoomMetadataChanged:
        _metadata = text(e.room_metadata_changed().metadata());
        Q_EMIT metadataChanged(_metadata);
        return;
    case lk::RoomEvent::kRoomUpdated:
        if (e.room_updated().active_recording() != _recording) {
            _recording = e.room_updated().active_recording();
            Q_EMIT recordingChanged(_recording);
            return;
        }
        break;
    case lk::RoomEvent::kDisconnected:
        Q_EMIT disconnected();
        return;
    default:
        break;
    }
    Q_EMIT roomEvent();
}

QCoro::Task<void> LiveKitRoom::setSourceEnabled(SfuSource source, bool enabled)
{
    Q_UNUSED(source);
    Q_UNUSED(enabled);
    throw StateError(QStringLiteral("этот клиент комнат ещё не передаёт звук и видео"));
    co_return;
}

QCoro::Task<QByteArray> LiveKitRoom::captureFrame(QString identity, QString trackSid)
{
    Q_UNUSED(identity);
    Q_UNUSED(trackSid);
    throw StateError(QStringLiteral("этот клиент комнат ещё не принимает видео"));
    co_return {};
}

QCoro::Task<void> LiveKitRoom::disconnect()
{
    const CoGuard guard(this);
    if (!_roomHandle)
        co_return;
    lk::FfiRequest request;
    request.mutable_disconnect()->set_room_handle(_roomHandle);
    lk::FfiResponse response;
    const std::string answer = _client->request(QByteArray::fromStdString(bytesOf(request))).toStdString();
    if (!response.ParsePartialFromString(answer) || !response.has_disconnect())
        co_return;
    co_await callback(response.disconnect().async_id(), lk::FfiEvent::kDisconnect);
    guard.check();
}

QCoro::Task<void> LiveKitRoom::dispose()
{
    dropHandles();
    _remotes.clear();
    co_return;
}
