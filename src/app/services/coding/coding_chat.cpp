/*
 * Keeps a chat's messages in memory and turns a chat into its JSON file and back. Reading goes
 * through ChatReader, which cuts the bytes into keys, values and messages and hands each one to
 * Qt's parser; message times are made at once, or collected in a ChatTimes that applyTimes works
 * through afterwards. Writing goes through encodeFrom, which builds the text in pieces and passes
 * them to a callback. Changes to a live chat are noted in its MessageLog under the same mutex that
 * encodeLive takes for each piece, so a chat can be written while it grows.
 */
#include "services/coding/coding_chat.h"

#include "core/clock.h"
#include "models/json_read.h"

#include <QBuffer>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QSet>

#include <atomic>
#include <cstring>
#include <optional>

namespace {

std::atomic<quint64> lastUid{0};

// Counts up before returning, so the first number is 1 and 0 is left to a message that was never
// given one. The counter is atomic because files may be decoded on several threads at once.
quint64 nextUid()
{
    return ++lastUid;
}

// The key goes out as it is, without escaping, so it must be plain text with no quotes,
// backslashes or control characters.
void appendKey(QByteArray &out, const char *key)
{
    out += '"';
    out += key;
    out += "\":";
}

// Clears *ok on a bad character but never sets it, so one flag can serve a row of calls and be
// checked once at the end. The caller must have made sure that from + count lies within the text.
int digits(const QString &text, qsizetype from, qsizetype count, bool *ok)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') {
            *ok = false;
            return 0;
        }
        value = value * 10 + int(c - u'0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction and no zone: its day,
// time and microseconds below the millisecond.
bool fastFields(const QString &text, QDate *dayOut, QTime *timeOut, int *micros)
{
    const qsizetype n = text.size();
    // The length is tested first because the at() calls after it need those positions to exist.
    if (n < 19 || text.at(4) != u'-' || text.at(7) != u'-' || (text.at(10) != u'T' && text.at(10) != u' ')
        || text.at(13) != u':' || text.at(16) != u':')
        return false;
    bool ok = true;
    const int year = digits(text, 0, 4, &ok);
    const int month = digits(text, 5, 2, &ok);
    const int day = digits(text, 8, 2, &ok);
    const int hour = digits(text, 11, 2, &ok);
    const int minute = digits(text, 14, 2, &ok);
    const int second = digits(text, 17, 2, &ok);
    if (!ok)
        return false;
    int ms = 0;
    int us = 0;
    // Anything other than a fraction after the seconds, such as "Z" or "+02:00", ends the quick
    // way here, and the caller can leave the text to Qt.
    if (n > 19) {
        if (text.at(19) != u'.' && text.at(19) != u',')
            return false;
        const qsizetype fraction = n - 20;
        if (fraction < 1)
            return false;
        // Up to six digits count; further ones (nanoseconds) are dropped.
        int value = 0;
        for (qsizetype i = 0; i < fraction; ++i) {
            const char16_t c = text.at(20 + i).unicode();
            if (c < u'0' || c > u'9')
                return false;
            if (i < 6)
                value = value * 10 + int(c - u'0');
        }
        // Pads a short fraction to six digits: ".5" gives 5, then 500000, so 500 ms and 0 µs.
        // ".123456789" stops at 123456, so 123 ms and 456 µs.
        for (qsizetype i = fraction; i < 6; ++i)
            value *= 10;
        ms = value / 1000;
        us = value % 1000;
    }
    // Digits alone do not make a date: month 13 or hour 25 is caught here. The outputs are set
    // only after this, so a failed call leaves them as they were.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, ms);
    if (!date.isValid() || !time.isValid())
        return false;
    *dayOut = date;
    *timeOut = time;
    *micros = us;
    return true;
}

// The same as a local time.
std::optional<QDateTime> fastLocal(const QString &text, int *micros)
{
    QDate date;
    QTime time;
    int us = 0;
    if (!fastFields(text, &date, &time, &us))
        return std::nullopt;
    // A day and a time that are each valid may still not make a valid local time, so the result is
    // checked again.
    QDateTime at(date, time, Qt::LocalTime);
    if (!at.isValid())
        return std::nullopt;
    if (micros)
        *micros = us;
    return at;
}

void setTime(CodingMsg &m, const QString &text, const QDateTime &readAt)
{
    int micros = 0;
    const auto at = ChatFile::parseTime(text, &micros);
    // Time and microseconds are replaced together: with readAt as the time, microseconds from the
    // text would belong to another moment.
    m.at = at ? *at : readAt;
    m.micros = at ? micros : 0;
}

// Roles and tool names repeat in every message: each is kept once.
QString interned(QSet<QString> &seen, QString text)
{
    if (text.isEmpty())
        return text;
    // QString shares its data between copies, so handing out the stored one lets equal names use
    // one block of memory. The data lives on with the messages after the set is gone.
    const auto it = seen.constFind(text);
    if (it != seen.constEnd())
        return *it;
    seen.insert(text);
    return text;
}

// With `times`, the message's time goes there and its time stays unset.
CodingMsg readMessage(const QJsonObject &o, const QDateTime &readAt, ChatTimes *times, QSet<QString> &names)
{
    CodingMsg m;
    m.role = interned(names, json_read::text(o.value(QLatin1String("role"))));
    m.text = json_read::text(o.value(QLatin1String("text")));
    m.tool = interned(names, json_read::text(o.value(QLatin1String("tool"))));
    m.label = json_read::text(o.value(QLatin1String("label")));
    const QString at = json_read::text(o.value(QLatin1String("at")));
    // Called for an empty text too: ChatTimes is matched to the messages by position, so each
    // message must add exactly one entry.
    if (times)
        times->add(at);
    else
        setTime(m, at, readAt);
    // A new number on each read: the same file read twice gives messages with different uids.
    m.uid = nextUid();
    return m;
}

// A chat file read a piece at a time: the top object's keys and values and
// each message on its own, so reading a long chat never holds the whole
// file, or a parsed copy of it, at once. Every byte is parsed by
// QJsonDocument as part of a key, a value or a message; between them only
// JSON's own punctuation and spaces are allowed.
class ChatReader
{
public:
    ChatReader(QIODevice &device, const QDateTime &readAt, ChatTimes *times)
        : _device(device), _readAt(readAt), _times(times)
    {}

    // Accepts one object with nothing but spaces around it, and gives no chat at the first thing
    // that does not fit. Without a "messages" key the chat just has no messages.
    std::optional<CodingChat> read()
    {
        CodingChat chat;
        QJsonObject top;
        // "messages" neither a list nor null: not a chat.
        bool messagesBad = false;
        space();
        if (!take('{'))
            return std::nullopt;
        space();
        if (peek() != '}') {
            for (;;) {
                QByteArray keyBytes;
                // Also refuses a comma before the closing brace: after "," the loop comes back
                // here and finds '}' where a key must start.
                if (peek() != '"' || !value(keyBytes))
                    return std::nullopt;
                // The key is parsed like any other value, so escapes in it are resolved before it
                // is compared with "messages".
                const QJsonValue key = scalar(keyBytes);
                space();
                if (!key.isString() || !take(':'))
                    return std::nullopt;
                space();
                if (key.toString() == QLatin1String("messages") && peek() == '[') {
                    // The last "messages" counts, as in a parsed object.
                    chat.messages.clear();
                    // Goes with clearing the messages: times left from an earlier list would shift
                    // those of the new one.
                    if (_times)
                        _times->clear();
                    if (!messages(chat.messages))
                        return std::nullopt;
                    messagesBad = false;
                } else {
                    QByteArray bytes;
                    if (!value(bytes))
                        return std::nullopt;
                    const QJsonValue v = scalar(bytes);
                    if (v.isUndefined())
                        return std::nullopt;
                    if (key.toString() == QLatin1String("messages")) {
                        chat.messages.clear();
                        if (_times)
                            _times->clear();
                        // Only remembered here, since a later "messages" in the same object may
                        // still replace this one. The verdict comes after the whole object is
                        // read.
                        messagesBad = !v.isNull();
                    } else {
                        // Inserting again replaces the earlier value, so the last of several equal
                        // keys counts here as well.
                        top.insert(key.toString(), v);
                    }
                }
                space();
                if (take(',')) {
                    space();
                    continue;
                }
                if (!take('}'))
                    return std::nullopt;
                break;
            }
        } else {
            take('}');
        }
        // Nothing but spaces after the object.
        space();
        // Asks for the position, not for peek(): a NUL byte in the file would look like the end to
        // peek().
        if (!atEnd())
            return std::nullopt;
        if (messagesBad)
            return std::nullopt;
        chat.id = json_read::text(top.value(QLatin1String("id")));
        chat.title = json_read::text(top.value(QLatin1String("title")));
        chat.sessionId = json_read::text(top.value(QLatin1String("session_id")));
        chat.epic = json_read::text(top.value(QLatin1String("epic")));
        chat.kind = json_read::text(top.value(QLatin1String("kind")));
        chat.reworkFor = json_read::text(top.value(QLatin1String("rework_for")));
        return chat;
    }

private:
    static constexpr qsizetype kChunk = 1 << 20;

    // More bytes of the file; false at its end.
    bool fill()
    {
        if (_eof)
            return false;
        // Drops the bytes already used, once there are more than kChunk of them, so the buffer
        // does not grow with the file. Positions in the buffer change with this: nothing but _pos
        // may be kept across a call.
        if (_pos > kChunk) {
            _buffer.remove(0, _pos);
            _pos = 0;
        }
        // A value longer than what is held is read in ever larger pieces, so
        // looking for its end again costs no more than reading it.
        const QByteArray more = _device.read(std::max(kChunk, _buffer.size() - _pos));
        if (more.isEmpty()) {
            _eof = true;
            return false;
        }
        _buffer += more;
        return true;
    }
    bool atEnd() { return _pos >= _buffer.size() && !fill(); }
    // Gives 0 at the end of the file, which matches none of the characters the reader looks for.
    char peek()
    {
        if (_pos >= _buffer.size() && !fill())
            return 0;
        return _buffer.at(_pos);
    }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++_pos;
        return true;
    }
    // Skips JSON's spaces.
    void space()
    {
        for (char c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek())
            ++_pos;
    }
    // The bytes of the value starting here (a string, number, literal,
    // object or list): its end found by its brackets and strings; whether
    // it is well-formed is QJsonDocument's to say.
    bool value(QByteArray &out)
    {
        // The search starts over from _pos after each fill(), as the buffer may have moved. A
        // value that cannot be finished is refused, either as bad or because the file ends inside
        // it.
        for (;;) {
            const qsizetype end = valueEnd();
            if (end >= 0) {
                out = _buffer.mid(_pos, end - _pos);
                _pos = end;
                return true;
            }
            if (end == kBad || !fill())
                return false;
        }
    }
    static constexpr qsizetype kMore = -1;
    static constexpr qsizetype kBad = -2;
    // Gives the position just after the value, kMore when the held bytes end first, or kBad when
    // no value can start here. Brackets are counted without regard to their kind, so "[}" passes
    // as a value and is turned down by the parser later.
    qsizetype valueEnd() const
    {
        const char *p = _buffer.constData();
        const qsizetype n = _buffer.size();
        qsizetype i = _pos;
        int depth = 0;
        do {
            if (i >= n)
                return kMore;
            const char c = p[i];
            if (c == '"') {
                for (++i;; ++i) {
                    if (i >= n)
                        return kMore;
                    // The character after a backslash is stepped over, so the quote in "a\"b" does
                    // not end the string. Brackets within strings are not counted for the same
                    // reason: this loop consumes them.
                    if (p[i] == '\\') {
                        ++i;
                        continue;
                    }
                    if (p[i] == '"')
                        break;
                }
                ++i;
            } else if (c == '{' || c == '[') {
                ++depth;
                ++i;
            } else if (c == '}' || c == ']') {
                // A closing bracket where a value should start, as in {"a":} or after the last
                // comma of a list.
                if (depth == 0)
                    return kBad;
                --depth;
                ++i;
            } else if (depth > 0) {
                ++i;
            } else {
                // A number or literal: up to the next punctuation or space.
                while (i < n && !std::strchr(",:]} \t\n\r[{\"", p[i]))
                    ++i;
                // A number that reaches the end of the held bytes may go on in the next piece:
                // "12" could be the start of "1234".
                if (i >= n)
                    return _eof && i > _pos ? i : kMore;
                if (i == _pos)
                    return kBad;
                return i;
            }
        } while (depth > 0);
        return i;
    }
    // A value of the file as Qt reads it (undefined: not JSON).
    static QJsonValue scalar(const QByteArray &bytes)
    {
        QJsonParseError error{};
        // Wrapped in a list because fromJson wants an object or a list at the top, not a bare
        // string or number. The size check turns down empty bytes, which would give an empty list.
        // A JSON null comes back as Null, which differs from Undefined.
        const QJsonDocument doc = QJsonDocument::fromJson('[' + bytes + ']', &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
            return QJsonValue(QJsonValue::Undefined);
        return doc.array().at(0);
    }
    bool messages(QList<CodingMsg> &out)
    {
        // The caller has already seen the '[' with peek(), so this cannot fail.
        take('[');
        space();
        if (take(']'))
            return true;
        for (;;) {
            QByteArray bytes;
            if (!value(bytes))
                return false;
            if (bytes.startsWith('{')) {
                QJsonParseError error{};
                const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
                if (error.error != QJsonParseError::NoError || !doc.isObject())
                    return false;
                out.append(readMessage(doc.object(), _readAt, _times, _names));
            } else if (scalar(bytes).isUndefined()) {
                return false;
            }
            space();
            if (take(',')) {
                space();
                continue;
            }
            // Room grown for more messages than came is given back.
            if (out.capacity() > out.size() + out.size() / 4)
                out.squeeze();
            return take(']');
        }
    }

    QIODevice &_device;
    const QDateTime _readAt;
    ChatTimes *_times;
    QByteArray _buffer;
    qsizetype _pos = 0;
    bool _eof = false;
    QSet<QString> _names;
};

} // namespace

