/*
 * Reads a folder of JSON chat files into a list of chats, newest id string first, and writes such
 * files by replacing them whole. The folder is read either in one go on the calling thread or
 * spread over workers; both ways end in the same filter and sort, so they agree on the result.
 * Writing fills a sibling temporary file and renames it over the target, reporting failure as
 * text, where empty means success. The queue at the end runs write jobs strictly one after another
 * and hands each caller the outcome of its own job.
 */
#include "services/coding/chat_store.h"

#include "core/async.h"
#include "models/json_read.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QStringList chatFiles(const QString &folder)
{
    QDir dir(folder);
    // An empty path would make QDir mean the working directory, so it is turned away here.
    if (folder.isEmpty() || !dir.exists())
        return {};
    // Sorted by name so the order is the same on each read; pick relies on it when two files carry
    // one id. The lane.json of the same folder matches this filter too.
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("*.json")},
                                                    QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    QStringList out;
    out.reserve(entries.size());
    for (const QFileInfo &e : entries)
        if (e.isFile())
            out << e.absoluteFilePath();
    return out;
}

// With `times`, the messages' times are left for ChatFile::applyTimes.
std::optional<CodingChat> readChat(const QString &path, const QDateTime &readAt, ChatTimes *times = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ChatFile::decode(file, readAt, times);
}

// Drops unreadable files, unsafe ids and repeats: the first file with an id wins. Files holding
// "a1", "b2", "a1" give "b2", "a1", the latter from the first file.
QList<CodingChat> pick(const QList<std::optional<CodingChat>> &read)
{
    QList<CodingChat> out;
    QSet<QString> seen;
    for (const auto &chat : read) {
        if (!chat || !ChatFile::safeId(chat->id) || seen.contains(chat->id))
            continue;
        seen.insert(chat->id);
        out << *chat;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const CodingChat &a, const CodingChat &b) { return a.id.compare(b.id) > 0; });
    return out;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

namespace ChatStore {

QList<CodingChat> readFolder(const QString &folder, const QDateTime &readAt)
{
    QList<std::optional<CodingChat>> read;
    for (const QString &path : chatFiles(folder))
        read << readChat(path, readAt);
    return pick(read);
}

QCoro::Task<QList<CodingChat>> readFolderAsync(QString folder, QDateTime readAt)
{
    QFuture<QStringList> listing = QtConcurrent::run(chatFiles, folder);
    const QStringList files = co_await listing;
    if (files.isEmpty())
        co_return QList<CodingChat>();
    struct Read
    {
        std::optional<CodingChat> chat;
        ChatTimes times;
    };
    // Results keep the order of `files` whichever worker ends first, so pick chooses the same
    // duplicate as in readFolder.
    QFuture<Read> decoded = QtConcurrent::mapped(files, [readAt](const QString &path) {
        Read read;
        read.chat = readChat(path, readAt, &read.times);
        return read;
    });
    // Awaited as a void future to wait for the whole run; the results are collected afterwards.
    QFuture<void> all(decoded);
    co_await all;
    // The messages' local times on one worker: Qt makes each behind one
    // lock, with a check of the system's time zone, and threads taking
    // turns at it were slower than one thread alone.
    QFuture<QList<CodingChat>> timed = QtConcurrent::run([reads = decoded.results(), readAt]() mutable {
        QList<std::optional<CodingChat>> chats;
        chats.reserve(reads.size());
        for (Read &read : reads) {
            if (read.chat)
                ChatFile::applyTimes(*read.chat, read.times, readAt);
            chats << std::move(read.chat);
        }
        return pick(chats);
    });
    co_return co_await timed;
}

QString writeAtomically(const QString &path, const QByteArray &bytes)
{
    return writeAtomically(path, [&bytes](const Sink &write) { return write(bytes); });
}

// `produce` may call the sink many times, and must stop and return false once the sink does. The
// temporary name is fixed, so two writes to one path must not overlap.
QString writeAtomically(const QString &path, const std::function<bool(const Sink &)> &produce)
{
    const QString tmp = path + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmp);
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link.
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return QStringLiteral("Не удалось записать ") + tmp + QStringLiteral(": ") + systemText(errno);
    int failure = 0;
    const Sink write = [fd, &failure](const QByteArray &bytes) {
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        // A write may take only part: of 10 bytes with 4 accepted, the loop goes on with the
        // remaining 6.
        while (left > 0) {
            const ssize_t n = ::write(fd, data, size_t(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failure = errno;
                return false;
            }
            data += n;
            left -= n;
        }
        return true;
    };
    // The producer gave up without a write error, so a general I/O error stands in for the reason.
    if (!produce(write) && !failure)
        failure = EIO;
    // Data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. EINVAL means the file system cannot sync this file, which is tolerated.
    if (!failure && ::fdatasync(fd) != 0 && errno != EINVAL)
        failure = errno;
    if (::close(fd) != 0 && !failure)
        failure = errno;
    // Replaces the target in one step: a reader finds the old content or the new, never a mixture.
    // After any earlier failure the target stays untouched.
    if (!failure && ::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0)
        failure = errno;
    if (failure) {
        ::unlink(tmpName.constData());
        return QStringLiteral("Не удалось записать ") + path + QStringLiteral(": ") + systemText(failure);
    }
    return {};
}

QString chatPath(const QString &folder, const QString &chatId)
{
    return folder + QLatin1Char('/') + chatId + QStringLiteral(".json");
}

QString lanePath(const QString &folder)
{
    return folder + QStringLiteral("/lane.json");
}

QByteArray encodeLane(const LaneRecord &lane)
{
    QByteArray out = "{\"title\":";
    ChatFile::appendString(out, lane.title);
    out += ",\"dir\":";
    ChatFile::appendString(out, lane.dir);
    out += '}';
    return out;
}

std::optional<LaneRecord> readLane(const QString &folder)
{
    QFile file(lanePath(folder));
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    return LaneRecord{json_read::text(o.value(QLatin1String("title"))), json_read::text(o.value(QLatin1String("dir")))};
}

} // namespace ChatStore

