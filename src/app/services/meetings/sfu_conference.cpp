/*
 * Holds the one room client of a server meeting and mirrors its events into state that the screens
 * read. join() gets a client from the replaceable factory, connects it, and only then stores it in
 * _room, subscribes to it and turns on the microphone and camera; leave() empties the state first
 * and then hands the client to release(). Another join or leave can run during an await, so join()
 * afterwards compares _room with the client it started with. changed() tells listeners to read
 * again, and failed joins, shares and captures leave their text in _error.
 */
#include "services/meetings/sfu_conference.h"

#include "core/async.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/meetings/media_devices.h"
#include "services/meetings/screen_cast.h"
#include "services/meetings/sfu_livekit.h"
#include "services/screen_shot/screen_capture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

#include <exception>

namespace {

// Returned by reference, so that instance() can fill and resetForTests() can empty the same slot.
SfuConference *&shared()
{
    static SfuConference *conference = nullptr;
    return conference;
}

SfuRoomFactory &factory()
{
    static SfuRoomFactory made = [] { return LiveKitClient::makeRoom(); };
    return made;
}

QString textOf(const std::exception &e)
{
    if (const auto *state = dynamic_cast<const StateError *>(&e))
        return state->message();
    return QString::fromUtf8(e.what());
}

// Disconnects and disposes a room client that is no longer held, then lets
// it go from the event loop (a call of it may still be on its way back).
QCoro::Task<void> release(std::unique_ptr<SfuRoom> room, bool connected)
{
    if (!room)
        co_return;
    QPointer<SfuRoom> alive(room.get());
    // Ownership is given up before the first await. From here this coroutine destroys the client
    // only through deleteLater(), and `alive` shows whether something else deleted it meanwhile.
    SfuRoom *raw = room.release();
    try {
        if (connected) {
            auto leaving = raw->disconnect();
            co_await std::move(leaving);
        }
    } catch (const std::exception &) {
        // A room whose disconnect fails is disposed all the same.
    }
    if (!alive)
        co_return;
    try {
        auto disposing = raw->dispose();
        co_await std::move(disposing);
    } catch (const std::exception &) {
    }
    if (alive)
        alive->deleteLater();
}

} // namespace

SfuConference *SfuConference::instance()
{
    SfuConference *&conference = shared();
    if (!conference) {
        conference = new SfuConference;
        TestResets::add(QStringLiteral("SfuConference"), [] { SfuConference::resetForTests(); });
    }
    return conference;
}

void SfuConference::resetForTests()
{
    SfuConference *&conference = shared();
    // Taken out first, because deleting the conference would destroy the client at once through
    // its unique_ptr; this way it goes from the event loop.
    if (conference && conference->_room)
        conference->_room.release()->deleteLater();
    delete conference;
    conference = nullptr;
    factory() = [] { return LiveKitClient::makeRoom(); };
}

void SfuConference::setRoomFactory(SfuRoomFactory made)
{
    factory() = std::move(made);
}

std::optional<SfuParticipant> SfuConference::me() const
{
    if (!_room)
        return std::nullopt;
    return _room->localParticipant();
}

QList<SfuParticipant> SfuConference::peers() const
{
    return _room ? _room->remoteParticipants() : QList<SfuParticipant>{};
}

bool SfuConference::kelraHere() const
{
    const QList<SfuParticipant> others = peers();
    return std::any_of(others.begin(), others.end(),
                       [](const SfuParticipant &p) { return p.identity == QLatin1String(kelraIdentity); });
}

void SfuConference::setKelraAvailable(bool available)
{
    // A repeated report of the same value sends no signal, so the views are not redrawn for
    // nothing.
    if (_kelraAvailable == available)
        return;
    _kelraAvailable = available;
    Q_EMIT changed();
}

std::optional<ServerVideo> SfuConference::serverVideoOf(const QString &metadata)
{
    // Empty metadata is read as an empty object. That, broken JSON, and a `video` that is absent
    // or not an object all mean no server video.
    const QByteArray text = metadata.isEmpty() ? QByteArrayLiteral("{}") : metadata.toUtf8();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue video = doc.object().value(QStringLiteral("video"));
    if (!video.isObject())
        return std::nullopt;
    return ServerVideo::fromJson(video.toObject());
}

// Each connection has `this` as its receiver, so one disconnect by receiver removes them all. The
// slots store the new value before they emit changed(), so listeners already read it.
void SfuConference::subscribe(SfuRoom *room)
{
    _subscribed = true;
    QObject::connect(room, &SfuRoom::recordingChanged, this, [this](bool on) {
        _recording = on;
        Q_EMIT changed();
    });
    QObject::connect(room, &SfuRoom::metadataChanged, this, [this](const QString &metadata) {
        _serverVideo = serverVideoOf(metadata);
        Q_EMIT changed();
    });
    QObject::connect(room, &SfuRoom::activeSpeakersChanged, this, [this](const QStringList &identities) {
        // The report replaces the whole set, so a person who fell silent drops out by no longer
        // being listed.
        _speakers = QSet<QString>(identities.begin(), identities.end());
        Q_EMIT changed();
    });
    QObject::connect(room, &SfuRoom::disconnected, this, &SfuConference::onDisconnected);
    QObject::connect(room, &SfuRoom::screenShareEnded, this, [this] {
        _sharing = false;
        Q_EMIT changed();
    });
    // Nothing is stored for this one: me() and peers() ask the room on each call, so listeners
    // only need to be told to read again.
    QObject::connect(room, &SfuRoom::roomEvent, this, &SfuConference::changed);
}

