#pragma once
// The project folder as a tree for the files tab: one walk that follows no
// link and skips tool, dependency and build folders, made off the event loop.
#include <QFuture>
#include <QList>
#include <QString>

struct TreeNode
{
    QString path; // relative, "/"-joined; "" for the root
    QString name;
    bool isDir = false;
    QList<TreeNode> children; // folders first, then files, each by name ignoring case
};

namespace FolderWalk {
TreeNode buildTreeSync(const QString &root);
QFuture<TreeNode> buildTree(const QString &root);
bool skippedFolder(const QString &name);
bool isTextFile(const QString &path);
bool isImageFile(const QString &path);
// The Material icon of a file's row.
QString iconFor(const QString &name);
} // namespace FolderWalk