namespace {

// The result goes in before finish(), since a finished promise accepts no more.
void settle(const std::shared_ptr<QPromise<QString>> &promise, const QString &error)
{
    promise->addResult(error);
    promise->finish();
}

} // namespace

// Only jobs still waiting are answered here; pump has already taken the running one off the queue
// and settles it itself.
ChatWrites::~ChatWrites()
{
    for (const Item &item : std::as_const(_queue))
        settle(item.promise, QStringLiteral("Запись чата прервана"));
}

QCoro::Task<void> ChatWrites::run(Job job)
{
    const CoGuard guard(this);
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> done = promise->future();
    promise->start();
    // Queued before pump starts, because a QCoro task runs at once up to its first suspension and
    // may even finish this job before the wait below.
    _queue.append({std::move(job), promise});
    if (!_pumping)
        detach(pump(), this, QStringLiteral("chat writes"));
    const QString error = co_await guard(done);
    if (!error.isEmpty())
        throw ChatWriteError(error);
}

// An empty job at the end of the queue: once it is done, so is everything queued before it.
// Failures of those jobs go to their own callers, not here.
QCoro::Task<void> ChatWrites::drained()
{
    auto t = run([]() -> QCoro::Task<QString> { co_return QString(); });
    co_await std::move(t);
}

QCoro::Task<void> ChatWrites::pump()
{
    const CoGuard guard(this);
    _pumping = true;
    while (guard && !_queue.isEmpty()) {
        // The local item keeps the job's callable, and whatever it captured, alive while its
        // coroutine is suspended.
        Item item = _queue.takeFirst();
        QString error;
        try {
            auto task = item.job();
            error = co_await guard(task);
        } catch (const std::exception &e) {
            // A throwing job becomes an error text for its caller, and the loop moves on to the
            // next one.
            error = QString::fromUtf8(e.what());
        }
        settle(item.promise, error);
    }
    // The object may have gone during the wait, so the member is touched only while the guard
    // holds.
    if (guard)
        _pumping = false;
}
