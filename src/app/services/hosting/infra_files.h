#pragma once
// The data-volume card's view state of the infrastructure tab: the shown
// folder on the section's volume (mounted at /data) and its listing, the
// actions on entries (they run through the tab's runner under the key
// "files") and the start of downloads, which the process-wide PodDownloads
// runs. A listing that cannot be read becomes a record with its error.
#include "models/infra_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

class InfraState;

class InfraFiles : public QObject
{
    Q_OBJECT
public:
    explicit InfraFiles(InfraState *state);

    QString path() const { return _path; }
    bool available() const;
    bool truncated() const;
    // The map entries of "items", in the service's order.
    QList<VolumeEntry> items() const { return _files.items; }
    // The listing's error, or "Список недоступен".
    QString listError() const;

    // "logs" + "a.txt" -> "logs/a.txt"; "" + "a.txt" -> "a.txt".
    static QString entryPath(const QString &folder, const QString &name);
    // 1023 -> "1023 Б", 1536 -> "1.5 КБ"; "" below 1.
    static QString sizeText(qint64 bytes);

    // Reads the listing of the shown folder; never fails, does not redraw.
    QCoro::Task<void> load();
    void resetPath() { _path.clear(); }
    QCoro::Task<void> up();
    QCoro::Task<void> open(QString name);
    QCoro::Task<void> upload(QString file);
    QCoro::Task<void> remove(QString name);
    // Starts the download of the file `name` of the shown folder into the
    // downloads folder; the note names the local file.
    void download(const QString &name);

private:
    QCoro::Task<void> showFolder(QString path);

    InfraState *_state = nullptr;
    QString _path;
    VolumeListing _files;
    quint64 _begun = 0;
};