// Has to run while _room still holds the client; once the pointer is moved away, there is nothing
// here to disconnect from.
void SfuConference::unsubscribe()
{
    if (_subscribed && _room)
        QObject::disconnect(_room.get(), nullptr, this, nullptr);
    _subscribed = false;
}

void SfuConference::onDisconnected()
{
    // Without a conference id there is no meeting to report on. Otherwise only the error is set,
    // and the room stays held until a leave or another join.
    if (!_conferenceId.isEmpty())
        _error = QStringLiteral("Связь с комнатой прервалась");
    Q_EMIT changed();
}

QCoro::Task<bool> SfuConference::join(QString projectId, QString conferenceId, QString token, QString url,
                                      bool withVideo)
{
    const CoGuard guard(this);
    if (active()) {
        // Copied beforehand, since leave() clears the id that roomReleased() has to carry.
        const QString released = _conferenceId;
        auto leaving = leave();
        co_await guarded(this, std::move(leaving));
        Q_EMIT roomReleased(released);
    }
    _error.clear();

    std::unique_ptr<SfuRoom> fresh;
    QString missing = QStringLiteral("нет компонента комнат");
    try {
        // A factory that is empty or gives null ends in the general reason set above; one that
        // throws supplies its own.
        fresh = factory() ? factory()() : nullptr;
    } catch (const std::exception &e) {
        missing = textOf(e);
    }
    if (!fresh) {
        _error = QStringLiteral("Не удалось войти в комнату: ") + missing;
        Q_EMIT changed();
        co_return false;
    }
    bool connected = false;
    SfuRoom *mine = nullptr;
    QString failure;
    try {
        auto connecting = fresh->connect(url, token);
        co_await guard(connecting);
        connected = true;
        // A join that was overtaken by another one leaves that one's room alone.
        if (_room) {
            // Two joins can wait in connect() at once. If A finishes first and is stored, B finds
            // A's room here, releases it in the background and takes its place, so the join that
            // connects last keeps the meeting. Unsubscribing comes before the move, so A's
            // disconnect is not reported as a lost connection of B.
            const QString released = _conferenceId;
            unsubscribe();
            detach(release(std::move(_room), true), nullptr, QStringLiteral("release a room"));
            Q_EMIT roomReleased(released);
        }
        mine = fresh.get();
        _room = std::move(fresh);
        _projectId = projectId;
        _conferenceId = conferenceId;
        // Read once by hand, because whatever the room signalled before subscribe() was not heard
        // here.
        _recording = _room->isRecording();
        _serverVideo = serverVideoOf(_room->metadata());
        subscribe(_room.get());
        SfuRoom *room = _room.get();
        // An address alone is not proof: a new client could be allocated where a deleted one
        // stood. The checks after each await therefore ask that this client is alive and still the
        // current one.
        QPointer<SfuRoom> held(room);
        // A computer without a microphone listens; one without a camera
        // joins with the camera off.
        bool micOn = true;
        try {
            // Only a missing device is forgiven. Any other failure to open the microphone goes to
            // the outer handlers and fails the whole join; the camera below is treated alike.
            auto mic = room->setSourceEnabled(SfuSource::Microphone, true);
            co_await guard(mic);
        } catch (const MediaDeviceMissing &) {
            micOn = false;
        }
        if (!held || _room.get() != room)
            throw StateError(QStringLiteral("комнату покинули во время входа"));
        bool cameraOn = withVideo;
        if (withVideo) {
            try {
                auto camera = room->setSourceEnabled(SfuSource::Camera, true);
                co_await guard(camera);
            } catch (const MediaDeviceMissing &) {
                cameraOn = false;
            }
            if (!held || _room.get() != room)
                throw StateError(QStringLiteral("комнату покинули во время входа"));
        }
        // Stored only after both devices are settled, so a join that was overtaken on the way does
        // not touch the toggles of the room that replaced it.
        _cameraOn = cameraOn;
        _micOn = micOn;
        Q_EMIT changed();
        co_return true;
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        failure = textOf(e);
    }
    guard.check();
    // The room of this join, whether it was stored yet or not.
    std::unique_ptr<SfuRoom> failed = std::move(fresh);
    // If connect() failed, `fresh` still held the client and `failed` has it now. Otherwise it is
    // taken back from _room, but only while _room is still this join's client; after a leave or a
    // newer join `failed` stays empty and release() returns at once.
    if (!failed && mine && _room.get() == mine) {
        unsubscribe();
        failed = std::move(_room);
        _conferenceId.clear();
    }
    detach(release(std::move(failed), connected), nullptr, QStringLiteral("release a room"));
    _error = QStringLiteral("Не удалось войти в комнату: ") + failure;
    Q_EMIT changed();
    co_return false;
}

