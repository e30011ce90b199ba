// Screenshots and the application's side of "nolva/screen_capture": a real
// maim + slop under a private Xvfb, the area dragged with xdotool, and a
// cancel by ending the picker; the Wayland branch against a stand-in
// desktop portal on the test's session bus; the window frame answers read,
// and a host without the channel.
#include "core/method_channel.h"
#include "core/test_resets.h"
#include "services/screen_shot/screen_capture.h"
#include "services/screen_shot/screen_shot.h"
#include "support/await.h"
#include "support/private_x_server.h"
#include "support/process_probe.h"
#include "support/spin.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include <csignal>

namespace {

// The desktop portal's Screenshot on a connection of its own: answers the
// call with the request object and then the picture, or a refusal.
class PortalStandIn : public QDBusVirtualObject
{
public:
    QString picture; // "" answers as cancelled
    // Counts Screenshot calls only; property reads are answered before the counter.
    int calls = 0;
    QVariantMap lastOptions;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Whatever property is asked for, the answer is the unsigned number 2.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(2)))));
            return true;
        }
        if (message.member() != QLatin1String("Screenshot"))
            return false;
        ++calls;
        // The options are the second argument of the call; qdbus_cast unpacks them, as they arrive
        // in wire form.
        lastOptions = qdbus_cast<QVariantMap>(message.arguments().value(1));
        // The portal's rule for request paths: the caller's unique name without its colon and with
        // dots as underscores, then the caller's own token. For ":1.42" and the token "abc" the
        // path ends in "request/1_42/abc", so a caller can work it out and listen before it calls.
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString handle
            = "/org/freedesktop/portal/desktop/request/" + sender + "/" + lastOptions.value("handle_token").toString();
        // The reply is sent before the signal on the same connection, and the bus keeps that
        // order: the caller has its handle by the time the Response comes.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        QDBusMessage response = QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request", "Response");
        // Code 1 with no results is the portal's cancel; code 0 brings the picture as a file URI,
        // not as a plain path.
        if (picture.isEmpty())
            response << uint(1) << QVariantMap();
        else
            response << uint(0) << QVariantMap{{"uri", QUrl::fromLocalFile(picture).toString()}};
        connection.send(response);
        return true;
    }
};

// Each call gives different pixels, so tests can compare the size of a picture made from it but
// not its colours.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, QRandomGenerator::global()->generate());
    return image;
}

// Draws fresh noise at each paint event, sized to the window at that moment.
class NoiseWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, noise(width(), height()));
    }
};

// The 120 by 80 size is what portalOnWayland expects of the copied picture. Handing the path back
// lets a caller write the file and use its name in one expression.
QString noisyPng(const QString &path)
{
    noise(120, 80).save(path, "PNG");
    return path;
}

// The pickers this test started.
QList<qint64> pickers()
{
    QList<qint64> out;
    // The mark is the value initTestCase puts in NOLVA_TEST_MARK, and child processes inherit it.
    // The two strings must stay equal, or no picker is found.
    for (qint64 pid : process_probe::marked("screen-shot")) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // A process that ended after the listing has no comm file any more and is passed over. The
        // kernel ends the name with a newline, hence the trim.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "maim")
            out << pid;
    }
    return out;
}

// The ids of the visible slop windows, one on a line. The result is also empty when xdotool cannot
// start or finds nothing, so a caller has to poll and take empty as "not up yet".
QByteArray slopWindows()
{
    QProcess p;
    p.start("xdotool", {"search", "--onlyvisible", "--class", "slop"});
    p.waitForFinished(10000);
    return p.readAllStandardOutput().trimmed();
}

// True only for a program that started, ended within ten seconds and exited with 0. The drag
// ignores the result, because a step that failed is repeated in the next round.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

} // namespace

