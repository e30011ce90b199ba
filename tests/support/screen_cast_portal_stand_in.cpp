/*
 * Answers the screen-cast portal's D-Bus calls, with a video from a PipeWire daemon that runs in a
 * temporary folder. start() brings up the daemon, wireplumber and a GStreamer test pattern, then
 * claims the portal's name on the session bus. From then on Object passes each bus message to
 * handle(), which replies and, for the calls that answer through a request object, sends the
 * outcome with respond(). Held calls wait in lists until releaseStart() or releaseProperties()
 * puts them through handle() again, with _releasing set so that nothing is replied to or counted
 * twice.
 */
#include "support/screen_cast_portal_stand_in.h"

#include "support/spin.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");

// Goes over the bus as (ua{sv}), the form of one entry in the "streams" result of Start.
struct Stream
{
    uint node = 0;
    QVariantMap details;
};

// The same entry with its node id as a string, (sa{sv}), sent for StartAnswer::NodeAsText: a
// client that expects a number meets the wrong type.
struct TextStream
{
    QString node;
    QVariantMap details;
};

QDBusArgument &operator<<(QDBusArgument &out, const Stream &s)
{
    out.beginStructure();
    out << s.node << s.details;
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, Stream &s)
{
    in.beginStructure();
    in >> s.node >> s.details;
    in.endStructure();
    return in;
}

QDBusArgument &operator<<(QDBusArgument &out, const TextStream &s)
{
    out.beginStructure();
    out << s.node << s.details;
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, TextStream &s)
{
    in.beginStructure();
    in >> s.node >> s.details;
    in.endStructure();
    return in;
}

} // namespace

Q_DECLARE_METATYPE(Stream)
Q_DECLARE_METATYPE(TextStream)

// Takes the bus's messages and handles them on the stand-in's thread.
class ScreenCastPortalStandIn::Object : public QDBusVirtualObject
{
public:
    explicit Object(ScreenCastPortalStandIn *owner) : _owner(owner) {}
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        // The call is queued with the owner as its context, so it is dropped if the owner is
        // destroyed first. Returning true tells QtDBus that the message is taken; with false it
        // would send an error reply of its own.
        QMetaObject::invokeMethod(
            _owner, [owner = _owner, message] { owner->handle(message); }, Qt::QueuedConnection);
        return true;
    }

private:
    ScreenCastPortalStandIn *_owner;
};

ScreenCastPortalStandIn::ScreenCastPortalStandIn()
{
    // The element and its list are separate D-Bus types, and respond() can only send a list whose
    // type is registered.
    qDBusRegisterMetaType<Stream>();
    qDBusRegisterMetaType<QList<Stream>>();
    qDBusRegisterMetaType<TextStream>();
    qDBusRegisterMetaType<QList<TextStream>>();
}

