#include "screen_capture_channel.h"

#include "core/child_process.h"
#include "core/shell_env.h"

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

QString ScreenCaptureChannel::openSettings()
{
    // No desktop has a page for one program's screen recording; GNOME
    // gathers what programs may use under its privacy settings.
    const QProcessEnvironment env = ShellEnv::environment();
    const QStringList panel{QStringLiteral("gnome-control-center"), QStringLiteral("privacy")};
    if (ChildProcess::resolveProgram(panel.first(), env).isEmpty())
        return {};
    ProcessSpec spec;
    spec.program = panel.first();
    spec.arguments = panel.mid(1);
    spec.environment = env;
    spec.marked = false; // the settings window outlives the call
    try {
        ChildProcess::startDetached(spec);
    } catch (const ProcessStartError &) {
        return {};
    }
    return panel.first();
}

MethodHandler ScreenCaptureChannel::handlerFor(QWidget *window)
{
    const QPointer<QWidget> bound(window);
    return [bound](const MethodCall &call, const MethodReply &reply) {
        const QString &method = call.method;
        if (method == QLatin1String("preflight") || method == QLatin1String("request")) {
            // Linux has no lasting screen recording permission to read or ask
            // for: X11 lets every program read the screen; under Wayland the
            // desktop portal's picker asks at each share (a grant kept for a
            // restore token only comes with a share), and the share itself
            // reports a refusal.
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
            openSettings();
            reply.success(QVariant());
        } else {
            reply.notImplemented();
        }
    };
}
