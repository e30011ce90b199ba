/*
 * Serves settings from a map in memory and writes the whole map to disk from a worker thread.
 * Three counters tie the parts together: put() and erase() raise _generation, and the save loop
 * moves _savedGeneration or _failedGeneration up to the generation whose snapshot it wrote. At
 * most one loop runs at a time, marked by _saving, and it goes round again while newer changes
 * exist. flushed() compares the counters with the generation it started from, and a timer calls
 * retrySave() after a failure. load() resets all counters, so it belongs before the first change.
 */
#include "core/preference_store.h"

#include "core/async.h"
#include "core/signal_wait.h"
#include "core/state_error.h"
#include "core/text_format.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Unreadable and Broken are kept apart because load() treats them differently: the first throws
// and leaves the file in place, the second moves the file aside and goes on with an empty map.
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
    // A file that is empty or holds only whitespace counts as an empty store, not as damage, so no
    // copy is set aside for it.
    if (bytes.trimmed().isEmpty()) {
        out->clear();
        return ReadResult::Ok;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // Valid JSON is not enough: a file holding [1, 2] parses without an error but is still Broken,
    // since only an object can become the map.
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("not an object");
        return ReadResult::Broken;
    }
    *out = doc.object().toVariantMap();
    return ReadResult::Ok;
}

// Shared by writeFile(), which creates these names, and _removeStaleTemporaries(), which deletes
// them. For settings.json it gives "settings.json.tmp-"; both sides must keep using the same form.
QString temporaryPrefix(const QString &path)
{
    return QFileInfo(path).fileName() + QStringLiteral(".tmp-");
}

// Why a file operation failed, for the user.
QString reasonOf(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("на диске не осталось места");
    case EDQUOT:
        return QStringLiteral("исчерпана дисковая квота");
    case EFBIG:
        return QStringLiteral("файл превысил допустимый размер");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись в папку настроек");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EISDIR:
        return QStringLiteral("на месте файла находится папка");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода диска");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Runs on a worker thread: writes a temporary file beside the target,
// syncs it and renames it over the target. Returns the reason of a failure
// or an empty text.
QString writeFile(const QString &path, const QVariantMap &values)
{
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(values)).toJson(QJsonDocument::Indented);
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("не удалось создать папку %1").arg(info.absolutePath());
    if (info.isDir())
        return reasonOf(EISDIR);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // The mask keeps 24 bits, at most six hex digits, and the padding makes the length
        // constant: 0x1a2b becomes 001a2b.
        const QString suffix = QString::number(QRandomGenerator::global()->generate() & 0xffffff, 16);
        temp = QFile::encodeName(info.absolutePath() + QLatin1Char('/') + temporaryPrefix(path)
                                 + suffix.rightJustified(6, QLatin1Char('0')));
        // O_EXCL: a name another save holds is never opened twice.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return reasonOf(errno);
    }
    if (fd < 0)
        return reasonOf(EEXIST);
    int error = 0;
    for (qsizetype done = 0; done < bytes.size() && !error;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
    }
    // The data must reach the disk before the rename does; otherwise a power cut could leave the
    // new name pointing at an empty or partial file.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // close() can still report a late write error. It is called even after a failure, to release
    // the descriptor, but the first error is the one kept.
    if (::close(fd) != 0 && !error)
        error = errno;
    // The temporary file lies in the target's own folder, so the rename replaces the target in one
    // step. Until then the old settings stay whole, and a failure only costs the temporary file.
    if (!error && std::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.constData());
        return reasonOf(error);
    }
    return QString();
}

} // namespace

PreferenceStore::PreferenceStore(QString path, QObject *parent) : QObject(parent), _path(std::move(path))
{
    _retry.setSingleShot(true);
    connect(&_retry, &ClockTimer::timeout, this, &PreferenceStore::retrySave);
}

std::chrono::milliseconds PreferenceStore::retryInterval()
{
    return 10s;
}

std::chrono::milliseconds PreferenceStore::staleAfter()
{
    return 1min;
}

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
    // The throw comes before _values and the counters are touched, so a failed load() leaves the
    // store as it was.
    case ReadResult::Unreadable:
        throw StateError(QStringLiteral("Не удалось прочитать настройки приложения (%1): %2").arg(_path, error));
    case ReadResult::Broken: {
        // Keep the damaged file for the user instead of overwriting it; the
        // time in the name keeps an earlier damaged copy too.
        const QString stem = _path + QStringLiteral(".broken-") + TextFormat::fileStamp(Clock::instance()->now());
        QString aside = stem;
        // A name already taken gets a number, starting from 2: the stem, then stem-2, then stem-3.
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = stem + QLatin1Char('-') + QString::number(n);
        QFile::rename(_path, aside);
        qWarning("Settings file %s is damaged (%s); kept as %s, starting with empty settings", qPrintable(_path),
                 qPrintable(error), qPrintable(aside));
        _values.clear();
        break;
    }
    }
    // What was just read counts as saved, so unsaved() is false until the next change.
    _generation = _savedGeneration = _failedGeneration = 0;
    _removeStaleTemporaries();
}

