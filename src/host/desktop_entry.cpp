#include "desktop_entry.h"

#include "core/local_folders.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

// The entry (with "@EXEC@" for its Exec value) and the icon, the same
// files the release installs (scripts/release).
static QByteArray desktopFile(const char *name)
{
    // Also in a test linking the host code as a static library.
    [[maybe_unused]] static const bool registered = [] {
        Q_INIT_RESOURCE(desktop);
        return true;
    }();
    QFile file(QStringLiteral(":/desktop/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

bool writeIfDifferent(const QString &path, const QByteArray &content)
{
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content)
        return true;
    current.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}
} // namespace

namespace DesktopEntry {

QString execArgument(const QString &program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    QString value;
    for (const QChar c : QLatin1Char('"') + quoted + QLatin1Char('"')) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return value;
}

QString textFor(const QString &program)
{
    for (const QChar c : program)
        if (c.category() == QChar::Other_Control)
            return {};
    const QString entry = QString::fromUtf8(desktopFile("nolva-helper.desktop"));
    if (entry.isEmpty())
        return {};
    return QString(entry).replace(QStringLiteral("@EXEC@"), execArgument(program));
}

bool ensure(const QString &program, QString dataHome)
{
    if (dataHome.isEmpty())
        dataHome = LocalFolders::writable(QStandardPaths::GenericDataLocation);
    const QString text = textFor(program);
    if (text.isEmpty() || dataHome.isEmpty())
        return false;
    const bool icon = writeIfDifferent(dataHome + QStringLiteral("/icons/hicolor/scalable/apps/nolva-helper.svg"),
                                       desktopFile("nolva-helper.svg"));
    const bool entry = writeIfDifferent(dataHome + QStringLiteral("/applications/nolva-helper.desktop"), text.toUtf8());
    return icon && entry;
}

} // namespace DesktopEntry
