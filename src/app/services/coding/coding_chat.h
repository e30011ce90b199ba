#pragma once
// One conversation with a coding agent and its messages, and the chat file
// that keeps it: one compact JSON object per chat, keys in a fixed order,
// so that a chat written again is the same file byte for byte.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QIODevice;

struct CodingMsg
{
    QString role; // "user", "assistant", "assistant-live", "tool", "status"
    QString text;
    QString tool;   // the tool's name of a "tool" message
    QString label;  // short caption of a "user" or "status" message
    QDateTime at;   // local time
    int micros = 0; // microseconds below the millisecond, kept from the file

    // A process-wide number given to every message made or read, never
    // stored: views tell messages apart by it.
    quint64 uid = 0;

    static CodingMsg make(QString role, QString text, QString tool = {}, QString label = {});
    bool sameContent(const CodingMsg &other) const;
};

// Every field moves by its bytes: a growing list of messages is moved by
// realloc, not copied.
Q_DECLARE_TYPEINFO(CodingMsg, Q_RELOCATABLE_TYPE);

// The messages' times of a read, made later (ChatFile::applyTimes): a local
// "YYYY-MM-DDTHH:MM:SS[.fraction]" kept as its day and time, any other
// text as it is.
struct ChatTimes
{
    static constexpr qint64 kDay = 86400000;
    std::vector<qint64> local; // Julian day * kDay + the time's milliseconds; -1: none
    std::vector<int> micros;
    QHash<qsizetype, QString> other; // by message, where `local` has none
    void add(const QString &text);
    void clear();
};

// What was done to a chat's messages, in order, so a view applies exactly
// that: a message appended (at `index`), changed in place, or the last one
// removed. The record keeps the latest kMax steps; a view further behind
// starts over. A copied chat is a chat of its own (a new `stamp`).
// The messages change on the GUI thread only, holding `lock`.
class MessageLog
{
public:
    enum class Step : quint8 { Appended, Changed, Removed };
    struct Entry
    {
        Step step;
        qsizetype index;
    };
    static constexpr qsizetype kMax = 4096;

    MessageLog();
    MessageLog(const MessageLog &other);
    MessageLog &operator=(const MessageLog &other);

    quint64 stamp() const { return _stamp; }
    quint64 revision() const { return _base + quint64(_entries.size()); }
    // The steps after `revision`; none when the record no longer reaches it.
    std::optional<std::pair<const Entry *, qsizetype>> since(quint64 revision) const;
    void note(Step step, qsizetype index);
    // Held while the messages change and while a worker reads them.
    QMutex &lock() const { return _lock; }

private:
    mutable QMutex _lock;
    quint64 _stamp;
    quint64 _base = 0; // the revision before _entries' first step
    std::vector<Entry> _entries;
};

struct CodingChat
{
    QString id;
    QString title;
    QString epic;
    QString kind; // "", "dev", "review", "audit", "express"
    QString reworkFor;
    QString sessionId;
    // Read freely; changed only through append / change / removeLast, which
    // note the step in `log` for the views.
    QList<CodingMsg> messages;
    MessageLog log;

    void append(CodingMsg msg);
    // The message at i replaced (same place, same or new content).
    void change(qsizetype i, CodingMsg msg);
    void removeLast();

    bool isExpress() const { return kind == QLatin1String("express"); }
    // The index of the last message of a role, -1 when none.
    qsizetype lastIndexOf(const QString &role) const;
};

using ChatPtr = std::shared_ptr<CodingChat>;

namespace ChatFile {

// The chat as the file holds it (UTF-8, compact, keys in their order).
QByteArray encode(const CodingChat &chat);
// The same bytes handed to `write` a piece (about a megabyte) at a time;
// false when a write failed.
bool encode(const CodingChat &chat, const std::function<bool(const QByteArray &)> &write);
// The same with the fields of `head` and the messages of `live`, which
// may change meanwhile: each piece is made holding live's lock, so a long
// chat is written without a copy of its list. A message changed during the
// write may go as it was; the next write has it.
bool encodeLive(const CodingChat &head, const CodingChat &live, const std::function<bool(const QByteArray &)> &write);
// The chat of a file's bytes; none when they are not UTF-8 JSON, not an
// object, or "messages" is neither a list nor null. `readAt` stands for
// a missing or unreadable message time.
std::optional<CodingChat> decode(const QByteArray &bytes, const QDateTime &readAt);
// The same without the messages' times: each message's "at" goes to
// `times`, in the messages' order, and `applyTimes` makes them later.
// Making a local time is most of a decode and Qt does it behind one lock,
// so many files decode in parallel and their times are made on one thread.
std::optional<CodingChat> decode(const QByteArray &bytes, const QDateTime &readAt, ChatTimes *times);
// The chat of a file read a piece at a time, as the bytes would be.
std::optional<CodingChat> decode(QIODevice &device, const QDateTime &readAt, ChatTimes *times = nullptr);
void applyTimes(CodingChat &chat, const ChatTimes &times, const QDateTime &readAt);

// "2026-01-15T12:00:00.000" (local time, milliseconds, no zone), followed by
// three more digits when the microseconds are not zero.
QString timeText(const QDateTime &at, int micros = 0);
// The time of a message's "at": local "YYYY-MM-DDTHH:MM:SS[.fraction]"
// quickly, other ISO 8601 forms (zones included) through Qt; none when it
// does not parse.
std::optional<QDateTime> parseTime(const QString &text, int *micros = nullptr);

// JSON string of a text as the chat file writes it: quotes, backslashes and
// control characters escaped, everything else as UTF-8.
void appendString(QByteArray &out, const QString &text);

// Whether a chat id can name a file in the chats folder: not empty, no
// path separator, no NUL, not starting with ".".
bool safeId(const QString &id);

} // namespace ChatFile
