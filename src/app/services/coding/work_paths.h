#pragma once
// Paths that the service names inside a work folder (an epic's progress
// file, where a review agent writes its result). They count only when they
// stay inside the folder: relative, without "..", and with no symbolic link
// on the way that leads out of it.
#include <QString>

#include <optional>

namespace WorkPaths {

// The absolute path of `relative` inside `folder`, or none when it would lie
// outside (also for an empty folder or path, an absolute path, "..", a NUL,
// or an existing part of the path that resolves outside the folder).
std::optional<QString> inside(const QString &folder, const QString &relative);

// Creates the parent folders of a path inside `folder` that `inside`
// accepted, refusing to create through a link that leads out. True when the
// parent exists inside the folder afterwards.
bool makeParents(const QString &folder, const QString &path);

} // namespace WorkPaths
