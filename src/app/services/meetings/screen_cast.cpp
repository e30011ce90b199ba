/*
 * Leads the desktop portal through a screen share and owns the result: an open session, a stream's
 * node id and a descriptor of the PipeWire connection. start() wraps the new session in a
 * ScreenCast at once, so a later throw closes it through the destructor; then come the sources,
 * the user's choice and the connection, in that order. _open tells whether the session still has
 * to be ended: close() and onClosed() both test it and go through forget(), so the first of them
 * wins. Only a closing by the portal emits ended().
 */
#include "services/meetings/screen_cast.h"

#include "core/async.h"
#include "core/desktop_portal.h"
#include "core/signal_wait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QPointer>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

const QString castInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// Steps without the user answer at once.
constexpr std::chrono::seconds answerLimit{35};

// The handle may come as an object path or as a string, so both are read. Text that is not a
// well-formed D-Bus path gives an empty string, which makes start() derive the path itself:
// "/a/b_1" passes, "/a//b" and "a/b" do not.
QString sessionPath(const QVariant &value)
{
    const QString text = value.canConvert<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : value.toString();
    static const QRegularExpression objectPath(QStringLiteral("^/([A-Za-z0-9_]+(/[A-Za-z0-9_]+)*)?$"));
    return objectPath.match(text).hasMatch() ? text : QString();
}

// One method call on the portal, answered directly (not through a request).
QCoro::Task<QDBusMessage> call(QString interface, QString method, QVariantList arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(DesktopPortal::service),
                                                          QString::fromLatin1(DesktopPortal::path), interface, method);
    message.setArguments(arguments);
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, int(std::chrono::milliseconds(answerLimit).count())));
    // The wait lasts 36 seconds against the call's own 35, so a silent portal normally ends as a
    // D-Bus error reply before the wait runs out.
    if (!watcher.isFinished()) {
        auto replied = waitForSignal(&watcher, &QDBusPendingCallWatcher::finished, answerLimit + 1s);
        co_await std::move(replied);
    }
    if (!watcher.isFinished())
        throw StateError(QStringLiteral("портал не ответил"));
    co_return watcher.reply();
}

// A uint property of the ScreenCast portal; none when it cannot be read.
QCoro::Task<std::optional<uint>> portalProperty(QString name)
{
    auto asking = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {castInterface, name});
    const QDBusMessage reply = co_await std::move(asking);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // toUInt() also converts text such as "3", so the stored type is checked as well as the
    // conversion.
    if (!ok || (value.typeId() != QMetaType::UInt && value.typeId() != QMetaType::Int))
        co_return std::nullopt;
    co_return number;
}

// `step` completes the sentence of the error message, so callers pass a past-tense phrase. Code 1
// means that the user cancelled and becomes the refusal; other non-zero codes are plain failures.
void check(const DesktopPortal::Response &response, const QString &step)
{
    if (response.code == 1)
        throw ScreenCastRefused();
    if (response.code != 0)
        throw StateError(QStringLiteral("портал не %1").arg(step));
}

} // namespace

ScreenCastRefused::ScreenCastRefused()
    : StateError(QStringLiteral("Система не дала показать экран: разрешите показ в окне выбора и нажмите "
                                "«Показать экран» ещё раз."))
{}

// Subscribes to Closed on this session's path before the remaining portal steps, so start() can
// notice through _open that the session ended under it.
ScreenCast::ScreenCast(QString session) : _session(std::move(session))
{
    QDBusConnection::sessionBus().connect(QString::fromLatin1(DesktopPortal::service), _session, sessionInterface,
                                          QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));
}

ScreenCast::~ScreenCast()
{
    close();
}

// Node 42 and descriptor 17 give "pipewiresrc fd=17 path=42 do-timestamp=true". The descriptor
// belongs to this object, and after forget() the text would name -1.
QString ScreenCast::source() const
{
    return QStringLiteral("pipewiresrc fd=%1 path=%2 do-timestamp=true")
        .arg(QString::number(_fd), QString::number(_node));
}

// Lets go of the local side only; telling the portal is left to close(). Resetting _fd keeps a
// later call from closing a number that the system has since given to another file.
void ScreenCast::forget()
{
    QDBusConnection::sessionBus().disconnect(QString::fromLatin1(DesktopPortal::service), _session, sessionInterface,
                                             QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    _open = false;
}

void ScreenCast::close()
{
    if (!_open)
        return;
    // The subscription goes before the request is sent, so our own closing does not come back as
    // ended(). send() does not wait for a reply, which lets the destructor use this path.
    forget();
    QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
        QString::fromLatin1(DesktopPortal::service), _session, sessionInterface, QStringLiteral("Close")));
}

void ScreenCast::onClosed(const QVariantMap &)
{
    if (!_open)
        return;
    // The portal has already ended the session, so no Close is sent. The state is cleared before
    // the signal, so a slot that calls close() returns at once.
    forget();
    Q_EMIT ended();
}

