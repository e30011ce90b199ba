#pragma once
// The files of a chats folder: reading every chat of a folder, writing one
// chat (or the lane record) through "<file>.tmp" and a rename, and the
// serial chain of one service's writes. Reading and writing run on worker
// threads; the chain is awaited on the GUI thread.
#include "services/coding/coding_chat.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// A chat file (or lane record) that could not be written; the text names
// the file and the system's reason.
class ChatWriteError : public std::runtime_error
{
public:
    explicit ChatWriteError(const QString &text) : std::runtime_error(text.toStdString()), _text(text) {}
    QString text() const { return _text; }

private:
    QString _text;
};

// The title and folder a lane's chats folder records.
struct LaneRecord
{
    QString title;
    QString dir;
};

namespace ChatStore {

// The chats of a folder: every plain "*.json" file (not recursive) that
// decodes to a chat with a safe, new id; newest first (ids as text,
// descending). A file that cannot be read or decoded is skipped.
QList<CodingChat> readFolder(const QString &folder, const QDateTime &readAt);
// The same on a worker thread.
QCoro::Task<QList<CodingChat>> readFolderAsync(QString folder, QDateTime readAt);

// Writes bytes to "<path>.tmp", flushes them to the disk and renames the file
// over path. Returns the failure text, empty on success.
QString writeAtomically(const QString &path, const QByteArray &bytes);
// The same with the bytes `produce` hands the sink a piece at a time (a
// long chat is never held whole as bytes); its false is a failure too.
using Sink = std::function<bool(const QByteArray &)>;
QString writeAtomically(const QString &path, const std::function<bool(const Sink &)> &produce);

QString chatPath(const QString &folder, const QString &chatId);
QString lanePath(const QString &folder);
QByteArray encodeLane(const LaneRecord &lane);
// "title" and "dir" of a lane.json (any value as text); none when unreadable.
std::optional<LaneRecord> readLane(const QString &folder);

} // namespace ChatStore

// Writes of one service, strictly one after another: a write starts when the
// previous one ended, successfully or not; the chain itself never fails.
// A job is a coroutine on the GUI thread (it finds its folder and hands
// the file work to a worker thread) that answers its failure as text.
// GUI thread only. A caller's wait survives the chain's owner: writes not
// begun when it goes away fail with a text.
class ChatWrites : public QObject
{
    Q_OBJECT
public:
    using Job = std::function<QCoro::Task<QString>()>;

    explicit ChatWrites(QObject *parent = nullptr) : QObject(parent) {}
    ~ChatWrites() override;
    // Runs job after every earlier one; completes when it ended, throwing
    // ChatWriteError with its failure.
    QCoro::Task<void> run(Job job);
    // Completes when every write queued so far has ended.
    QCoro::Task<void> drained();
    // Writes queued and not yet ended.
    int pending() const { return int(_queue.size()) + (_pumping ? 1 : 0); }

private:
    struct Item
    {
        Job job;
        std::shared_ptr<QPromise<QString>> promise;
    };
    QCoro::Task<void> pump();
    QList<Item> _queue;
    bool _pumping = false;
};
