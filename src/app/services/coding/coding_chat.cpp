#include "services/coding/coding_chat.h"

#include "core/clock.h"
#include "models/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <atomic>

namespace {

std::atomic<quint64> lastUid{0};

quint64 nextUid()
{
    return ++lastUid;
}

void appendKey(QByteArray &out, const char *key)
{
    out += '"';
    out += key;
    out += "\":";
}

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

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction and no zone, as local time.
std::optional<QDateTime> fastLocal(const QString &text, int *micros)
{
    const qsizetype n = text.size();
    if (n < 19 || text.at(4) != u'-' || text.at(7) != u'-' || (text.at(10) != u'T' && text.at(10) != u' ')
        || text.at(13) != u':' || text.at(16) != u':')
        return std::nullopt;
    bool ok = true;
    const int year = digits(text, 0, 4, &ok);
    const int month = digits(text, 5, 2, &ok);
    const int day = digits(text, 8, 2, &ok);
    const int hour = digits(text, 11, 2, &ok);
    const int minute = digits(text, 14, 2, &ok);
    const int second = digits(text, 17, 2, &ok);
    if (!ok)
        return std::nullopt;
    int ms = 0;
    int us = 0;
    if (n > 19) {
        if (text.at(19) != u'.' && text.at(19) != u',')
            return std::nullopt;
        const qsizetype fraction = n - 20;
        if (fraction < 1)
            return std::nullopt;
        // Up to six digits count; further ones (nanoseconds) are dropped.
        int value = 0;
        for (qsizetype i = 0; i < fraction; ++i) {
            const char16_t c = text.at(20 + i).unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            if (i < 6)
                value = value * 10 + int(c - u'0');
        }
        for (qsizetype i = fraction; i < 6; ++i)
            value *= 10;
        ms = value / 1000;
        us = value % 1000;
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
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
    m.at = at ? *at : readAt;
    m.micros = at ? micros : 0;
}

// With `times`, the message's time text goes there and its time stays unset.
CodingMsg readMessage(const QJsonObject &o, const QDateTime &readAt, QStringList *times)
{
    CodingMsg m;
    m.role = json_read::text(o.value(QLatin1String("role")));
    m.text = json_read::text(o.value(QLatin1String("text")));
    m.tool = json_read::text(o.value(QLatin1String("tool")));
    m.label = json_read::text(o.value(QLatin1String("label")));
    const QString at = json_read::text(o.value(QLatin1String("at")));
    if (times)
        times->append(at);
    else
        setTime(m, at, readAt);
    m.uid = nextUid();
    return m;
}

} // namespace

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

namespace ChatFile {

void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qsizetype run = 0; // start of the stretch that needs no escape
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
    QDateTime at = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    return at.toLocalTime();
}

QByteArray encode(const CodingChat &chat)
{
    QByteArray out;
    qsizetype estimate = 128 + chat.id.size() + chat.title.size() * 3;
    for (const CodingMsg &m : chat.messages)
        estimate += 80 + (m.text.size() + m.tool.size() + m.label.size()) * 3 / 2;
    out.reserve(estimate);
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
    bool first = true;
    for (const CodingMsg &m : chat.messages) {
        if (!first)
            out += ',';
        first = false;
        out += '{';
        appendKey(out, "role");
        appendString(out, m.role);
        out += ',';
        appendKey(out, "text");
        appendString(out, m.text);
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
    out += "]}";
    return out;
}

std::optional<CodingChat> decode(const QByteArray &bytes, const QDateTime &readAt)
{
    return decode(bytes, readAt, nullptr);
}

void applyTimes(CodingChat &chat, const QStringList &times, const QDateTime &readAt)
{
    for (qsizetype i = 0; i < chat.messages.size(); ++i)
        setTime(chat.messages[i], i < times.size() ? times.at(i) : QString(), readAt);
}

std::optional<CodingChat> decode(const QByteArray &bytes, const QDateTime &readAt, QStringList *times)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue messages = o.value(QLatin1String("messages"));
    if (!messages.isUndefined() && !messages.isNull() && !messages.isArray())
        return std::nullopt;
    CodingChat chat;
    chat.id = json_read::text(o.value(QLatin1String("id")));
    chat.title = json_read::text(o.value(QLatin1String("title")));
    chat.sessionId = json_read::text(o.value(QLatin1String("session_id")));
    chat.epic = json_read::text(o.value(QLatin1String("epic")));
    chat.kind = json_read::text(o.value(QLatin1String("kind")));
    chat.reworkFor = json_read::text(o.value(QLatin1String("rework_for")));
    if (messages.isArray()) {
        const QJsonArray list = messages.toArray();
        chat.messages.reserve(list.size());
        for (const QJsonValue &v : list)
            if (v.isObject())
                chat.messages.append(readMessage(v.toObject(), readAt, times));
    }
    return chat;
}

bool safeId(const QString &id)
{
    return !id.isEmpty() && !id.startsWith(QLatin1Char('.')) && !id.contains(QLatin1Char('/'))
        && !id.contains(QLatin1Char('\\')) && !id.contains(QChar(0));
}

} // namespace ChatFile
