#pragma once
// Folding a top-level folder whose name differs from docs only by letter
// case (Docs, DOCS) into docs/: the listing, the plan and the names. The
// repository steps are GitSync's (docs_fold_run.cpp).
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <utility>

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

struct DocsFold
{
    QStringList folders; // differently cased names, in order of first appearance
    QList<std::pair<TreeEntry, QString>> moves;
    QList<TreeEntry> drops;
    QList<DocsDuplicate> conflicts;

    bool needed() const { return !folders.isEmpty(); }
};

// The plan over a listing. A target already claimed by another differently
// cased folder is dropped when its content is the same and otherwise moved
// under keepBothName with its own folder's name.
DocsFold planDocsFold(const QList<TreeEntry> &entries);

// docs/Plan.md from Docs -> docs/Plan (Docs).md; docs/.env -> docs/.env (Docs).
QString keepBothName(const QString &path, const QString &source);

// The lines for "git update-index -z --index-info" (each ending with NUL).
QByteArray docsFoldIndexInfo(const DocsFold &plan, const DocsChoice &choice);