void ChatTimes::add(const QString &text)
{
    QDate day;
    QTime time;
    int us = 0;
    if (fastFields(text.trimmed(), &day, &time, &us)) {
        // One number holds both: 2000-01-01 at 00:00:01.500 is Julian day 2451545 * kDay + 1500,
        // and dividing by kDay gives the day and the remainder back. Four-digit years give no
        // negative value, so -1 stays free to mean none.
        local.push_back(day.toJulianDay() * kDay + time.msecsSinceStartOfDay());
        micros.push_back(us);
        return;
    }
    if (!text.isEmpty())
        other.insert(qsizetype(local.size()), text);
    local.push_back(-1);
    micros.push_back(0);
}

void ChatTimes::clear()
{
    local.clear();
    micros.clear();
    other.clear();
}

CodingMsg CodingMsg::make(QString role, QString text, QString tool, QString label)
{
    CodingMsg m;
    m.role = std::move(role);
    m.text = std::move(text);
    m.tool = std::move(tool);
    m.label = std::move(label);
    m.at = Clock::instance()->now();
    m.uid = nextUid();
    return m;
}

// The uid is left out on purpose of the comparison, since two readings of the same message differ
// in it.
bool CodingMsg::sameContent(const CodingMsg &other) const
{
    return role == other.role && text == other.text && tool == other.tool && label == other.label && at == other.at
        && micros == other.micros;
}

