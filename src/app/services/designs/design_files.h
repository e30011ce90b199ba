#pragma once
// The zip archives of designs: a layout folder packed for upload, a bundle
// unpacked into a folder. The plain functions run anywhere (they touch no
// Qt object); the coroutines run them on a worker thread so the window
// never waits on a large layout. Failures carry a finished Russian text.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace DesignFiles {

// Limits of one unpacked bundle.
inline constexpr int maxEntries = 20000;
inline constexpr qint64 maxBytes = qint64(1) << 30;

struct Packed
{
    QByteArray bytes;
    QString error; // empty on success
};

struct Unpacked
{
    int files = 0;
    QString error; // empty on success
};

// Every regular file below folder whose relative path has no part that
// begins with "."; links and special files are left out. Sorted by path.
Packed zip(const QString &folder);
// Writes the regular files of the archive below folder (created when
// missing): "\" becomes "/", names beginning with "/" or with a ".." part
// are skipped, links and special entries too, and no write passes a link
// leading out of folder. More than maxEntries entries or maxBytes of
// content is an error; an unpack that fails removes every file and folder
// it made (the folder too when it made it).
Unpacked unzip(const QByteArray &bytes, const QString &folder);

// The same on a worker thread; throw StateError on failure.
QCoro::Task<QByteArray> zipFolder(QString folder);
QCoro::Task<void> unzipTo(QByteArray bytes, QString folder);

// The archive code itself lives in the archive module (core/loaded_module.h),
// which registers it here as it loads; zip() and unzip() load the module
// and fail with the reason when it does not load.
struct Archiver
{
    Packed (*zip)(const QString &folder) = nullptr;
    Unpacked (*unzip)(const QByteArray &bytes, const QString &folder) = nullptr;
};
void registerArchiver(Archiver code);

} // namespace DesignFiles
