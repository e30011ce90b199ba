// test-kind: end-to-end
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/test_resets.h"
#include "services/local_runs/run_devices.h"
#include "support/await.h"
#include "support/clock_drive.h"
#include "support/docker_stand_in.h"
#include "support/manual_clock.h"
#include "support/test_settings.h"

#include <memory>

namespace {

// Six devices, one for each platform that folderFilter tells apart, plus "thing", whose fuchsia
// platform maps to no known name. folderFilter compares ids in this order, so moving an entry
// changes its expected lists.
const char *flutterDevices = R"([
 {"name":"Pixel 7","id":"R58M123ABCD","targetPlatform":"android-arm64"},
 {"name":"iPhone 15","id":"6C1F-22","targetPlatform":"ios"},
 {"name":"macOS","id":"macos","targetPlatform":"darwin"},
 {"name":"Linux","id":"linux","targetPlatform":"linux-x64"},
 {"name":"Chrome","id":"chrome","targetPlatform":"web-javascript"},
 {"name":"Thing","id":"thing","targetPlatform":"fuchsia"}
])";

// Only the pause between listings is due: no tool runs right now.
std::function<bool()> pauseArmed(ManualClock &clock)
{
    // The predicate holds the clock by reference, so the clock must outlive it. A negative due
    // time is refused, and so is one longer than launchPause, which belongs to something other
    // than the pause.
    return [&clock] {
        const auto due = clock.nextDue();
        return due.count() >= 0 && due <= RunDevices::launchPause;
    };
}

} // namespace

class TestRunDevices : public QObject
{
    Q_OBJECT
private:
    // Owns the folder on disk. The tools and the project folders the tests make lie under it and
    // go when it is reset.
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<TempSettings> _settings;
    QString _tools;
    // PATH as it was before init() put the tools folder in front; cleanup() writes it back.
    QByteArray _oldPath;

    // A scripted flutter: "devices" answers the file "devices" of the tools
    // folder, "emulators" the file "emulators", "emulators --launch" makes
    // the listing "after-launch" the current one.
    void scriptFlutter()
    {
        // The script finds its answer files beside itself through $0, so put() can change an
        // answer between two calls without a new script. The --launch check must stand before the
        // plain "emulators" one: both have "emulators" as first argument, and the plain branch
        // would print the list and exit without switching the listing.
        docker_stand_in::scriptTool(_tools, "flutter",
                                    "d=$(dirname \"$0\")\n"
                                    "if [ \"$1\" = devices ]; then cat \"$d/devices\"; exit 0; fi\n"
                                    "if [ \"$1\" = emulators ] && [ \"$2\" = --launch ]; then cp \"$d/after-launch\" "
                                    "\"$d/devices\"; exit 0; fi\n"
                                    "if [ \"$1\" = emulators ]; then cat \"$d/emulators\"; exit 0; fi\n"
                                    "exit 1");
    }
    // Replaces the whole file. It is closed on return, so a tool started afterwards reads the full
    // text.
    void put(const QString &name, const QByteArray &text)
    {
        QFile f(_tools + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private Q_SLOTS:
    // Sends the standard folders of QStandardPaths to test locations, so the user's own are left
    // alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _tools = _root->path() + "/tools";
        // put() relies on this folder, as QFile does not create missing parent folders.
        QDir().mkpath(_tools);
        scriptFlutter();
        docker_stand_in::scriptTool(_tools, "adb");
        _oldPath = docker_stand_in::prependPath(_tools);
        _settings = std::make_unique<TempSettings>();
    }
    void cleanup()
    {
        _settings.reset();
        // PATH goes back before the folder is deleted, so it does not name a folder that is gone.
        qputenv("PATH", _oldPath);
        _root.reset();
    }

    // The platform may come from the text in brackets in the label or from the id. In the "darwin"
    // and "web" rows the ids "mac" and "edge" differ from the platform names, and the label
    // settles it.
    void platformOf_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("platform");
        QTest::newRow("android") << "emulator-5554"
                                 << "sdk (android-x64)"
                                 << "android";
        QTest::newRow("darwin") << "mac"
                                << "macOS (darwin)"
                                << "macos";
        // The label has no bracketed platform, so the id alone must give the answer.
        QTest::newRow("macos id") << "macos"
                                  << "Desktop"
                                  << "macos";
        QTest::newRow("web") << "edge"
                             << "Edge (web-javascript)"
                             << "web";
        QTest::newRow("chrome id") << "chrome"
                                   << "Chrome"
                                   << "web";
        QTest::newRow("windows") << "windows"
                                 << "Windows (windows-x64)"
                                 << "windows";
        QTest::newRow("linux") << "linux"
                               << "Linux (linux-x64)"
                               << "linux";
        QTest::newRow("ios") << "00008110-001A"
                             << "iPhone (ios)"
                             << "ios";
        // An unknown platform gives an empty text, not a nearest match.
        QTest::newRow("none") << "thing"
                              << "Thing (fuchsia)"
                              << "";
    }
    void platformOf()
    {
        QFETCH(QString, id);
        QFETCH(QString, label);
        QTEST(RunDevices::platformOf(RunDevice{id, label}), "platform");
    }