qsizetype CodingChat::lastIndexOf(const QString &role) const
{
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (messages.at(i).role == role)
            return i;
    return -1;
}

namespace {
std::atomic<quint64> lastLogStamp{0};
} // namespace

MessageLog::MessageLog() : _stamp(++lastLogStamp) {}

// A mutex cannot be copied, so the copy starts with its own, unlocked. With a copy constructor
// declared there is no move: a moved chat also gets its log by copying, and with it a new stamp.
MessageLog::MessageLog(const MessageLog &other) : _stamp(++lastLogStamp), _base(other._base), _entries(other._entries)
{}

MessageLog &MessageLog::operator=(const MessageLog &other)
{
    if (this != &other) {
        // A view that remembers the old stamp can tell that its revision no longer refers to these
        // messages, even if the number happens to fit.
        _stamp = ++lastLogStamp;
        _base = other._base;
        _entries = other._entries;
    }
    return *this;
}

std::optional<std::pair<const MessageLog::Entry *, qsizetype>> MessageLog::since(quint64 revision) const
{
    if (revision < _base || revision > this->revision())
        return std::nullopt;
    // With _base 2048 and 100 entries, the revision is 2148: since(2100) skips 52 entries and
    // gives 48, since(2148) gives a count of 0, and since(2000) gives none. The pointer leads into
    // _entries and holds only until the next note() or assignment.
    const qsizetype from = qsizetype(revision - _base);
    return std::make_pair(_entries.data() + from, qsizetype(_entries.size()) - from);
}

