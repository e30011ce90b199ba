// The host's "nolva/screen_capture" on offscreen screens of their own: a
// screen at device pixel ratio 2, a second screen beside it and a third at
// 1.5 for the rounding, each window's frame answered on its own screen.
#include "core/method_channel.h"
#include "core/test_resets.h"
#include "host_channels.h"
#include "screen_capture_channel.h"
#include "support/await.h"
#include "support/search_path.h"
#include "support/spin.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

// Asks as the application would and returns only once the host has answered. A refused call comes
// out of here as a thrown MethodCallError, which the test of unknown methods relies on.
QVariant call(const QString &method, const QVariant &argument = {})
{
    auto asking = MethodChannel(QString::fromLatin1(HostChannels::screenCapture)).invokeMethod(method, argument);
    return awaitTask(std::move(asking));
}

} // namespace

// Checks the host's answers about its window by asking for them over the channel, never by calling
// the handler directly. The main function below lays out three offscreen screens before the
// application object exists; each test then gets a new window with a handler bound to it. Geometry
// goes in as logical coordinates of the virtual desktop and comes back in device pixels counted
// from the corner of the window's screen, with that screen's index as "display". The expected
// numbers therefore hold only for the layout made in main.
class TestScreenCaptureChannel : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> _window;

    // Sets the handler on the host's side of the channel. A second call within a test replaces the
    // handler that init() set, and a null window is allowed.
    void bind(QWidget *window)
    {
        MethodChannel(QString::fromLatin1(HostChannels::screenCapture), MethodChannel::Host)
            .setMethodCallHandler(ScreenCaptureChannel::handlerFor(window));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The rows of windowFrameOnItsScreen count on main's layout, so a run without it stops
        // here and not at a puzzling coordinate.
        QCOMPARE(QGuiApplication::screens().size(), 3);
    }
    void init()
    {
        // The reset comes before the handler is set, so it cannot undo the binding this test
        // needs.
        TestResets::resetAll();
        _window = std::make_unique<QWidget>();
        bind(_window.get());
    }
    void cleanup() { _window.reset(); }

    void windowFrameOnItsScreen_data()
    {
        QTest::addColumn<QRect>("geometry"); // logical, in the virtual desktop
        QTest::addColumn<QVariantMap>("frame");
        // Builds the expected answer: the frame in device pixels and the index of the screen in
        // main's list.
        const auto map = [](int x, int y, int w, int h, int display) {
            return QVariantMap{{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"display", display}};
        };
        QTest::newRow("scale 2, top-left of the first screen") << QRect(0, 0, 800, 600) << map(0, 0, 1600, 1200, 0);
        QTest::newRow("scale 2, inside") << QRect(100, 40, 300, 200) << map(200, 80, 600, 400, 0);
        QTest::newRow("second screen, from its own corner") << QRect(1700, 50, 400, 300) << map(100, 50, 400, 300, 1);
        // The third screen starts at 3520 with ratio 1.5: x is (3527 - 3520) * 1.5 = 10.5, so 11,
        // y is 4.5, so 5, and 301 by 99 becomes 451.5 by 148.5, so 452 by 149.
        QTest::newRow("half pixels round away from zero") << QRect(3527, 3, 301, 99) << map(11, 5, 452, 149, 2);
        // Seven logical pixels hang over the second screen, yet the window counts as the third's:
        // -7 * 1.5 = -10.5 gives -11, where rounding halves upwards would give -10.
        QTest::newRow("left of its screen's corner") << QRect(3513, 0, 400, 300) << map(-11, 0, 600, 450, 2);
    }
    void windowFrameOnItsScreen()
    {
        QFETCH(QRect, geometry);
        QFETCH(QVariantMap, frame);
        _window->setGeometry(geometry);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // The frame can equal the plain geometry only because main's configuration turns window
        // frame margins off.
        QVERIFY2(
            spinUntil([&] { return _window->frameGeometry() == geometry; }),
            qPrintable(QStringLiteral("%1,%2").arg(_window->frameGeometry().x()).arg(_window->frameGeometry().y())));
        QCOMPARE(call("windowFrame").toMap(), frame);
    }

    void answersWithoutAWindow()
    {
        // Takes the place of the handler from init(), whose window still exists but is no longer
        // the one asked about.
        bind(nullptr);
        QVERIFY(call("windowFrame").isNull());
        QCOMPARE(call("isFullscreen"), QVariant(false));
        QVERIFY(call("fullscreen").isNull());
    }

    void permissionSettingsAndUnknownMethods()
    {
        // No permission to hold: the desktop asks at each share, if at all.
        QCOMPARE(call("preflight"), QVariant(true));
        QCOMPARE(call("request"), QVariant(true));
        // The settings: GNOME's privacy panel when it is installed.
        {
            TempSearchPath path;
            const QString opened = path.first() + "/opened";
            QFile script(path.first() + "/gnome-control-center");
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The script records its arguments, so the test sees both that it was started and
            // which panel was asked for.
            script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(opened).toUtf8());
            // Closed before the call, since the script has to be complete on disk and a file still
            // open for writing cannot be executed.
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QVERIFY(call("openSettings").isNull());
            // The shell creates the file before echo fills it, so the whole line is compared on
            // each try; mere existence would be too early.
            QVERIFY(spinUntil([&] {
                QFile f(opened);
                return f.open(QIODevice::ReadOnly) && f.readAll() == "privacy\n";
            }));
        }
        try {
            call("record");
            QFAIL("answered");
        } catch (const MethodCallError &e) {
            QVERIFY(e.notImplemented());
        }
    }

    void fullscreen_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("after");
        // Of the arguments tried here only the boolean false leaves full screen. The string "no"
        // enters, just as a missing argument does.
        QTest::newRow("no argument enters") << QVariant() << false << true;
        QTest::newRow("not a boolean enters") << QVariant("no") << false << true;
        QTest::newRow("true while in full screen stays") << QVariant(true) << true << true;
        QTest::newRow("false leaves") << QVariant(false) << true << false;
        QTest::newRow("false while windowed stays") << QVariant(false) << false << false;
    }
    void fullscreen()
    {
        QFETCH(QVariant, argument);
        QFETCH(bool, before);
        QFETCH(bool, after);
        _window->resize(400, 300);
        if (before)
            _window->showFullScreen();
        else
            _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCOMPARE(call("isFullscreen"), QVariant(before));
        QVERIFY(call("fullscreen", argument).isNull());
        // The window's state may change after the call has been answered, so it is waited for
        // before isFullscreen is asked again.
        QVERIFY(spinUntil([&] { return _window->isFullScreen() == after; }));
        QCOMPARE(call("isFullscreen"), QVariant(after));
    }
};

