#include "desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
const char kIcon[] = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">
  <rect x="4" y="4" width="56" height="56" rx="14" fill="#2f6fed"/>
  <path d="M20 46V18h5l14 19V18h5v28h-5L25 27v19z" fill="#ffffff"/>
</svg>
)SVG";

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
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Nolva Helper\n"
                          "Comment=Настольный помощник Nolva\n"
                          "Exec=%1\n"
                          "Icon=nolva-helper\n"
                          "Terminal=false\n"
                          "Categories=Development;\n"
                          "StartupWMClass=nolva-helper\n"
                          "X-GNOME-UsesNotifications=true\n")
        .arg(execArgument(program));
}

bool ensure(const QString &program, QString dataHome)
{
    if (dataHome.isEmpty())
        dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString text = textFor(program);
    if (text.isEmpty() || dataHome.isEmpty())
        return false;
    const bool icon = writeIfDifferent(dataHome + QStringLiteral("/icons/hicolor/scalable/apps/nolva-helper.svg"),
                                       QByteArray(kIcon));
    const bool entry = writeIfDifferent(dataHome + QStringLiteral("/applications/nolva-helper.desktop"), text.toUtf8());
    return icon && entry;
}

} // namespace DesktopEntry