ScreenCastPortalStandIn::~ScreenCastPortalStandIn()
{
    if (_registered) {
        QDBusConnection bus(_busName);
        bus.unregisterService(portalName);
        bus.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(_busName);
    }
    // Clients go before the daemon they are connected to. Processes that never started are
    // skipped, so this also cleans up after a start() that failed halfway.
    for (QProcess *p : {&_pattern, &_wireplumber, &_pipewire}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
}

// Runs a program with its runtime, state and config folders inside _dir, so it meets the private
// daemon and not the user's. True means only that the process was started, not that it is ready;
// callers wait for a sign of that themselves.
bool ScreenCastPortalStandIn::startProcess(QProcess &process, const QString &program, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), _dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("config")));
    // If set, this would name another daemon for the clients to connect to.
    env.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    env.insert(QStringLiteral("PIPEWIRE_LOG_SYSTEMD"), QStringLiteral("false"));
    // Its warnings about portal services the test bus does not have are noise.
    env.insert(QStringLiteral("WIREPLUMBER_DEBUG"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    // Nothing outlives a crashed test.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForStarted(10000);
}

// Blocks for up to 10 seconds and returns an empty text on a timeout, which startPattern() treats
// as "not listed yet" and asks again.
QString ScreenCastPortalStandIn::dumpNodes()
{
    QProcess list;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.filePath(QStringLiteral("run")));
    list.setProcessEnvironment(env);
    list.start(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")});
    if (!list.waitForFinished(10000))
        return {};
    return QString::fromUtf8(list.readAllStandardOutput());
}

// A new pattern node; its id in _node.
bool ScreenCastPortalStandIn::startPattern()
{
    // The counter gives each pattern its own name, so after endStream() the search below cannot
    // match the previous node if the daemon still lists it.
    const QString name
        = QStringLiteral("screen-stand-in-%1-%2").arg(QCoreApplication::applicationPid()).arg(++_patterns);
    // Cleared first, or the wait below would end at once with the old id.
    _node = 0;
    if (!startProcess(_pattern, QStringLiteral("gst-launch-1.0"),
                      {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("is-live=true"),
                       QStringLiteral("pattern=smpte"), QStringLiteral("!"),
                       QStringLiteral("video/x-raw,format=BGRx,width=320,height=240,framerate=15/1"),
                       QStringLiteral("!"), QStringLiteral("pipewiresink"), QStringLiteral("mode=provide"),
                       QStringLiteral("client-name=") + name})) {
        _skip = QStringLiteral("the pattern video did not start");
        return false;
    }
    // The node, once the daemon lists it.
    static const QRegularExpression entry(QStringLiteral("\\bid (\\d+), type PipeWire:Interface:Node"));
    const bool listed = spinUntil(
        [&] {
            const QString nodes = dumpNodes();
            QString last;
            for (const QString &line : nodes.split(QLatin1Char('\n'))) {
                if (const auto m = entry.match(line); m.hasMatch())
                    last = m.captured(1);
                else if (line.contains(QStringLiteral("node.name = \"%1\"").arg(name)) && !last.isEmpty())
                    _node = last.toUInt();
            }
            // A pattern process that has exited ends the wait early, which is why _node is checked
            // again afterwards.
            return _node != 0 || _pattern.state() == QProcess::NotRunning;
        },
        20000);
    if (!listed || !_node) {
        _skip = QStringLiteral("the pattern video node did not appear");
        return false;
    }
    return true;
}

// The order matters: wireplumber and the pattern need the daemon's socket, and the bus name comes
// last so that no client finds the portal before there is a node to offer. Each failure leaves its
// reason in _skip; what already runs is stopped by the destructor.
bool ScreenCastPortalStandIn::start()
{
    for (const char *tool : {"pipewire", "wireplumber", "pw-cli", "gst-launch-1.0"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            _skip = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
            return false;
        }
    }
    if (!_dir.isValid() || !QDir(_dir.path()).mkpath(QStringLiteral("run"))) {
        _skip = QStringLiteral("no temporary folder");
        return false;
    }
    QFile::setPermissions(_dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The socket file is the sign that the daemon is up. The wait also ends when the daemon exits,
    // so the file is looked for once more after it.
    const QString socket = _dir.filePath(QStringLiteral("run/pipewire-0"));
    if (!startProcess(_pipewire, QStringLiteral("pipewire"), {})
        || !spinUntil([&] { return QFileInfo(socket).exists() || _pipewire.state() == QProcess::NotRunning; }, 20000)
        || !QFileInfo::exists(socket)) {
        _skip = QStringLiteral("the private PipeWire daemon did not start");
        return false;
    }
    if (!startProcess(_wireplumber, QStringLiteral("wireplumber"), {})) {
        _skip = QStringLiteral("wireplumber did not start");
        return false;
    }
    if (!startPattern())
        return false;
    // A named connection apart from the program's default one; the other methods get it back with
    // QDBusConnection(_busName).
    _busName = QStringLiteral("screen-cast-portal-%1").arg(quintptr(this));
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, _busName);
    if (!bus.isConnected()) {
        _skip = QStringLiteral("no session bus");
        return false;
    }
    // SubPath also brings in calls to the request and session objects, whose paths lie below the
    // portal's. The object is registered before the name, so a client that sees the name gets
    // answers.
    _object = std::make_unique<Object>(this);
    // Tests running at once on the one test bus take turns with the name.
    if (!bus.registerVirtualObject(portalPath, _object.get(), QDBusConnection::SubPath)
        || !spinUntil([&] { return bus.registerService(portalName); }, 120000)) {
        _skip = QStringLiteral("the portal's name is taken");
        return false;
    }
    _registered = true;
    return true;
}

// Answers in the portal's two steps: the method reply carries the path of a request object, then a
// Response signal on that path carries the code and results. The message's last argument must be
// the options map.
void ScreenCastPortalStandIn::respond(const QDBusMessage &message, uint code, const QVariantMap &results)
{
    QDBusConnection bus(_busName);
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
    // The path is built from the caller's unique name and token: ":1.42" with the token "t7" gives
    // "/org/freedesktop/portal/desktop/request/1_42/t7", which a client can work out and listen on
    // before it calls.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString handle = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/')
        + options.value(QStringLiteral("handle_token")).toString();
    // A held Start got this reply when it arrived, and a call can be answered only once.
    if (!_releasing)
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
    QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                       QStringLiteral("Response"));
    response << code << results;
    bus.send(response);
}

