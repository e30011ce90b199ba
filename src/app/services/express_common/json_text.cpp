/*
 * Turns JSON values into text by walking them recursively and appending to one string. OrderedJson
 * collects members in a vector, and its text() hands them to a JsonWriter, which writes nested
 * ordered objects with object() and plain Qt values with value(). json_text::write starts the same
 * writer at value() for a lone QJsonValue. Keys and strings both pass through json_text::quote, so
 * escaping is decided in one place.
 */
#include "services/express_common/json_text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

// Holds the state of one write: the indent is set before the first call and the text grows in out.
// The level passed down is the depth of the container being written; its members go one level
// deeper.
struct JsonWriter
{
    int indent = 0;
    QString out;

    // With indent 2 and level 1 this appends a line break and two blanks. With indent 0 it appends
    // nothing, which keeps the text on one line.
    void newline(int level)
    {
        if (indent <= 0)
            return;
        out += u'\n';
        out += QString(level * indent, u' ');
    }

    void separator() { out += indent > 0 ? QStringLiteral(": ") : QStringLiteral(":"); }

    void number(double d)
    {
        // JSON has no notation for infinity or NaN, so they become null.
        if (!std::isfinite(d)) {
            out += QStringLiteral("null");
            return;
        }
        // Whole numbers below 2^53 are exact in a double and fit qint64, so 3.0 is written as 3,
        // without a fraction or exponent.
        if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
            out += QString::number(qint64(d));
            return;
        }
        // 17 significant digits are enough to read the same double back. Large whole numbers also
        // come here: 1e20 gives 1e+20.
        out += QString::number(d, 'g', 17);
    }

    void value(const QJsonValue &v, int level)
    {
        switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            out += QStringLiteral("null");
            break;
        case QJsonValue::Bool:
            out += v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
            break;
        case QJsonValue::Double:
            number(v.toDouble());
            break;
        case QJsonValue::String:
            out += json_text::quote(v.toString());
            break;
        case QJsonValue::Array: {
            const QJsonArray a = v.toArray();
            // An empty array stays [] even when indenting, instead of being split over two lines.
            if (a.isEmpty()) {
                out += QStringLiteral("[]");
                break;
            }
            out += u'[';
            for (qsizetype i = 0; i < a.size(); ++i) {
                if (i)
                    out += u',';
                newline(level + 1);
                value(a.at(i), level + 1);
            }
            newline(level);
            out += u']';
            break;
        }
        case QJsonValue::Object: {
            const QJsonObject o = v.toObject();
            if (o.isEmpty()) {
                out += QStringLiteral("{}");
                break;
            }
            out += u'{';
            bool first = true;
            for (auto it = o.begin(); it != o.end(); ++it) {
                // exchange gives true only for the first member, so the comma goes before each
                // later one and none trails.
                if (!std::exchange(first, false))
                    out += u',';
                newline(level + 1);
                out += json_text::quote(it.key());
                separator();
                value(it.value(), level + 1);
            }
            newline(level);
            out += u'}';
            break;
        }
        }
    }

    void object(const OrderedJson &o, int level)
    {
        if (o._members.empty()) {
            out += QStringLiteral("{}");
            return;
        }
        out += u'{';
        bool first = true;
        for (const auto &m : o._members) {
            if (!std::exchange(first, false))
                out += u',';
            newline(level + 1);
            out += json_text::quote(m.key);
            separator();
            // The pointer tells the two kinds of member apart. A member added as a null value has
            // no object and is written as null by value().
            if (m.object)
                object(*m.object, level + 1);
            else
                value(m.value, level + 1);
        }
        newline(level);
        out += u'}';
    }
};

// Keys are not compared, so adding a key twice writes it twice. Returning the object lets calls be
// chained.
OrderedJson &OrderedJson::add(const QString &key, const QJsonValue &value)
{
    _members.push_back(Member{key, value, nullptr});
    return *this;
}

// Stores a copy: members added to the passed object afterwards do not appear here.
OrderedJson &OrderedJson::add(const QString &key, const OrderedJson &object)
{
    _members.push_back(Member{key, QJsonValue(), std::make_shared<OrderedJson>(object)});
    return *this;
}

QString OrderedJson::text(int indent) const
{
    JsonWriter w;
    w.indent = indent;
    w.object(*this, 0);
    return w.out;
}

namespace json_text {

QString write(const QJsonValue &value, int indent)
{
    JsonWriter w;
    w.indent = indent;
    w.value(value, 0);
    return w.out;
}

QString quote(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

} // namespace json_text
