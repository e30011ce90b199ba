#pragma once
// The launcher entry the program keeps in the user's data folder: written
// (DesktopEntry) for a copy the user put somewhere, none for the copy the
// package manager installed, whose entry in /usr/share/applications is the
// one to keep. An entry an earlier start of that packaged copy wrote is
// removed, with its icon, so that nothing is left behind the package.
#include <QString>

namespace LauncherEntry {
// For the program at `program`; `dataHome` as for DesktopEntry::ensure.
void settle(const QString &program, QString dataHome = {});
} // namespace LauncherEntry
