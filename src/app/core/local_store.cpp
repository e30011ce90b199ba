/*
 * Keeps a project's local files: cached documents, recordings and an index.json that tells which
 * of them are current or uploaded. Nearly every operation starts at dirFor, which makes the store
 * folder and moves older data into it, then builds on the path it returns. Network work goes
 * through replaceable transfer functions shared by the whole process. The index is read afresh for
 * each operation and not cached in memory.
 */
#include "core/local_store.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "core/project_layout.h"
#include "core/project_paths.h"
#include "core/text_format.h"
#include "models/json_read.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

// How long a recording must have stayed unmodified before pendingMedia offers it, so that one
// still being written is left alone.
constexpr qint64 kSettleSeconds = 120;

// One set for the process, built on first use; ensure and uploadPending read it, setTransfers
// replaces it.
LocalStoreTransfers &transfers()
{
    static LocalStoreTransfers t;
    return t;
}

// Returns its argument so that a path can be created and used in one expression. A folder that
// already exists is fine; a plain file in its place throws.
QString made(const QString &path)
{
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw PathError(QStringLiteral("Не удалось создать папку «%1»").arg(path));
    return path;
}

QString syncSetting(const QString &projectId)
{
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->syncDir(projectId) : QString();
}

// A missing, unreadable or malformed file all give an empty object. Callers then see no known
// entries: documents count as stale and recordings as not uploaded.
QJsonObject readIndexFile(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

void writeIndexFile(const QString &file, const QJsonObject &index)
{
    if (!ProjectLayout::writeIndex(file, index))
        throw LocalStoreError(QStringLiteral("Не удалось записать «%1»").arg(file));
}

QString indexFile(const QString &store)
{
    return store + QStringLiteral("/index.json");
}

} // namespace

// The parameters are taken by value, as in the other coroutines here, because the coroutine may
// outlive the caller's arguments. The store folder exists once this returns.
QCoro::Task<QString> LocalStore::dirFor(QString projectId, QString slug)
{
    const QString folder = ProjectPaths::folder(projectId);
    // A project without a folder of its own stays in the legacy store, and nothing is adopted.
    if (folder.isEmpty())
        co_return made(ProjectLayout::legacyStore(ProjectPaths::supportPath(), ProjectLayout::safeName(projectId)));
    const QString store = made(ProjectLayout::nolvaIn(folder));
    // Runs on each call and before the path is handed out, so callers find older files already in
    // place. Move errors are logged by adopt and do not stop this.
    auto t = adopt(projectId, store, slug);
    co_await std::move(t);
    co_return store;
}

QCoro::Task<QString> LocalStore::mediaDir(QString projectId, QString slug)
{
    auto t = dirFor(projectId, slug);
    const QString store = co_await std::move(t);
    co_return made(store + QStringLiteral("/media"));
}

QCoro::Task<QString> LocalStore::filesDir(QString projectId)
{
    auto t = dirFor(projectId);
    const QString store = co_await std::move(t);
    co_return made(store + QStringLiteral("/files"));
}

// Lists the places where older data may lie, keeps those that exist and lets ProjectLayout move
// them. Once the old folders are gone, a call costs only a few folder checks and returns 0.
QCoro::Task<int> LocalStore::adopt(QString projectId, QString storeDir, QString slug)
{
    const QString support = ProjectPaths::supportPath();
    QList<MoveStep> steps;
    steps << MoveStep{QStringLiteral("store"), ProjectLayout::legacyStore(support, ProjectLayout::safeName(projectId)),
                      storeDir};
    // Old recordings may lie under the slug or under the id; without a slug only the id is tried.
    QStringList names;
    if (!slug.isEmpty())
        names << ProjectLayout::safeName(slug);
    names << ProjectLayout::safeName(projectId);
    for (const QString &name : names)
        steps << MoveStep{QStringLiteral("recordings"), support + QStringLiteral("/recordings/") + name,
                          storeDir + QStringLiteral("/media")};
    const QString folder = syncSetting(projectId);
    if (!folder.isEmpty())
        steps << MoveStep{QStringLiteral("docs-tmp"), folder + QStringLiteral("/docs/tmp"),
                          storeDir + QStringLiteral("/files")};

    QList<MoveStep> kept;
    // The store itself must not be its own source, which would move it onto itself.
    for (const MoveStep &step : steps)
        if (QFileInfo(step.from).isDir() && step.from != storeDir)
            kept << step;
    if (kept.isEmpty())
        co_return 0;
    const MoveReport report = ProjectLayout::apply(kept);
    if (!report.errors.isEmpty())
        qWarning().noquote() << QStringLiteral("Хранилище проекта ") + projectId + QStringLiteral(": ")
                + report.toString() + QStringLiteral("; ") + report.errors.join(QStringLiteral("; "));
    co_return report.moved + report.copied;
}

