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

QString unquote(QStringView raw)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + raw.toUtf8() + "]");
    return doc.array().at(0).toString();
}

} // namespace

QList<QPair<QString, QStringView>> JsonSpans::members(QStringView t)
{
    QList<QPair<QString, QStringView>> out;
    qsizetype i = skipSpace(t, 0);
    if (i >= t.size() || t.at(i) != QLatin1Char('{'))
        return out;
    ++i;
    for (;;) {
        i = skipSpace(t, i);
        if (i >= t.size() || t.at(i) != QLatin1Char('"'))
            return out;
        const qsizetype keyEnd = skipString(t, i);
        const QString key = unquote(t.mid(i, keyEnd - i));
        i = skipSpace(t, keyEnd);
        if (i >= t.size() || t.at(i) != QLatin1Char(':'))
            return out;
        const qsizetype start = skipSpace(t, i + 1);
        const qsizetype end = skipValue(t, start);
        out.append(qMakePair(key, t.mid(start, end - start)));
        i = skipSpace(t, end);
        if (i >= t.size() || t.at(i) != QLatin1Char(','))
            return out;
        ++i;
    }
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
    for (const auto &m : members(objectText))
        if (m.first == key)
            return m.second;
    return {};
}

QStringList JsonSpans::keys(QStringView objectText)
{
    QStringList out;
    for (const auto &m : members(objectText))
        out << m.first;
    return out;
}
