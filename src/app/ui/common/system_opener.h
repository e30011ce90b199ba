#pragma once
// The one way files and web pages leave the program for the desktop's own
// applications. Web pages must be http or https with a host (LinkText's
// rule); files must exist. Tests record what would open through
// QDesktopServices::setUrlHandler.
#include <QString>
#include <QUrl>

namespace SystemOpener {

// Opens a web page in the system's browser; false (and nothing opens) for
// any other address.
bool openPage(const QUrl &url);

// Hands an existing local file or folder to the desktop; false when the
// path is not there.
bool openFile(const QString &path);

// The desktop would run the file rather than show it: the owner may execute
// it, or its name ends in ".desktop", ".AppImage", ".sh" or ".run".
bool mayRun(const QString &path);

} // namespace SystemOpener
