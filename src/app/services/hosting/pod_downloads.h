#pragma once
// Downloads of files from the data volumes of hosted environments, for the
// whole program: one record per project, section and path on the volume.
// A download goes on when the tab that started it closes; it resumes a
// broken transfer by itself and writes into "<file>.part" until the file is
// whole. A key has at most one running download. Listeners hear every
// change; progress reports reach them at most every `progressInterval`.
// A resumed transfer asks with If-Range; a part file is opened without
// following links, and at most 1 MB is read ahead of the disk.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class ClockTimer;

struct PodDownload
{
    QString project;
    QString env;
    QString path;
    QString localPath;
    qint64 received = 0;
    qint64 total = 0;
    QString error;
    bool done = false;

    bool inProgress() const { return !done && error.isEmpty(); }
    bool failed() const { return !error.isEmpty(); }
};

class PodDownloads : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds progressInterval{40};

    static PodDownloads *instance();
    static QString key(const QString &project, const QString &env, const QString &path);

    std::optional<PodDownload> of(const QString &project, const QString &env, const QString &path) const;
    // The running record of the key, or a new one that runs. `localFile`
    // is taken as it is; localFileFor() picks one.
    PodDownload start(const QString &env, const QString &path, const QString &project, const QString &localFile);
    int running() const;

    // The local name of an entry: its path's last segment; "" for a
    // segment that names no file ("", ".", "..").
    static QString localName(const QString &entryPath);
    // The downloads folder (XDG), else the application's data folder.
    static QString downloadsFolder();
    // A file in `folder` for the entry under the key: its local name, or
    // "name (2).ext" and so on while the name is held by a file this key's
    // download did not write or by another running download. "" when the
    // entry's name is refused.
    QString localFileFor(const QString &folder, const QString &project, const QString &env, const QString &path) const;

    // The exit question's line while downloads run.
    QStringList workLines() const;

    static void resetForTests();

Q_SIGNALS:
    void changed();

private:
    explicit PodDownloads(QObject *parent = nullptr);
    QCoro::Task<void> run(std::shared_ptr<PodDownload> record);
    void progressed();
    bool heldByOther(const QString &file, const QString &key) const;

    QHash<QString, std::shared_ptr<PodDownload>> _records;
    ClockTimer *_throttle = nullptr;
    bool _pending = false;
};
