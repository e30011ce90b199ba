/*
 * Runs the peer-to-peer meeting: one local capture feeds a separate connection to each other
 * participant, and frames passed to `send` carry the signalling. join() starts the capture and
 * announces us; the replies reach onSignal(), which creates peers through connectTo() or hands
 * descriptions and candidates to apply(). Both get their peer from peerFor(), so one id never has
 * two connections being built at once. A peer is in _pending while its connection starts and in
 * _peers afterwards. Much can change during a wait, so flows remember _session, which join() and
 * leave() raise, and give up when it has moved on.
 */
#include "services/meetings/conference_service.h"

#include "core/app_settings.h"
#include "core/app_settings_keys.h"
#include "core/async.h"
#include "services/api/project_sockets.h"
#include "services/meetings/screen_cast.h"
#include "services/screen_shot/screen_capture.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QJsonArray>
#include <QPromise>

#include <cmath>

namespace {

// Returned by reference so that instance() can fill the pointer and resetForTests() can empty it
// again.
ConferenceService *&slot()
{
    static ConferenceService *service = nullptr;
    return service;
}

// While this is empty, the sources come from the settings. resetForTests() does not touch it, so a
// value set once outlives the service object.
std::optional<ConferenceSources> &sourcesOverride()
{
    static std::optional<ConferenceSources> sources;
    return sources;
}

// Rooms and peer ids may come as JSON strings or numbers; both become text here so they can be
// compared. Null, arrays and objects give an empty string.
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // QString::number(double) keeps six significant digits: an id of 1234567 would become
    // "1.23457e+06" and match nothing. The integer path gives "1234567".
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole numbers within the 64-bit range in plain digits; converting one past it is undefined.
        return std::trunc(d) == d && std::fabs(d) < 9.2e18 ? QString::number(qint64(d)) : QString::number(d);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

QString failure(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

ConferenceSources currentSources()
{
    if (sourcesOverride())
        return *sourcesOverride();
    ConferenceSources sources;
    // The default STUN servers are used only when there are no settings at all. With settings, an
    // empty text means an empty list, and "a:1, b:2" gives "a:1" and "b:2".
    if (AppSettings *settings = AppSettings::instance()) {
        sources.microphone = settings->mainDevice();
        const QString stun = settings->text(SettingKey::ConferenceStun);
        for (const QString &s : stun.split(QLatin1Char(','), Qt::SkipEmptyParts))
            sources.stunServers.append(s.trimmed());
    } else {
        sources.stunServers = ConferenceService::defaultStunServers();
    }
    return sources;
}

} // namespace

ConferenceService *ConferenceService::instance()
{
    if (!slot())
        slot() = new ConferenceService();
    return slot();
}

void ConferenceService::resetForTests()
{
    delete slot();
    slot() = nullptr;
}

void ConferenceService::setSources(const ConferenceSources &sources)
{
    sourcesOverride() = sources;
}

QStringList ConferenceService::defaultStunServers()
{
    return {QStringLiteral("stun.l.google.com:19302"), QStringLiteral("stun1.l.google.com:19302")};
}

ConferenceService::ConferenceService() : _localRenderer(new ConferenceRenderer(this))
{
    connect(_localRenderer, &ConferenceRenderer::frameChanged, this, [] {});
}

ConferencePeerPtr ConferenceService::peer(const QString &id) const
{
    // Finds finished peers only; one whose connection is still starting is in _pending and gives
    // null here.
    for (const ConferencePeerPtr &p : _peers)
        if (p->id == id)
            return p;
    return nullptr;
}

void ConferenceService::sendFrame(const QJsonObject &frame)
{
    // Without a `send` callback the frame is silently dropped.
    if (send)
        send(frame);
}

QCoro::Task<bool> ConferenceService::join(QString projectId, QString conferenceId)
{
    const CoGuard guard(this);
    // An active meeting is left completely first, so its peers and capture do not mix with the new
    // ones.
    if (active()) {
        auto left = leave();
        co_await guard(left);
    }
    _error.clear();
    // Taken after leave(), which raises the number itself; taken earlier, the check below would
    // fail for this very join.
    const quint64 session = ++_session;
    try {
        _localRenderer->clear();
        _capture = makeConferenceCapture(currentSources(), _localRenderer);
        QObject::connect(_capture.get(), &ConferenceCapture::screenEnded, this, &ConferenceService::onScreenEnded);
        auto started = _capture->start();
        co_await guard(started);
        // Another join or leave came while the devices were starting. The state belongs to that
        // later flow, so this one reports false without touching it or setting an error.
        if (session != _session)
            co_return false;
        // A device this computer lacks shows as off.
        _cameraOn = _capture->hasCamera();
        _micOn = _capture->hasMicrophone();
        _capture->setCameraOn(_cameraOn);
        _capture->setMicOn(_micOn);
        // watchSocket() looks the socket up by _projectId, so this must be set before it.
        _projectId = projectId;
        _conferenceId = conferenceId;
        // Sent only once the capture runs: the replies make create() build connections on
        // _capture.
        sendFrame(QJsonObject{{"type", "join"}, {"room", room()}});
        watchSocket();
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        _capture.reset();
        _error = QStringLiteral("Не удалось включить камеру или микрофон: %1").arg(failure(e));
        Q_EMIT changed();
        co_return false;
    }
    Q_EMIT changed();
    co_return true;
}

void ConferenceService::watchSocket()
{
    // Drops the watch of an earlier join; with two left, one reconnect would rejoin twice.
    disconnect(_socketWatch);
    if (ProjectSocket *socket = ProjectSockets::socketFor(_projectId)) {
        // The socket's server forgets our room when the connection drops; the
        // others have seen us leave, so every connection is stale.
        _socketWatch = connect(socket, &ProjectSocket::connected, this, [this] {
            if (active())
                detach(rejoin(), this, QStringLiteral("conference rejoin"));
        });
    }
}

QCoro::Task<void> ConferenceService::rejoin()
{
    const CoGuard guard(this);
    // The capture and _session stay as they are, so camera and microphone keep running and only
    // the connections are rebuilt. Peers still being started are caught by their mark in
    // _leftWhilePending.
    auto disposed = disposePeers();
    co_await guard(disposed);
    if (!active())
        co_return;
    sendFrame(QJsonObject{{"type", "join"}, {"room", room()}});
    Q_EMIT changed();
}

QCoro::Task<void> ConferenceService::disposePeers()
{
    // The list is emptied before anything is closed, so a late candidate signal no longer finds
    // its peer and sends nothing.
    const QList<ConferencePeerPtr> peers = std::exchange(_peers, {});
    for (const ConferencePeerPtr &p : peers) {
        if (p->renderer)
            p->renderer->clear();
        if (p->connection)
            p->connection->close();
    }
    // These have no entry in _peers to close yet. The mark makes create() close them itself as
    // soon as their start returns.
    for (const QString &id : _pending.keys())
        _leftWhilePending.insert(id);
    co_return;
}

QCoro::Task<void> ConferenceService::leave()
{
    const CoGuard guard(this);
    disconnect(_socketWatch);
    if (active())
        sendFrame(QJsonObject{{"type", "leave"}, {"room", room()}});
    // Raised before the waits, so that every offer, answer or connection still under way finds
    // itself outdated when it resumes.
    ++_session;
    auto disposed = disposePeers();
    co_await guard(disposed);
    // Stopped after the peers are closed, because their connections were built on the capture's
    // fanout.
    if (_capture)
        _capture->stop();
    _capture.reset();
    _localRenderer->clear();
    _conferenceId.clear();
    _sharing = false;
    Q_EMIT changed();
}

QCoro::Task<void> ConferenceService::onSignal(QString type, QJsonObject frame)
{
    const CoGuard guard(this);
    // Frames for another room, or ones arriving after we left, are ignored.
    if (!active() || textOf(frame.value(QLatin1String("room"))) != room())
        co_return;
    const QString from = textOf(frame.value(QLatin1String("from")));
    const QJsonObject payload = frame.value(QLatin1String("payload")).toObject();
    try {
        // We send offers to the ids listed here, while for "conf.peer_joined" we only prepare the
        // connection and wait for the other side's offer. Offering in both cases would let two
        // offers cross.
        if (type == QLatin1String("conf.peers")) {
            const QJsonArray ids = payload.value(QLatin1String("peers")).toArray();
            for (const QJsonValue &id : ids) {
                auto connected = connectTo(textOf(id), true);
                co_await guard(connected);
            }
        } else if (type == QLatin1String("conf.peer_joined")) {
            auto connected = connectTo(from, false);
            co_await guard(connected);
        } else if (type == QLatin1String("conf.peer_left")) {
            // A peer that leaves while its connection is starting is not in _peers yet, so the
            // mark tells create() to discard it.
            if (_pending.contains(from))
                _leftWhilePending.insert(from);
            for (int i = 0; i < _peers.size(); ++i)
                if (_peers[i]->id == from) {
                    // This copy of the shared pointer keeps the peer alive until its picture is
                    // cleared and its connection closed.
                    const ConferencePeerPtr gone = _peers.takeAt(i);
                    gone->renderer->clear();
                    gone->connection->close();
                    break;
                }
            Q_EMIT changed();
        } else if (type == QLatin1String("signal")) {
            if (from.isEmpty())
                co_return;
            auto applied = apply(from, payload);
            co_await guard(applied);
        }
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        // A frame that does not apply ends its own handling; nothing is shown.
        qWarning("conference: a %s frame from a peer did not apply: %s", qPrintable(type), e.what());
    }
}

QCoro::Task<void> ConferenceService::connectTo(QString id, bool initiator)
{
    const CoGuard guard(this);
    // A repeated announcement of a known or starting peer does nothing, so no second offer goes
    // out.
    if (id.isEmpty() || peer(id) || _pending.contains(id))
        co_return;
    const quint64 session = _session;
    auto made = peerFor(id);
    const ConferencePeerPtr p = co_await guard(made);
    if (!p || !initiator || session != _session || !p->connection)
        co_return;
    auto offered = p->connection->createOffer();
    const QString sdp = co_await guard(offered);
    // Checked again after the wait: room() is read when the frame is built, so after a switch of
    // meetings the old offer would go to the new room.
    if (session != _session || !peer(id))
        co_return;
    sendFrame(QJsonObject{{"type", "signal"},
                          {"room", room()},
                          {"to", id},
                          {"payload", QJsonObject{{"sdp", sdp}, {"sdpType", "offer"}}}});
}

// Gives the listed peer, else waits for the one being started, else starts it. A signal that
// arrives while connectTo() is still starting the same peer thus shares its connection.
QCoro::Task<ConferencePeerPtr> ConferenceService::peerFor(QString id)
{
    const CoGuard guard(this);
    if (ConferencePeerPtr p = peer(id))
        co_return p;
    if (_pending.contains(id)) {
        // The future ends as create() does: with the peer, with null when it left meanwhile, or
        // with the exception of a failed start.
        QFuture<ConferencePeerPtr> future = _pending.value(id);
        const ConferencePeerPtr p = co_await guard(future);
        co_return p;
    }
    auto made = create(id);
    const ConferencePeerPtr p = co_await guard(made);
    co_return p;
}

QCoro::Task<ConferencePeerPtr> ConferenceService::create(QString id)
{
    const CoGuard guard(this);
    auto promise = std::make_shared<QPromise<ConferencePeerPtr>>();
    promise->start();
    // Registered before the first wait, so that any call for the same id meanwhile finds the
    // future and does not build a second connection.
    _pending.insert(id, promise->future());
    // A mark left by an earlier stay of the same peer would discard this new connection.
    _leftWhilePending.remove(id);
    const quint64 session = _session;
    ConferencePeerPtr p = std::make_shared<ConferencePeer>();
    p->id = id;
    p->renderer = std::make_unique<ConferenceRenderer>();
    try {
        p->connection = makeConferenceLink(_capture->fanout(), _capture->sources(), p->renderer.get());
        // setSharing() reaches only peers already listed, so a newcomer gets the current state
        // here.
        p->connection->sendScreen(_sharing);
        // The handler captures the id, not the shared pointer: the peer owns the connection, and a
        // pointer held in its own signal handler would keep both alive forever.
        connect(p->connection.get(), &ConferenceLink::candidate, this,
                [this, id](int line, const QString &mid, const QString &text) {
                    if (!peer(id))
                        return;
                    sendFrame(QJsonObject{{"type", "signal"},
                                          {"room", room()},
                                          {"to", id},
                                          {"payload",
                                           QJsonObject{{"candidate", text},
                                                       {"sdpMid", mid.isEmpty() ? QJsonValue() : mid},
                                                       {"sdpMLineIndex", line}}}});
                });
        connect(p->connection.get(), &ConferenceLink::videoArrived, this, &ConferenceService::changed);
        connect(p->renderer.get(), &ConferenceRenderer::frameChanged, this, [] {});
        auto started = p->connection->start();
        co_await guard(started);
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        // The failure goes two ways: through the promise to those waiting in peerFor(), and by the
        // rethrow to the caller of create(). With the id out of _pending, a later frame can try
        // again.
        _pending.remove(id);
        promise->setException(std::current_exception());
        promise->finish();
        throw;
    }
    // Nothing waits between here and the append below, so no other flow sees the id missing from
    // both _pending and _peers.
    _pending.remove(id);
    if (session != _session || _leftWhilePending.contains(id) || !active()) {
        // Left before its connection was ready: no tile for it.
        _leftWhilePending.remove(id);
        p->connection->close();
        // Waiters get null, not an exception: a peer that left is no error, and connectTo() and
        // apply() simply stop on it.
        promise->addResult(ConferencePeerPtr());
        promise->finish();
        Q_EMIT changed();
        co_return ConferencePeerPtr();
    }
    // Appended before the promise finishes, so that a waiter that resumes already finds the peer
    // with peer(id).
    _peers.append(p);
    promise->addResult(p);
    promise->finish();
    Q_EMIT changed();
    co_return p;
}

void ConferenceService::addCandidate(ConferencePeer &p, std::optional<int> line, const QString &mid,
                                     const QString &candidate)
{
    // WebRTC takes candidates only after the remote description, yet they may arrive earlier. They
    // are kept in `early` and `earlyMids`, two lists that must grow together because apply() reads
    // them by the same index.
    if (!p.remoteSet) {
        p.early.append({line, candidate});
        p.earlyMids.append(mid);
        return;
    }
    const int index = line ? *line : p.connection->lineOf(mid);
    p.connection->addCandidate(index, candidate);
}

QCoro::Task<void> ConferenceService::apply(QString from, QJsonObject payload)
{
    const CoGuard guard(this);
    const quint64 session = _session;
    auto made = peerFor(from);
    const ConferencePeerPtr p = co_await guard(made);
    if (!p || session != _session || !p->connection)
        co_return;
    if (payload.contains(QLatin1String("sdp"))) {
        // A description without a type is treated as an offer and therefore answered.
        const QString type = payload.contains(QLatin1String("sdpType"))
            ? textOf(payload.value(QLatin1String("sdpType")))
            : QStringLiteral("offer");
        auto set = p->connection->setRemote(type, textOf(payload.value(QLatin1String("sdp"))));
        co_await guard(set);
        if (!p->connection)
            co_return;
        // Must be set before the replay below, or addCandidate() would put the early candidates
        // straight back into the queue.
        p->remoteSet = true;
        const auto early = std::exchange(p->early, {});
        const auto mids = std::exchange(p->earlyMids, {});
        for (int i = 0; i < early.size(); ++i)
            addCandidate(*p, early[i].first, mids[i], early[i].second);
        // Only an offer is answered; an answer completes the exchange.
        if (type == QLatin1String("offer")) {
            auto answered = p->connection->createAnswer();
            const QString sdp = co_await guard(answered);
            if (session != _session || !peer(from))
                co_return;
            sendFrame(QJsonObject{{"type", "signal"},
                                  {"room", room()},
                                  {"to", from},
                                  {"payload", QJsonObject{{"sdp", sdp}, {"sdpType", "answer"}}}});
        }
    } else if (payload.contains(QLatin1String("candidate"))) {
        const QJsonValue lineValue = payload.value(QLatin1String("sdpMLineIndex"));
        // Kept optional because 0 is a valid line, so a missing index cannot be written as 0.
        // Empty makes addCandidate() go by the mid.
        std::optional<int> line;
        if (lineValue.isDouble())
            line = lineValue.toInt();
        const QJsonValue midValue = payload.value(QLatin1String("sdpMid"));
        addCandidate(*p, line, midValue.isString() ? midValue.toString() : QString(),
                     textOf(payload.value(QLatin1String("candidate"))));
    }
}

QCoro::Task<void> ConferenceService::toggleMic()
{
    // Without a microphone the flag stays off and only the message changes. Outside a meeting
    // there is no capture, and the flag alone flips until the next join() sets it from the device.
    if (_capture && !_capture->hasMicrophone()) {
        _error = QStringLiteral("Микрофон не найден — вы в конференции только слушаете.");
        Q_EMIT changed();
        co_return;
    }
    _micOn = !_micOn;
    if (_capture)
        _capture->setMicOn(_micOn);
    Q_EMIT changed();
    co_return;
}

QCoro::Task<void> ConferenceService::toggleCamera()
{
    // Works as in toggleMic(): a missing camera leaves the flag as it was and explains why.
    if (_capture && !_capture->hasCamera()) {
        _error = QStringLiteral("Камера не найдена — собеседники видят вас без видео.");
        Q_EMIT changed();
        co_return;
    }
    _cameraOn = !_cameraOn;
    if (_capture)
        _capture->setCameraOn(_cameraOn);
    Q_EMIT changed();
    co_return;
}

void ConferenceService::setSharing(bool on)
{
    for (const ConferencePeerPtr &p : std::as_const(_peers))
        if (p->connection)
            p->connection->sendScreen(on);
    // Remembered for peers that connect later; create() passes it to their connection.
    _sharing = on;
}

void ConferenceService::onScreenEnded()
{
    // After a stop from toggleScreenShare() the flag is already off, so a late end signal from the
    // capture changes nothing.
    if (!_sharing)
        return;
    setSharing(false);
    Q_EMIT changed();
}

QCoro::Task<void> ConferenceService::toggleScreenShare()
{
    const CoGuard guard(this);
    try {
        // Caught below in this same method, so the user reads it as the reason why sharing did not
        // start.
        if (!_capture)
            throw std::runtime_error("вы не в конференции");
        if (!_sharing) {
            auto granted = ScreenCapturePermission::granted();
            const bool ok = co_await guard(granted);
            if (!ok) {
                // The share does not go on after the request, whatever the user chose; the next
                // press checks the permission again.
                auto asked = ScreenCapturePermission::request();
                co_await guard(asked);
                _screenDenied = true;
                _error = QStringLiteral("Система не дала показать экран: разрешите показ в окне выбора и нажмите "
                                        "«Показать экран» ещё раз.");
                Q_EMIT changed();
                co_return;
            }
            _screenDenied = false;
            auto started = _capture->startScreen();
            co_await guard(started);
            // The meeting may have been left while the screen source was starting, and leave()
            // resets the capture.
            if (!_capture)
                co_return;
            setSharing(true);
        } else {
            // The flag goes off before the capture stops, so onScreenEnded() ignores an end signal
            // caused by this stop.
            setSharing(false);
            _capture->stopScreen();
        }
        _error.clear();
    } catch (const ContextGone &) {
        throw;
    } catch (const ScreenCastRefused &refused) {
        _error = refused.message();
    } catch (const std::exception &e) {
        _error = QStringLiteral("Демонстрация экрана не включилась: %1").arg(failure(e));
    }
    Q_EMIT changed();
}

QCoro::Task<std::optional<QByteArray>> ConferenceService::captureFrom(QString peerId)
{
    const ConferencePeerPtr p = peer(peerId);
    // No such peer, no video or no frame yet gives nullopt without an error text; only a failed
    // JPEG encoding below sets one.
    if (!p || !p->hasVideo() || !p->renderer->hasFrame())
        co_return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!p->renderer->frame().save(&buffer, "JPEG", 90)) {
        _error = QStringLiteral("Кадр не снялся: %1").arg(QStringLiteral("кадр не сжался в JPEG"));
        Q_EMIT changed();
        co_return std::nullopt;
    }
    co_return bytes;
}
