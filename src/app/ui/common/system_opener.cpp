/*
 * Checks a page address or a path before handing it to the desktop, and tells which files the
 * desktop might run.
 */
#include "ui/common/system_opener.h"

#include "ui/common/link_text.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace SystemOpener {

bool openPage(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return false;
    return LinkText::openSafely(url);
}

bool openFile(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

// The name is compared in lower case, so "Tool.AppImage" matches, even if no such file exists.
// isFile() keeps out folders, which usually carry the execute bit.
bool mayRun(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName().toLower();
    for (const char *suffix : {".desktop", ".appimage", ".sh", ".run"})
        if (name.endsWith(QLatin1String(suffix)))
            return true;
    return info.isFile() && info.permission(QFileDevice::ExeOwner);
}

} // namespace SystemOpener