class TstScreenShot : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;
    // Read once, after main has had its chance to start a private server; the tests that need an X
    // server skip when it is false.
    bool _x = false;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _x = !qEnvironmentVariableIsEmpty("DISPLAY");
        // Set before the first picker starts, since a child copies the environment at its launch.
        qputenv("NOLVA_TEST_MARK", "screen-shot");
    }
    void init()
    {
        TestResets::resetAll();
        // Each test begins as an X11 session; portalOnWayland switches the type to "wayland" and
        // does not switch it back.
        qputenv("XDG_SESSION_TYPE", "x11");
        qunsetenv("WAYLAND_DISPLAY");
    }

    void pickersInOrder()
    {
        // Only the command lines are built here, so this needs neither an X server nor the
        // programs themselves.
        const auto commands = ScreenShot::pickerCommands("/f/shot.png");
        QCOMPARE(commands.size(), 3);
        QCOMPARE(commands.at(0), (QStringList{"maim", "-s", "/f/shot.png"}));
        QCOMPARE(commands.at(1), (QStringList{"gnome-screenshot", "-a", "-f", "/f/shot.png"}));
        QCOMPARE(commands.at(2), (QStringList{"import", "/f/shot.png"}));
    }

    // The area dragged over slop's picker becomes the picture.
    void maimTakesTheDraggedArea()
    {
        if (!_x || QStandardPaths::findExecutable("maim").isEmpty()
            || QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("Xvfb, maim or xdotool is missing");
        QVERIFY(ScreenShot::availability().available);
        // Something to take a picture of: noise over the whole screen.
        NoiseWindow backdrop;
        // As large as the screen main asks of the private server, 800 by 600.
        backdrop.setGeometry(0, 0, 800, 600);
        backdrop.show();
        // Without this wait the picture could be taken before the noise is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        const QString folder = _dir.filePath("shots/new");
        std::optional<QString> taken;
        // A loaded machine may let the picker grab the pointer only after
        // a press went by, and it then gives up: the capture is asked again.
        for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
            // Nothing here makes the folder "shots/new": the capture has to create it.
            auto shot = ScreenShot::captureScreen(folder);
            bool done = false;
            // The lambda captures nothing and gets pointers instead: it is a temporary that dies
            // with this statement, while its coroutine goes on. Parameters are kept in the
            // coroutine, captures would dangle. The variables pointed at must outlive the task.
            auto waiting = [](QCoro::Task<std::optional<QString>> task, std::optional<QString> *out,
                              bool *finished) -> QCoro::Task<void> {
                *out = co_await std::move(task);
                *finished = true;
            }(std::move(shot), &taken, &done);
            // The picker is up once its window shows. It reads the pointer
            // at its own pace, so the drag is repeated, step by step, until
            // it has seen a press and a release.
            QVERIFY(spinUntil([&] { return done || !slopWindows().isEmpty(); }, 20000));
            // One round presses at 100,100, moves to 300,250 and lets go, an area of about 200 by
            // 150. The check of done at its start keeps a finished capture from getting more
            // clicks.
            QVERIFY(spinUntil(
                [&] {
                    if (!done) {
                        run("xdotool", {"mousemove", "100", "100", "mousedown", "1"});
                        run("xdotool", {"mousemove", "300", "250"});
                        run("xdotool", {"mouseup", "1"});
                    }
                    return done;
                },
                30000));
            // The old picker must be gone before the next attempt, or its window could be taken
            // for the new one.
            QVERIFY(spinUntil([] { return pickers().isEmpty(); }));
        }
        QVERIFY(taken.has_value());
        QVERIFY(taken->startsWith(folder + "/shot-"));
        QVERIFY(taken->endsWith(".png"));
        const QImage image(*taken);
        QVERIFY(!image.isNull());
        // The bound is the whole screen, not the 200 by 150 of the drag: the picker may notice the
        // press late, and then the area differs.
        QVERIFY(image.width() <= 800 && image.height() <= 600);
        QVERIFY(spinUntil([] { return pickers().isEmpty(); }));
    }

    // Ending the picker is a cancel: no picture.
    void endedPickerGivesNone()
    {
        if (!_x || QStandardPaths::findExecutable("maim").isEmpty())
            QSKIP("Xvfb or maim is missing");
        const QString folder = _dir.filePath("cancel");
        auto shot = ScreenShot::captureScreen(folder);
        // Starts with a value, so the check for none below passes only if the task really finished
        // and stored none.
        std::optional<QString> taken = QString("unset");
        bool done = false;
        auto waiting = [](QCoro::Task<std::optional<QString>> task, std::optional<QString> *out,
                          bool *finished) -> QCoro::Task<void> {
            *out = co_await std::move(task);
            *finished = true;
        }(std::move(shot), &taken, &done);
        // Waits for the process and not for its window, so this test can do without xdotool.
        QVERIFY(spinUntil([] { return !pickers().isEmpty(); }, 20000));
        for (qint64 pid : pickers())
            ::kill(pid_t(pid), SIGTERM);
        QVERIFY(spinUntil([&] { return done; }, 20000));
        QVERIFY(!taken.has_value());
        // An ended picker must leave no half-written file either. A folder that was never made
        // lists as empty too and also passes.
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    void noPickerNamesWhatToInstall()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", _dir.filePath("nothing").toUtf8());
        const ScreenShot::Availability none = ScreenShot::availability();
        // PATH is put back before the first statement that can leave the function, so a skip or a
        // failure does not pass the empty search path on to later tests.
        qputenv("PATH", path);
        if (!_x)
            QSKIP("no X server");
        QVERIFY(!none.available);
        QVERIFY(none.missingHint.contains("maim"));
    }

    // Wayland: the portal asks; its picture is copied to our name, a refusal is none.
    void portalOnWayland()
    {
        // A named connection apart from the default session bus one, so that it can be closed on
        // its own at the end.
        QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal-stand-in");
        if (!portalBus.isConnected())
            QSKIP("no session bus");
        PortalStandIn portal;
        // Registered ahead of the name, so the portal answers from the moment its name is owned.
        QVERIFY(
            portalBus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::SingleNode));
        // Tests running at once on the one test bus take turns with the name.
        QVERIFY(spinUntil([&] { return portalBus.registerService("org.freedesktop.portal.Desktop"); }, 120000));
        auto unregister = qScopeGuard([&] {
            portalBus.unregisterService("org.freedesktop.portal.Desktop");
            portalBus.unregisterObject("/org/freedesktop/portal/desktop");
            QDBusConnection::disconnectFromBus("portal-stand-in");
        });
        qputenv("XDG_SESSION_TYPE", "wayland");
        QVERIFY(ScreenShot::usesPortal());
        QVERIFY(ScreenShot::availability().available);

        portal.picture = noisyPng(_dir.filePath("portal-picture.png"));
        const QString folder = _dir.filePath("wayland");
        const std::optional<QString> taken = awaitTask(ScreenShot::captureScreen(folder), 20000);
        QVERIFY(taken.has_value());
        QVERIFY(taken->startsWith(folder + "/shot-"));
        QCOMPARE(QImage(*taken).size(), QSize(120, 80));
        // The portal's own file must still be there: the capture copies it and does not move it.
        QVERIFY(QFileInfo::exists(portal.picture));
        QCOMPARE(portal.lastOptions.value("interactive").toBool(), true);

        portal.picture.clear();
        QVERIFY(!awaitTask(ScreenShot::captureScreen(folder), 20000).has_value());
        QCOMPARE(portal.calls, 2);
    }

    void frameAnswers_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("some");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("display");
        QTest::newRow("whole numbers") << QVariant(
            QVariantMap{{"x", 10}, {"y", 20}, {"width", 1600}, {"height", 1200}, {"display", 1}})
                                       << true << 10 << 1600 << 1;
        // Cut towards zero: 10.9 becomes 10 and -3.7 becomes -3, where rounding down would give
        // -4. The absent display reads as 0, and the missing keys do not spoil the frame.
        QTest::newRow("fractions cut, missing 0")
            << QVariant(QVariantMap{{"x", 10.9}, {"width", -3.7}}) << true << 10 << -3 << 0;
        // Text is not converted: the string "10" makes the whole answer none, although the width
        // beside it is a good number.
        QTest::newRow("not a number") << QVariant(QVariantMap{{"x", "10"}, {"width", 5}}) << false << 0 << 0 << 0;
        QTest::newRow("no map") << QVariant() << false << 0 << 0 << 0;
    }
    void frameAnswers()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, some);
        QFETCH(int, x);
        QFETCH(int, width);
        QFETCH(int, display);
        const std::optional<AppWindowFrame> frame = ScreenCapturePermission::frameOf(answer);
        QCOMPARE(frame.has_value(), some);
        // The zeros in the rows without a frame are fillers and are not compared.
        if (frame) {
            QCOMPARE(frame->x, x);
            QCOMPARE(frame->width, width);
            QCOMPARE(frame->display, display);
        }
    }

    // No host behind the channel: sharing goes ahead, nothing else is known.
    void withoutAHost()
    {
        MethodChannel::resetForTests();
        QCOMPARE(awaitTask(ScreenCapturePermission::granted()), true);
        QCOMPARE(awaitTask(ScreenCapturePermission::request()), true);
        QVERIFY(!awaitTask(ScreenCapturePermission::windowFrame()).has_value());
        QCOMPARE(awaitTask(ScreenCapturePermission::setFullscreen(true)), false);
        QCOMPARE(awaitTask(ScreenCapturePermission::resetPermission()), false);
        // Returns nothing to check; the test is that it finishes without a host.
        awaitTask(ScreenCapturePermission::openSettings());
    }
};

// Written by hand because the display and the platform have to be settled before QGuiApplication
// is constructed, which is when Qt picks its platform plugin. The server is declared first and so
// outlives the application. A DISPLAY that is already set is used as it is; if no server starts,
// the X tests skip.
int main(int argc, char **argv)
{
    PrivateXServer x;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && x.start("800x600x24"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TstScreenShot test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_shot.moc"
