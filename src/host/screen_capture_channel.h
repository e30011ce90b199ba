#pragma once
// Host side of "nolva/screen_capture": the capture permission (always given:
// the desktop asks at each share, if at all), the desktop's privacy
// settings, the window's frame on its screen in device pixels, and full
// screen. No state between calls; every call is answered once.
#include "core/method_channel.h"

#include <QPointer>
#include <QVariant>

class QWidget;

class ScreenCaptureChannel
{
public:
    // The handler bound to `window` (null: no window; its frame is then null).
    static MethodHandler handlerFor(QWidget *window);

    // The frame map ("x", "y", "width", "height", "display"): the whole frame
    // relative to its screen's top-left corner times the screen's device
    // pixel ratio, rounded half away from zero; "display" the screen's index
    // in QGuiApplication::screens(). Null without any screen.
    static QVariant windowFrame(const QWidget *window);

    // Opens GNOME's privacy settings when they are installed; the program
    // started, empty when there is none.
    static QString openSettings();
};
