/*
 * Scans raw JSON text without building a document, so members come out in the order they are
 * written. The scanners are templates over UTF-16 and UTF-8 views, and small overloads such as at,
 * space and skipString hide the difference. eachMember and elementsOf step through one container
 * and use skipValue to jump over each value whole, however deeply it nests. Values are returned as
 * views into the caller's text, which must outlive them; only keys are copied.
 */
#include "services/agents/json_order.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>

namespace {

// One code unit of either text form.
char16_t at(QStringView t, qsizetype i)
{
    return t.at(i).unicode();
}
char16_t at(QByteArrayView t, qsizetype i)
{
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. The scanners
    // look for ASCII characters, which never occur inside a multi-byte UTF-8 sequence.
    return uchar(t.at(i));
}

bool space(QStringView t, qsizetype i)
{
    return t.at(i).isSpace();
}
// Valid JSON has no other blanks between its tokens.
bool space(QByteArrayView t, qsizetype i)
{
    const char c = t.at(i);
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
}

template<class View>
qsizetype skipSpace(View t, qsizetype i)
{
    while (i < t.size() && space(t, i))
        ++i;
    return i;
}

// End of the string starting at i (the opening quote), after its closing quote.
qsizetype skipString(QStringView t, qsizetype i)
{
    const qsizetype size = t.size();
    for (++i; i < size; ++i) {
        const char16_t c = at(t, i);
        // The escaped character is skipped, so \" does not end the string. If the text stops right
        // after the backslash, i passes the end and size is returned.
        if (c == u'\\')
            ++i;
        else if (c == u'"')
            return i + 1;
    }
    return size;
}
// The same of bytes, a quote at a time: the closing one is the first after
// an even run of backslashes (a backslash takes the character after it).
qsizetype skipString(QByteArrayView t, qsizetype i)
{
    const char *const data = t.data();
    const qsizetype size = t.size();
    const qsizetype first = i + 1;
    for (qsizetype from = first; from < size;) {
        const void *hit = std::memchr(data + from, '"', size_t(size - from));
        if (!hit)
            return size;
        const qsizetype quote = static_cast<const char *>(hit) - data;
        qsizetype run = quote;
        while (run > first && data[run - 1] == '\\')
            --run;
        if ((quote - run) % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
    return size;
}

// End of the value starting at i.
template<class View>
qsizetype skipValue(View t, qsizetype i)
{
    i = skipSpace(t, i);
    if (i >= t.size())
        return i;
    const char16_t c = at(t, i);
    if (c == u'"')
        return skipString(t, i);
    if (c == u'{' || c == u'[') {
        // Braces and brackets share one counter, since only the end of the value is wanted;
        // whether the kinds match is not checked.
        int depth = 0;
        for (; i < t.size(); ++i) {
            const char16_t d = at(t, i);
            if (d == u'"') {
                // One less, because the loop adds one again. Jumping over strings keeps a brace
                // inside quotes out of the count.
                i = skipString(t, i) - 1;
            } else if (d == u'{' || d == u'[') {
                ++depth;
            } else if (d == u'}' || d == u']') {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return t.size();
    }
    // Numbers, true, false and null run to the next delimiter. Blanks before it stay in the span,
    // so "[1 ,2]" gives "1 " as its first element.
    while (i < t.size() && at(t, i) != u',' && at(t, i) != u'}' && at(t, i) != u']')
        ++i;
    return i;
}

// The key of a complete string literal that holds no escape, control
// character or surrogate: its text is the literal's inside.
bool plainKey(QStringView raw)
{
    // A lone quote has size 1 and must be turned away before the slicing below, which takes two
    // characters off.
    if (raw.size() < 2 || raw.back() != QLatin1Char('"'))
        return false;
    for (const QChar c : raw.sliced(1, raw.size() - 2))
        if (c.unicode() < 0x20 || c == QLatin1Char('\\') || c.isSurrogate())
            return false;
    return true;
}
bool plainKey(QByteArrayView raw)
{
    if (raw.size() < 2 || raw.back() != '"')
        return false;
    for (const char c : raw.sliced(1, raw.size() - 2))
        if (uchar(c) < 0x20 || c == '\\')
            return false;
    return true;
}

QString inside(QStringView raw)
{
    // Needs a literal that plainKey has accepted, since it cuts off both quotes unchecked.
    return raw.sliced(1, raw.size() - 2).toString();
}
QString inside(QByteArrayView raw)
{
    return QString::fromUtf8(raw.sliced(1, raw.size() - 2));
}

QByteArray utf8(QStringView raw)
{
    return raw.toUtf8();
}
QByteArray utf8(QByteArrayView raw)
{
    return raw.toByteArray();
}

template<class View>
QString unquote(View raw)
{
    if (plainKey(raw))
        return inside(raw);
    // Escapes are left to Qt's parser. The literal is wrapped in an array because a JSON document
    // in Qt holds an object or an array; if parsing fails, the result is an empty string.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + utf8(raw) + "]");
    return doc.array().at(0).toString();
}

// Whether the raw key literal names another key than key.
bool otherKey(QStringView raw, const QString &key)
{
    return plainKey(raw) ? raw.sliced(1, raw.size() - 2) != key : unquote(raw) != key;
}
bool otherKey(QByteArrayView raw, const QString &key)
{
    if (!plainKey(raw))
        return unquote(raw) != key;
    const QByteArrayView inner = raw.sliced(1, raw.size() - 2);
    // Compares UTF-16 with UTF-8 directly, so looking for a member needs no new string for each
    // key it passes.
    return QtPrivate::compareStrings(QStringView(key), QUtf8StringView(inner.data(), inner.size())) != 0;
}

// Calls visit(raw key literal, value span) for each member in written
// order until it returns false.
template<class View, class Visit>
void eachMember(View t, Visit visit)
{
    qsizetype i = skipSpace(t, 0);
    if (i >= t.size() || at(t, i) != u'{')
        return;
    ++i;
    for (;;) {
        i = skipSpace(t, i);
        if (i >= t.size() || at(t, i) != u'"')
            return;
        const qsizetype keyEnd = skipString(t, i);
        const View key = t.sliced(i, keyEnd - i);
        i = skipSpace(t, keyEnd);
        if (i >= t.size() || at(t, i) != u':')
            return;
        const qsizetype start = skipSpace(t, i + 1);
        const qsizetype end = skipValue(t, start);
        // The member is handed over before the comma is looked for, so a cut-off text such as
        // {"a":1 still delivers a.
        if (!visit(key, t.sliced(start, end - start)))
            return;
        i = skipSpace(t, end);
        if (i >= t.size() || at(t, i) != u',')
            return;
        // A comma before the closing brace does no harm: the next turn finds no quote and ends the
        // walk.
        ++i;
    }
}

template<class View>
QList<View> elementsOf(View t)
{
    QList<View> out;
    qsizetype i = skipSpace(t, 0);
    if (i >= t.size() || at(t, i) != u'[')
        return out;
    ++i;
    for (;;) {
        const qsizetype start = skipSpace(t, i);
        // Covers both the empty array and a comma before the bracket.
        if (start >= t.size() || at(t, start) == u']')
            return out;
        const qsizetype end = skipValue(t, start);
        // A gap, as in "[1,,2]", yields an empty span, so later elements keep their positions.
        out.append(t.sliced(start, end - start));
        i = skipSpace(t, end);
        if (i >= t.size() || at(t, i) != u',')
            return out;
        ++i;
    }
}

template<class View>
QStringList keysOf(View t)
{
    QStringList out;
    eachMember(t, [&out](View key, View) {
        out << unquote(key);
        return true;
    });
    return out;
}

} // namespace

QList<QPair<QString, QStringView>> JsonSpans::members(QStringView t)
{
    QList<QPair<QString, QStringView>> out;
    eachMember(t, [&out](QStringView key, QStringView value) {
        out.append(qMakePair(unquote(key), value));
        return true;
    });
    return out;
}

QList<QStringView> JsonSpans::elements(QStringView t)
{
    return elementsOf(t);
}

QList<QByteArrayView> JsonSpans::elements(QByteArrayView t)
{
    return elementsOf(t);
}

namespace {

// The value of the first member of that name.
template<class View>
View memberOf(View objectText, const QString &key)
{
    View found;
    eachMember(objectText, [&](View raw, View value) {
        if (otherKey(raw, key))
            return true;
        // Returning false stops the walk, so with {"a":1,"a":2} the result is 1 and the rest of
        // the text is not scanned.
        found = value;
        return false;
    });
    return found;
}

} // namespace

QStringView JsonSpans::member(QStringView objectText, const QString &key)
{
    return memberOf(objectText, key);
}

QByteArrayView JsonSpans::member(QByteArrayView objectText, const QString &key)
{
    return memberOf(objectText, key);
}

QStringList JsonSpans::keys(QStringView objectText)
{
    return keysOf(objectText);
}

QStringList JsonSpans::keys(QByteArrayView objectText)
{
    return keysOf(objectText);
}
