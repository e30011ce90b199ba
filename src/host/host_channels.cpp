#include "host_channels.h"

#include "core/method_channel.h"
#include "desktop_entry.h"
#include "docker_desktop_channel.h"
#include "main_window.h"
#include "notice_center.h"
#include "pickers_channel.h"
#include "screen_capture_channel.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <memory>

namespace {
std::unique_ptr<NoticeCenter> &noticeCenter()
{
    static std::unique_ptr<NoticeCenter> center;
    return center;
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
    DesktopEntry::ensure(QCoreApplication::applicationFilePath());
    noticeCenter() = std::make_unique<NoticeCenter>(QDBusConnection::sessionBus(), window);
    MethodChannel(QString::fromLatin1(badge), MethodChannel::Host)
        .setMethodCallHandler([](const MethodCall &call, const MethodReply &reply) {
            if (NoticeCenter *center = noticeCenter().get())
                center->handle(call, reply);
            else
                reply.notImplemented();
        });
}

void HostChannels::close()
{
    for (const QString &name : names())
        MethodChannel(name, MethodChannel::Host).setMethodCallHandler({});
    noticeCenter().reset();
}
