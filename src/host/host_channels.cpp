#include "host_channels.h"

#include "core/method_channel.h"
#include "docker_desktop_channel.h"
#include "main_window.h"
#include "pickers_channel.h"
#include "screen_capture_channel.h"

namespace {
// Methods not built on this platform yet answer "not implemented".
void notImplemented(const MethodCall &, const MethodReply &reply)
{
    reply.notImplemented();
}
} // namespace

QStringList HostChannels::names()
{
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
    MethodChannel(QString::fromLatin1(badge), MethodChannel::Host).setMethodCallHandler(notImplemented);
}

void HostChannels::close()
{
    for (const QString &name : names())
        MethodChannel(name, MethodChannel::Host).setMethodCallHandler({});
}
