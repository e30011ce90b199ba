#pragma once
// The records of folding a differently cased documents folder into docs/:
// the entries of a git tree listing, a file found in both folders with
// different content, and the user's choice for each such file.
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

// One entry of "git ls-tree -r -l".
struct TreeEntry
{
    QString mode;
    QString object;
    qint64 size = 0; // 0 when the size column is not a number (submodules)
    QString path;

    // A whole listing: lines separated by line feeds (`nulSeparated` false)
    // or by NUL characters (the -z form, paths unquoted).
    static QList<TreeEntry> parse(const QString &text, bool nulSeparated = false);
    bool operator==(const TreeEntry &) const = default;
};

// A file under docs/ and in the other folder with different content.
struct DocsDuplicate
{
    QString path; // under docs/, in its own letter case; the key of the choice
    TreeEntry docsEntry;
    TreeEntry otherEntry;
    QDateTime docsChanged; // invalid when unknown
    QDateTime otherChanged;
};

enum class DocsKeep { Docs, Other, Both };
using DocsChoice = QMap<QString, DocsKeep>;
