#include "services/screen_shot/screen_shot.h"

#include "core/child_process.h"
#include "core/clock.h"
#include "core/shell_env.h"
#include "core/signal_wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>

using namespace std::chrono_literals;

namespace ScreenShot {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// The user picks at leisure; a picker left open this long is given up.
constexpr std::chrono::minutes pickLimit{15};
constexpr qint64 smallestPicture = 512;

// Asks the bus, not the portal: the portal may be started on demand.
bool portalPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return false;
    if (names->isServiceRegistered(portalService).value())
        return true;
    const QDBusReply<QStringList> startable = names->call(QStringLiteral("ListActivatableNames"));
    return startable.isValid() && startable.value().contains(portalService);
}

std::optional<QString> picture(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink() && info.size() > smallestPicture)
        return path;
    return std::nullopt;
}

// The portal's answer on its request object.
class PortalResponse : public QObject
{
    Q_OBJECT
public:
    uint code = 2;
    QVariantMap results;

public Q_SLOTS:
    void response(uint answer, const QVariantMap &values)
    {
        code = answer;
        results = values;
        Q_EMIT answered();
    }

Q_SIGNALS:
    void answered();
};

bool listen(QDBusConnection &bus, const QString &handle, PortalResponse *response)
{
    return bus.connect(portalService, handle, requestInterface, QStringLiteral("Response"), response,
                       SLOT(response(uint, QVariantMap)));
}

void unlisten(QDBusConnection &bus, const QString &handle, PortalResponse *response)
{
    bus.disconnect(portalService, handle, requestInterface, QStringLiteral("Response"), response,
                   SLOT(response(uint, QVariantMap)));
}

QCoro::Task<std::optional<QString>> portalShot(QString path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    const QString token = QStringLiteral("nolva%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString handle = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // Listen before asking: the answer may come before the call's own reply.
    PortalResponse response;
    if (!listen(bus, handle, &response))
        co_return std::nullopt;
    QDBusMessage ask
        = QDBusMessage::createMethodCall(portalService, portalPath, screenshotInterface, QStringLiteral("Screenshot"));
    ask << QString()
        << QVariantMap{{QStringLiteral("handle_token"), token},
                       {QStringLiteral("interactive"), true},
                       {QStringLiteral("modal"), true}};
    QDBusPendingCallWatcher watcher(bus.asyncCall(ask, 30000));
    bool answered = false;
    const QMetaObject::Connection early
        = QObject::connect(&response, &PortalResponse::answered, &response, [&answered] { answered = true; });
    if (!watcher.isFinished()) {
        auto replied = waitForSignal(&watcher, &QDBusPendingCallWatcher::finished, 35s);
        co_await std::move(replied);
    }
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    if (!reply.isValid()) {
        unlisten(bus, handle, &response);
        co_return std::nullopt;
    }
    // Older portals name the request object themselves.
    if (const QString named = reply.value().path(); named != handle && !answered) {
        unlisten(bus, handle, &response);
        handle = named;
        if (!listen(bus, handle, &response))
            co_return std::nullopt;
    }
    if (!answered) {
        auto waited = waitForSignal(&response, &PortalResponse::answered, pickLimit);
        co_await std::move(waited);
    }
    QObject::disconnect(early);
    unlisten(bus, handle, &response);
    if (response.code != 0)
        co_return std::nullopt;
    const QUrl uri(response.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        co_return std::nullopt;
    const QString taken = uri.toLocalFile();
    if (!picture(taken) || !QFile::copy(taken, path))
        co_return std::nullopt;
    co_return picture(path);
}

QCoro::Task<std::optional<QString>> programShot(QString path)
{
    auto environment = ShellEnv::processEnvironment();
    const QProcessEnvironment env = co_await std::move(environment);
    for (const QStringList &command : pickerCommands(path)) {
        if (ChildProcess::resolveProgram(command.first(), env).isEmpty())
            continue;
        ProcessSpec spec;
        spec.program = command.first();
        spec.arguments = command.mid(1);
        spec.environment = env;
        spec.timeout = pickLimit;
        auto run = ChildProcess::run(spec);
        const ProcessOutcome outcome = co_await std::move(run);
        if (!outcome.ok())
            co_return std::nullopt;
        co_return picture(path);
    }
    co_return std::nullopt;
}

} // namespace

bool usesPortal()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QList<QStringList> pickerCommands(const QString &path)
{
    return {{QStringLiteral("maim"), QStringLiteral("-s"), path},
            {QStringLiteral("gnome-screenshot"), QStringLiteral("-a"), QStringLiteral("-f"), path},
            {QStringLiteral("import"), path}};
}

Availability availability()
{
    if (usesPortal()) {
        if (portalPresent())
            return {true, {}};
        return {false,
                QStringLiteral("Установите xdg-desktop-portal и портал своего рабочего стола, "
                               "например: sudo apt install xdg-desktop-portal-gnome")};
    }
    const QString hint = QStringLiteral("Установите maim и slop: sudo apt install maim slop");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return {false, hint};
    const QProcessEnvironment env = ShellEnv::environment();
    for (const QStringList &command : pickerCommands(QString()))
        if (!ChildProcess::resolveProgram(command.first(), env).isEmpty())
            return {true, {}};
    return {false, hint};
}

QCoro::Task<std::optional<QString>> captureScreen(QString folder)
{
    try {
        if (folder.isEmpty() || !QDir().mkpath(folder))
            co_return std::nullopt;
        const QString path = QDir(folder).filePath(QStringLiteral("shot-%1.png").arg(Clock::instance()->nowMs()));
        if (usesPortal()) {
            auto shot = portalShot(path);
            co_return co_await std::move(shot);
        }
        auto shot = programShot(path);
        co_return co_await std::move(shot);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace ScreenShot

#include "screen_shot.moc"
