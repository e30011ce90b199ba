#pragma once
// An interactive screenshot: the user picks a window or an area of the
// screen, or cancels. Wayland sessions ask the desktop portal's Screenshot
// (interactive); X11 ones run the first of maim -s, gnome-screenshot -a and
// import found on the search path.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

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

// The session asks the desktop portal (Wayland) rather than a program.
bool usesPortal();

// The X11 command lines tried, in order, for a picture at `path`.
QList<QStringList> pickerCommands(const QString &path);

// Takes a screenshot into `folder` (created when missing) as
// "shot-<ms since epoch>.png". None when cancelled, failed or the picture is
// 512 bytes or less. Never throws.
QCoro::Task<std::optional<QString>> captureScreen(QString folder);

} // namespace ScreenShot