void MessageLog::note(Step step, qsizetype index)
{
    if (qsizetype(_entries.size()) >= kMax) {
        // Dropping half at once means the entries are moved once in 2048 steps rather than at each
        // one. _base rises by the number dropped, so revision() does not jump and revisions held
        // by views stay comparable.
        const qsizetype drop = kMax / 2;
        _entries.erase(_entries.begin(), _entries.begin() + drop);
        _base += quint64(drop);
    }
    _entries.push_back({step, index});
}

void CodingChat::append(CodingMsg msg)
{
    // The mutex is not recursive: calling this, change() or removeLast() with the log's lock
    // already held would block forever.
    const QMutexLocker hold(&log.lock());
    // Noted before the append, when the size is still the index the new message will get.
    log.note(MessageLog::Step::Appended, messages.size());
    messages.append(std::move(msg));
}

void CodingChat::change(qsizetype i, CodingMsg msg)
{
    const QMutexLocker hold(&log.lock());
    log.note(MessageLog::Step::Changed, i);
    messages[i] = std::move(msg);
}

void CodingChat::removeLast()
{
    const QMutexLocker hold(&log.lock());
    // Needs at least one message. The index noted is that of the message about to go, so it too is
    // taken before the change.
    log.note(MessageLog::Step::Removed, messages.size() - 1);
    messages.removeLast();
}

