#pragma once
// Folding a top-level folder whose name differs from docs only by letter
// case (Docs, DOCS) into docs/: the listing, the plan and the names. The
// repository steps are GitSync's (docs_fold_run.cpp).
#include "models/docs_tree.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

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
