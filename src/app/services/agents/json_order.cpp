#include "services/agents/json_order.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

qsizetype skipSpace(QStringView t, qsizetype i)
{
    while (i < t.size() && t.at(i).isSpace())
        ++i;
    return i;
}

// End of the string starting at i (the opening quote), after its closing quote.
qsizetype skipString(QStringView t, qsizetype i)
{
    for (++i; i < t.size(); ++i) {
        if (t.at(i) == QLatin1Char('\\'))
            ++i;
        else if (t.at(i) == QLatin1Char('"'))
            return i + 1;
    }
    return t.size();
}

// End of the value starting at i.
qsizetype skipValue(QStringView t, qsizetype i)
{
    i = skipSpace(t, i);
    if (i >= t.size())
        return i;
    const QChar c = t.at(i);
    if (c == QLatin1Char('"'))
        return skipString(t, i);
    if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
        int depth = 0;
        for (; i < t.size(); ++i) {
            const QChar d = t.at(i);
            if (d == QLatin1Char('"')) {
                i = skipString(t, i) - 1;
            } else if (d == QLatin1Char('{') || d == QLatin1Char('[')) {
                ++depth;
            } else if (d == QLatin1Char('}') || d == QLatin1Char(']')) {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return t.size();
    }
    while (i < t.size() && t.at(i) != QLatin1Char(',') && t.at(i) != QLatin1Char('}') && t.at(i) != QLatin1Char(']'))
        ++i;
    return i;
}

// The key of a complete string literal that holds no escape, control
// character or surrogate: its text is the literal's inside.
bool plainKey(QStringView raw)
{
    if (raw.size() < 2 || raw.back() != QLatin1Char('"'))
        return false;
    for (const QChar c : raw.sliced(1, raw.size() - 2))
        if (c.unicode() < 0x20 || c == QLatin1Char('\\') || c.isSurrogate())
            return false;
    return true;
}

QString unquote(QStringView raw)
{
    if (plainKey(raw))
        return raw.sliced(1, raw.size() - 2).toString();
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + raw.toUtf8() + "]");
    return doc.array().at(0).toString();
}

// Calls visit(raw key literal, value span) for each member in written
// order until it returns false.
template<class Visit>
void eachMember(QStringView t, Visit visit)
{
    qsizetype i = skipSpace(t, 0);
    if (i >= t.size() || t.at(i) != QLatin1Char('{'))
        return;
    ++i;
    for (;;) {
        i = skipSpace(t, i);
        if (i >= t.size() || t.at(i) != QLatin1Char('"'))
            return;
        const qsizetype keyEnd = skipString(t, i);
        const QStringView key = t.mid(i, keyEnd - i);
        i = skipSpace(t, keyEnd);
        if (i >= t.size() || t.at(i) != QLatin1Char(':'))
            return;
        const qsizetype start = skipSpace(t, i + 1);
        const qsizetype end = skipValue(t, start);
        if (!visit(key, t.mid(start, end - start)))
            return;
        i = skipSpace(t, end);
        if (i >= t.size() || t.at(i) != QLatin1Char(','))
            return;
        ++i;
    }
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
    QList<QStringView> out;
    qsizetype i = skipSpace(t, 0);
    if (i >= t.size() || t.at(i) != QLatin1Char('['))
        return out;
    ++i;
    for (;;) {
        const qsizetype start = skipSpace(t, i);
        if (start >= t.size() || t.at(start) == QLatin1Char(']'))
            return out;
        const qsizetype end = skipValue(t, start);
        out.append(t.mid(start, end - start));
        i = skipSpace(t, end);
        if (i >= t.size() || t.at(i) != QLatin1Char(','))
            return out;
        ++i;
    }
}

QStringView JsonSpans::member(QStringView objectText, const QString &key)
{
    QStringView found;
    eachMember(objectText, [&](QStringView raw, QStringView value) {
        // The first member of that name.
        if (plainKey(raw) ? raw.sliced(1, raw.size() - 2) != key : unquote(raw) != key)
            return true;
        found = value;
        return false;
    });
    return found;
}

QStringList JsonSpans::keys(QStringView objectText)
{
    QStringList out;
    eachMember(objectText, [&out](QStringView key, QStringView) {
        out << unquote(key);
        return true;
    });
    return out;
}
