#pragma once
// One self-reconnecting web socket per project, shared by every subscriber of
// that project's live events. The socket joins the room "project:<id>" on
// every new connection and is closed after the last subscriber leaves.
// A connection whose opening does not finish in time, or that leaves a ping
// unanswered, counts as dropped. Every timer runs on the installed Clock.
#include "core/clock.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QWebSocket;
class ProjectSocket;

// A subscriber's handle. Destroying it detaches the subscription.
class ProjectSubscription
{
public:
    using OnEvent = std::function<void(const QString &type, const QJsonObject &payload)>;
    using OnFrame = std::function<void(const QJsonObject &frame)>;

    ~ProjectSubscription();
    ProjectSubscription(const ProjectSubscription &) = delete;
    ProjectSubscription &operator=(const ProjectSubscription &) = delete;

    // Leaves the project's socket; a second call does nothing.
    void detach();
    bool attached() const;
    QString projectId() const { return _projectId; }

private:
    friend class ProjectSockets;
    friend class ProjectSocket;
    struct Callbacks
    {
        OnEvent onEvent;
        OnFrame onFrame;
        bool active = true;
    };
    ProjectSubscription(QString projectId, ProjectSocket *socket, std::shared_ptr<Callbacks> callbacks);

    QString _projectId;
    QPointer<ProjectSocket> _socket;
    std::shared_ptr<Callbacks> _callbacks;
};

class ProjectSocket : public QObject
{
    Q_OBJECT
public:
    explicit ProjectSocket(QString projectId, QObject *parent = nullptr);
    ~ProjectSocket() override;

    QString projectId() const { return _projectId; }
    int subscriberCount() const { return int(_subscriptions.size()); }
    bool isClosed() const { return _closed; }
    bool isConnected() const;
    bool reconnectPending() const { return _reconnect.isActive(); }
    // A ping went out on the open connection and its pong has not come yet.
    bool awaitingPong() const { return _pongWait.isActive(); }

    // (Re)connects: closes the current connection, opens a new one with the
    // address and token stored now, and sends the join frame on it.
    void connectNow();
    // Sends `text` when a connection is open; lost otherwise.
    void sendRaw(const QString &text);
    // Final: no more connections, no timer left.
    void close();

    // The socket address for a stored server address and token, e.g.
    // "https://x" -> "wss://x/api/ws?token=<percent-encoded token>".
    static QUrl socketUrl(const QString &serverUrl, const QString &token);

Q_SIGNALS:
    void connected();

private:
    friend class ProjectSockets;
    friend class ProjectSubscription;

    void scheduleReconnect();
    // The current connection is dead: it is ended and a reconnection waits.
    void drop(const char *why);
    void stopWatch();
    void sendPing();
    void onMessage(const QString &text);
    void dropFrame(const char *why);
    void remove(const std::shared_ptr<ProjectSubscription::Callbacks> &callbacks);

    QString _projectId;
    QList<std::shared_ptr<ProjectSubscription::Callbacks>> _subscriptions;
    QWebSocket *_connection = nullptr;
    ClockTimer _reconnect; // the wait before the next connection
    ClockTimer _handshake; // the opening of the current connection
    ClockTimer _ping;      // repeating, while the connection is open
    ClockTimer _pongWait;  // the answer to the last ping
    bool _closed = false;
    bool _droppedLogged = false;
};

class ProjectSockets
{
public:
    // Subscribes to the project's events; the first subscriber opens the socket.
    static std::unique_ptr<ProjectSubscription> attach(const QString &projectId, ProjectSubscription::OnEvent onEvent,
                                                       ProjectSubscription::OnFrame onFrame = {});
    // Sends a frame on the project's socket; dropped when nobody is attached.
    static void send(const QString &projectId, const QJsonObject &frame);

    static ProjectSocket *socketFor(const QString &projectId);
    static QStringList projects();

    // Wait before reconnecting after an error, the end or a drop of a connection (5 s).
    static void setReconnectDelay(std::chrono::milliseconds delay);
    static std::chrono::milliseconds reconnectDelay();
    // The opening of a connection must finish within this (20 s); an open
    // connection is pinged at this interval (30 s) and its pong must come
    // within the pong limit (10 s).
    static std::chrono::milliseconds handshakeLimit();
    static std::chrono::milliseconds pingInterval();
    static std::chrono::milliseconds pongLimit();
    // Closes every socket (tests, sign-out).
    static void closeAll();

private:
    friend class ProjectSubscription;
    static void release(ProjectSocket *socket);
};
