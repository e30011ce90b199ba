/*
 * Turns the raw output of git commands into lists, names and status records. The functions hold no
 * state and do not call each other, so they can be used in any order. Path entries are split and
 * unescaped as bytes and converted to UTF-8 last, because git's separators and octal escapes are
 * bytes and one character may span several of them.
 */
#include "services/git_sync/git_listings.h"

namespace git_listings {

QStringList splitNul(const QByteArray &listing)
{
    QStringList entries;
    for (const QByteArray &entry : listing.split('\0')) {
        // Git ends each -z entry with a NUL, so the split leaves an empty last part, dropped here.
        if (!entry.isEmpty())
            entries << QString::fromUtf8(entry);
    }
    return entries;
}

QString unquotePath(const QString &printed)
{
    if (printed.size() < 2 || !printed.startsWith(QLatin1Char('"')) || !printed.endsWith(QLatin1Char('"')))
        return printed;
    // The escapes \320\277 are the two bytes 0xD0 and 0xBF of one character; decoding each alone
    // would spoil both.
    const QByteArray inner = printed.mid(1, printed.size() - 2).toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const char c = inner.at(i);
        if (c != '\\' || i + 1 >= inner.size()) {
            out += c;
            continue;
        }
        const char n = inner.at(++i);
        if (n >= '0' && n <= '7') {
            int value = 0;
            int digits = 0;
            while (digits < 3 && i < inner.size() && inner.at(i) >= '0' && inner.at(i) <= '7') {
                value = value * 8 + (inner.at(i) - '0');
                ++i;
                ++digits;
            }
            // The loop has stepped past the last digit, and the for loop's own ++i would skip one
            // more byte.
            --i;
            out += char(value);
            continue;
        }
        switch (n) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        default:
            out += n;
            break;
        }
    }
    return QString::fromUtf8(out);
}

QString defaultBranchIn(const QString &remoteBranches)
{
    QStringList names;
    for (const QString &raw : remoteBranches.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("* ")))
            line = line.mid(2);
        // "origin/HEAD -> origin/main" counts as origin/HEAD; the target is added when its own
        // line is read.
        const qsizetype arrow = line.indexOf(QStringLiteral(" -> "));
        if (arrow >= 0)
            line = line.left(arrow);
        if (!line.isEmpty())
            names << line;
    }
    // The order decides: with both origin/master and origin/main present the answer is main.
    for (const char *branch : {"main", "master", "local"}) {
        if (names.contains(QStringLiteral("origin/") + QLatin1String(branch)))
            return QString::fromLatin1(branch);
    }
    return QStringLiteral("main");
}

QStringList nonBlankLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line;
    }
    return lines;
}

QList<StatusEntry> parseStatusZ(const QByteArray &listing)
{
    QList<StatusEntry> entries;
    const QList<QByteArray> parts = listing.split('\0');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts.at(i);
        if (part.size() <= 3)
            continue;
        StatusEntry entry;
        entry.code = QString::fromUtf8(part.left(2));
        entry.path = QString::fromUtf8(part.mid(3));
        // "R  new" is followed by a part "old"; taking it here with ++i keeps it from being read
        // as an entry of its own.
        if ((part.at(0) == 'R' || part.at(0) == 'C') && i + 1 < parts.size())
            entry.origPath = QString::fromUtf8(parts.at(++i));
        entries << entry;
    }
    return entries;
}

} // namespace git_listings
