/*
 * Keeps the downloads of data-volume files in one shared instance, keyed by project, section and
 * path, so that their progress can be looked up from anywhere. A caller picks a free local path
 * with localFileFor(), then hands it to start(), which stores a record and detaches run(). The
 * record is shared between the map and the running coroutine, while callers get copies. Progress
 * updates the record at once, but changed() is throttled by a timer; the end of a download is
 * announced without waiting.
 */
#include "services/hosting/pod_downloads.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/local_folders.h"
#include "core/test_resets.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_data_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

PodDownloads *g_instance = nullptr;

// "report.pdf" -> ("report", ".pdf"); "data.tar.gz" -> ("data", ".tar.gz");
// ".env" -> (".env", "").
std::pair<QString, QString> splitName(const QString &name)
{
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at 0 belongs to a hidden file's name, and -1 means no dot; both leave the suffix
    // empty.
    if (dot <= 0)
        return {name, {}};
    const qsizetype tar = name.lastIndexOf(QLatin1String(".tar."), -1, Qt::CaseInsensitive);
    // Only a ".tar." whose second dot is the last dot counts: in "data.tar.gz" it is found at 4
    // and the last dot is at 8, so the split moves to 4. "notes.tar.d.gz" splits at ".gz".
    if (tar > 0 && tar + 4 == dot)
        dot = tar;
    return {name.left(dot), name.mid(dot)};
}

// A name is also taken when its ".part" neighbour exists. exists() follows links and is false for
// a dangling one, hence the separate isSymLink() checks.
bool occupied(const QString &file)
{
    const QFileInfo info(file);
    const QFileInfo part(file + QStringLiteral(".part"));
    return info.exists() || info.isSymLink() || part.exists() || part.isSymLink();
}

} // namespace

PodDownloads::PodDownloads(QObject *parent) : QObject(parent)
{
    _throttle = new ClockTimer(this);
    _throttle->setSingleShot(true);
    _throttle->setInterval(progressInterval);
    // Restarting only after a held-back change keeps signals at least one interval apart, and lets
    // the timer rest once progress stops.
    connect(_throttle, &ClockTimer::timeout, this, [this] {
        if (!_pending)
            return;
        _pending = false;
        _throttle->start();
        Q_EMIT changed();
    });
}

PodDownloads *PodDownloads::instance()
{
    if (!g_instance) {
        g_instance = new PodDownloads;
        TestResets::add(QStringLiteral("PodDownloads"), [] { PodDownloads::resetForTests(); });
    }
    return g_instance;
}

void PodDownloads::resetForTests()
{
    delete g_instance;
    g_instance = nullptr;
}

QString PodDownloads::key(const QString &project, const QString &env, const QString &path)
{
    return project + QLatin1Char('|') + env + QLatin1Char('|') + path;
}

std::optional<PodDownload> PodDownloads::of(const QString &project, const QString &env, const QString &path) const
{
    const auto found = _records.constFind(key(project, env, path));
    if (found == _records.constEnd())
        return std::nullopt;
    return *found.value();
}

int PodDownloads::running() const
{
    int n = 0;
    for (const auto &record : _records)
        n += record->inProgress() ? 1 : 0;
    return n;
}

QStringList PodDownloads::workLines() const
{
    const int n = running();
    if (n == 0)
        return {};
    return {QStringLiteral("Скачивание файлов тома данных: %1").arg(n)};
}

PodDownload PodDownloads::start(const QString &env, const QString &path, const QString &project,
                                const QString &localFile)
{
    const QString k = key(project, env, path);
    // While this key is still downloading, the running record is returned and `localFile` is
    // ignored, so the caller should read the path from the result. A finished or failed record is
    // replaced by a fresh one.
    if (const auto found = _records.constFind(k); found != _records.constEnd() && found.value()->inProgress())
        return *found.value();
    auto record = std::make_shared<PodDownload>();
    record->project = project;
    record->env = env;
    record->path = path;
    record->localPath = localFile;
    // Stored before the signal, so that listeners already find the new download through of() and
    // running().
    _records.insert(k, record);
    Q_EMIT changed();
    detach(run(record), this, QStringLiteral("data volume download"));
    return *record;
}

// The first report goes out at once and starts the timer; later ones within the interval merge
// into a single pending signal.
void PodDownloads::progressed()
{
    if (_throttle->isActive()) {
        _pending = true;
        return;
    }
    _throttle->start();
    Q_EMIT changed();
}

QCoro::Task<void> PodDownloads::run(std::shared_ptr<PodDownload> record)
{
    const CoGuard guard(this);
    try {
        auto downloading = NolvaApi::downloadDataFile(record->project, record->path, record->localPath, record->env,
                                                      [this, guard, record](qint64 received, qint64 total) {
                                                          // The callback may come after this object is gone;
                                                          // the record is kept alive by the capture, but
                                                          // progressed() needs the object.
                                                          if (!guard)
                                                              return;
                                                          record->received = received;
                                                          record->total = total;
                                                          progressed();
                                                      });
        co_await guard(downloading);
        record->done = true;
        // The last progress report may fall short of the total, so a finished download is set to
        // full. With no known total, the received count stays as reported.
        if (record->total > 0)
            record->received = record->total;
    } catch (...) {
        record->error = errorText(std::current_exception());
        // A failed record thus always carries a text, even when the exception gives none.
        if (record->error.isEmpty())
            record->error = QStringLiteral("неизвестная ошибка");
    }
    if (!guard)
        co_return;
    // The signal below covers whatever progress was held back, for other downloads too, as
    // listeners read the records anew.
    _pending = false;
    Q_EMIT changed();
}

// The last segment of the path, or empty when it can't name a local file: "logs/report.pdf" gives
// "report.pdf", "logs/" gives nothing.
QString PodDownloads::localName(const QString &entryPath)
{
    const QString name = entryPath.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return {};
    return name;
}

QString PodDownloads::downloadsFolder()
{
    QString folder = LocalFolders::writable(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = LocalFolders::writable(QStandardPaths::AppDataLocation);
    return folder;
}

// A running download may not have created its file yet, so the disk alone does not show that the
// path is claimed.
bool PodDownloads::heldByOther(const QString &file, const QString &k) const
{
    for (auto it = _records.constBegin(); it != _records.constEnd(); ++it)
        if (it.key() != k && it.value()->inProgress() && it.value()->localPath == file)
            return true;
    return false;
}

QString PodDownloads::localFileFor(const QString &folder, const QString &project, const QString &env,
                                   const QString &path) const
{
    const QString name = localName(path);
    if (name.isEmpty())
        return {};
    const QString k = key(project, env, path);
    const auto own = _records.constFind(k);
    const QString ownFile = own != _records.constEnd() ? own.value()->localPath : QString();
    const auto [stem, suffix] = splitName(name);
    const QDir dir(folder);
    // Tries "report.pdf", then "report (2).pdf", "report (3).pdf" and so on until one is free.
    // Nothing is reserved here: the path counts as claimed only once start() has stored it.
    for (int n = 1;; ++n) {
        const QString candidate = dir.filePath(n == 1 ? name : stem + QStringLiteral(" (%1)").arg(n) + suffix);
        if (heldByOther(candidate, k))
            continue;
        // This key's own earlier file is written over; any other file stays.
        if (candidate == ownFile || !occupied(candidate))
            return candidate;
    }
}
