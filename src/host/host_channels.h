#pragma once
// The four method channels through which the application library reaches
// the desktop: screen capture, file dialogs, Docker Desktop and the badge.
#include <QStringList>

class MainWindow;

class HostChannels
{
public:
    static constexpr const char *screenCapture = "nolva/screen_capture";
    static constexpr const char *pickers = "nolva/pickers";
    static constexpr const char *dockerDesktop = "nolva/docker_desktop";
    static constexpr const char *badge = "nolva/badge";

    static QStringList names();

    // Installs the handlers of the four channels for `window`.
    static void open(MainWindow *window);
    // After the first frame: the desktop entry written, the launcher entry
    // put on the session bus (else done by the first call on "nolva/badge").
    static void settle();
    // Removes them.
    static void close();
};
