/*
 * Lets the user pick a region and leaves the picture in a given folder. captureScreen() makes the
 * target path, then goes through the desktop portal on Wayland or through an external picker
 * program elsewhere; both ways end in picture(), which decides whether the file counts.
 * availability() makes the same choice of way without taking a shot, so the two must stay in step.
 */
#include "services/screen_shot/screen_shot.h"

#include "core/child_process.h"
#include "core/clock.h"
#include "core/desktop_portal.h"
#include "core/shell_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace std::chrono_literals;

namespace ScreenShot {

namespace {

const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
// The user picks at leisure; a picker left open this long is given up.
constexpr std::chrono::minutes pickLimit{15};
constexpr qint64 smallestPicture = 512;

// Guards against a picker that reports success but leaves no file or a nearly empty one. isFile()
// follows symbolic links, so these are refused separately.
std::optional<QString> picture(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink() && info.size() > smallestPicture)
        return path;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> portalShot(QString path)
{
    auto asking
        = DesktopPortal::request(screenshotInterface, QStringLiteral("Screenshot"), {QString()},
                                 {{QStringLiteral("interactive"), true}, {QStringLiteral("modal"), true}}, pickLimit);
    const DesktopPortal::Response response = co_await std::move(asking);
    // In the portal protocol 0 is success; the other codes cover a cancelled dialog as well as a
    // failure.
    if (response.code != 0)
        co_return std::nullopt;
    const QUrl uri(response.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        co_return std::nullopt;
    const QString taken = uri.toLocalFile();
    // The portal chooses its own file, so the picture is copied to the wanted path and the
    // portal's file stays where it is. QFile::copy() does not overwrite: an existing target makes
    // it fail.
    if (!picture(taken) || !QFile::copy(taken, path))
        co_return std::nullopt;
    co_return picture(path);
}

QCoro::Task<std::optional<QString>> programShot(QString path)
{
    auto environment = ShellEnv::processEnvironment();
    const QProcessEnvironment env = co_await std::move(environment);
    // The first program that is installed settles the result. Its failure or cancellation does not
    // lead on to the next one, or a user who cancelled would be shown another picker.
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
    return DesktopPortal::waylandSession();
}

QList<QStringList> pickerCommands(const QString &path)
{
    // In each list the first item is the program and the rest are its arguments; programShot()
    // splits them that way.
    return {{QStringLiteral("maim"), QStringLiteral("-s"), path},
            {QStringLiteral("gnome-screenshot"), QStringLiteral("-a"), QStringLiteral("-f"), path},
            {QStringLiteral("import"), path}};
}

Availability availability()
{
    if (usesPortal()) {
        if (DesktopPortal::present())
            return {true, {}};
        return {false,
                QStringLiteral("Установите xdg-desktop-portal и портал своего рабочего стола, "
                               "например: sudo apt install xdg-desktop-portal-gnome")};
    }
    const QString hint = QStringLiteral("Установите maim и slop: sudo apt install maim slop");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return {false, hint};
    // This function is not a coroutine, so it takes the environment synchronously, whereas
    // programShot() awaits it.
    const QProcessEnvironment env = ShellEnv::environment();
    // Only the program names matter here, so an empty path will do.
    for (const QStringList &command : pickerCommands(QString()))
        if (!ChildProcess::resolveProgram(command.first(), env).isEmpty())
            return {true, {}};
    return {false, hint};
}

QCoro::Task<std::optional<QString>> captureScreen(QString folder)
{
    // The shots are awaited inside the try, so exceptions they throw during the wait are caught
    // here too and become "no picture".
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
