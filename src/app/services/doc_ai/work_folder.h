#pragma once
// Scratch work folders of the documents work: a root checked before use
// and one folder per call, named by the clock's microseconds and created
// exclusively (a taken name moves on to the next microsecond). Removal
// takes a link as a link, never what it points to.
#include <QString>

namespace WorkFolder {

// A root in the system's temporary folder must be this user's own folder,
// no link, and is kept at mode 0700; other roots are taken as they are.
// Throws StateError naming the root.
void checkRoot(const QString &root);
// Creates root/<microseconds> (mode 0700) and answers its path; throws StateError.
QString create(const QString &root);
// Removes the tree; a link in it (or the path itself) goes as a link.
void remove(const QString &path);

} // namespace WorkFolder