void ScreenCastPortalStandIn::handle(const QDBusMessage &message)
{
    QDBusConnection bus(_busName);
    const QString member = message.member();
    // Property reads are counted in _propertyReads alone; they are not added to _calls and do not
    // emit called().
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        if (holdProperties) {
            ++_propertyReads;
            _heldProperties << message;
            return;
        }
        // A held read was counted on arrival, so its replay is not.
        if (!_releasing)
            ++_propertyReads;
        const QString property = message.arguments().value(1).toString();
        // Any property but these two reads as 4. The type must stay uint, as it decides the D-Bus
        // type sent.
        const uint value = property == QLatin1String("AvailableSourceTypes") ? sourceTypes
            : property == QLatin1String("AvailableCursorModes")              ? cursorModes
                                                                             : 4;
        // Properties.Get returns a variant; without QDBusVariant the reply would carry a bare
        // number.
        bus.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return;
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.Request")) {
        // The log tells these apart by a prefix, "Request.Close" for instance, while called()
        // gives the bare member name.
        _calls << QStringLiteral("Request.") + member;
        bus.send(message.createReply());
        Q_EMIT called(member);
        return;
    }
    _calls << member;
    if (member == QLatin1String("CreateSession")) {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        // Kept for endStream(), which sends Closed on this path; a later CreateSession replaces
        // it.
        _session = portalPath + QStringLiteral("/session/") + sender + QLatin1Char('/')
            + options.value(QStringLiteral("session_handle_token")).toString();
        respond(message, 0, {{QStringLiteral("session_handle"), _session}});
    } else if (member == QLatin1String("SelectSources")) {
        _selectOptions = qdbus_cast<QVariantMap>(message.arguments().constLast());
        respond(message, 0, {});
    } else if (member == QLatin1String("Start")) {
        if (holdStart) {
            // The request object at once, the choice later.
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
            QString sender = message.service().mid(1);
            sender.replace(QLatin1Char('.'), QLatin1Char('_'));
            bus.send(message.createReply(
                QVariant::fromValue(QDBusObjectPath(portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/')
                                                    + options.value(QStringLiteral("handle_token")).toString()))));
            // Already in _calls and announced by called() at this point; releaseStart() allows for
            // the first, but called() is emitted again on the replay.
            _heldStarts << message;
            Q_EMIT called(member);
            return;
        }
        QVariantMap results;
        uint code = 0;
        // Read when the answer is made, so a test may still change startAnswer while a Start is
        // held. NoStreams reports success, code 0, with no "streams" entry at all.
        switch (startAnswer) {
        case StartAnswer::Stream:
            results.insert(QStringLiteral("streams"),
                           QVariant::fromValue(QList<Stream>{{_node, {{QStringLiteral("source_type"), 1u}}}}));
            break;
        case StartAnswer::Refused:
            code = 1;
            break;
        case StartAnswer::Failed:
            code = 2;
            break;
        case StartAnswer::NoStreams:
            break;
        case StartAnswer::NodeAsText:
            results.insert(QStringLiteral("streams"),
                           QVariant::fromValue(QList<TextStream>{{QString::number(_node), {}}}));
            break;
        }
        respond(message, code, results);
    } else if (member == QLatin1String("OpenPipeWireRemote")) {
        int fd = -1;
        int pipeEnds[2] = {-1, -1};
        // Gives the client a valid descriptor that is no socket; with the write end closed,
        // reading from it meets the end of the file.
        if (pipeInsteadOfSocket) {
            if (::pipe(pipeEnds) == 0) {
                fd = pipeEnds[0];
                ::close(pipeEnds[1]);
            }
        } else {
            // The client receives a socket already connected to the private daemon, so it needs no
            // path or environment of its own to reach it.
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(_dir.filePath(QStringLiteral("run/pipewire-0")));
            qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0) {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                              QStringLiteral("no PipeWire")));
        } else {
            // QDBusUnixFileDescriptor duplicates the descriptor, so the one made here still has to
            // be closed.
            bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
            ::close(fd);
        }
    } else if (member == QLatin1String("Close")) {
        bus.send(message.createReply());
    } else {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
    }
    Q_EMIT called(member);
}

void ScreenCastPortalStandIn::releaseStart()
{
    // Cleared before the replay, or handle() would put the same messages back on hold.
    holdStart = false;
    _releasing = true;
    for (const QDBusMessage &message : std::exchange(_heldStarts, {})) {
        // handle() logs the member again, so one earlier entry is taken out and the number of
        // Starts in _calls stays right.
        _calls.removeOne(QStringLiteral("Start"));
        handle(message);
    }
    _releasing = false;
}

void ScreenCastPortalStandIn::releaseProperties()
{
    holdProperties = false;
    _releasing = true;
    // The list is emptied before the loop, and each reply carries the property values as they are
    // now, not as they were when the read arrived.
    for (const QDBusMessage &message : std::exchange(_heldProperties, {}))
        handle(message);
    _releasing = false;
}

// Ends the video as if the shared screen had gone away: the node disappears, a new one takes its
// place, and only then does the latest session hear Closed. A client that starts over on that
// signal is therefore offered the new node. Without a session no signal is sent.
void ScreenCastPortalStandIn::endStream()
{
    if (_pattern.state() != QProcess::NotRunning) {
        _pattern.terminate();
        _pattern.waitForFinished(5000);
    }
    // Later sessions get a node of their own.
    startPattern();
    if (_session.isEmpty())
        return;
    QDBusMessage closed = QDBusMessage::createSignal(_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Closed"));
    closed << QVariantMap();
    QDBusConnection(_busName).send(closed);
}
