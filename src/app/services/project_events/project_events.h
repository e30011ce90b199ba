#pragma once
// The per-project hub of the service's live events. Each open project has
// one hub (of(projectId)); the project's web socket is held while the hub
// has subscriptions and let go with the last one. Areas say which event
// types they handle and get each event as a ProjectEvent or as a typed
// event of their own (see on<E>()):
//
//   _sub = ProjectEvents::of(id)->on<MeetingSignal>([](const MeetingSignal &s) { ... });
//
// Area-wide routes (addRoute) see the events of every connected hub without
// holding one open. An event without a payload, or with a null one, comes
// with an empty payload; the whole frame is kept beside it.
//
// GUI thread only. Handlers run one after another in subscription order,
// routes after subscriptions; a handler that throws is logged and the others
// still get the event. A subscription made or cancelled inside a handler
// takes effect from the next event.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <memory>

class ProjectSubscription;

struct ProjectEvent
{
    QString projectId;
    QString type;
    QJsonObject payload; // empty when the frame had none
    QJsonObject frame;   // the whole decoded frame
};

// A typed event: the types it stands for and how it is read from an event.
template<typename E>
concept TypedProjectEvent = requires(const ProjectEvent &event)
{
    {
        E::types()
        } -> std::convertible_to<QStringList>;
    {
        E::read(event)
        } -> std::convertible_to<E>;
};

class ProjectEvents;

// Ends with its destruction (or cancel()).
class ProjectEventSubscription
{
public:
    ~ProjectEventSubscription();
    ProjectEventSubscription(const ProjectEventSubscription &) = delete;
    ProjectEventSubscription &operator=(const ProjectEventSubscription &) = delete;
    void cancel();
    bool active() const;

private:
    friend class ProjectEvents;
    struct Entry;
    ProjectEventSubscription(ProjectEvents *hub, std::shared_ptr<Entry> entry);
    QPointer<ProjectEvents> _hub;
    std::shared_ptr<Entry> _entry;
};

class ProjectEvents : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const ProjectEvent &event)>;

    static ProjectEvents *of(const QString &projectId);
    // Forgets every hub (their sockets let go) and every route.
    static void resetForTests();

    QString projectId() const { return _projectId; }
    // Whether the project's socket is held.
    bool connected() const { return _socket != nullptr; }
    int subscriptionCount() const;

    // Types are exact names, or prefixes ending in "*" ("conf.peer*").
    [[nodiscard]] std::unique_ptr<ProjectEventSubscription> subscribe(const QStringList &types, Handler handler);
    template<TypedProjectEvent E>
    [[nodiscard]] std::unique_ptr<ProjectEventSubscription> on(std::function<void(const E &)> handler)
    {
        return subscribe(E::types(), [handler = std::move(handler)](const ProjectEvent &e) { handler(E::read(e)); });
    }

    // An area's handler for the types on every project's hub, for as long as
    // that hub is connected. A route of the same name is replaced.
    static void addRoute(const QString &name, const QStringList &types, Handler handler);
    template<TypedProjectEvent E>
    static void addRoute(const QString &name, std::function<void(const E &)> handler)
    {
        addRoute(name, E::types(), [handler = std::move(handler)](const ProjectEvent &e) { handler(E::read(e)); });
    }
    static void removeRoute(const QString &name);

    // Hands an event to the handlers of its type, as the socket does.
    void deliver(const QString &type, const QJsonObject &payload, const QJsonObject &frame = {});

    // Outgoing frames on a project's channel; dropped when it has none.
    static void send(const QString &projectId, const QJsonObject &frame);
    // A meeting's signalling message, on the channel of the meeting's project.
    static void sendMeetingMessage(const QString &projectId, const QJsonObject &message);
    // The prototype viewer's pointer ("x", "y", "screen" of what the viewer
    // posted) to the project's room.
    static void sendPointer(const QString &projectId, const QJsonObject &pointer);

    static bool matches(const QString &pattern, const QString &type);

Q_SIGNALS:
    // An event that no subscription and no route handles.
    void unhandled(const QString &type);

private:
    friend class ProjectEventSubscription;
    explicit ProjectEvents(QString projectId);
    ~ProjectEvents() override;
    void remove(const std::shared_ptr<ProjectEventSubscription::Entry> &entry);
    void hold();
    void letGo();

    QString _projectId;
    QList<std::shared_ptr<ProjectEventSubscription::Entry>> _entries;
    std::unique_ptr<ProjectSubscription> _socket;
    QJsonObject _frame; // of the delivery under way
};