QCoro::Task<void> SfuConference::leave()
{
    const CoGuard guard(this);
    // The fields are cleared before the await, so code that runs while the client disconnects
    // already sees the meeting as left.
    std::unique_ptr<SfuRoom> room = std::move(_room);
    _conferenceId.clear();
    _sharing = false;
    _speakers.clear();
    _kelraAvailable = false;
    _serverVideo.reset();
    // unsubscribe() would not help here, as _room has just been moved from; the disconnect is made
    // on the local pointer.
    if (_subscribed && room)
        QObject::disconnect(room.get(), nullptr, this, nullptr);
    _subscribed = false;
    if (room) {
        auto releasing = release(std::move(room), true);
        co_await guard(releasing);
    }
    Q_EMIT changed();
}

QCoro::Task<void> SfuConference::toggleMic()
{
    auto toggling = toggleSource(SfuSource::Microphone, _micOn);
    co_await std::move(toggling);
}

QCoro::Task<void> SfuConference::toggleCamera()
{
    auto toggling = toggleSource(SfuSource::Camera, _cameraOn);
    co_await std::move(toggling);
}

// `on` refers to _micOn or _cameraOn itself and is flipped before the room is asked, so the room
// receives the new value. Without a room only the choice is recorded.
QCoro::Task<void> SfuConference::toggleSource(SfuSource source, bool &on)
{
    const CoGuard guard(this);
    on = !on;
    if (SfuRoom *room = _room.get()) {
        auto switching = room->setSourceEnabled(source, on);
        try {
            co_await guard(switching);
        } catch (...) {
            // The signal may only be sent while this object still exists; the exception goes on to
            // the caller either way.
            if (guard)
                Q_EMIT changed();
            throw;
        }
        guard.check();
    }
    Q_EMIT changed();
}

QCoro::Task<void> SfuConference::toggleScreenShare()
{
    const CoGuard guard(this);
    _error.clear();
    if (_sharing) {
        if (SfuRoom *room = _room.get()) {
            auto stopping = room->setSourceEnabled(SfuSource::ScreenShare, false);
            co_await guard(stopping);
        }
        _sharing = false;
        Q_EMIT changed();
        co_return;
    }
    auto asking = ScreenCapturePermission::granted();
    const bool granted = co_await guard(asking);
    if (!granted) {
        _screenDenied = true;
        _error = QStringLiteral("Нет доступа к записи экрана");
        Q_EMIT changed();
        co_return;
    }
    try {
        // Read after the wait for permission, since the meeting may have been left in the
        // meantime.
        SfuRoom *room = _room.get();
        if (!room)
            throw StateError(QStringLiteral("нет комнаты"));
        auto starting = room->setSourceEnabled(SfuSource::ScreenShare, true);
        co_await guard(starting);
        _sharing = true;
    } catch (const ContextGone &) {
        throw;
    } catch (const ScreenCastRefused &refused) {
        // A refusal is also a StateError, so its handler has to stand before the general one. Its
        // text already tells the user what to do and is shown without a prefix.
        guard.check();
        _error = refused.message();
    } catch (const std::exception &e) {
        guard.check();
        _error = QStringLiteral("Демонстрация не началась: ") + textOf(e);
    }
    Q_EMIT changed();
}

QCoro::Task<std::optional<QByteArray>> SfuConference::captureFrom(QString identity)
{
    const CoGuard guard(this);
    const QList<SfuParticipant> others = peers();
    QString trackSid;
    // Picks the first subscribed video track of the first participant with this identity. An
    // unknown identity and a participant without such a track both leave trackSid empty and share
    // the message below.
    for (const SfuParticipant &p : others) {
        if (p.identity != identity)
            continue;
        for (const SfuTrack &t : p.videoTracks) {
            if (t.subscribed) {
                trackSid = t.sid;
                break;
            }
        }
        break;
    }
    if (trackSid.isEmpty()) {
        _error = QStringLiteral("У участника нет видео");
        Q_EMIT changed();
        co_return std::nullopt;
    }
    QString failure;
    try {
        // _room is set here: without a room peers() is empty, which returns above, and there is no
        // await in between.
        auto capturing = _room->captureFrame(identity, trackSid);
        QByteArray bytes = co_await guard(capturing);
        co_return bytes;
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        failure = textOf(e);
    }
    guard.check();
    _error = QStringLiteral("Кадр не снялся: ") + failure;
    Q_EMIT changed();
    co_return std::nullopt;
}