// Compared only for equality, so a change in the text of any of the three fields makes the cached
// copy stale.
QString LocalStore::stamp(const QJsonObject &document)
{
    return json_read::text(document.value(QLatin1String("version"))) + QLatin1Char(':')
        + json_read::text(document.value(QLatin1String("updated_at"))) + QLatin1Char(':')
        + json_read::text(document.value(QLatin1String("file_size")));
}

QString LocalStore::cacheName(const QJsonObject &document)
{
    const QString id = json_read::text(document.value(QLatin1String("id")));
    QString name = json_read::text(document.value(QLatin1String("file_name"))).trimmed();
    if (name.isEmpty()) {
        QString title = json_read::text(document.value(QLatin1String("title")));
        if (title.isEmpty())
            title = QStringLiteral("документ");
        name = title + QStringLiteral(".md");
    }
    // The id prefix keeps documents with the same file name apart: id 0123456789ab with file name
    // a/b.md becomes 01234567-a-b.md. The replacement covers the id too, so the result is a single
    // path segment.
    QString out = id.left(8) + QLatin1Char('-') + name;
    static const QString unsafe = QStringLiteral("\\/:*?\"<>|");
    for (QChar &c : out)
        if (unsafe.contains(c) || c == QChar(0))
            c = QLatin1Char('-');
    return out;
}

QCoro::Task<QString> LocalStore::fileFor(QString projectId, QJsonObject document)
{
    auto t = filesDir(projectId);
    const QString dir = co_await std::move(t);
    co_return dir + QLatin1Char('/') + cacheName(document);
}

// Needs both the file on disk and a matching stamp in the index; a file deleted by hand is
// therefore fetched again even though its entry remains.
QCoro::Task<bool> LocalStore::isFresh(QString projectId, QJsonObject document)
{
    auto fileTask = fileFor(projectId, document);
    const QString file = co_await std::move(fileTask);
    if (!QFileInfo(file).isFile())
        co_return false;
    auto indexTask = index(projectId);
    const QJsonObject idx = co_await std::move(indexTask);
    const QString id = json_read::text(document.value(QLatin1String("id")));
    const QJsonObject entry = json_read::object(idx.value(id));
    co_return json_read::text(entry.value(QLatin1String("stamp"))) == stamp(document);
}

// Answers with the cached file when it is fresh, otherwise downloads, swaps the new copy in and
// records its stamp, in that order. With force the freshness check is skipped.
QCoro::Task<QString> LocalStore::ensure(QString projectId, QJsonObject document, bool force)
{
    auto fileTask = fileFor(projectId, document);
    const QString file = co_await std::move(fileTask);
    if (!force) {
        auto freshTask = isFresh(projectId, document);
        const bool fresh = co_await std::move(freshTask);
        if (fresh)
            co_return file;
    }
    // A copy, so a setTransfers call during the download does not touch the function in use.
    const auto download = transfers().downloadDocument;
    if (!download)
        throw LocalStoreError(QStringLiteral("Загрузка документов с сервиса недоступна"));
    made(QFileInfo(file).absolutePath());
    const QString id = json_read::text(document.value(QLatin1String("id")));
    // Into a side file first: a failed download leaves the old copy as it was.
    const QString partial = file + QStringLiteral(".download");
    // Clears what an interrupted earlier run may have left behind.
    QFile::remove(partial);
    try {
        auto t = download(projectId, id, partial);
        co_await std::move(t);
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    // A download that ends without an error but leaves no file is still a failure, caught before
    // the old copy is removed.
    if (!QFileInfo(partial).isFile())
        throw LocalStoreError(QStringLiteral("Документ «%1» не получен").arg(cacheName(document)));
    // QFile::rename does not overwrite, so the old copy has to go first.
    QFile::remove(file);
    if (!QFile::rename(partial, file)) {
        QFile::remove(partial);
        throw LocalStoreError(QStringLiteral("Не удалось сохранить документ «%1»").arg(file));
    }

    auto storeTask = dirFor(projectId);
    const QString store = co_await std::move(storeTask);
    // Read only after the last wait, so changes made to the index during the download are kept.
    QJsonObject idx = readIndexFile(indexFile(store));
    const QJsonValue title = document.value(QLatin1String("title"));
    // Document entries sit at the top level under their id, beside the "media" object that
    // markUploaded fills.
    idx.insert(id,
               QJsonObject{
                   {QStringLiteral("stamp"), stamp(document)},
                   {QStringLiteral("file"), QFileInfo(file).fileName()},
                   {QStringLiteral("title"), title.isUndefined() ? QJsonValue(QJsonValue::Null) : title},
                   {QStringLiteral("at"), localNow()},
               });
    // Comes after the rename, so no stamp is recorded for a file that was not put in place.
    writeIndexFile(indexFile(store), idx);
    co_return file;
}

// Lists the .wav files directly in the media folder that are not in the index and have settled, in
// name order.
QCoro::Task<QStringList> LocalStore::pendingMedia(QString projectId)
{
    auto mediaTask = mediaDir(projectId);
    const QString media = co_await std::move(mediaTask);
    auto indexTask = index(projectId);
    const QJsonObject idx = co_await std::move(indexTask);
    const QJsonObject uploaded = json_read::object(idx.value(QLatin1String("media")));
    // At 12:10:00 this is 12:08:00: a file modified at 12:09:00 waits, one modified at 12:07:00 is
    // offered.
    const QDateTime settled = Clock::instance()->now().addSecs(-kSettleSeconds);
    QStringList out;
    const QFileInfoList entries
        = QDir(media).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        if (info.isSymLink() || !info.isFile())
            continue;
        if (uploaded.contains(info.fileName()) || !info.fileName().endsWith(QStringLiteral(".wav")))
            continue;
        if (info.lastModified() > settled)
            continue;
        out << info.absoluteFilePath();
    }
    co_return out;
}