void PreferenceStore::_removeStaleTemporaries()
{
    // A save interrupted by a crash or a power cut leaves its temporary file.
    // A young one may belong to a save of another running copy: left alone.
    const QFileInfo info(_path);
    const QDir dir = info.absoluteDir();
    if (!dir.exists())
        return;
    const QDateTime before = Clock::instance()->now().addMSecs(-staleAfter().count());
    const QString ours = temporaryPrefix(_path);
    // The names QSaveFile gave in earlier versions: "<file>." and six random
    // letters and digits (all-lowercase names are left, they may be the user's).
    const QRegularExpression older(QStringLiteral("^") + QRegularExpression::escape(info.fileName())
                                   + QStringLiteral("\\.(?=[A-Za-z0-9]*[A-Z0-9])[A-Za-z0-9]{6}$"));
    const QFileInfoList entries
        = dir.entryInfoList({info.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // The older pattern needs an upper-case letter or a digit among its six characters:
        // settings.json.aB3xYz matches, settings.json.backup does not.
        if (!name.startsWith(ours) && !older.match(name).hasMatch())
            continue;
        if (entry.lastModified() > before)
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            qInfo("Removed %s, left by an interrupted save of the settings", qPrintable(entry.absoluteFilePath()));
    }
}

void PreferenceStore::put(const QString &key, const QVariant &value)
{
    // The value is not compared with the present one, so storing an equal value also counts as a
    // change and leads to a save.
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
    // Leaves _generation alone and schedules nothing, so by itself this does not make unsaved()
    // true.
    if (value)
        _values.insert(key, *value);
    else
        _values.remove(key);
}

bool PreferenceStore::busy() const
{
    return _saving;
}

void PreferenceStore::retrySave()
{
    if (!unsaved())
        return;
    // After a failure at generation 7 with 5 saved, _failedGeneration is 7 and the loop's
    // condition would stay false. Lowering it to 5 lets generation 7 be tried again.
    _failedGeneration = _savedGeneration;
    _scheduleSave();
}

void PreferenceStore::_setError(const QString &error)
{
    if (_error == error)
        return;
    _error = error;
    Q_EMIT saveStateChanged();
}

void PreferenceStore::_scheduleSave()
{
    // A running loop tests _generation again after each write, so it picks up the new change
    // without a second loop.
    if (_saving)
        return;
    _saving = true;
    _retry.stop();
    _saveLoop();
}

QCoro::Task<void> PreferenceStore::_saveLoop()
{
    const CoGuard guard(this);
    // Let the changes of this turn of the event loop gather into one save.
    auto gather = nextTurn();
    co_await guard(gather);
    // If generation 3 is being written when a put() makes it 4, the loop runs once more for 4. If
    // 3 fails and nothing changed meanwhile, it stops and leaves the next try to the timer, a new
    // change or retrySave().
    while (guard && _savedGeneration < _generation && _failedGeneration < _generation) {
        const quint64 generation = _generation;
        const QString path = _path;
        // The worker gets its own copy, because _values may change on this side while the file is
        // written.
        const QVariantMap snapshot = _values;
        QFuture<QString> future = QtConcurrent::run(writeFile, path, snapshot);
        const QString error = co_await guard(future);
        if (!guard)
            co_return;
        if (error.isEmpty()) {
            _savedGeneration = std::max(_savedGeneration, generation);
            if (!_error.isEmpty())
                qWarning("Settings saved to %s again", qPrintable(path));
            _setError(QString());
        } else {
            _failedGeneration = generation;
            if (_error.isEmpty())
                qWarning("Settings could not be saved to %s: %s", qPrintable(path), qPrintable(error));
            _setError(error);
        }
        Q_EMIT saveFinished();
    }
    if (!guard)
        co_return;
    // Nothing suspends between the loop's last test and this line, so no change can fall into the
    // gap. It precedes idle(), so a slot that calls put() there can start a new loop.
    _saving = false;
    // Refused changes are tried again while the program runs.
    if (unsaved() && !_error.isEmpty())
        _retry.start(retryInterval());
    Q_EMIT idle();
}

QCoro::Task<bool> PreferenceStore::flushed()
{
    const CoGuard guard(this);
    const quint64 target = _generation;
    while (guard) {
        // A later snapshot covers earlier changes: with target 5, a save of generation 6 answers
        // true. If the target's save has already failed and nothing has succeeded since, the
        // answer is false at once, without another try.
        if (_savedGeneration >= target)
            co_return true;
        if (_failedGeneration >= target)
            co_return false;
        if (!_saving)
            _scheduleSave();
        auto signal = waitForSignal(this, &PreferenceStore::saveFinished, std::chrono::minutes(5));
        co_await guard(signal);
    }
    co_return false;
}
