#pragma once
// A project's local media and document files with a small index of them:
// recordings in "media", document copies in "files", and "index.json" that
// remembers which copy is current and which recordings reached the service.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

// Transfers to and from the service, filled by the service client at start-up.
struct LocalStoreTransfers
{
    // Downloads the document's file into targetFile; throws on failure.
    std::function<QCoro::Task<void>(QString projectId, QString documentId, QString targetFile)> downloadDocument;
    // Uploads a recording; the answer holds the recording's "id". Throws on failure.
    std::function<QCoro::Task<QJsonObject>(QString projectId, QString file, QString kind, bool apply)> uploadRecording;
};

class LocalStoreError : public std::runtime_error
{
public:
    explicit LocalStoreError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    QString message() const { return _message; }

private:
    QString _message;
};

class LocalStore
{
public:
    // <bound folder>/.nolva (older data taken over on every call), else
    // <support>/.nolva/<project id>. Created when missing.
    static QCoro::Task<QString> dirFor(QString projectId, QString slug = {});
    static QCoro::Task<QString> mediaDir(QString projectId, QString slug = {});
    static QCoro::Task<QString> filesDir(QString projectId);
    // Takes over the unbound store, old recordings and <folder>/docs/tmp;
    // returns the number of entries moved or copied.
    static QCoro::Task<int> adopt(QString projectId, QString storeDir, QString slug);

    // "version:updated_at:file_size" of a document record.
    static QString stamp(const QJsonObject &document);
    // One plain file name for the document's copy.
    static QString cacheName(const QJsonObject &document);
    static QCoro::Task<QString> fileFor(QString projectId, QJsonObject document);
    static QCoro::Task<bool> isFresh(QString projectId, QJsonObject document);
    // The current local copy, downloaded when missing, stale or forced.
    static QCoro::Task<QString> ensure(QString projectId, QJsonObject document, bool force = false);

    // Recordings (".wav", untouched for 2 minutes) not yet uploaded.
    static QCoro::Task<QStringList> pendingMedia(QString projectId);
    // Uploads pending recordings in order until the first failure.
    static QCoro::Task<int> uploadPending(QString projectId);
    static QCoro::Task<void> markUploaded(QString projectId, QString file, QString recordingId);

    static QCoro::Task<QJsonObject> index(QString projectId);
    static QCoro::Task<void> writeIndex(QString projectId, QJsonObject index);

    static void setTransfers(LocalStoreTransfers transfers);
    // Local time, ISO 8601 without zone, with milliseconds.
    static QString localNow();
};
