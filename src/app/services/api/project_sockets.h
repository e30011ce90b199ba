#pragma once
// One self-reconnecting web socket per project, shared by every subscriber of
// that project's live events. The socket joins the room "project:<id>" on
// every new connection and is closed after the last subscriber leaves.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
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
    void onMessage(const QString &text);
    void dropFrame(const char *why);
    void remove(const std::shared_ptr<ProjectSubscription::Callbacks> &callbacks);

    QString _projectId;
    QList<std::shared_ptr<ProjectSubscription::Callbacks>> _subscriptions;
    QWebSocket *_connection = nullptr;
    QTimer _reconnect;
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

    // Wait before reconnecting after an error or the end of a connection (5 s).
    static void setReconnectDelay(std::chrono::milliseconds delay);
    static std::chrono::milliseconds reconnectDelay();
    // Closes every socket (tests, sign-out).
    static void closeAll();

private:
    friend class ProjectSubscription;
    static void release(ProjectSocket *socket);
};
