/*
 * Keeps one web socket per project id, shared by all its subscribers, and passes the project's
 * frames on to them. The first attach() creates and opens the socket; when the last subscription
 * detaches, release() closes it and has it deleted. While it lives, a failed, ended or silent
 * connection leads through scheduleReconnect() back to connectNow(), which replaces the QWebSocket
 * and joins the project's room again. Subscription and socket share a Callbacks record, whose
 * `active` flag stops delivery at once, even in the middle of a frame.
 */
#include "services/api/project_sockets.h"

#include "services/api/api_routing_hook.h"
#include "services/api/request_path.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QWebSocket>

using namespace std::chrono_literals;

namespace {
// Read each time a reconnect is scheduled, so a new value does not change a wait that is already
// running.
std::chrono::milliseconds g_reconnectDelay = 5s;
constexpr std::chrono::milliseconds kHandshakeLimit = 20s;
// Together with the pong limit this bounds how long a dead connection goes unnoticed: up to 30 s
// until the next ping and 10 s for its answer, about 40 s. The pong limit should stay below the
// interval, so that each ping is settled before the next is due.
constexpr std::chrono::milliseconds kPingInterval = 30s;
constexpr std::chrono::milliseconds kPongLimit = 10s;

// Holds at most one socket per project id, created on first use of the function. There is no lock,
// so all calls must come from one thread.
QHash<QString, ProjectSocket *> &registry()
{
    static QHash<QString, ProjectSocket *> sockets;
    return sockets;
}
} // namespace

ProjectSubscription::ProjectSubscription(QString projectId, ProjectSocket *socket, std::shared_ptr<Callbacks> callbacks)
    : _projectId(std::move(projectId)), _socket(socket), _callbacks(std::move(callbacks))
{}

ProjectSubscription::~ProjectSubscription()
{
    detach();
}

// False after detach() and also after closeAll(), which clears `active` from the socket's side.
bool ProjectSubscription::attached() const
{
    return _callbacks && _callbacks->active && _socket;
}

void ProjectSubscription::detach()
{
    // Makes a second call harmless, such as an explicit detach() followed by the destructor. It
    // also returns early after closeAll(), when the socket is already on its way to deletion.
    if (!_callbacks || !_callbacks->active)
        return;
    // Cleared before the removal because onMessage() may be walking a copy of the list that still
    // holds this record; the flag is what makes it skip the entry.
    _callbacks->active = false;
    if (_socket) {
        _socket->remove(_callbacks);
        ProjectSockets::release(_socket);
    }
    _socket = nullptr;
}

// Only wires the timers; nothing runs until connectNow(). The ping timer repeats, the other three
// fire once per start.
ProjectSocket::ProjectSocket(QString projectId, QObject *parent) : QObject(parent), _projectId(std::move(projectId))
{
    _reconnect.setSingleShot(true);
    connect(&_reconnect, &ClockTimer::timeout, this, &ProjectSocket::connectNow);
    _handshake.setSingleShot(true);
    connect(&_handshake, &ClockTimer::timeout, this, [this] { drop("the opening did not finish in time"); });
    _ping.setInterval(kPingInterval);
    connect(&_ping, &ClockTimer::timeout, this, &ProjectSocket::sendPing);
    _pongWait.setSingleShot(true);
    connect(&_pongWait, &ClockTimer::timeout, this, [this] { drop("a ping went unanswered"); });
}

ProjectSocket::~ProjectSocket()
{
    _closed = true;
    _reconnect.stop();
    stopWatch();
    if (_connection) {
        // Signals are cut before the abort, so that its `disconnected` cannot call back into an
        // object that is being destroyed.
        _connection->disconnect(this);
        _connection->abort();
    }
}

// Also false while the connection is still opening, not only when there is none.
bool ProjectSocket::isConnected() const
{
    return _connection && _connection->state() == QAbstractSocket::ConnectedState;
}