// Written out in place of a QTEST macro because the platform has to be configured before
// QApplication is constructed.
int main(int argc, char **argv)
{
    // Three screens: 1600x1200 device pixels at ratio 2, 1920x1080 beside it
    // at 1, 1200x900 at 1.5.
    QTemporaryDir dir;
    const QString config = dir.filePath("screens.json");
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    const QByteArray screen = "{\"name\": \"%1\", \"x\": %2, \"y\": 0, \"width\": %3, \"height\": %4, "
                              "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": %5}";
    // Each arg() fills the lowest placeholder left, so the order must stay name, x, width, height,
    // ratio.
    const auto one = [&screen](const char *name, int x, int width, int height, double ratio) {
        return QString::fromLatin1(screen).arg(QLatin1String(name)).arg(x).arg(width).arg(height).arg(ratio).toLatin1();
    };
    // The screens touch without overlapping: B starts at A's width, 1600, and C at 1600 + 1920 =
    // 3520.
    file.write("{\"windowFrameMargins\": false, \"screens\": [" + one("A", 0, 1600, 1200, 2) + ", "
               + one("B", 1600, 1920, 1080, 1) + ", " + one("C", 3520, 1200, 900, 1.5) + "]}");
    // Flushes the text to disk; the platform plug-in reads the file while the application object
    // is made.
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toUtf8());
    QApplication app(argc, argv);
    TestScreenCaptureChannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_capture_channel.moc"
