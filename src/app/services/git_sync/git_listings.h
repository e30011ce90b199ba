#pragma once
// Readers of git's listings. Path listings are read in their NUL-separated
// form, where git prints names as they are (no quoting, line breaks kept).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace git_listings {

// The non-empty NUL-separated entries of a listing, as UTF-8.
QStringList splitNul(const QByteArray &listing);
// A path as git prints it outside the -z forms: "..." with C escapes
// (octal bytes, \n, \t, \", \\) is unquoted, anything else kept.
QString unquotePath(const QString &printed);
// The default branch from "git branch -r": "main", "master" or "local" when
// origin has a branch of that whole name, else "main".
QString defaultBranchIn(const QString &remoteBranches);
// Non-blank lines of a text.
QStringList nonBlankLines(const QString &text);

// One entry of "status --porcelain=v1 -z": two status letters and a path
// (and the original path of a rename or copy).
struct StatusEntry
{
    QString code;
    QString path;
    QString origPath;
    bool operator==(const StatusEntry &) const = default;
};
QList<StatusEntry> parseStatusZ(const QByteArray &listing);

} // namespace git_listings
