/*
 * Fans the live events of a project's web socket out to that project's subscriptions and to the
 * application-wide routes, and passes outgoing frames to ProjectSockets. The first subscription
 * attaches the socket and the removal of the last detaches it. An incoming raw frame is parked in
 * _frame until the event callback takes it, then deliver() builds the ProjectEvent and runs the
 * matching handlers. Hubs and routes sit in process-wide containers without a lock, so all calls
 * have to stay on the GUI thread.
 */
#include "services/project_events/project_events.h"

#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/project_sockets.h"

#include <QDebug>
#include <QSet>

#include <exception>

// Shared by the subscription, the hub's list and the copy a running deliver() walks, so clearing
// active stops the handler even where a copy still lists it.
struct ProjectEventSubscription::Entry
{
    QStringList types;
    ProjectEvents::Handler handler;
    bool active = true;
};

namespace {

struct Route
{
    QString name;
    QStringList types;
    ProjectEvents::Handler handler;
};

QHash<QString, ProjectEvents *> &hubs()
{
    static QHash<QString, ProjectEvents *> map;
    return map;
}

QList<std::shared_ptr<Route>> &routes()
{
    static QList<std::shared_ptr<Route>> list;
    return list;
}

bool matchesAny(const QStringList &patterns, const QString &type)
{
    for (const QString &p : patterns)
        if (ProjectEvents::matches(p, type))
            return true;
    return false;
}

// Warns once per pair of type and reason for the life of the process, whichever hub it came from,
// so a frequent event cannot flood the log.
void logOnce(const QString &type, const QString &why)
{
    static QSet<QString> seen;
    const QString key = type + QLatin1Char('|') + why;
    if (seen.contains(key))
        return;
    seen.insert(key);
    qWarning().noquote() << QStringLiteral("project live event \"%1\" ignored: %2").arg(type, why);
}

// Stops exceptions here so that one failing handler does not keep the event from the next ones.
bool call(const ProjectEvents::Handler &handler, const ProjectEvent &event)
{
    try {
        handler(event);
        return true;
    } catch (const std::exception &e) {
        logOnce(event.type, QStringLiteral("a handler failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        logOnce(event.type, QStringLiteral("a handler failed"));
    }
    return false;
}

} // namespace

ProjectEventSubscription::ProjectEventSubscription(ProjectEvents *hub, std::shared_ptr<Entry> entry)
    : _hub(hub), _entry(std::move(entry))
{}

ProjectEventSubscription::~ProjectEventSubscription()
{
    cancel();
}

void ProjectEventSubscription::cancel()
{
    if (!_entry)
        return;
    // Cleared before the removal, because a delivery under way works on its own copy of the list
    // and checks this flag.
    _entry->active = false;
    if (_hub)
        _hub->remove(_entry);
    // Makes a second cancel(), such as the one from the destructor, return at once.
    _entry.reset();
}

bool ProjectEventSubscription::active() const
{
    return _entry && _entry->active && _hub;
}

ProjectEvents::ProjectEvents(QString projectId) : _projectId(std::move(projectId)) {}

ProjectEvents::~ProjectEvents()
{
    // Subscriptions may outlive the hub; with the flag cleared they report inactive, and a
    // delivery that deleted the hub skips the rest of them.
    for (const auto &entry : std::as_const(_entries))
        entry->active = false;
    if (_socket)
        _socket->detach();
}

ProjectEvents *ProjectEvents::of(const QString &projectId)
{
    // A reference into the map, so the assignment below stores the new hub, which then stays until
    // resetForTests().
    ProjectEvents *&hub = hubs()[projectId];
    if (!hub) {
        hub = new ProjectEvents(projectId);
        TestResets::add(QStringLiteral("ProjectEvents"), &ProjectEvents::resetForTests);
    }
    return hub;
}

void ProjectEvents::resetForTests()
{
    const QList<ProjectEvents *> all = hubs().values();
    hubs().clear();
    for (ProjectEvents *hub : all)
        delete hub;
    routes().clear();
}

int ProjectEvents::subscriptionCount() const
{
    return int(_entries.size());
}

bool ProjectEvents::matches(const QString &pattern, const QString &type)
{
    // "conf.peer*" is cut to "conf.peer" and so matches both "conf.peers" and "conf.peer_left"; a
    // lone "*" leaves an empty prefix and matches every type.
    if (pattern.endsWith(QLatin1Char('*')))
        return type.startsWith(QStringView(pattern).chopped(1));
    return pattern == type;
}

std::unique_ptr<ProjectEventSubscription> ProjectEvents::subscribe(const QStringList &types, Handler handler)
{
    auto entry = std::make_shared<ProjectEventSubscription::Entry>();
    entry->types = types;
    entry->handler = std::move(handler);
    _entries.append(entry);
    hold();
    // The caller must keep the result: destroying it cancels the subscription and may let the
    // socket go.
    return std::unique_ptr<ProjectEventSubscription>(new ProjectEventSubscription(this, entry));
}

void ProjectEvents::remove(const std::shared_ptr<ProjectEventSubscription::Entry> &entry)
{
    _entries.removeAll(entry);
    if (_entries.isEmpty())
        letGo();
}

void ProjectEvents::hold()
{
    if (_socket)
        return;
    _socket = ProjectSockets::attach(
        _projectId,
        [guard = CoGuard(this), this](const QString &type, const QJsonObject &payload) {
            if (!guard)
                return;
            // Taking the frame out empties _frame, so it cannot be attached to a later event that
            // came without one.
            const QJsonObject frame = std::exchange(_frame, QJsonObject());
            deliver(type, payload, frame);
        },
        [guard = CoGuard(this), this](const QJsonObject &frame) {
            if (guard)
                _frame = frame;
        });
}

void ProjectEvents::letGo()
{
    if (!_socket)
        return;
    _socket->detach();
    _socket.reset();
}

void ProjectEvents::addRoute(const QString &name, const QStringList &types, Handler handler)
{
    // A replaced route moves to the end and thus runs after the routes added before the
    // replacement.
    removeRoute(name);
    routes().append(std::make_shared<Route>(Route{name, types, std::move(handler)}));
}

void ProjectEvents::removeRoute(const QString &name)
{
    routes().removeIf([&name](const std::shared_ptr<Route> &r) { return r->name == name; });
}

void ProjectEvents::deliver(const QString &type, const QJsonObject &payload, const QJsonObject &frame)
{
    ProjectEvent event{_projectId, type, payload, frame};
    // Without a raw frame one is rebuilt from type and payload, so handlers that read the frame
    // work for direct calls too.
    if (event.frame.isEmpty()) {
        event.frame.insert(QStringLiteral("type"), type);
        event.frame.insert(QStringLiteral("payload"), payload);
    }
    // Handlers may subscribe, cancel or change routes while the loops run, so both walk copies. A
    // new subscription starts with the next event, a cancelled one is skipped at once, and a
    // removed route still gets this event.
    const auto entries = _entries;
    const auto routeList = routes();
    // A handler may delete this hub.
    const CoGuard alive(this);
    bool handled = false;
    for (const auto &entry : entries) {
        if (!entry->active || !matchesAny(entry->types, type))
            continue;
        // Set before the call: an event whose handler throws still counts as handled.
        handled = true;
        call(entry->handler, event);
    }
    for (const auto &route : routeList) {
        if (!matchesAny(route->types, type))
            continue;
        handled = true;
        call(route->handler, event);
    }
    if (!handled && alive) {
        logOnce(type, QStringLiteral("no area handles it"));
        Q_EMIT unhandled(type);
    }
}

void ProjectEvents::send(const QString &projectId, const QJsonObject &frame)
{
    if (!projectId.isEmpty())
        ProjectSockets::send(projectId, frame);
}

void ProjectEvents::sendMeetingMessage(const QString &projectId, const QJsonObject &message)
{
    send(projectId, message);
}

void ProjectEvents::sendPointer(const QString &projectId, const QJsonObject &pointer)
{
    if (projectId.isEmpty())
        return;
    // Only the three listed values are passed on; one missing from the pointer is left out of the
    // payload, since QJsonObject does not store undefined values.
    send(projectId,
         QJsonObject{{"type", "mockup"},
                     {"room", QStringLiteral("project:") + projectId},
                     {"payload",
                      QJsonObject{{"x", pointer.value(QLatin1String("x"))},
                                  {"y", pointer.value(QLatin1String("y"))},
                                  {"screen", pointer.value(QLatin1String("screen"))}}}});
}