namespace ChatFile {

void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qsizetype run = 0; // start of the stretch that needs no escape
    // Text is converted a stretch at a time: for a"b the flush writes a, the escape follows, run
    // moves to b, and the last flush writes that.
    auto flush = [&](qsizetype end) {
        if (end > run)
            out += QStringView(p + run, end - run).toUtf8();
    };
    static const char hex[] = "0123456789abcdef";
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        const char *escape = nullptr;
        switch (c) {
        case u'"':
            escape = "\\\"";
            break;
        case u'\\':
            escape = "\\\\";
            break;
        case u'\b':
            escape = "\\b";
            break;
        case u'\t':
            escape = "\\t";
            break;
        case u'\n':
            escape = "\\n";
            break;
        case u'\f':
            escape = "\\f";
            break;
        case u'\r':
            escape = "\\r";
            break;
        default:
            break;
        }
        bool lone = false;
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate that is not part of a pair is written as an escape,
            // so that reading the file back gives the same text.
            const bool high = c < 0xDC00;
            // Only the direct neighbour matters: a high half needs a low one after it, a low half
            // a high one before it. Converted to UTF-8, a lone half would become a replacement
            // character and the original be lost.
            lone = high ? !(i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF)
                        : !(i > 0 && p[i - 1] >= 0xD800 && p[i - 1] < 0xDC00);
        }
        if (!escape && c >= 0x20 && !lone)
            continue;
        flush(i);
        run = i + 1;
        if (escape) {
            out += escape;
        } else {
            out += "\\u";
            out += hex[(c >> 12) & 0xF];
            out += hex[(c >> 8) & 0xF];
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        }
    }
    flush(n);
    out += '"';
}