QUrl ProjectSocket::socketUrl(const QString &serverUrl, const QString &token)
{
    QString base = serverUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Only the first four letters are replaced, so "http" turns into "ws" and "https" into "wss".
    // An address that already begins with "ws" is left as it is.
    if (base.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        base.replace(0, 4, QStringLiteral("ws"));
    // The token is percent-encoded because it is part of a query: "a&b" must arrive as "a%26b" and
    // not end at the "&".
    return QUrl(base + QStringLiteral("/api/ws?token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)),
                QUrl::TolerantMode);
}

void ProjectSocket::connectNow()
{
    if (_closed)
        return;
    _reconnect.stop();
    stopWatch();
    if (_connection) {
        // The old connection is first taken out of `_connection` and disconnected, then aborted.
        // Otherwise its closing signals would be taken for a loss of the current connection and
        // schedule another reconnect.
        QWebSocket *old = _connection;
        _connection = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _connection = socket;
    // Each handler compares the socket it captured with `_connection`, so a late signal from a
    // replaced connection changes nothing.
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket != _connection)
            return;
        _handshake.stop();
        _ping.start();
        // Membership of the room is asked for on every new connection, so it is renewed after each
        // reconnect. `connected` is emitted only after the join has been handed to the socket.
        const QJsonObject join{{QStringLiteral("type"), QStringLiteral("join")},
                               {QStringLiteral("room"), QStringLiteral("project:") + _projectId}};
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
        Q_EMIT connected();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket == _connection)
            onMessage(text);
    });
    connect(socket, &QWebSocket::pong, this, [this, socket] {
        if (socket == _connection)
            _pongWait.stop();
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                if (socket == _connection)
                    scheduleReconnect();
            });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == _connection)
            scheduleReconnect();
    });
    // The token travels in the address only; the address is never logged.
    QNetworkRequest request(socketUrl(RequestPath::requestBaseUrl(), RequestPath::token()));
    // Base address, token and headers are read anew for each attempt, so a changed login or server
    // takes effect at the next reconnect.
    for (const auto &[name, value] : ApiClientHeaders::headers())
        request.setRawHeader(name, value);
    // Without a usable address nothing is opened and no signal would come, so the next attempt has
    // to be scheduled here. This lets the socket wait until an address is set.
    if (!request.url().isValid() || request.url().host().isEmpty()) {
        scheduleReconnect();
        return;
    }
    // Started before open() so that the limit covers the whole opening; the `connected` handler
    // stops it.
    _handshake.start(kHandshakeLimit);
    socket->open(request);
}

void ProjectSocket::scheduleReconnect()
{
    if (_closed)
        return;
    // The watch timers belong to the connection that just ended. Left running, they could drop it
    // again during the wait.
    stopWatch();
    _reconnect.start(ProjectSockets::reconnectDelay());
}

void ProjectSocket::stopWatch()
{
    _handshake.stop();
    _ping.stop();
    _pongWait.stop();
}

void ProjectSocket::sendPing()
{
    // While an earlier ping is still unanswered no new one is sent, as that would start the pong
    // limit over and put off the drop.
    if (!isConnected() || _pongWait.isActive())
        return;
    _pongWait.start(kPongLimit);
    _connection->ping();
}

void ProjectSocket::drop(const char *why)
{
    if (_closed || !_connection)
        return;
    qInfo().noquote()
        << QStringLiteral("project socket %1: connection dropped (%2)").arg(_projectId, QLatin1String(why));
    // The dead connection stays current until the next one, as after any end.
    stopWatch();
    // abort() ends the connection without a closing handshake, which a peer that no longer answers
    // would not complete. The reconnect is then scheduled explicitly and does not depend on a
    // signal from the abort.
    _connection->abort();
    scheduleReconnect();
}

// Text is not queued: whatever is sent while the connection is opening or lost is dropped without
// notice.
void ProjectSocket::sendRaw(const QString &text)
{
    if (_connection && _connection->state() == QAbstractSocket::ConnectedState)
        _connection->sendTextMessage(text);
}

