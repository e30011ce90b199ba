/*
 * Holds what the import wizard shows and runs its two long tasks. add() grows the roots and
 * rescans them all, chosen() takes the excluded paths out of the latest scan, and start() uploads
 * that selection file by file. Both tasks wait through a CoGuard and let ContextGone pass on, so
 * the end of this object is not recorded as a failed scan or upload.
 */
#include "services/files/import_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"

ImportState::ImportState(QString projectId, QObject *parent) : QObject(parent), _projectId(std::move(projectId)) {}

QList<ImportFile> ImportState::chosen() const
{
    QList<ImportFile> out;
    if (_scan)
        for (const ImportFile &f : _scan->files)
            if (!_excluded.contains(f.path))
                out << f;
    return out;
}

void ImportState::setExcluded(const QString &path, bool excluded)
{
    const bool changedNow = excluded ? !_excluded.contains(path) : _excluded.contains(path);
    if (!changedNow)
        return;
    if (excluded)
        _excluded.insert(path);
    else
        _excluded.remove(path);
    Q_EMIT changed();
}

QCoro::Task<void> ImportState::add(QStringList paths)
{
    const CoGuard guard(this);
    QStringList fresh;
    for (const QString &p : paths)
        if (!_roots.contains(p) && !fresh.contains(p))
            fresh << p;
    if (fresh.isEmpty())
        co_return;
    // Every path joins the roots at once, so a drop during a scan is kept.
    _roots << fresh;
    const QStringList roots = _roots;
    // Each scan takes a number. If a second drop arrives during scan 1, the counter becomes 2, and
    // scan 1 later leaves without touching _scanning, which by then belongs to scan 2.
    const quint64 mine = ++_scans;
    _scanning = true;
    _error.clear();
    Q_EMIT changed();
    std::optional<QString> failure;
    ImportScan scan;
    try {
        auto t = ImportScans::scan(roots);
        scan = co_await guard(t);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // The catch above takes in ContextGone too, so the guard is asked again before members are
    // used.
    guard.check();
    if (!failure) {
        try {
            auto docs = NolvaApi::documents(_projectId);
            const QList<QJsonObject> list = co_await guard(docs);
            // If the document list cannot be fetched, the scan still counts; the files are just
            // not marked as already there.
            ImportScans::markAlreadyThere(scan, list);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
        }
    }
    if (mine != _scans)
        co_return; // a newer scan over more roots replaces this one
    // After a failed scan the previous _scan stays, so an earlier list is not lost.
    if (failure)
        _error = *failure;
    else
        _scan = scan;
    _scanning = false;
    Q_EMIT changed();
}

QCoro::Task<bool> ImportState::start()
{
    const CoGuard guard(this);
    // A snapshot: exclusions changed during the upload do not alter this run.
    const QList<ImportFile> files = chosen();
    if (files.isEmpty() || _scanning || _uploading)
        co_return false;
    _uploading = true;
    _done = 0;
    _failed.clear();
    Q_EMIT uploadStarted();
    Q_EMIT changed();
    for (const ImportFile &f : files) {
        _current = f.rel;
        Q_EMIT changed();
        try {
            DocumentUploadOptions options;
            options.type = QStringLiteral("upload");
            options.folder = f.folder();
            options.origin = f.rel;
            auto t = NolvaApi::uploadDocument(_projectId, f.path, f.name(), options);
            const QJsonObject answer = co_await guard(t);
            const QString id = json_read::text(answer.value(QLatin1String("id")));
            if (!id.isEmpty())
                _uploaded.insert(id);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            const QString text = errorText(std::current_exception());
            guard.check();
            // One file's failure is noted and the loop goes on. _done counts failed files too, so
            // it reaches the full number either way.
            _failed << f.rel + QStringLiteral(": ") + text;
        }
        ++_done;
        Q_EMIT changed();
    }
    detach(NolvaApi::appEvent(
               _projectId, QStringLiteral("app.import.upload"),
               QStringLiteral("%1 из %2").arg(QString::number(_uploaded.size()), QString::number(files.size()))),
           nullptr, QStringLiteral("import: app event"));
    _current.clear();
    Q_EMIT changed();
    co_return _failed.isEmpty();
}
