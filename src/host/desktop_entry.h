#pragma once
// The program's desktop entry, "$XDG_DATA_HOME/applications/nolva-helper.desktop",
// and its icon, so notifications, the launcher badge and the window are
// matched to the program. Written atomically when missing or stale.
#include <QString>
#include <QStringList>

namespace DesktopEntry {
// What the entry starts for a program at `program`: the program itself, or,
// for one in a bundle (<bundle>/bin/<exe> beside <bundle>/bundle.json), a
// shell line that first puts back the bundle a swap without exchange cut
// off between its two renames left aside (named in "<bundle>.swapping"),
// then starts <bundle>/bin/<exe> with the arguments that follow.
QStringList command(const QString &program);
// The entry's text for a program at `program`; empty when the path cannot
// be written in an Exec line (a line break or another control character).
QString textFor(const QString &program);
// Exec's argument: quoted, `"` ` $ \ escaped, then backslashes doubled
// for the value, `%` doubled.
QString execArgument(const QString &program);
// Makes sure entry and icon are there and current under `dataHome` (the
// XDG data folder when empty). True when they are current afterwards.
bool ensure(const QString &program, QString dataHome = {});
} // namespace DesktopEntry