void ProjectSocket::close()
{
    // Final for this object: connectNow(), scheduleReconnect() and drop() all return once this is
    // set, and attach() has to create a new socket.
    _closed = true;
    _reconnect.stop();
    stopWatch();
    if (_connection) {
        QWebSocket *old = _connection;
        _connection = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
}

void ProjectSocket::dropFrame(const char *why)
{
    // One warning per socket object, so a peer that keeps sending bad frames cannot fill the log.
    // A reconnect does not reset the flag.
    if (_droppedLogged)
        return;
    _droppedLogged = true;
    qWarning().noquote() << QStringLiteral("project socket %1: frame dropped (%2); further drops are not logged")
                                .arg(_projectId, QLatin1String(why));
}

void ProjectSocket::onMessage(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return dropFrame("not a JSON object");
    const QJsonObject frame = doc.object();
    const QJsonValue type = frame.value(QStringLiteral("type"));
    if (!type.isString() || type.toString().isEmpty())
        return dropFrame("no type");
    const QJsonValue payloadValue = frame.value(QStringLiteral("payload"));
    // A missing or null payload is accepted and reaches the subscribers as an empty object; a
    // list, text or number drops the whole frame.
    if (!(payloadValue.isObject() || payloadValue.isNull() || payloadValue.isUndefined()))
        return dropFrame("payload is not an object");
    const QJsonObject payload = payloadValue.toObject();
    const QString eventType = type.toString();
    // A snapshot: subscribers may attach or detach from inside a callback.
    const auto snapshot = _subscriptions;
    for (const auto &callbacks : snapshot) {
        // A subscriber detached by an earlier callback is still in the snapshot, and one attached
        // meanwhile is not, so it gets its first event with the next frame.
        if (!callbacks->active)
            continue;
        // Exceptions are caught per subscriber, so one that fails does not keep the frame from the
        // others or throw into Qt's signal delivery. If its onFrame throws, its own onEvent is
        // skipped for this frame.
        try {
            if (callbacks->onFrame)
                callbacks->onFrame(frame);
            // `active` is tested again because onFrame may just have detached this subscriber.
            if (callbacks->active && callbacks->onEvent)
                callbacks->onEvent(eventType, payload);
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("project socket %1: a subscriber failed on %2: %3")
                                        .arg(_projectId, eventType, QString::fromUtf8(e.what()));
        } catch (...) {
            qWarning().noquote()
                << QStringLiteral("project socket %1: a subscriber failed on %2").arg(_projectId, eventType);
        }
    }
}

void ProjectSocket::remove(const std::shared_ptr<ProjectSubscription::Callbacks> &callbacks)
{
    // Matches by pointer, so two subscriptions with the same functions remain separate entries.
    _subscriptions.removeAll(callbacks);
}

std::unique_ptr<ProjectSubscription> ProjectSockets::attach(const QString &projectId,
                                                            ProjectSubscription::OnEvent onEvent,
                                                            ProjectSubscription::OnFrame onFrame)
{
    auto callbacks = std::make_shared<ProjectSubscription::Callbacks>();
    callbacks->onEvent = std::move(onEvent);
    callbacks->onFrame = std::move(onFrame);
    ProjectSocket *socket = registry().value(projectId);
    const bool fresh = socket == nullptr;
    if (fresh) {
        // Created without a parent: the registry entry keeps track of it, and release() or
        // closeAll() deletes it.
        socket = new ProjectSocket(projectId);
        registry().insert(projectId, socket);
    }
    // The subscriber is entered before the connection is opened, so no frame can arrive while the
    // list is still empty. Later subscribers join the running connection and cause no new one.
    socket->_subscriptions.append(callbacks);
    if (fresh)
        socket->connectNow();
    return std::unique_ptr<ProjectSubscription>(new ProjectSubscription(projectId, socket, callbacks));
}

void ProjectSockets::release(ProjectSocket *socket)
{
    // Called on every detach; it goes on only when the last subscription is gone.
    if (!socket || !socket->_subscriptions.isEmpty())
        return;
    // The entry is removed only if it still points to this socket, so a newer one under the same
    // id stays registered.
    if (registry().value(socket->projectId()) == socket)
        registry().remove(socket->projectId());
    socket->close();
    // Never deleted synchronously: this may run inside the socket's own delivery.
    socket->deleteLater();
}

// Does nothing when the project has no socket; sending never opens one.
void ProjectSockets::send(const QString &projectId, const QJsonObject &frame)
{
    if (ProjectSocket *socket = registry().value(projectId))
        socket->sendRaw(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

// Null when nobody is attached to the project. The caller does not own the result and should not
// keep it, as the last detach deletes it.
ProjectSocket *ProjectSockets::socketFor(const QString &projectId)
{
    return registry().value(projectId);
}

QStringList ProjectSockets::projects()
{
    return registry().keys();
}

void ProjectSockets::setReconnectDelay(std::chrono::milliseconds delay)
{
    g_reconnectDelay = delay;
}

std::chrono::milliseconds ProjectSockets::reconnectDelay()
{
    return g_reconnectDelay;
}

std::chrono::milliseconds ProjectSockets::handshakeLimit()
{
    return kHandshakeLimit;
}

std::chrono::milliseconds ProjectSockets::pingInterval()
{
    return kPingInterval;
}

std::chrono::milliseconds ProjectSockets::pongLimit()
{
    return kPongLimit;
}

void ProjectSockets::closeAll()
{
    // Works on a copy and empties the registry first, so an attach() from here on gets a new
    // socket and not one that is closing.
    const auto sockets = registry().values();
    registry().clear();
    for (ProjectSocket *socket : sockets) {
        // Subscriptions may outlive this call. With `active` cleared, their later detach() returns
        // at once and does not touch the deleted socket.
        for (const auto &callbacks : socket->_subscriptions)
            callbacks->active = false;
        socket->_subscriptions.clear();
        socket->close();
        socket->deleteLater();
    }
}
