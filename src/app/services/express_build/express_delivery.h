#pragma once
// One express version's local exchange inside a project folder: the
// verified install of the service's task kit, the version's delivery
// receipt, the queue of status reports waiting for the service (one folder
// per build attempt) and the record of pinned documents.
//
// A plain value of folder and version, made on demand. Everything lives
// below .nolva/helper/ of the folder:
//   express/v<N>/receipt.json      the receipt
//   express/v<N>/installing        present while an install writes
//   express/v<N>/queue/<owner>/<16-digit number>.json   queued reports
//   pinned-docs.json               the documents the last kit pinned
// The receipt is read again by every operation and never cached. File
// failures are ExpressFileError, files or kits of the wrong form
// ExpressFormatError.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class ExpressDelivery
{
public:
    ExpressDelivery(QString folder, int version);

    QString folder() const { return _folder; }
    int version() const { return _version; }

    QString root() const;
    QString receipt() const;
    QString marker() const;
    QString queueRoot() const;
    // The queue of the receipt's current attempt.
    QString queue() const;

    // The receipt, or an empty object when there is none.
    QJsonObject state() const;
    // The receipt with the patch's entries laid over it, written back.
    void update(const QJsonObject &patch) const;
    static QJsonObject read(const QString &file);
    static void write(const QString &file, const QJsonObject &object);

    // Path -> bytes of a kit whose every digest matches; throws the refusal.
    static QMap<QString, QByteArray> verified(const QJsonObject &kit);
    // Whether a kit path may be written.
    static bool safe(const QString &path);
    // Installs a kit; with docsOnly only its documents, refusing to
    // overwrite local work. Throws before writing anything on a refused kit.
    void install(const QJsonObject &kit, bool docsOnly = false) const;
    bool installing() const;

    // The report files of the current attempt, oldest first; files of an
    // older layout lying in the queue root are moved to their attempt first.
    QStringList pending() const;
    // Queues a report under the next number and advances "seq" and "last_commit".
    void enqueue(const QJsonObject &status, const QString &report) const;
    using Send = std::function<QCoro::Task<void>(QJsonObject status, QString report)>;
    // Sends the pending reports in order, deleting each after it was sent,
    // while the receipt's attempt stays the one at the start. A failure of
    // send stops it and keeps that file.
    QCoro::Task<void> flush(Send send) const;

    static QString pins(const QString &folder);
    static bool pinnedDoc(const QString &folder, const QString &path);
    static bool hasPinnedInputs(const QString &folder);

    // The 16-digit name of a report number.
    static QString reportName(qint64 number);

private:
    QString _owner(const QJsonObject &receipt) const;

    QString _folder;
    int _version = 0;
};
