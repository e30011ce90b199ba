#pragma once
// Typed key-value preferences kept in one JSON file: read whole at opening,
// served from memory, saved whole and atomically in the background after
// changes. Text, boolean, integer and text-list values keep their JSON type.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class PreferenceStore : public QObject
{
    Q_OBJECT
public:
    explicit PreferenceStore(QString path, QObject *parent = nullptr);

    QString path() const { return _path; }

    // Reads the file (a missing file is an empty store). Throws StateError
    // when the file exists and cannot be read. A file that is not a JSON
    // object is kept aside as "<file>.broken" and the store starts empty.
    void load();
    // Replaces the in-memory copy by the file's content; false when the file
    // cannot be read (the copy is left as it is).
    bool reload();

    bool contains(const QString &key) const { return _values.contains(key); }
    QVariant value(const QString &key) const { return _values.value(key); }
    QStringList keys() const { return _values.keys(); }
    const QVariantMap &values() const { return _values; }

    // Changes the in-memory copy at once and schedules a save.
    void put(const QString &key, const QVariant &value);
    void erase(const QString &key);
    // Puts back an earlier value (none: absent) in memory only, without a save.
    void restore(const QString &key, const std::optional<QVariant> &value);

    // Completes when every change made so far has been saved (true) or the
    // save covering it failed (false).
    QCoro::Task<bool> flushed();

    // True while changes wait to be saved or a save runs.
    bool busy() const;

Q_SIGNALS:
    void saveFinished();
    void idle();

private:
    void _scheduleSave();
    QCoro::Task<void> _saveLoop();

    QString _path;
    QVariantMap _values;
    quint64 _generation = 0;       // changes made so far
    quint64 _savedGeneration = 0;  // changes on disk
    quint64 _failedGeneration = 0; // last generation whose save failed
    bool _saving = false;
    bool _failing = false;
};
