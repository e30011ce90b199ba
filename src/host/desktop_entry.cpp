/*
 * Builds the launcher entry for a program path and keeps it and the icon current on disk. The path
 * becomes a command line, each argument is quoted on its own, and the result replaces a
 * placeholder in the embedded template. Files are compared before they are written, so a repeated
 * call with nothing changed only reads. When no text can be built, neither file is touched.
 */
#include "desktop_entry.h"

#include "core/local_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

// The entry (with "@EXEC@" for its Exec value) and the icon, the same
// files the release installs (scripts/release).
static QByteArray desktopFile(const char *name)
{
    // Also in a test linking the host code as a static library.
    [[maybe_unused]] static const bool registered = [] {
        // The macro cannot be used inside a namespace, so this function stays outside the
        // anonymous one.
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
    // A failed write is remembered by QSaveFile and makes commit() return false, with the old file
    // left in place.
    file.write(content);
    return file.commit();
}
} // namespace

namespace DesktopEntry {

QString execArgument(const QString &program)
{
    // Two layers of escaping, in this order: the backslashes added here are doubled by the second
    // loop. The path /opt/a$b becomes /opt/a\$b, then "/opt/a\\$b" with its quotes; a single
    // backslash ends up as four.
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

QStringList command(const QString &program)
{
    // The path /opt/app/bin/x gives /opt/app/bin for bin and /opt/app for bundle.
    const QFileInfo exe(program);
    const QFileInfo bin(exe.absolutePath());
    const QString bundle = bin.absolutePath();
    if (bin.fileName() != QLatin1String("bin") || !QFileInfo(bundle + QStringLiteral("/bundle.json")).isFile())
        return {program};
    // $0 the bundle, $1 the executable's name. Only when the bundle is not
    // there, and only the folder its note names, beside it.
    static const QString line = QStringLiteral(
        "[ -e \"$0\" ] || { n=$(cat -- \"$0.swapping\" 2>/dev/null) && case $n in */*) false ;; "
        "\"${0##*/}\".old-[0-9]*) ;; *) false ;; esac"
        " && mv -T -- \"${0%/*}/$n\" \"$0\" && rm -f -- \"$0.swapping\"; }; e=$1; shift; exec \"$0/bin/$e\" \"$@\"");
    // For /opt/app a note reading app.old-3 is accepted, while other/app.old-3 is refused. The
    // exec follows a semicolon, so it is tried whether or not the move happened.
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), line, bundle, exe.fileName()};
}

QString textFor(const QString &program)
{
    for (const QChar c : program)
        if (c.category() == QChar::Other_Control)
            return {};
    const QString entry = QString::fromUtf8(desktopFile("nolva-helper.desktop"));
    if (entry.isEmpty())
        return {};
    QStringList arguments;
    for (const QString &argument : command(program))
        arguments << execArgument(argument);
    return QString(entry).replace(QStringLiteral("@EXEC@"), arguments.join(QLatin1Char(' ')));
}

bool ensure(const QString &program, QString dataHome)
{
    if (dataHome.isEmpty())
        dataHome = LocalFolders::writable(QStandardPaths::GenericDataLocation);
    const QString text = textFor(program);
    if (text.isEmpty() || dataHome.isEmpty())
        return false;
    // Both results are taken before they are combined, so a failed icon does not keep the entry
    // from being written.
    const bool icon = writeIfDifferent(dataHome + QStringLiteral("/icons/hicolor/scalable/apps/nolva-helper.svg"),
                                       desktopFile("nolva-helper.svg"));
    const bool entry = writeIfDifferent(dataHome + QStringLiteral("/applications/nolva-helper.desktop"), text.toUtf8());
    return icon && entry;
}

} // namespace DesktopEntry
