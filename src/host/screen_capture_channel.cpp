#include "screen_capture_channel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariantMap>
#include <QWidget>

#include <cmath>

namespace {

int devicePixels(double logical, double ratio)
{
    return static_cast<int>(std::round(logical * ratio));
}

} // namespace

QVariant ScreenCaptureChannel::windowFrame(const QWidget *window)
{
    if (!window)
        return {};
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect frame = window->frameGeometry();
    const QRect area = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    const int display = static_cast<int>(QGuiApplication::screens().indexOf(screen));
    return QVariantMap{{QStringLiteral("x"), devicePixels(frame.x() - area.x(), ratio)},
                       {QStringLiteral("y"), devicePixels(frame.y() - area.y(), ratio)},
                       {QStringLiteral("width"), devicePixels(frame.width(), ratio)},
                       {QStringLiteral("height"), devicePixels(frame.height(), ratio)},
                       {QStringLiteral("display"), display < 0 ? 0 : display}};
}

MethodHandler ScreenCaptureChannel::handlerFor(QWidget *window)
{
    const QPointer<QWidget> bound(window);
    return [bound](const MethodCall &call, const MethodReply &reply) {
        const QString &method = call.method;
        if (method == QLatin1String("preflight") || method == QLatin1String("request")) {
            // X11 has no capture permission; under Wayland the portal asks at
            // every share and the share itself reports a refusal.
            reply.success(true);
        } else if (method == QLatin1String("windowFrame")) {
            reply.success(windowFrame(bound));
        } else if (method == QLatin1String("isFullscreen")) {
            reply.success(bound && bound->isFullScreen());
        } else if (method == QLatin1String("fullscreen")) {
            const bool wanted = call.arguments.typeId() == QMetaType::Bool ? call.arguments.toBool() : true;
            if (bound && bound->isFullScreen() != wanted) {
                if (wanted)
                    bound->showFullScreen();
                else
                    bound->showNormal();
            }
            reply.success(QVariant());
        } else if (method == QLatin1String("openSettings")) {
            // The desktop has no settings page of its own for screen recording.
            reply.success(QVariant());
        } else {
            reply.notImplemented();
        }
    };
}
