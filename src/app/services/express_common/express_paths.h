#pragma once
// Where the express folder of a project folder lives, and the texts and
// ignore rules that follow from it. The current layout keeps everything in
// .nolva/express/; the documents layout (marked by docs/express/.layout)
// keeps the documents among those files in docs/express/, committed with
// the code; the legacy .express/ folder is only read as a fall-back.
// Folders are absolute paths without a trailing separator.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class ExpressPaths
{
public:
    static QString dirIn(const QString &folder);
    static QString legacyDirIn(const QString &folder);
    static QString markerIn(const QString &folder);
    static bool usesDocs(const QString &folder);
    // A name of the express folder ("PLAN.md", "evidence/a.png") is a document.
    static bool isDocument(const QString &name);
    // The name's path relative to the folder, for the folder's layout.
    static QString gitPath(const QString &folder, const QString &name);
    static QString path(const QString &folder, const QString &name);
    // The first existing of path(), the current and the legacy folder's
    // copy; path() when none exists.
    static QString existing(const QString &folder, const QString &name);
    static bool isDocsPath(const QString &path);

    // Legacy ".express" references rewritten to ".nolva/express".
    static QString fixText(const QString &text);
    // fixText, then references into the express folder sent to their
    // layout path in the documents layout.
    static QString taskText(const QString &folder, const QString &text);
    // A task of the service with its legacy ".express" references moved to
    // the current folder (texts and "files" keys); defined in express_task_fix.cpp.
    static QJsonObject fixTask(const QJsonObject &task);
    static QString taskPrompt(const QString &folder, const QString &text, bool pinned);
    static QString layoutSection();
    static QString pinnedSection();

    // Ignore rules: everything in .nolva/ ignored except the express folder.
    static QStringList fixIgnoreLines(const QStringList &lines, bool add);
    static std::optional<QString> fixIgnore(const QString &text);
    // The documents copy ignored, docs/express/ versioned (its rule last).
    static QString fixDocsIgnore(const QString &text);

    // Moves the express documents into docs/express/ and writes the marker.
    // Refuses, before moving anything, links on the way and two different
    // versions of one document. Throws StateError.
    static void prepareDocs(const QString &folder);
    // Equal length and bytes, read in 64 KiB blocks. Throws StateError on a read error.
    static bool sameContent(const QString &a, const QString &b);

    // Moving a folder's legacy .express into place and keeping the express
    // folder in git (express_prepare.cpp). GUI thread only.
    // The folder still has a legacy folder or ignore rules to repair.
    static QCoro::Task<bool> pending(QString folder);
    // Moves, repairs and commits; "" when done, else why not now.
    static QCoro::Task<QString> prepare(QString folder, QString email);
    // A merge, cherry-pick, revert or rebase is in progress.
    static QCoro::Task<bool> _midway(QString folder);
    // The repository's exclude file; none when git names none.
    static QCoro::Task<std::optional<QString>> _excludeFile(QString folder);
    // Moves a folder into place; a file whose counterpart is already there
    // stays only when the two differ, beside it under "<name>.old" (or
    // ".old2", ".old3", …). Throws ExpressFileError.
    static void _move(const QString &from, const QString &to);
    static bool _isRepo(const QString &folder);
    static QString _read(const QString &file);
};
