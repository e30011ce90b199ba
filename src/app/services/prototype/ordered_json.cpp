// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/prototype/ordered_json.h"

#include <QCborArray>
#include <QCborMap>
#include <QLocale>

#include <cmath>
#include <cstring>

namespace {

// Reads JSON text into CBOR values and writes such values back as JSON, keeping object members in
// the order they came, since a QCborMap keeps insertion order. parse() runs a recursive-descent
// Reader over the bytes: value() picks a reader by the first byte, and object() and array() call
// value() again for what they hold. Those methods share one cursor, which moves forward as text is
// accepted, and a false return carries the first failure up to parse(). On the way out, write()
// and append() both go through writeValue(), which recurses over maps and arrays and leaves all
// quoting to writeString().
constexpr int kMaxDepth = 1024;

// A cursor over text it does not own: `begin` serves only for error offsets, and the bytes must
// stay alive and unchanged while reading. The end is found by comparing `p` with `end`, not by a
// terminating zero, so each look at `*p` needs that check first.
struct Reader
{
    const char *p;
    const char *end;
    const char *begin;
    QString error;

    // Returns false in every case, so a caller can report and leave in one statement. Only the
    // first message is kept, with the cursor's offset at that moment.
    bool fail(const char *what)
    {
        if (error.isEmpty())
            error = QStringLiteral("%1 at offset %2").arg(QLatin1String(what), QString::number(p - begin));
        return false;
    }

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    // Compares the whole word but not what follows it: "truex" passes here, and the caller then
    // stops at the "x".
    bool literal(const char *word, QCborValue value, QCborValue &out)
    {
        const qsizetype n = qsizetype(std::strlen(word));
        if (end - p < n || std::memcmp(p, word, size_t(n)) != 0)
            return fail("unexpected character");
        p += n;
        out = std::move(value);
        return true;
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Moves the cursor only once all four digits are good. For "00e9" the unit goes 0, 0, 14, 233.
    bool hex4(char16_t &unit)
    {
        if (end - p < 4)
            return fail("bad escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p[i]);
            if (d < 0)
                return fail("bad escape");
            unit = char16_t(unit * 16 + d);
        }
        p += 4;
        return true;
    }

    // Expects the cursor on the opening quote and leaves it after the closing one. Raw bytes
    // gather in `utf8` and decoded text in `result`; keeping bytes until a flush means a
    // multi-byte character is decoded in one piece.
    bool string(QString &out)
    {
        ++p; // opening quote
        QByteArray utf8;
        QString result;
        auto flush = [&] {
            if (!utf8.isEmpty()) {
                result += QString::fromUtf8(utf8);
                utf8.clear();
            }
        };
        while (p < end) {
            // A run without quote, escape or control character goes in whole.
            const char *run = p;
            while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                ++p;
            if (p >= end)
                break;
            // Nothing was gathered before this run, so there was no escape and the run is the
            // whole string: it is decoded straight from the input.
            if (*p == '"' && utf8.isEmpty() && result.isEmpty()) {
                out = QString::fromUtf8(run, p - run);
                ++p;
                return true;
            }
            utf8.append(run, p - run);
            const char c = *p;
            if (c == '"') {
                ++p;
                flush();
                out = result;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in string");
            ++p;
            if (p >= end)
                return fail("unterminated string");
            const char e = *p++;
            switch (e) {
            case '"':
                utf8 += '"';
                break;
            case '\\':
                utf8 += '\\';
                break;
            case '/':
                utf8 += '/';
                break;
            case 'b':
                utf8 += '\b';
                break;
            case 'f':
                utf8 += '\f';
                break;
            case 'n':
                utf8 += '\n';
                break;
            case 'r':
                utf8 += '\r';
                break;
            case 't':
                utf8 += '\t';
                break;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(unit))
                    return false;
                flush();
                result += QChar(unit);
                break;
            }
            default:
                return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }

    bool number(QCborValue &out)
    {
        const char *start = p;
        bool integral = true;
        if (p < end && *p == '-')
            ++p;
        // Asking for a digit here keeps out words such as "-inf", which the conversion to double
        // would take.
        if (p >= end || !(*p >= '0' && *p <= '9'))
            return fail("bad number");
        // The scan is loose and leaves the judgement to the conversions below: "1-2" is taken
        // whole and then fails both.
        while (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-')) {
            if (*p == '.' || *p == 'e' || *p == 'E')
                integral = false;
            ++p;
        }
        const QByteArray text(start, p - start);
        bool ok = false;
        if (integral) {
            const qint64 v = text.toLongLong(&ok);
            if (ok) {
                out = QCborValue(v);
                return true;
            }
        }
        // Reached by fractions, exponents and integers beyond 64 bits: 9223372036854775808 is one
        // too large for qint64 and becomes a double. A number too large for a double, such as
        // 1e999, is an error.
        const double d = text.toDouble(&ok);
        if (!ok)
            return fail("bad number");
        out = QCborValue(d);
        return true;
    }

    // `depth` counts the containers already open around this value. Space before the value is
    // skipped here; space after it is left to the caller.
    bool value(QCborValue &out, int depth)
    {
        skipSpace();
        if (p >= end)
            return fail("unexpected end");
        switch (*p) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"': {
            QLatin1StringView ascii;
            if (plainAscii(&ascii)) {
                out = QCborValue(ascii);
                return true;
            }
            QString s;
            if (!string(s))
                return false;
            out = QCborValue(s);
            return true;
        }
        case 't':
            return literal("true", QCborValue(true), out);
        case 'f':
            return literal("false", QCborValue(false), out);
        case 'n':
            return literal("null", QCborValue(nullptr), out);
        default:
            return number(out);
        }
    }

