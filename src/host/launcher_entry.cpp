/*
 * Keeps or clears the user's own launcher entry, depending on whether this copy is packaged. An
 * unpackaged copy hands over to DesktopEntry. A packaged one deletes the entry, and then its icon,
 * only where their contents tie them to this bundle.
 */
#include "launcher_entry.h"

#include "core/local_folders.h"
#include "desktop_entry.h"
#include "services/updates/self_update.h"

#include <QFile>
#include <QStandardPaths>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry starts the bundle at `bundle`: its Exec line names the bundle
// or a program inside it, as DesktopEntry writes them (quoted).
bool startsBundle(const QByteArray &entry, const QString &bundle)
{
    // With the bundle at /opt/app, a quoted /opt/app or /opt/app/bin/x matches; /opt/app2 does
    // not, because a closing quote or /bin/ must follow the path.
    const QByteArray quoted = '"' + QFile::encodeName(bundle);
    for (const QByteArray &line : entry.split('\n'))
        if (line.startsWith("Exec=") && (line.contains(quoted + "/bin/") || line.contains(quoted + '"')))
            return true;
    return false;
}

} // namespace

namespace LauncherEntry {

void settle(const QString &program, QString dataHome)
{
    const SelfUpdate *update = SelfUpdate::instance();
    if (!update->packaged()) {
        DesktopEntry::ensure(program, dataHome);
        return;
    }
    if (dataHome.isEmpty())
        dataHome = LocalFolders::writable(QStandardPaths::GenericDataLocation);
    const QString bundle = update->bundlePath();
    if (dataHome.isEmpty() || bundle.isEmpty())
        return;
    const QString entry = dataHome + QStringLiteral("/applications/nolva-helper.desktop");
    // A missing or unreadable entry reads as empty and ends here, as does one that starts another
    // copy.
    if (!startsBundle(readAll(entry), bundle))
        return;
    QFile::remove(entry);
    const QString icon = dataHome + QStringLiteral("/icons/hicolor/scalable/apps/nolva-helper.svg");
    const QByteArray own = readAll(bundle + QStringLiteral("/share/icons/hicolor/scalable/apps/nolva-helper.svg"));
    // An icon that differs from the bundle's own stays.
    if (!own.isEmpty() && readAll(icon) == own)
        QFile::remove(icon);
}

} // namespace LauncherEntry
