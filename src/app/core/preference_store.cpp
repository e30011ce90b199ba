#include "core/preference_store.h"

#include "core/state_error.h"

#include "core/signal_wait.h"
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

namespace {

enum class ReadResult { Ok, Missing, Unreadable, Broken };

ReadResult readFile(const QString &path, QVariantMap *out, QString *error)
{
    QFile file(path);
    if (!file.exists())
        return ReadResult::Missing;
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        *error = QFileInfo(path).isDir() ? QStringLiteral("is a directory") : file.errorString();
        return ReadResult::Unreadable;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return ReadResult::Unreadable;
    }
    if (bytes.trimmed().isEmpty()) {
        out->clear();
        return ReadResult::Ok;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("not an object");
        return ReadResult::Broken;
    }
    *out = doc.object().toVariantMap();
    return ReadResult::Ok;
}

// Runs on a worker thread; returns the error text or an empty text.
QString writeFile(const QString &path, const QVariantMap &values)
{
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(values)).toJson(QJsonDocument::Indented);
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot create folder %1").arg(info.absolutePath());
    if (info.isDir())
        return QStringLiteral("%1 is a directory").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

} // namespace

PreferenceStore::PreferenceStore(QString path, QObject *parent) : QObject(parent), _path(std::move(path)) {}

void PreferenceStore::load()
{
    QVariantMap values;
    QString error;
    switch (readFile(_path, &values, &error)) {
    case ReadResult::Ok:
        _values = values;
        break;
    case ReadResult::Missing:
        _values.clear();
        break;
    case ReadResult::Unreadable:
        throw StateError(QStringLiteral("Не удалось прочитать настройки приложения (%1): %2").arg(_path, error));
    case ReadResult::Broken: {
        // Keep the damaged file for the user instead of overwriting it; the
        // time in the name keeps an earlier damaged copy too.
        const QString aside = _path + QStringLiteral(".broken-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QFile::rename(_path, aside);
        qWarning("Settings file %s is damaged (%s); kept as %s, starting with empty settings", qPrintable(_path),
                 qPrintable(error), qPrintable(aside));
        _values.clear();
        break;
    }
    }
    _generation = _savedGeneration = 0;
}

bool PreferenceStore::reload()
{
    QVariantMap values;
    QString error;
    const ReadResult result = readFile(_path, &values, &error);
    if (result == ReadResult::Unreadable || result == ReadResult::Broken)
        return false;
    _values = values;
    _savedGeneration = _generation;
    return true;
}

void PreferenceStore::put(const QString &key, const QVariant &value)
{
    _values.insert(key, value);
    ++_generation;
    _scheduleSave();
}

void PreferenceStore::erase(const QString &key)
{
    if (!_values.remove(key))
        return;
    ++_generation;
    _scheduleSave();
}

void PreferenceStore::restore(const QString &key, const std::optional<QVariant> &value)
{
    if (value)
        _values.insert(key, *value);
    else
        _values.remove(key);
}

bool PreferenceStore::busy() const
{
    return _saving;
}

void PreferenceStore::_scheduleSave()
{
    if (_saving)
        return;
    _saving = true;
    _saveLoop();
}

QCoro::Task<void> PreferenceStore::_saveLoop()
{
    QPointer<PreferenceStore> self(this);
    // Let the changes of this turn of the event loop gather into one save.
    auto gather = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(gather);
    while (self && self->_savedGeneration < self->_generation && self->_failedGeneration < self->_generation) {
        const quint64 generation = self->_generation;
        const QString path = self->_path;
        const QVariantMap snapshot = self->_values;
        QFuture<QString> future = QtConcurrent::run(writeFile, path, snapshot);
        const QString error = co_await future;
        if (!self)
            co_return;
        if (error.isEmpty()) {
            self->_savedGeneration = std::max(self->_savedGeneration, generation);
            if (self->_failing)
                qWarning("Settings saved to %s again", qPrintable(path));
            self->_failing = false;
        } else {
            self->_failedGeneration = generation;
            if (!self->_failing)
                qWarning("Settings could not be saved to %s: %s", qPrintable(path), qPrintable(error));
            self->_failing = true;
        }
        Q_EMIT self->saveFinished();
    }
    if (!self)
        co_return;
    self->_saving = false;
    Q_EMIT self->idle();
}

QCoro::Task<bool> PreferenceStore::flushed()
{
    QPointer<PreferenceStore> self(this);
    const quint64 target = _generation;
    while (self) {
        if (self->_savedGeneration >= target)
            co_return true;
        if (self->_failedGeneration >= target)
            co_return false;
        if (!self->_saving)
            self->_scheduleSave();
        auto signal = waitForSignal(self.data(), &PreferenceStore::saveFinished, std::chrono::minutes(5));
        co_await std::move(signal);
    }
    co_return false;
}
