/*
 * Connects four named channels to their handlers on the desktop side and takes them off again. One
 * static Host record holds the window, the open flag and the notice center. open() sets the flag,
 * settle() or the first badge call makes the center, and close() drops it, after which none is
 * made until the next open().
 */
#include "host_channels.h"

#include "core/method_channel.h"
#include "docker_desktop_channel.h"
#include "launcher_entry.h"
#include "main_window.h"
#include "notice_center.h"
#include "pickers_channel.h"
#include "screen_capture_channel.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>

#include <memory>

namespace {
struct Host
{
    bool open = false;
    QPointer<MainWindow> window;
    std::unique_ptr<NoticeCenter> center;
};

Host &host()
{
    static Host h;
    return h;
}

// Made on first need: connecting to the session bus (which may have to be
// started first) does not hold up the first frame.
NoticeCenter *noticeCenter()
{
    Host &h = host();
    if (!h.center && h.open)
        h.center = std::make_unique<NoticeCenter>(QDBusConnection::sessionBus(), h.window.data());
    return h.center.get();
}
} // namespace

QStringList HostChannels::names()
{
    // close() walks this list: a channel added in open() but not here would keep its handler.
    return {QString::fromLatin1(screenCapture), QString::fromLatin1(pickers), QString::fromLatin1(dockerDesktop),
            QString::fromLatin1(badge)};
}

void HostChannels::open(MainWindow *window)
{
    MethodChannel(QString::fromLatin1(screenCapture), MethodChannel::Host)
        .setMethodCallHandler(ScreenCaptureChannel::handlerFor(window));
    MethodChannel(QString::fromLatin1(pickers), MethodChannel::Host).setMethodCallHandler(&PickersChannel::handle);
    MethodChannel(QString::fromLatin1(dockerDesktop), MethodChannel::Host)
        .setMethodCallHandler(&DockerDesktopChannel::handle);
    host().open = true;
    host().window = window;
    MethodChannel(QString::fromLatin1(badge), MethodChannel::Host)
        .setMethodCallHandler([](const MethodCall &call, const MethodReply &reply) {
            // Looked up at each call instead of captured, so the handler holds no pointer that
            // close() would leave dangling.
            if (NoticeCenter *center = noticeCenter())
                center->handle(call, reply);
            else
                reply.notImplemented();
        });
}

void HostChannels::settle()
{
    if (!host().open)
        return;
    LauncherEntry::settle(QCoreApplication::applicationFilePath());
    noticeCenter();
}

void HostChannels::close()
{
    // The handlers go first, so that no badge call reaches the center while it is being destroyed.
    for (const QString &name : names())
        MethodChannel(name, MethodChannel::Host).setMethodCallHandler({});
    host().center.reset();
    host().open = false;
    host().window = nullptr;
}
