/*
 * Works out how the files of folders such as Docs or DOCS fit into docs/ and writes the result as
 * input for git's index. The plan sorts those files into moves, drops and conflicts; the index
 * lines are then made from the plan and the user's choice for each conflict. Paths are compared in
 * lower case, because two names that differ only by case are one file on some disks. It works on
 * the listing alone, without touching the disk or running git.
 */
#include "services/git_sync/docs_fold.h"

#include <QHash>
#include <QSet>

DocsFold planDocsFold(const QList<TreeEntry> &entries)
{
    DocsFold plan;
    QHash<QString, TreeEntry> docs;
    QSet<QString> claimed;
    // A pass of its own, because git lists Docs/ before docs/: the files in docs/ must be known
    // before the first one from another folder is judged.
    for (const TreeEntry &entry : entries) {
        if (entry.path.startsWith(QLatin1String("docs/"))) {
            docs.insert(entry.path.toLower(), entry);
            claimed.insert(entry.path.toLower());
        }
    }
    // Targets claimed by a move, to compare a later folder's copy with.
    QHash<QString, TreeEntry> movedInto;
    for (const TreeEntry &entry : entries) {
        const int slash = int(entry.path.indexOf(QLatin1Char('/')));
        if (slash < 0)
            continue;
        const QString first = entry.path.left(slash);
        if (first == QLatin1String("docs") || first.toLower() != QLatin1String("docs"))
            continue;
        if (!plan.folders.contains(first))
            plan.folders << first;
        // Docs/Plan.md gives the target docs/Plan.md and the key docs/plan.md, so it also meets a
        // file spelled docs/PLAN.md.
        const QString target = QStringLiteral("docs/") + entry.path.mid(slash + 1);
        const QString key = target.toLower();
        const auto found = docs.constFind(key);
        if (found != docs.constEnd()) {
            // Equal object ids mean equal content. A conflict is filed under the spelling used in
            // docs/, which is also the key its choice is looked up by.
            if (found->object == entry.object) {
                plan.drops << entry;
            } else {
                DocsDuplicate duplicate;
                duplicate.path = found->path;
                duplicate.docsEntry = *found;
                duplicate.otherEntry = entry;
                plan.conflicts << duplicate;
            }
            continue;
        }
        if (!claimed.contains(key)) {
            claimed.insert(key);
            movedInto.insert(key, entry);
            plan.moves << std::pair{entry, target};
            continue;
        }
        // Claimed by an earlier move of another cased folder.
        const auto earlier = movedInto.constFind(key);
        // No entry here means the name was taken by a keepBothName result. If DOCS/a.md moved
        // first, a different Docs/a.md becomes docs/a (Docs).md, or docs/a (Docs 2).md when that
        // is taken.
        if (earlier != movedInto.constEnd() && earlier->object == entry.object) {
            plan.drops << entry;
            continue;
        }
        QString second = keepBothName(target, first);
        for (int n = 2; claimed.contains(second.toLower()); ++n)
            second = keepBothName(target, first + QLatin1Char(' ') + QString::number(n));
        claimed.insert(second.toLower());
        plan.moves << std::pair{entry, second};
    }
    return plan;
}

QString keepBothName(const QString &path, const QString &source)
{
    const QString tag = QStringLiteral(" (") + source + QLatin1Char(')');
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must lie inside the file name and not start it: docs/v1.2/README has its last dot in
    // a folder, so the tag goes to the end.
    if (dot < 0 || dot <= slash + 1)
        return path + tag;
    return path.left(dot) + tag + path.mid(dot);
}

QByteArray docsFoldIndexInfo(const DocsFold &plan, const DocsChoice &choice)
{
    QByteArray info;
    // Mode 0 makes update-index delete the path.
    const auto remove = [&info](const QString &path) {
        info += "0 0000000000000000000000000000000000000000\t" + path.toUtf8() + '\0';
    };
    const auto add = [&info](const TreeEntry &entry, const QString &path) {
        info += entry.mode.toUtf8() + ' ' + entry.object.toUtf8() + '\t' + path.toUtf8() + '\0';
    };
    for (const auto &[entry, target] : plan.moves) {
        remove(entry.path);
        add(entry, target);
    }
    for (const TreeEntry &entry : plan.drops)
        remove(entry.path);
    for (const DocsDuplicate &conflict : plan.conflicts) {
        remove(conflict.otherEntry.path);
        // A conflict without an answer keeps the docs/ version. For Other, adding under the same
        // path replaces that entry; for Both, it stays and the other file gets a tagged name.
        const DocsKeep keep = choice.value(conflict.path, DocsKeep::Docs);
        if (keep == DocsKeep::Other) {
            add(conflict.otherEntry, conflict.path);
        } else if (keep == DocsKeep::Both) {
            const QString folder = conflict.otherEntry.path.section(QLatin1Char('/'), 0, 0);
            add(conflict.otherEntry, keepBothName(conflict.path, folder));
        }
    }
    return info;
}
