/*
 * Turns folder paths into clean absolute ones.
 */
#include "core/local_folders.h"

#include <QDir>

namespace LocalFolders {

QString absolute(const QString &path)
{
    // QDir reads an empty path as the current folder, so it must not get there.
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir(path).absolutePath());
}

QString writable(QStandardPaths::StandardLocation location)
{
    return absolute(QStandardPaths::writableLocation(location));
}

} // namespace LocalFolders
