#pragma once
// The state of the import of existing documents: the picked or dropped
// roots and their scan, the files the user left out, and the upload of the
// chosen ones one by one. The wizard renders it; changed() after every step.
#include "services/files/import_scan.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

class ImportState : public QObject
{
    Q_OBJECT
public:
    explicit ImportState(QString projectId, QObject *parent = nullptr);

    const QStringList &roots() const { return _roots; }
    const std::optional<ImportScan> &scan() const { return _scan; }
    const QSet<QString> &excluded() const { return _excluded; }
    bool scanning() const { return _scanning; }
    const QString &error() const { return _error; }
    bool uploading() const { return _uploading; }
    int done() const { return _done; }
    const QString &current() const { return _current; }
    const QSet<QString> &uploaded() const { return _uploaded; }
    const QStringList &failed() const { return _failed; }
    // The scanned files the user did not leave out.
    QList<ImportFile> chosen() const;

    void setExcluded(const QString &path, bool excluded);
    // Joins the new paths to the roots and scans them all again; a newer
    // scan replaces an older one, the exclusions stay.
    QCoro::Task<void> add(QStringList paths);
    // Uploads the chosen files; true when every one went up.
    QCoro::Task<bool> start();

Q_SIGNALS:
    void changed();
    // The upload began.
    void uploadStarted();

private:
    QString _projectId;
    QStringList _roots;
    std::optional<ImportScan> _scan;
    QSet<QString> _excluded;
    bool _scanning = false;
    QString _error;
    bool _uploading = false;
    int _done = 0;
    QString _current;
    QSet<QString> _uploaded;
    QStringList _failed;
    quint64 _scans = 0;
};
