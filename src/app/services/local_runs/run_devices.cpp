/*
 * Works out which devices can run an app and adapts its recipe to the chosen one. Listings come
 * from LocalRun::devices and are narrowed by matching platformOf() against the app's platform
 * folders. launchEmulator() polls that same listing until an Android device turns up. withDevice()
 * then prepares a copy of the recipe, and reversePorts() links ports on the chosen device. No
 * state is kept between calls.
 */
#include "services/local_runs/run_devices.h"

#include "core/clock.h"
#include "services/local_runs/run_tool.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace RunDevices {

QString platformOf(const RunDevice &device)
{
    // The first match wins, and both id and label are searched in lower case. Exact names such as
    // "chrome" are compared with the id alone, so a label that merely mentions them does not
    // decide.
    const QString text = (device.id + QLatin1Char(' ') + device.label).toLower();
    if (text.contains(QLatin1String("android")))
        return QStringLiteral("android");
    if (text.contains(QLatin1String("darwin")) || device.id == QLatin1String("macos"))
        return QStringLiteral("macos");
    if (text.contains(QLatin1String("web-javascript")) || device.id == QLatin1String("chrome")
        || device.id == QLatin1String("web-server"))
        return QStringLiteral("web");
    if (text.contains(QLatin1String("windows")))
        return QStringLiteral("windows");
    if (text.contains(QLatin1String("linux")))
        return QStringLiteral("linux");
    if (text.contains(QLatin1String("ios")))
        return QStringLiteral("ios");
    // An empty platform means unknown; devicesFor() drops such a device once it filters by
    // folders.
    return {};
}

bool isAndroidDevice(const QString &id)
{
    if (id.startsWith(QLatin1String("emulator-")))
        return true;
    // Eight or more letters or digits with nothing else count as a serial. "windows" has seven and
    // "web-server" has a hyphen, so neither passes.
    static const QRegularExpression serial(QStringLiteral("^[A-Za-z0-9]{8,}$"));
    return serial.match(id).hasMatch();
}

QList<RunDevice> parseEmulators(const QString &text)
{
    static const QString dot = QStringLiteral(" • ");
    QList<RunDevice> out;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Keeps table rows that name Android, which also drops the heading. "Pixel_7 • Pixel 7 •
        // Generic • android" gives "Pixel_7" and "Pixel 7".
        if (!line.contains(dot) || !line.toLower().contains(QLatin1String("android")))
            continue;
        const QStringList parts = line.split(dot);
        out << RunDevice{parts.at(0).trimmed(), parts.value(1).trimmed()};
    }
    return out;
}

QCoro::Task<QList<RunDevice>> devicesFor(QString runDir, RunPlan plan)
{
    auto listing = LocalRun::devices(plan.kind);
    const QList<RunDevice> all = co_await std::move(listing);
    if (plan.kind != QLatin1String("flutter"))
        co_return all;
    QStringList platforms;
    // These names equal what platformOf() returns, so the two can be compared directly. An app
    // with android and web folders keeps an emulator and Chrome but loses the Linux desktop.
    for (const char *name : {"android", "ios", "macos", "windows", "linux", "web"})
        if (QFileInfo(runDir + QLatin1Char('/') + plan.cwd + QLatin1Char('/') + QLatin1String(name)).isDir())
            platforms << QLatin1String(name);
    if (platforms.isEmpty())
        co_return all;
    QList<RunDevice> out;
    for (const RunDevice &device : all) {
        const QString platform = platformOf(device);
        if (!platform.isEmpty() && platforms.contains(platform))
            out << device;
    }
    co_return out;
}

QCoro::Task<QList<RunDevice>> emulators()
{
    auto task = LocalRunTools::run(QStringLiteral("flutter"), {QStringLiteral("emulators")}, emulatorsLimit);
    const ProcessOutcome outcome = co_await std::move(task);
    // A failed command gives the same empty list as a computer without emulators.
    co_return outcome.ok() ? parseEmulators(outcome.stdoutText()) : QList<RunDevice>{};
}

QCoro::Task<QList<RunDevice>> launchEmulator(QString emulatorId, QString runDir, RunPlan plan)
{
    auto launching = LocalRunTools::run(
        QStringLiteral("flutter"), {QStringLiteral("emulators"), QStringLiteral("--launch"), emulatorId}, launchLimit);
    // The outcome of the launch is not examined; the device listing below decides whether it
    // worked.
    co_await std::move(launching);
    for (int attempt = 0; attempt < launchTries; ++attempt) {
        auto listing = devicesFor(runDir, plan);
        const QList<RunDevice> devices = co_await std::move(listing);
        for (const RunDevice &device : devices)
            if (isAndroidDevice(device.id))
                co_return devices;
        // No pause follows the last try, so 24 tries make 23 pauses of 5 seconds, 115 seconds plus
        // the time the listings take.
        if (attempt + 1 < launchTries) {
            auto pause = Clock::sleep(launchPause);
            co_await std::move(pause);
        }
    }
    co_return QList<RunDevice>{};
}

RunPlan withDevice(const RunPlan &plan, const QString &deviceId)
{
    // toJson() leaves the source out, so it is handed over separately to survive the copy.
    RunPlan out = RunPlan::fromJson(plan.toJson(), plan.source);
    out.env = plan.env; // keeps the order the JSON object would sort
    out.device = deviceId;
    static const QRegularExpression flutterRun(QStringLiteral("^\\s*flutter run\\b"));
    static const QRegularExpression deviceSwitch(QStringLiteral("\\s(-d|--device-id)[\\s=]"));
    // "flutter run --release" becomes "flutter run -d {device} --release", while "flutter run -d
    // chrome" keeps its own choice. The placeholder stays in the text for fillCommand().
    if (!out.run.contains(QLatin1String("{device}")) && flutterRun.match(out.run).hasMatch()
        && !deviceSwitch.match(out.run).hasMatch()) {
        const qsizetype at = out.run.indexOf(QLatin1String("flutter run"));
        out.run.replace(at, 11, QStringLiteral("flutter run -d {device}"));
    }
    QStringList prepare;
    // Recipe steps with "adb reverse" are dropped; reversePorts() does that job for one named
    // device.
    for (const QString &step : out.prepare)
        if (!step.contains(QLatin1String("adb reverse")))
            prepare << step;
    out.prepare = prepare;
    return out;
}

QCoro::Task<void> reversePorts(QString deviceId, QList<int> ports)
{
    QList<int> seen;
    for (int port : ports) {
        // Ports 8080, 0, 8080, 5432 lead to two adb calls, for 8080 and then 5432.
        if (port < 1 || seen.contains(port))
            continue;
        seen << port;
        const QString tcp = QStringLiteral("tcp:%1").arg(port);
        auto task = LocalRunTools::run(QStringLiteral("adb"),
                                       {QStringLiteral("-s"), deviceId, QStringLiteral("reverse"), tcp, tcp},
                                       std::chrono::seconds(20));
        // Awaited one by one to keep the order. The outcome is ignored, so a port that adb refuses
        // does not hold back the next.
        co_await std::move(task);
    }
}

} // namespace RunDevices
