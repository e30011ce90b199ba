#pragma once
// The no-link-out rule for writes below a folder: a path may pass through
// symbolic links only when they resolve to places inside that folder.
#include <QString>

#include <optional>

namespace FolderLinks {

// Walks folder/relative segment by segment and answers the first relative
// path on the way that leads out of the folder: a ".." segment, or a symbolic
// link that does not resolve to the folder or a place inside it (a dangling
// link included). None when the walk stays inside; the walk stops at the
// first segment that does not exist.
std::optional<QString> linkOut(const QString &folder, const QString &relative);

} // namespace FolderLinks