QString timeText(const QDateTime &at, int micros)
{
    const QDateTime local = at.toLocalTime();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Padded to three digits so they continue the milliseconds: 345 ms and 7 µs give ".345007",
    // which fastFields splits back into 345 and 7.
    if (micros > 0 && micros < 1000)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

std::optional<QDateTime> parseTime(const QString &text, int *micros)
{
    if (micros)
        *micros = 0;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (auto fast = fastLocal(t, micros))
        return fast;
    // Reached for texts with a zone and other forms. The microseconds stay at the 0 set above, as
    // this way gives milliseconds at most.
    QDateTime at = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    return at.toLocalTime();
}

QByteArray encode(const CodingChat &chat)
{
    QByteArray out;
    // Only a guess to spare regrowing the buffer; a longer result still fits, as the array grows
    // when needed.
    qsizetype estimate = 128 + chat.id.size() + chat.title.size() * 3;
    for (const CodingMsg &m : chat.messages)
        estimate += 80 + (m.text.size() + m.tool.size() + m.label.size()) * 3 / 2;
    out.reserve(estimate);
    encode(chat, [&out](const QByteArray &piece) {
        out += piece;
        return true;
    });
    return out;
}

namespace {

void appendMessage(QByteArray &out, const CodingMsg &m)
{
    out += '{';
    appendKey(out, "role");
    appendString(out, m.role);
    out += ',';
    appendKey(out, "text");
    appendString(out, m.text);
    // Empty tool and label are left out altogether, while role, text and time are written for each
    // message. The uid is not written.
    if (!m.tool.isEmpty()) {
        out += ',';
        appendKey(out, "tool");
        appendString(out, m.tool);
    }
    if (!m.label.isEmpty()) {
        out += ',';
        appendKey(out, "label");
        appendString(out, m.label);
    }
    out += ',';
    appendKey(out, "at");
    out += '"';
    out += timeText(m.at, m.micros).toLatin1();
    out += '"';
    out += '}';
}

// The fields come from `chat` and the messages from `live`, which may be the same object. `lock`
// guards only the messages, so the fields of `chat` must not change during the call.
bool encodeFrom(const CodingChat &chat, const CodingChat &live, QMutex *lock,
                const std::function<bool(const QByteArray &)> &write)
{
    constexpr qsizetype kPiece = 1 << 20;
    QByteArray out;
    out.reserve(kPiece + 4096);
    out += '{';
    appendKey(out, "id");
    appendString(out, chat.id);
    out += ',';
    appendKey(out, "title");
    appendString(out, chat.title);
    out += ',';
    appendKey(out, "session_id");
    appendString(out, chat.sessionId);
    if (!chat.epic.isEmpty()) {
        out += ',';
        appendKey(out, "epic");
        appendString(out, chat.epic);
    }
    if (!chat.kind.isEmpty()) {
        out += ',';
        appendKey(out, "kind");
        appendString(out, chat.kind);
    }
    if (!chat.reworkFor.isEmpty()) {
        out += ',';
        appendKey(out, "rework_for");
        appendString(out, chat.reworkFor);
    }
    out += ',';
    appendKey(out, "messages");
    out += '[';
    // The messages a piece at a time; with a lock, each piece is made
    // holding it and written without it.
    const QList<CodingMsg> &messages = live.messages;
    qsizetype i = 0;
    for (;;) {
        bool done = false;
        {
            std::optional<QMutexLocker<QMutex>> hold;
            if (lock)
                hold.emplace(lock);
            // The size is read anew under the lock on each round, so messages appended between
            // pieces are written too. The limit is checked before each message, so a piece can be
            // longer than kPiece by one message.
            for (; i < messages.size() && out.size() < kPiece; ++i) {
                // Decided by the index and not by whether `out` is empty, so the comma is also
                // there when a new piece begins.
                if (i > 0)
                    out += ',';
                appendMessage(out, messages.at(i));
            }
            done = i >= messages.size();
        }
        // What is left in `out` is not written yet: the closing brackets join it below, and a
        // short chat goes out in a single write.
        if (done)
            break;
        // The lock is released at the end of the block above, so a slow write does not hold up a
        // thread that wants to change the messages.
        if (!write(out))
            return false;
        out.clear();
    }
    out += "]}";
    return write(out);
}

} // namespace

bool encode(const CodingChat &chat, const std::function<bool(const QByteArray &)> &write)
{
    return encodeFrom(chat, chat, nullptr, write);
}

bool encodeLive(const CodingChat &head, const CodingChat &live, const std::function<bool(const QByteArray &)> &write)
{
    return encodeFrom(head, live, &live.log.lock(), write);
}

std::optional<CodingChat> decode(const QByteArray &bytes, const QDateTime &readAt)
{
    return decode(bytes, readAt, nullptr);
}

void applyTimes(CodingChat &chat, const ChatTimes &times, const QDateTime &readAt)
{
    for (qsizetype i = 0; i < chat.messages.size(); ++i) {
        CodingMsg &m = chat.messages[i];
        // Matches by position, so this must run before messages are added to or removed from the
        // decoded chat. A message past the end of `times` counts as having none.
        const qint64 local = i < qsizetype(times.local.size()) ? times.local[size_t(i)] : -1;
        if (local < 0) {
            // For a message without any time, `other` gives an empty text, which does not parse,
            // and so readAt is used.
            setTime(m, times.other.value(i), readAt);
            continue;
        }
        const QDate day = QDate::fromJulianDay(local / ChatTimes::kDay);
        const QTime time = QTime::fromMSecsSinceStartOfDay(int(local % ChatTimes::kDay));
        const QDateTime at(day, time, Qt::LocalTime);
        if (at.isValid()) {
            m.at = at;
            m.micros = times.micros[size_t(i)];
        } else {
            // Not a local time (a gap of a clock change): as Qt reads it.
            setTime(m, day.toString(Qt::ISODate) + QLatin1Char('T') + time.toString(QStringLiteral("HH:mm:ss.zzz")),
                    readAt);
        }
    }
}

std::optional<CodingChat> decode(const QByteArray &bytes, const QDateTime &readAt, ChatTimes *times)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer, readAt, times);
}

std::optional<CodingChat> decode(QIODevice &device, const QDateTime &readAt, ChatTimes *times)
{
    // A ChatTimes used before would otherwise put its old entries ahead of the new ones. After a
    // failed read it may hold the times of the messages read up to then.
    if (times)
        times->clear();
    return ChatReader(device, readAt, times).read();
}

bool safeId(const QString &id)
{
    // The leading dot test covers "." and ".." too, while a dot further in, as in "a.b", is
    // allowed. Both kinds of slash are refused on every platform.
    return !id.isEmpty() && !id.startsWith(QLatin1Char('.')) && !id.contains(QLatin1Char('/'))
        && !id.contains(QLatin1Char('\\')) && !id.contains(QChar(0));
}

} // namespace ChatFile
