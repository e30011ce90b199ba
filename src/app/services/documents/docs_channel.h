#pragma once
// The one-way copy of the service's documents into docs/ of a project
// folder, recorded in docs/.manifest.json, and the search for the user's
// own files there. No state of its own: everything lives in the folder and
// on the service. GUI thread only; asynchronous only at the requests.
// Each download is checked against the manifest's SHA-256 and written
// unnamed in its folder (O_TMPFILE), flushed, then linked in under its name
// or under a hidden name renamed over the old file; without unnamed files a
// hidden file is written and renamed, so a reader never sees half a file.
#include "models/doc_change.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The local manifest as read: entries by path, in the file's order.
struct DocsManifest
{
    QStringList paths;
    QHash<QString, QJsonObject> entries;

    bool has(const QString &path) const { return entries.contains(path); }
    QJsonObject entry(const QString &path) const { return entries.value(path); }
    void add(const QString &path, const QJsonObject &entry);
};

struct DocsPlan
{
    QList<QJsonObject> writes;
    QStringList removals;
};

class DocsChannel
{
public:
    // Brings the copy up to date; throws ApiError or StateError. A file the
    // service's hash does not match, or whose path passes a symbolic link,
    // is neither written nor deleted and keeps its earlier manifest entry.
    static QCoro::Task<QList<DocChange>> sync(QString projectId, QString folder);
    // Paths (from "docs/") of the user's own files that neither manifest knows.
    static QCoro::Task<QStringList> newOwnFiles(QString projectId, QString folder);

    using Exists = std::function<bool(const QString &path)>;
    static DocsPlan plan(const DocsManifest &local, const QList<QJsonObject> &items, const Exists &exists,
                         bool tracked);
    // A missing or damaged manifest reads as empty.
    static DocsManifest readLocal(const QString &folder);
    static bool isTracked(const QString &path);
    static QStringList ownFiles(const QString &folder, const QStringList &known);
    // A path the copy may write or delete: below docs/, no "..", no control
    // characters or backslashes, no empty or "." segments, not the manifest.
    static bool writablePath(const QString &path);

    // The manifest's bytes: one space per level, keys in their fixed order.
    static QByteArray manifestBytes(const QJsonValue &hash, const QList<QJsonObject> &items);
    static QString manifestNote();
    static QString docsLinkMessage();
};