    // A string without escapes and of ASCII alone, at the quote: its bytes.
    bool plainAscii(QLatin1StringView *out)
    {
        // The cursor stays on the quote unless the whole string qualifies, so that string() can
        // start over from the same place. The view handed out points into the input text.
        const char *q = p + 1;
        while (q < end && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20
               && static_cast<unsigned char>(*q) < 0x80)
            ++q;
        if (q >= end || *q != '"')
            return false;
        *out = QLatin1StringView(p + 1, q - p - 1);
        p = q + 1;
        return true;
    }

    bool object(QCborValue &out, int depth)
    {
        // Bounds the recursion, and with it the stack: 1024 nested containers are read, the next
        // one fails. Arrays and objects count together.
        if (depth > kMaxDepth)
            return fail("too deeply nested");
        ++p;
        QCborMap map;
        skipSpace();
        if (p < end && *p == '}') {
            ++p;
            out = map;
            return true;
        }
        while (true) {
            skipSpace();
            if (p >= end || *p != '"')
                return fail("expected a key");
            // Keys are nearly always plain ASCII: they go in without a QString.
            QLatin1StringView plainKey;
            QString key;
            const bool plain = plainAscii(&plainKey);
            if (!plain && !string(key))
                return false;
            skipSpace();
            if (p >= end || *p != ':')
                return fail("expected ':'");
            ++p;
            QCborValue v;
            if (!value(v, depth))
                return false;
            // A repeated key overwrites the value but keeps its first place: {"a":1,"b":2,"a":3}
            // gives a = 3, then b = 2.
            if (plain)
                map.insert(plainKey, v);
            else
                map.insert(key, v);
            skipSpace();
            if (p < end && *p == ',') {
                ++p;
                // Back at the top a key is required, so a comma right before the closing brace is
                // an error.
                continue;
            }
            if (p < end && *p == '}') {
                ++p;
                out = map;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool array(QCborValue &out, int depth)
    {
        if (depth > kMaxDepth)
            return fail("too deeply nested");
        ++p;
        QCborArray list;
        skipSpace();
        if (p < end && *p == ']') {
            ++p;
            out = list;
            return true;
        }
        while (true) {
            QCborValue v;
            if (!value(v, depth))
                return false;
            list.append(v);
            skipSpace();
            if (p < end && *p == ',') {
                ++p;
                continue;
            }
            if (p < end && *p == ']') {
                ++p;
                out = list;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }
};

void writeString(QByteArray &out, const QString &s)
{
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    // Runs that need no escape go in whole.
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    for (const char *p = run; p < end; ++p) {
        // Unsigned, because bytes of multi-byte characters are 0x80 and up: as a signed char they
        // would be negative and fall among the control characters.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += QByteArray("\\u00") + QByteArray::number(int(c), 16).rightJustified(2, '0');
        }
    }
    out.append(run, end - run);
    out += '"';
}

// JSON has no infinity or NaN, so they become null. Others get the fewest digits that read back as
// the same double; 2.0 is written "2" and is therefore read back as an integer.
QByteArray doubleText(double d)
{
    if (!std::isfinite(d))
        return "null";
    return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

// `level` is the depth of the line on which the value starts. That line is not indented here, as
// the caller has already placed it; members go to level + 1 and the closing bracket returns to
// `level`, two spaces per level.
void writeValue(QByteArray &out, const QCborValue &v, bool indented, int level)
{
    const auto newline = [&](int l) {
        if (indented) {
            out += '\n';
            out.append(l * 2, ' ');
        }
    };
    if (v.isMap()) {
        const QCborMap map = v.toMap();
        out += '{';
        bool first = true;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!first)
                out += ',';
            first = false;
            newline(level + 1);
            // CBOR allows keys that are not strings, JSON does not: the integer key 5 is written
            // as "5".
            writeString(out, it.key().isString() ? it.key().toString() : OrderedJson::textForm(it.key()));
            out += indented ? ": " : ":";
            writeValue(out, it.value(), indented, level + 1);
        }
        // An empty map stays on one line as {}.
        if (!map.isEmpty())
            newline(level);
        out += '}';
    } else if (v.isArray()) {
        const QCborArray list = v.toArray();
        out += '[';
        bool first = true;
        for (const QCborValue &e : list) {
            if (!first)
                out += ',';
            first = false;
            newline(level + 1);
            writeValue(out, e, indented, level + 1);
        }
        if (!list.isEmpty())
            newline(level);
        out += ']';
    } else if (v.isString()) {
        writeString(out, v.toString());
    } else if (v.isBool()) {
        out += v.toBool() ? "true" : "false";
    } else if (v.isInteger()) {
        out += QByteArray::number(v.toInteger());
    } else if (v.isDouble()) {
        out += doubleText(v.toDouble());
    } else {
        // Also covers undefined and the CBOR kinds without a JSON counterpart, such as byte
        // strings.
        out += "null";
    }
}

} // namespace

namespace OrderedJson {

// A failure gives Undefined, which no JSON text can produce, as a literal null reads as a null
// value. `error` may be null and is written only on failure.
QCborValue parse(const QByteArray &text, QString *error)
{
    Reader r{text.constData(), text.constData() + text.size(), text.constData(), {}};
    QCborValue out;
    bool ok = r.value(out, 0);
    if (ok) {
        r.skipSpace();
        // Only one value is allowed: "1 2" reads the 1, then fails with "trailing characters at
        // offset 2".
        if (r.p != r.end)
            ok = r.fail("trailing characters");
    }
    if (!ok) {
        if (error)
            *error = r.error;
        return QCborValue(QCborValue::Undefined);
    }
    return out;
}

QByteArray write(const QCborValue &value, bool indented)
{
    QByteArray out;
    writeValue(out, value, indented, 0);
    return out;
}

// Adds to what `out` already holds, so a caller can build the surrounding text itself and pass the
// level it has reached; without indentation `level` has no effect.
void append(QByteArray &out, const QCborValue &value, bool indented, int level)
{
    writeValue(out, value, indented, level);
}

void appendString(QByteArray &out, const QString &text)
{
    writeString(out, text);
}

// Differs from write() only for a string at the top, which comes back without quotes or escapes;
// strings inside an array or map keep theirs. writeValue() uses it for keys and it calls back into
// write() for containers.
QString textForm(const QCborValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isInteger())
        return QString::number(value.toInteger());
    if (value.isDouble())
        return QString::fromLatin1(doubleText(value.toDouble()));
    if (value.isArray() || value.isMap())
        return QString::fromUtf8(write(value));
    return QStringLiteral("null");
}

} // namespace OrderedJson