    // Besides the "emulator-" form, a plain serial counts as Android by its shape. "R58M12" is the
    // first 6 characters of the accepted 11-character serial and is refused, so length matters;
    // the iOS id is longer still but has a dash, so length alone is not enough.
    void androidIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("android");
        QTest::newRow("emulator") << "emulator-5554" << true;
        QTest::newRow("serial") << "R58M123ABCD" << true;
        QTest::newRow("short serial") << "R58M12" << false;
        QTest::newRow("ios udid") << "00008110-001A2B3C" << false;
        QTest::newRow("macos") << "macos" << false;
        QTest::newRow("linux") << "linux" << false;
    }
    void androidIds()
    {
        QFETCH(QString, id);
        QTEST(RunDevices::isAndroidDevice(id), "android");
    }

    // The heading and the closing hint have no "•" and are dropped, and the iOS simulator is left
    // out. The Nexus line has just two fields and still counts: the first is the id, the second
    // the label, both trimmed.
    void parseEmulators()
    {
        const QString text = "2 available emulators:\n\n"
                             "Pixel_7_API_34 • Pixel 7 API 34 • Google • android\n"
                             "apple_ios_simulator • iOS Simulator • Apple • ios\n"
                             "Nexus • Nexus android\n"
                             "To run an emulator, run 'flutter emulators --launch <emulator id>'.\n";
        QCOMPARE(RunDevices::parseEmulators(text),
                 (QList<RunDevice>{{"Pixel_7_API_34", "Pixel 7 API 34"}, {"Nexus", "Nexus android"}}));
    }

    void withDevice_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("after");
        // The switch goes in right after "run", ahead of the existing flags, and stays a
        // placeholder. The chosen id travels separately in the plan's device field.
        QTest::newRow("switch added") << "flutter run --release"
                                      << "flutter run -d {device} --release";
        // A command that already names its device is left alone, in the short form here and in the
        // long form below, so it never carries two switches.
        QTest::newRow("device given") << "flutter run -d chrome"
                                      << "flutter run -d chrome";
        QTest::newRow("long switch") << "flutter run --device-id=x"
                                     << "flutter run --device-id=x";
        QTest::newRow("placeholder") << "flutter run -d {device}"
                                     << "flutter run -d {device}";
        QTest::newRow("react native") << "npx react-native run-android"
                                      << "npx react-native run-android";
    }
    void withDevice()
    {
        QFETCH(QString, run);
        RunPlan plan("flutter", "app");
        plan.run = run;
        plan.source = "express";
        // The "adb reverse" step is expected to be gone from the adapted plan, while "make gen"
        // stays.
        plan.prepare = {"adb reverse tcp:8000 tcp:8000", "make gen"};
        // Z stands before A, so the comparison at the end would also notice a reordered env.
        plan.env = {{"Z", "1"}, {"A", "2"}};
        const RunPlan adapted = RunDevices::withDevice(plan, "emulator-5554");
        QTEST(adapted.run, "after");
        QCOMPARE(adapted.device, QStringLiteral("emulator-5554"));
        QCOMPARE(adapted.prepare, QStringList{"make gen"});
        QCOMPARE(adapted.source, QStringLiteral("express"));
        QCOMPARE(adapted.env, plan.env);
    }

    // Only the devices of the app's platform folders.
    void folderFilter()
    {
        put("devices", flutterDevices);
        RunPlan plan("flutter", "app");
        // The plan's folder "app" is joined to the root passed in, so these two subfolders are
        // what the filter sees. Of the six devices, the Android and the iOS one remain, in listing
        // order.
        QDir().mkpath(_root->path() + "/run/app/android");
        QDir().mkpath(_root->path() + "/run/app/ios");
        QStringList ids;
        for (const RunDevice &d : awaitTask(RunDevices::devicesFor(_root->path() + "/run", plan)))
            ids << d.id;
        QCOMPARE(ids, (QStringList{"R58M123ABCD", "6C1F-22"}));

        // This root does not exist, so no platform folder is found and nothing is filtered: even
        // "thing" comes back.
        ids.clear();
        for (const RunDevice &d : awaitTask(RunDevices::devicesFor(_root->path() + "/none", plan)))
            ids << d.id;
        QCOMPARE(ids, (QStringList{"R58M123ABCD", "6C1F-22", "macos", "linux", "chrome", "thing"}));
    }

    // The launch is seen by a later listing, on the clock.
    void emulatorLaunch()
    {
        put("emulators", "Pixel_7 • Pixel 7 • Google • android\n");
        put("devices", R"([{"name":"Linux","id":"linux","targetPlatform":"linux-x64"}])");
        put("after-launch", R"([{"name":"sdk","id":"emulator-5554","targetPlatform":"android-x64"},
                                {"name":"Linux","id":"linux","targetPlatform":"linux-x64"}])");
        QCOMPARE(awaitTask(RunDevices::emulators()), (QList<RunDevice>{{"Pixel_7", "Pixel 7"}}));
        ManualClock clock;
        // The scripts take real time while the pause is counted on the manual clock. Ticking just
        // when the pause is armed keeps the clock from running on while flutter is still
        // answering.
        const QList<RunDevice> seen
            = awaitTickingWhen(RunDevices::launchEmulator("Pixel_7", _root->path(), RunPlan("flutter", ".")), clock,
                               RunDevices::launchPause, pauseArmed(clock), 120000);
        // The root has no platform folders, so Linux is not filtered out and is counted beside the
        // new emulator.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.first().id, QStringLiteral("emulator-5554"));
        // A containment check, because the listings made by the same tool are recorded as well.
        QVERIFY(
            docker_stand_in::toolCalls(_tools, "flutter").contains(QStringList{"emulators", "--launch", "Pixel_7"}));

        // No Android device ever: gives up after the tries, on the clock.
        put("after-launch", R"([{"name":"Linux","id":"linux","targetPlatform":"linux-x64"}])");
        // The first launch copied its Android listing over "devices". Without this reset the
        // second launch would find that emulator at once.
        put("devices", R"([{"name":"Linux","id":"linux","targetPlatform":"linux-x64"}])");
        // The clock has already moved during the first launch, so the wait is measured from here.
        const auto before = clock.steady();
        QVERIFY(awaitTickingWhen(RunDevices::launchEmulator("Pixel_7", _root->path(), RunPlan("flutter", ".")), clock,
                                 RunDevices::launchPause, pauseArmed(clock), 240000)
                    .isEmpty());
        // These seconds pass on the manual clock, not in real time. The result above is empty
        // although Linux was listed: without an Android device the launch returns nothing at all.
        QVERIFY(clock.steady() - before >= std::chrono::seconds(115));
    }

    void reversedPorts()
    {
        // Port 0 is skipped and the second 8000 is dropped, so four entries give two calls, in
        // order of first appearance. The exact comparison also rules out further adb calls.
        awaitTask(RunDevices::reversePorts("emulator-5554", {8000, 0, 5432, 8000}));
        QCOMPARE(docker_stand_in::toolCalls(_tools, "adb"),
                 (QList<QStringList>{{"-s", "emulator-5554", "reverse", "tcp:8000", "tcp:8000"},
                                     {"-s", "emulator-5554", "reverse", "tcp:5432", "tcp:5432"}}));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestRunDevices)
#include "tst_run_devices.moc"