// Uploads one file at a time and never lets an error out; the result is how many were both sent
// and marked. Without an upload function it is 0.
QCoro::Task<int> LocalStore::uploadPending(QString projectId)
{
    int count = 0;
    const auto upload = transfers().uploadRecording;
    if (!upload)
        co_return count;
    QStringList pending;
    try {
        auto t = pendingMedia(projectId);
        pending = co_await std::move(t);
    } catch (...) {
        co_return count;
    }
    for (const QString &file : pending) {
        try {
            // So answer-1.wav is sent as "answer" and talk.wav as "full".
            const QString kind = QFileInfo(file).fileName().startsWith(QStringLiteral("answer"))
                ? QStringLiteral("answer")
                : QStringLiteral("full");
            auto up = upload(projectId, file, kind, false);
            const QJsonObject answer = co_await std::move(up);
            const QString recordingId = json_read::text(answer.value(QLatin1String("id")));
            auto mark = markUploaded(projectId, file, recordingId);
            co_await std::move(mark);
            // Reached only after the mark is written, so a failure there also ends the loop and
            // leaves the file uncounted.
            ++count;
        } catch (...) {
            break; // the rest waits for the next call
        }
    }
    co_return count;
}

QCoro::Task<void> LocalStore::markUploaded(QString projectId, QString file, QString recordingId)
{
    auto storeTask = dirFor(projectId);
    const QString store = co_await std::move(storeTask);
    // Read, change and write with no wait in between: updates never interleave.
    QJsonObject idx = readIndexFile(indexFile(store));
    QJsonObject media = json_read::object(idx.value(QLatin1String("media")));
    QJsonObject entry{{QStringLiteral("at"), localNow()}};
    // The id is optional: pendingMedia looks only for the file name as a key, so an entry without
    // it still counts as uploaded.
    if (!recordingId.isEmpty())
        entry.insert(QStringLiteral("recording_id"), recordingId);
    // Keyed by bare file name, the form pendingMedia checks; marking the same name again replaces
    // its entry.
    media.insert(QFileInfo(file).fileName(), entry);
    idx.insert(QStringLiteral("media"), media);
    writeIndexFile(indexFile(store), idx);
}

QCoro::Task<QJsonObject> LocalStore::index(QString projectId)
{
    auto storeTask = dirFor(projectId);
    const QString store = co_await std::move(storeTask);
    co_return readIndexFile(indexFile(store));
}

// Passes idx on as given, without reading the current file first, so it should carry the document
// entries and the "media" object together.
QCoro::Task<void> LocalStore::writeIndex(QString projectId, QJsonObject idx)
{
    auto storeTask = dirFor(projectId);
    const QString store = co_await std::move(storeTask);
    writeIndexFile(indexFile(store), idx);
}

// Replaces the whole set, not single functions. Until a download function is set, ensure throws
// whenever it has to fetch.
void LocalStore::setTransfers(LocalStoreTransfers t)
{
    transfers() = std::move(t);
}

// Takes the time from the same Clock as the settling check, so a replaced clock governs both.
QString LocalStore::localNow()
{
    return TextFormat::localIso(Clock::instance()->now());
}
