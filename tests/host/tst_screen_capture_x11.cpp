// "nolva/screen_capture" end to end on a real window under a private X
// server: the application's calls answered by the host's handler, the frame
// where X11 put the window, and a full-screen round trip.
#include "core/method_channel.h"
#include "core/test_resets.h"
#include "host_channels.h"
#include "screen_capture_channel.h"
#include "services/screen_shot/screen_capture.h"
#include "support/await.h"
#include "support/private_x_server.h"
#include "support/spin.h"

#include <QApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>
#include <QtTest>

// Runs the application's side, ScreenCapturePermission, against the host's handler on a window
// that X11 really places. The main function starts a server when no display is given and selects
// xcb before the application object is made. Each test gets a new shown window with its own
// handler, and window changes are waited for, since X11 carries them out after the call returns.
class TestScreenCaptureX11 : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> _window;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Skipping here skips the whole class. Without a private server, main leaves the choice of
        // platform to Qt.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("no X server");
    }
    void init()
    {
        TestResets::resetAll();
        _window = std::make_unique<QWidget>();
        MethodChannel(QString::fromLatin1(HostChannels::screenCapture), MethodChannel::Host)
            .setMethodCallHandler(ScreenCaptureChannel::handlerFor(_window.get()));
        _window->setGeometry(120, 80, 640, 480);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    void cleanup() { _window.reset(); }

    void frameWhereTheWindowIs()
    {
        // Exposed does not yet mean placed: the expected frame below is worked out from this
        // position, so it has to be settled first.
        QVERIFY(spinUntil([&] { return _window->frameGeometry().topLeft() == QPoint(120, 80); }));
        const std::optional<AppWindowFrame> frame = awaitTask(ScreenCapturePermission::windowFrame());
        QVERIFY(frame.has_value());
        const double ratio = _window->screen()->devicePixelRatio();
        // Taken from the window as it stands, so a frame drawn around it would be counted too. At
        // ratio 1 on a screen at the origin, the corner stays 120, 80.
        const QRect on = _window->frameGeometry().translated(-_window->screen()->geometry().topLeft());
        QCOMPARE(*frame,
                 (AppWindowFrame{int(std::round(on.x() * ratio)), int(std::round(on.y() * ratio)),
                                 int(std::round(on.width() * ratio)), int(std::round(on.height() * ratio)), 0}));
        QCOMPARE(awaitTask(ScreenCapturePermission::granted()), true);
        QCOMPARE(awaitTask(ScreenCapturePermission::request()), true);
    }

    void fullscreenRoundTrip()
    {
        // The answer is the state before the call, so the four calls of this test give false,
        // true, true, false.
        QCOMPARE(awaitTask(ScreenCapturePermission::setFullscreen(true)), false);
        QVERIFY(spinUntil([&] { return _window->isFullScreen(); }));
        // Already there: unchanged, and it says so.
        QCOMPARE(awaitTask(ScreenCapturePermission::setFullscreen(true)), true);
        QVERIFY(_window->isFullScreen());
        QCOMPARE(awaitTask(ScreenCapturePermission::setFullscreen(false)), true);
        // Without this wait the last call could still find the window in full screen and answer
        // true.
        QVERIFY(spinUntil([&] { return !_window->isFullScreen(); }));
        QCOMPARE(awaitTask(ScreenCapturePermission::setFullscreen(false)), false);
    }
};

int main(int argc, char **argv)
{
    // Declared outside the block below, so the server object outlives the application that is
    // connected to it.
    PrivateXServer x;
    // The server is started only when DISPLAY is empty, and xcb is asked for only if the start
    // succeeded.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && x.start())
        qputenv("QT_QPA_PLATFORM", "xcb");
    int code = 0;
    {
        // The inner block destroys the test and the application before x goes out of scope.
        QApplication app(argc, argv);
        TestScreenCaptureX11 test;
        code = QTest::qExec(&test, argc, argv);
    }
    return code;
}

#include "tst_screen_capture_x11.moc"
