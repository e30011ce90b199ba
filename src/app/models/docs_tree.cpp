/*
 * Splits a git tree listing into records, cutting each line at its first tab into columns and a
 * path, and skipping lines with no tab or fewer than three columns.
 */
#include "models/docs_tree.h"

#include <QRegularExpression>
#include <QStringList>

QList<TreeEntry> TreeEntry::parse(const QString &text, bool nulSeparated)
{
    QList<TreeEntry> entries;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList lines = text.split(nulSeparated ? QChar(u'\0') : QChar(u'\n'));
    for (const QString &line : lines) {
        const int tab = int(line.indexOf(QLatin1Char('\t')));
        if (tab < 0)
            continue;
        const QStringList columns = line.left(tab).split(spaces, Qt::SkipEmptyParts);
        if (columns.size() < 3)
            continue;
        TreeEntry entry;
        entry.mode = columns.at(0);
        entry.object = columns.at(2);
        bool ok = false;
        entry.size = columns.size() > 3 ? columns.at(3).toLongLong(&ok) : 0;
        // Covers a missing fourth column as well as one that is no number.
        if (!ok)
            entry.size = 0;
        // Later tabs and spaces stay part of the path.
        entry.path = line.mid(tab + 1);
        entries << entry;
    }
    return entries;
}
