#pragma once
// The user's standard folders (QStandardPaths) as absolute paths. Qt passes a
// relative XDG_* variable through as it is; such a path, handed to a child
// process that runs in another folder, names nothing there.
#include <QStandardPaths>
#include <QString>

namespace LocalFolders {
// The writable folder of `location`, absolute (a relative variable is taken
// from the current folder); empty when Qt knows none.
QString writable(QStandardPaths::StandardLocation location);
// An absolute form of a path read from the environment or a setting; empty
// stays empty.
QString absolute(const QString &path);
} // namespace LocalFolders
