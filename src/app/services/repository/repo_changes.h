#pragma once
// The details of one commit or push of the repository history and the
// diffs of its files, from the service or from the project folder's git.
// A file's diff is read when the file is first opened and kept.
#include "core/async.h"
#include "models/repo_records.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace RepoChanges {

using Fetch = std::function<QCoro::Task<ChangeDetails>()>;
using FetchDiff = std::function<QCoro::Task<FileDiff>(QString base, QString head, QString path, QString oldPath)>;

// A fetched record, or the failure's text.
struct Loaded
{
    std::optional<ChangeDetails> record;
    QString error;
};
QCoro::Task<Loaded> load(Fetch fetch);

Fetch serviceCommit(QString projectId, QString sha);
Fetch servicePush(QString projectId, QString pushId);
Fetch localCommit(QString folder, QString sha);
FetchDiff serviceDiff(QString projectId);
FetchDiff localDiff(QString folder);

// ": <subject>" when the record has a subject, else "".
QString headline(const ChangeDetails &record);
// The grey lines under a commit's title: author, sha, branches.
QString commitInfo(const ChangeDetails &commit);
// The grey line of a push: pusher, time, old → new.
QString pushInfo(const ChangeDetails &push);
// "Файлы: 3 · +10 −2".
QString filesLine(const ChangeDetails &record);
QString changeStatusLabel(const QString &status);
QColor changeStatusColor(const QString &status);
// The path of a change: "old → new" for a rename or copy.
QString changePath(const FileChange &change);
QString changeCounts(const FileChange &change);

} // namespace RepoChanges

// One changed file: opened or closed, its diff once loaded.
class FileDiffState : public QObject
{
    Q_OBJECT
public:
    FileDiffState(QString base, QString head, FileChange change, RepoChanges::FetchDiff fetch,
                  QObject *parent = nullptr);

    const FileChange &change() const { return _change; }
    bool open() const { return _open; }
    const std::optional<FileDiff> &diff() const { return _diff; }
    QString error() const { return _error; }
    int loads() const { return _loads; }

    // Opens or closes; the first opening (and one after a failure) reads the diff.
    QCoro::Task<void> toggle();

Q_SIGNALS:
    void changed();

private:
    QString _base;
    QString _head;
    FileChange _change;
    RepoChanges::FetchDiff _fetch;
    bool _open = false;
    bool _fetching = false;
    std::optional<FileDiff> _diff;
    QString _error;
    int _loads = 0;
};
