#pragma once
// Typed key-value preferences kept in one JSON file: read whole at opening,
// served from memory, saved whole and atomically in the background after
// changes ("<file>.tmp-XXXXXX", then renamed over the file). Text, boolean,
// integer and text-list values keep their JSON type. When the file refuses a
// save (a full disk, a folder in its place) the values stay in memory,
// saveError() says why, and the save is tried again with the next change and
// every retryInterval() on the clock.
#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <chrono>
#include <optional>

class PreferenceStore : public QObject
{
    Q_OBJECT
public:
    explicit PreferenceStore(QString path, QObject *parent = nullptr);

    QString path() const { return _path; }

    // Reads the file (a missing file is an empty store). Throws StateError
    // when the file exists and cannot be read. A file that is not a JSON
    // object is kept aside as "<file>.broken-<time>" and the store starts
    // empty. Temporary files that interrupted saves left beside the file
    // are removed.
    void load();

    bool contains(const QString &key) const { return _values.contains(key); }
    QVariant value(const QString &key) const { return _values.value(key); }
    QStringList keys() const { return _values.keys(); }
    const QVariantMap &values() const { return _values; }

    // Changes the in-memory copy at once and schedules a save.
    void put(const QString &key, const QVariant &value);
    void erase(const QString &key);
    // Puts back an earlier value (none: absent) in memory; the next save
    // writes it.
    void restore(const QString &key, const std::optional<QVariant> &value);

    // Completes when every change made so far has been saved (true) or the
    // save covering it failed (false).
    QCoro::Task<bool> flushed();

    // True while a save is scheduled or runs.
    bool busy() const;
    // Changes that are not on disk yet.
    bool unsaved() const { return _savedGeneration < _generation; }
    // Why the last save failed while changes are unsaved; else empty.
    QString saveError() const { return unsaved() ? _error : QString(); }
    // Tries the save again now (after a failure).
    void retrySave();

    static std::chrono::milliseconds retryInterval();
    // How old a temporary file must be before load() removes it.
    static std::chrono::milliseconds staleAfter();

Q_SIGNALS:
    void saveFinished();
    void idle();
    // saveError() changed.
    void saveStateChanged();

private:
    void _scheduleSave();
    QCoro::Task<void> _saveLoop();
    void _removeStaleTemporaries();
    void _setError(const QString &error);

    QString _path;
    QVariantMap _values;
    quint64 _generation = 0;       // changes made so far
    quint64 _savedGeneration = 0;  // changes on disk
    quint64 _failedGeneration = 0; // last generation whose save failed
    bool _saving = false;
    QString _error;
    ClockTimer _retry;
};
