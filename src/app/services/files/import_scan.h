#pragma once
// What a picked or dropped set of files and folders brings into the
// project: the files to upload with their target folders, and the files
// left out with the reason.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct ImportFile
{
    QString path; // absolute, as found
    QString rel;  // "/"-joined, from the picked file or folder's name
    qint64 size = 0;
    QString reason; // "" : imported
    QString name() const;
    QString folder() const;
};

struct ImportScan
{
    QList<ImportFile> files;   // accepted, at most 300
    QList<ImportFile> skipped; // with their reasons
};

namespace ImportScans {
constexpr int kMaxFiles = 300;
constexpr qint64 kMaxSize = 104857600;

// Runs off the event loop; throws with the text of a picked file whose size
// cannot be read.
QCoro::Task<ImportScan> scan(QStringList paths);
ImportScan scanSync(const QStringList &paths);
QString skipReason(const QString &rel, qint64 size);
QString folderOf(const QString &rel);
void markAlreadyThere(ImportScan &scan, const QList<QJsonObject> &documents);
QString ext(const QString &rel);
bool hidden(const QString &name);
} // namespace ImportScans