uint ScreenCast::nodeOf(const QVariantMap &results)
{
    const QVariant streams = results.value(QStringLiteral("streams"));
    if (!streams.isValid())
        throw StateError(QStringLiteral("портал не назвал поток экрана"));
    // The signature is compared before anything is extracted: the loop below relies on an array of
    // structures, each with a uint node id and a property map.
    if (!streams.canConvert<QDBusArgument>()
        || streams.value<QDBusArgument>().currentSignature() != QLatin1String("a(ua{sv})"))
        throw StateError(QStringLiteral("портал назвал поток экрана в непонятном виде"));
    const QDBusArgument list = streams.value<QDBusArgument>();
    std::optional<uint> first;
    list.beginArray();
    while (!list.atEnd()) {
        uint node = 0;
        QVariantMap details;
        list.beginStructure();
        list >> node >> details;
        list.endStructure();
        // Each structure is read through, but only the first id is kept: streams 42 and 57 give
        // 42. The optional tells an empty list from a node numbered 0.
        if (!first)
            first = node;
    }
    list.endArray();
    if (!first)
        throw StateError(QStringLiteral("портал не назвал поток экрана"));
    return *first;
}

QCoro::Task<std::unique_ptr<ScreenCast>> ScreenCast::start(const QObject *owner)
{
    if (!DesktopPortal::present())
        throw StateError(QStringLiteral("нет портала рабочего стола: установите xdg-desktop-portal и портал своего "
                                        "рабочего стола, например: sudo apt install xdg-desktop-portal-gnome"));
    // The raw `owner` stays non-null after its object dies, while `watched` turns null; the two
    // together tell a vanished owner from a call made without one.
    const QPointer<const QObject> watched(owner);
    const QString sessionToken = DesktopPortal::token();
    auto creating
        = DesktopPortal::request(castInterface, QStringLiteral("CreateSession"), {},
                                 {{QStringLiteral("session_handle_token"), sessionToken}}, answerLimit, owner);
    const DesktopPortal::Response created = co_await std::move(creating);
    check(created, QStringLiteral("открыл сеанс показа экрана"));
    QString session = sessionPath(created.results.value(QStringLiteral("session_handle")));
    if (session.isEmpty())
        session = DesktopPortal::handleFor(QStringLiteral("session"), sessionToken);
    // From here on a failure closes the session.
    std::unique_ptr<ScreenCast> cast(new ScreenCast(session));
    const QVariant sessionArgument = QVariant::fromValue(QDBusObjectPath(session));

    auto readTypes = portalProperty(QStringLiteral("AvailableSourceTypes"));
    const std::optional<uint> offered = co_await std::move(readTypes);
    auto readCursors = portalProperty(QStringLiteral("AvailableCursorModes"));
    const std::optional<uint> cursors = co_await std::move(readCursors);
    // The one who asked may have gone while the offer was read.
    if (owner && !watched)
        throw ContextGone();
    // Both kinds together are 3. An offer of 1 narrows this to monitors; an unreadable offer, or
    // one with neither bit such as 4, leaves 3 for the portal to judge.
    uint types = monitorSource | windowSource;
    if (offered && (*offered & types))
        types &= *offered;
    QVariantMap options{{QStringLiteral("types"), types}, {QStringLiteral("multiple"), false}};
    if (cursors && (*cursors & embeddedCursor))
        options.insert(QStringLiteral("cursor_mode"), embeddedCursor);
    // Closed may have arrived while the properties were being read.
    if (!cast->_open)
        throw StateError(QStringLiteral("портал закрыл сеанс показа экрана"));
    auto selecting = DesktopPortal::request(castInterface, QStringLiteral("SelectSources"), {sessionArgument}, options,
                                            answerLimit, owner);
    const DesktopPortal::Response selected = co_await std::move(selecting);
    check(selected, QStringLiteral("принял выбор источников"));

    // This step waits for the user in the picker, hence pickLimit in place of answerLimit.
    auto starting = DesktopPortal::request(castInterface, QStringLiteral("Start"), {sessionArgument, QString()}, {},
                                           pickLimit, owner);
    const DesktopPortal::Response started = co_await std::move(starting);
    check(started, QStringLiteral("начал показ экрана"));
    if (!cast->_open)
        throw StateError(QStringLiteral("портал закрыл сеанс показа экрана"));
    cast->_node = nodeOf(started.results);

    auto opening = call(castInterface, QStringLiteral("OpenPipeWireRemote"), {sessionArgument, QVariantMap()});
    const QDBusMessage remote = co_await std::move(opening);
    if (remote.type() != QDBusMessage::ReplyMessage || remote.arguments().isEmpty()
        || !remote.arguments().constFirst().canConvert<QDBusUnixFileDescriptor>())
        throw StateError(
            QStringLiteral("портал не дал подключения к PipeWire%1")
                .arg(remote.errorMessage().isEmpty() ? QString() : QStringLiteral(": ") + remote.errorMessage()));
    const QDBusUnixFileDescriptor given = remote.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    struct stat info
    {};
    // PipeWire is reached over a Unix socket, so a pipe or an ordinary file is turned down here
    // and not later in the pipeline.
    if (!given.isValid() || ::fstat(given.fileDescriptor(), &info) != 0 || !S_ISSOCK(info.st_mode))
        throw StateError(QStringLiteral("портал дал вместо подключения к PipeWire не сокет"));
    // `given` closes its own descriptor when it goes out of scope, so the cast keeps a duplicate.
    // The duplicate is numbered 3 or higher, clear of the standard streams, and is not inherited
    // by programs started later.
    cast->_fd = ::fcntl(given.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (cast->_fd < 0)
        throw StateError(QStringLiteral("подключение к PipeWire не открылось"));
    co_return cast;
}
