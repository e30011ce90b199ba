#pragma once
// An interactive screenshot: the user picks a window or an area of the
// screen, or cancels. Wayland sessions ask the desktop portal; X11 ones run
// the first screenshot program found.
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace ScreenShot {

struct Availability
{
    bool available = false;
    // What to install when no way to take a screenshot is found.
    QString missingHint;
};

// Whether a screenshot can be taken in this session.
Availability availability();

// Takes a screenshot into `folder` (created when missing) as
// "shot-<ms since epoch>.png". None when cancelled, failed or the picture is
// 512 bytes or less.
QCoro::Task<std::optional<QString>> captureScreen(QString folder);

} // namespace ScreenShot
