/*
 * Turns the JSON event lines printed by agent programs into journal entries with Russian titles.
 * Each public logging function names a source and a mapper; readLine() does the shared checks and
 * parsing, the mapper picks the entries out of the object, and LineEntries passes them to AiLog
 * with the line's source and context. Already parsed objects take a shorter way through
 * aiLogClaudeObject() into the same mapper. If a mapper throws, the raw line is logged, so a
 * change of format does not lose it. The other public functions turn message content and tool
 * calls into text, and pretty() prints JSON values for the bodies.
 */
#include "services/ai_log/ai_log_lines.h"

#include "core/text_format.h"
#include "models/json_read.h"
#include "services/ai_log/ai_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

using json_read::text;

namespace {

// A missing key reads as Undefined, so a missing field and an explicit null are treated alike.
bool present(const QJsonValue &v)
{
    return !v.isUndefined() && !v.isNull();
}

// The entries of one line: all carry the line's source and context.
class LineEntries
{
public:
    LineEntries(QString source, QString context) : _source(std::move(source)), _context(std::move(context)) {}

    // No time is passed on, so the journal dates each entry as it arrives, and the entries of one
    // line keep their order.
    void add(AiLogKind kind, const QString &title, const QString &body, const QString &meta = {}) const
    {
        // Without a suffix the title is kept as given (most are literals: no copy).
        AiLog::instance()->add(_source, kind, _suffix.isEmpty() ? title : title + _suffix, body, std::nullopt, _context,
                               meta);
    }
    // The whole line as unreadable output.
    void raw(const QString &trimmed) const
    {
        // Passes the title straight on, so it carries no suffix even after setSuffix().
        AiLog::instance()->add(_source, AiLogKind::info, QStringLiteral("Вывод"), trimmed, std::nullopt, _context);
    }
    // Appended to every title from now on (a sub-agent's line).
    void setSuffix(QString suffix) { _suffix = std::move(suffix); }

private:
    QString _source;
    QString _context;
    QString _suffix;
};

using MapLine = void (*)(const QJsonObject &object, const QString &trimmed, LineEntries &entries);

// The steps every reader shares: nothing while the journal is off or for an
// empty line; a line that is not a JSON object (or, with braceFirst, does
// not start with "{") is one "Вывод" entry; so is a line whose mapping
// failed half-way, after the entries it already gave.
void readLine(const QString &source, const QString &context, const QString &line, const QJsonObject *decoded,
              bool braceFirst, MapLine map)
{
    // Checked before the parsing, so a disabled journal costs almost nothing per line.
    if (!AiLog::instance()->enabled())
        return;
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    LineEntries entries(source, context);
    std::optional<QJsonObject> object;
    // With an object already decoded, the line is not parsed again; its trimmed text is still
    // needed for the mapper and for raw().
    if (decoded)
        object = *decoded;
    else if (!braceFirst || trimmed.startsWith(QLatin1Char('{')))
        object = json_read::parseObject(trimmed);
    if (!object)
        return entries.raw(trimmed);
    try {
        map(*object, trimmed, entries);
    } catch (...) {
        entries.raw(trimmed);
    }
}

// An amount with at most four significant digits, without exponent or
// trailing zeros ("0.00014", "1.235", "12346"); a value that is no number
// is shown as it is.
QString money(const QJsonValue &value)
{
    const std::optional<double> n = json_read::number(value);
    if (!n || !std::isfinite(*n))
        return text(value);
    // Zero is handled apart because its logarithm is minus infinity, which cannot become an int.
    if (*n == 0)
        return QStringLiteral("0");
    constexpr int significant = 4;
    const int magnitude = int(std::floor(std::log10(std::fabs(*n))));
    // The decimals follow from the magnitude: 0.00014 has magnitude -4 and gets 4 - 1 + 4 = 7
    // decimals, "0.0001400", trimmed below to "0.00014". For 12345.6 the magnitude is 4, the
    // result -1 is raised to 0, and the number is written "12346".
    QString out = TextFormat::decimal(*n, std::clamp(significant - 1 - magnitude, 0, 20));
    // Zeros are cut only after a decimal point; otherwise 1200 would turn into 12.
    if (out.contains(QLatin1Char('.'))) {
        while (out.endsWith(QLatin1Char('0')))
            out.chop(1);
        if (out.endsWith(QLatin1Char('.')))
            out.chop(1);
    }
    return out;
}

// A turn's outcome in Russian. A failed turn can still carry the subtype
// "success"; an outcome this program does not know stays as it came.
QString outcomeWord(const QString &subtype, bool failed)
{
    if (subtype == QLatin1String("success"))
        return failed ? QStringLiteral("ошибка") : QStringLiteral("готово");
    if (subtype == QLatin1String("error_max_turns"))
        return QStringLiteral("ошибка: кончились шаги");
    if (subtype == QLatin1String("error_max_budget_usd"))
        return QStringLiteral("ошибка: кончился бюджет");
    if (subtype == QLatin1String("error_during_execution"))
        return QStringLiteral("ошибка во время работы");
    return subtype;
}

// Logs the end of a turn as one entry: steps, cost and outcome on the first line, the result text
// under it, and the token figures as meta. Fields that are absent or null are left out.
void claudeResult(const QJsonObject &o, LineEntries &entries)
{
    const AiLogKind kind = json_read::boolean(o.value(QStringLiteral("is_error"))) ? AiLogKind::error : AiLogKind::info;
    const std::optional<double> durationMs = json_read::number(o.value(QStringLiteral("duration_ms")));
    QString meta;
    const QJsonObject u = json_read::object(o.value(QStringLiteral("usage")));
    if (!u.isEmpty()) {
        const auto num = [&u](const char *key) { return json_read::number(u.value(QLatin1String(key))); };
        const std::optional<double> answer = num("output_tokens");
        // The input is reported in three separate parts, so the request size is their sum: 10 new,
        // 200 written to the cache and 3000 read from it give 3210, of which 3000 are shown as
        // cached.
        const double request = num("input_tokens").value_or(0) + num("cache_creation_input_tokens").value_or(0)
            + num("cache_read_input_tokens").value_or(0);
        const double cached = num("cache_read_input_tokens").value_or(0);
        std::optional<double> generate;
        const auto api = json_read::number(o.value(QStringLiteral("duration_api_ms")));
        // The speed uses the time spent in API calls, not the whole turn, which also includes tool
        // runs: 500 tokens in 10000 ms of calls give 50 per second. The elapsed time shown beside
        // it is still "duration_ms".
        if (answer && api && *api > 0)
            generate = *answer / (*api / 1000.0);
        std::optional<std::chrono::milliseconds> elapsed;
        if (durationMs)
            elapsed = std::chrono::milliseconds(json_read::count(o.value(QStringLiteral("duration_ms"))));
        // The speed is computed here, not reported, hence approx is true.
        meta = AiLog::stats(answer, request, true, cached, elapsed, generate);
    }
    QStringList first;
    if (present(o.value(QStringLiteral("num_turns"))))
        first << QStringLiteral("шагов ") + text(o.value(QStringLiteral("num_turns")));
    if (present(o.value(QStringLiteral("total_cost_usd"))))
        first << QStringLiteral("стоимость $") + money(o.value(QStringLiteral("total_cost_usd")));
    if (present(o.value(QStringLiteral("subtype"))))
        first << outcomeWord(text(o.value(QStringLiteral("subtype"))), kind == AiLogKind::error);
    // The duration goes into the body only when there is no usage. Otherwise meta is never empty,
    // since a request count is always passed, and it already holds the time.
    if (meta.isEmpty() && durationMs)
        first << QStringLiteral("длительность ")
                + QString::number(json_read::integer(o.value(QStringLiteral("duration_ms")))) + QStringLiteral(" мс");
    QString body = first.join(QStringLiteral(" · "));
    const QString result = text(o.value(QStringLiteral("result")));
    if (!result.isEmpty())
        body += QLatin1Char('\n') + result;
    entries.add(kind, QStringLiteral("Итог хода"), body, meta);
}

// Chooses the entries by the line's type. A type not listed here gives no entry at all, whereas
// mapCodex() and mapKimi() log unknown events whole.
void mapClaudeObject(const ClaudeObject &line, LineEntries &entries)
{
    const QJsonObject &o = line.object;
    // Must come before the first add(), because the suffix applies only to titles added after it.
    if (line.fromSubagent())
        entries.setSuffix(QStringLiteral(" · субагент"));
    const QString &type = line.type;
    if (type == QLatin1String("system")) {
        // Of the system lines only the session start is logged; other subtypes pass silently.
        if (text(o.value(QStringLiteral("subtype"))) == QLatin1String("init"))
            entries.add(AiLogKind::info, QStringLiteral("Сессия"),
                        QStringLiteral("модель: ") + text(o.value(QStringLiteral("model")))
                            + QStringLiteral("\nпапка: ") + text(o.value(QStringLiteral("cwd")))
                            + QStringLiteral("\nсессия: ") + text(o.value(QStringLiteral("session_id"))));
    } else if (type == QLatin1String("assistant")) {
        // One message can hold several elements; each becomes its own entry, in the order they
        // came.
        for (qsizetype index = 0; index < line.elements.size(); ++index) {
            const ClaudeElement &element = line.elements.at(index);
            if (!element.isObject)
                continue;
            const QJsonObject &el = element.object;
            const QString &et = element.type;
            if (et == QLatin1String("text")) {
                entries.add(AiLogKind::response, QStringLiteral("Ответ"), element.text);
            } else if (et == QLatin1String("thinking")) {
                const QString thinking = text(el.value(QStringLiteral("thinking"))).trimmed();
                // Blank reasoning gives no entry, while an answer element above is logged even
                // when its text is empty.
                if (!thinking.isEmpty())
                    entries.add(AiLogKind::info, QStringLiteral("Размышление"), thinking);
            } else if (et == QLatin1String("tool_use")) {
                entries.add(AiLogKind::tool,
                            QStringLiteral("Инструмент ") + text(el.value(QStringLiteral("name")), QStringLiteral("?")),
                            pretty(el.value(QStringLiteral("input"))));
            }
        }
    } else if (type == QLatin1String("user")) {
        for (const ClaudeElement &element : line.elements) {
            // User lines are read only for tool results; other elements, such as plain text, are
            // passed over.
            if (!element.isObject || element.type != QLatin1String("tool_result"))
                continue;
            const QJsonObject &el = element.object;
            const bool failed = json_read::boolean(el.value(QStringLiteral("is_error")));
            entries.add(failed ? AiLogKind::error : AiLogKind::toolResult,
                        failed ? QStringLiteral("Инструмент вернул ошибку") : QStringLiteral("Результат инструмента"),
                        aiResultText(el.value(QStringLiteral("content"))));
        }
    } else if (type == QLatin1String("result")) {
        claudeResult(o, entries);
    } else if (type == QLatin1String("control_request")) {
        // A request for permission to use a tool. The body holds the description and the input,
        // each only if it has text; pretty() gives an empty string for an absent input.
        const QJsonObject request = json_read::object(o.value(QStringLiteral("request")));
        QStringList parts;
        const QString description = text(request.value(QStringLiteral("description")));
        if (!description.isEmpty())
            parts << description;
        const QString input = pretty(request.value(QStringLiteral("input")));
        if (!input.isEmpty())
            parts << input;
        entries.add(AiLogKind::tool,
                    QStringLiteral("Просит разрешения: ")
                        + text(request.value(QStringLiteral("tool_name")), QStringLiteral("?")),
                    parts.join(QLatin1Char('\n')));
    }
}

// Adapts mapClaudeObject() to the MapLine signature. The trimmed text is not needed, as unknown
// types are not logged.
void mapClaude(const QJsonObject &o, const QString &, LineEntries &entries)
{
    mapClaudeObject(ClaudeObject(o), entries);
}

// The error, else the message, else the whole event, as pretty text.
QString failureText(const QJsonObject &o)
{
    if (present(o.value(QStringLiteral("error"))))
        return pretty(o.value(QStringLiteral("error")));
    if (present(o.value(QStringLiteral("message"))))
        return pretty(o.value(QStringLiteral("message")));
    return pretty(o);
}

// Returns the message of an error event that only reports a new connection attempt, and an empty
// string for anything else. The match is case-sensitive and looks at the start of the trimmed
// message.
QString codexReconnect(const QJsonObject &event)
{
    if (text(event.value(QStringLiteral("type"))) != QLatin1String("error"))
        return {};
    const QString message = text(event.value(QStringLiteral("message"))).trimmed();
    return message.startsWith(QLatin1String("Reconnecting")) ? message : QString();
}

// A command gives two entries: one when it starts, and one with its exit code and output when it
// is completed. The second repeats the command, so it can be read alone.
void mapCodex(const QJsonObject &o, const QString &trimmed, LineEntries &entries)
{
    const QString type = text(o.value(QStringLiteral("type")));
    const QJsonObject item = json_read::object(o.value(QStringLiteral("item")));
    const QString itemType = text(item.value(QStringLiteral("type")));
    if (type == QLatin1String("item.completed")) {
        // Item types not named in this chain still get an entry, titled with their type and
        // holding the whole item.
        if (itemType == QLatin1String("agent_message"))
            entries.add(AiLogKind::response, QStringLiteral("Ответ"), text(item.value(QStringLiteral("text"))));
        else if (itemType == QLatin1String("reasoning"))
            entries.add(AiLogKind::info, QStringLiteral("Размышление"), text(item.value(QStringLiteral("text"))));
        else if (itemType == QLatin1String("command_execution"))
            entries.add(AiLogKind::toolResult,
                        QStringLiteral("Команда · код ")
                            + text(item.value(QStringLiteral("exit_code")), QStringLiteral("?")),
                        QStringLiteral("$ ") + text(item.value(QStringLiteral("command"))) + QLatin1Char('\n')
                            + text(item.value(QStringLiteral("aggregated_output"))));
        else if (itemType == QLatin1String("file_change"))
            entries.add(AiLogKind::tool, QStringLiteral("Правка файлов"),
                        pretty(item.value(QStringLiteral("changes"))));
        else
            entries.add(AiLogKind::info,
                        present(item.value(QStringLiteral("type"))) ? itemType : QStringLiteral("событие"),
                        pretty(item));
    } else if (type == QLatin1String("item.started")) {
        // Other items are not logged at their start; they appear once, when completed.
        if (itemType == QLatin1String("command_execution"))
            entries.add(AiLogKind::tool, QStringLiteral("Команда"),
                        QStringLiteral("$ ") + text(item.value(QStringLiteral("command"))));
    } else if (type == QLatin1String("turn.completed")) {
        const QJsonObject u = json_read::object(o.value(QStringLiteral("usage")));
        const auto num = [&u](const char *key) { return json_read::number(u.value(QLatin1String(key))); };
        // The body keeps the usage object in full, and meta gives the short figures. No time or
        // speed is passed, so meta holds token counts only.
        entries.add(AiLogKind::info, QStringLiteral("Итог хода"), pretty(o.value(QStringLiteral("usage"))),
                    AiLog::stats(num("output_tokens"), num("input_tokens"), false, num("cached_input_tokens")));
    } else if (type == QLatin1String("error")) {
        // A reconnect arrives as an "error" event although the turn goes on, so it is logged as
        // info rather than as a failure.
        const QString reconnect = codexReconnect(o);
        if (!reconnect.isEmpty())
            entries.add(AiLogKind::info, QStringLiteral("Повтор подключения"), reconnect);
        else
            entries.add(AiLogKind::error, QStringLiteral("Ошибка"), failureText(o));
    } else if (type == QLatin1String("turn.failed")) {
        entries.add(AiLogKind::error, QStringLiteral("Ошибка"), failureText(o));
    } else if (type != QLatin1String("thread.started") && type != QLatin1String("turn.started")) {
        // Start events of a thread or turn are left out on purpose by the condition above; an
        // event of any other unknown type is kept as its raw line.
        entries.add(AiLogKind::info, type.isEmpty() ? QStringLiteral("Событие") : type, trimmed);
    }
}

// One assistant line can hold reasoning, an answer and tool calls together; they are logged in
// that order, and empty parts give no entry.
void mapKimi(const QJsonObject &o, const QString &trimmed, LineEntries &entries)
{
    const QString role = text(o.value(QStringLiteral("role")));
    const QJsonValue content = o.value(QStringLiteral("content"));
    if (role == QLatin1String("assistant")) {
        const QString think = kimiThink(content);
        if (!think.isEmpty())
            entries.add(AiLogKind::info, QStringLiteral("Размышление"), think);
        const QString answer = kimiText(content);
        if (!answer.isEmpty())
            entries.add(AiLogKind::response, QStringLiteral("Ответ"), answer);
        // toArray() gives an empty array when the key is missing, so a line without calls skips
        // the loop.
        for (const QJsonValue &call : o.value(QStringLiteral("tool_calls")).toArray()) {
            const KimiToolCall c = kimiToolCall(call);
            entries.add(AiLogKind::tool, QStringLiteral("Инструмент ") + c.name, pretty(c.arguments));
        }
    } else if (role == QLatin1String("tool")) {
        // A list of parts goes through aiResultText(), which joins their texts; a plain value is
        // shown as it is.
        entries.add(AiLogKind::toolResult, QStringLiteral("Результат инструмента"),
                    content.isArray() ? aiResultText(content) : text(content));
    } else {
        // The title is the event's type, else its role, else the general word; the body is the
        // whole line, so nothing is lost.
        QString title = QStringLiteral("Событие");
        if (present(o.value(QStringLiteral("type"))))
            title = text(o.value(QStringLiteral("type")));
        else if (present(o.value(QStringLiteral("role"))))
            title = role;
        entries.add(AiLogKind::info, title, trimmed);
    }
}

// JSON text as QJsonDocument writes it indented, with two spaces in place
// of its four, straight into the text: keys in the object's order, strings
// escaped the same way (control characters, quotes, backslashes, lone
// surrogates), numbers in their shortest form.
void indent(QString &out, int depth)
{
    // Appends two spaces for each level; resize() fills the added length in one step.
    out.resize(out.size() + 2 * depth, QLatin1Char(' '));
}

// Copies stretches of ordinary characters in one piece and stops only for those needing an escape.
// For a"b it appends a, then the escaped quote, and the closing step appends b.
void writeString(QString &out, QStringView s)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append(QLatin1Char('"'));
    const QChar *const begin = s.data();
    const QChar *const end = begin + s.size();
    const QChar *run = begin;
    for (const QChar *p = begin; p < end; ++p) {
        const char16_t u = p->unicode();
        if (u >= 0x20 && u != u'"' && u != u'\\' && !QChar::isSurrogate(u))
            continue;
        // A complete surrogate pair stays in the current run, and the extra step skips its low
        // half, which would look like a lone one by itself. The bounds check comes first so that
        // p[1] is never read past the end.
        if (QChar::isHighSurrogate(u) && p + 1 < end && p[1].isLowSurrogate()) {
            ++p;
            continue;
        }
        // The run before this character must be written ahead of the escape; the next run starts
        // just after it.
        out.append(QStringView(run, p - run));
        run = p + 1;
        const char *escape = nullptr;
        switch (u) {
        case u'"':
            escape = "\\\"";
            break;
        case u'\\':
            escape = "\\\\";
            break;
        case 0x8:
            escape = "\\b";
            break;
        case 0xc:
            escape = "\\f";
            break;
        case 0xa:
            escape = "\\n";
            break;
        case 0xd:
            escape = "\\r";
            break;
        case 0x9:
            escape = "\\t";
            break;
        default:
            break;
        }
        if (escape) {
            out.append(QLatin1StringView(escape));
        } else {
            const char code[]
                = {'\\', 'u', hex[(u >> 12) & 0xf], hex[(u >> 8) & 0xf], hex[(u >> 4) & 0xf], hex[u & 0xf]};
            out.append(QLatin1StringView(code, sizeof code));
        }
    }
    // Writes what follows the last escape, or the whole string when nothing needed one.
    out.append(QStringView(run, end - run));
    out.append(QLatin1Char('"'));
}

// Declared ahead because arrays and objects write their members through it, and it calls them in
// turn for nested values.
void writeValue(QString &out, const QJsonValue &value, int depth);

// The caller has already placed the cursor, so the opening bracket is not indented; only the
// elements and the closing bracket are. An empty nested array still takes two lines, while
// pretty() handles an empty outermost one itself.
void writeArray(QString &out, const QJsonArray &array, int depth)
{
    out.append(QLatin1StringView("[\n"));
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (i > 0)
            out.append(QLatin1StringView(",\n"));
        indent(out, depth + 1);
        writeValue(out, array.at(i), depth + 1);
    }
    if (!array.isEmpty())
        out.append(QLatin1Char('\n'));
    indent(out, depth);
    out.append(QLatin1Char(']'));
}

void writeObject(QString &out, const QJsonObject &object, int depth)
{
    out.append(QLatin1StringView("{\n"));
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it != object.begin())
            out.append(QLatin1StringView(",\n"));
        indent(out, depth + 1);
        writeString(out, it.key());
        out.append(QLatin1StringView(": "));
        writeValue(out, it.value(), depth + 1);
    }
    // The opening brace already ended its line, so another break is needed only after at least one
    // member.
    if (!object.isEmpty())
        out.append(QLatin1Char('\n'));
    indent(out, depth);
    out.append(QLatin1Char('}'));
}

void writeValue(QString &out, const QJsonValue &value, int depth)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        out.append(value.toBool() ? QLatin1StringView("true") : QLatin1StringView("false"));
        return;
    case QJsonValue::Double: {
        // Integers as read are written in full, other numbers shortest.
        const QVariant number = value.toVariant();
        // Going through double would change large integers: 9007199254740993 would come out as
        // 9007199254740992.
        if (number.typeId() == QMetaType::LongLong) {
            out.append(QString::number(number.toLongLong()));
            return;
        }
        const double d = value.toDouble();
        // JSON has no way to write NaN or an infinity, so they become null.
        if (std::isfinite(d))
            out.append(QString::number(d, 'g', QLocale::FloatingPointShortest));
        else
            out.append(QLatin1StringView("null"));
        return;
    }
    case QJsonValue::String:
        writeString(out, value.toString());
        return;
    case QJsonValue::Array:
        writeArray(out, value.toArray(), depth);
        return;
    case QJsonValue::Object:
        writeObject(out, value.toObject(), depth);
        return;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    out.append(QLatin1StringView("null"));
}

} // namespace

// Text for a journal body. An absent value gives an empty string and null the word "null". A
// string on its own is returned without quotes or escapes, so its line breaks show as such,
// whereas strings inside arrays and objects are escaped.
QString pretty(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
    case QJsonValue::Object: {
        // Without this the writer would spread an empty array or object over two lines.
        if (value.isArray() ? value.toArray().isEmpty() : value.toObject().isEmpty())
            return value.isArray() ? QStringLiteral("[]") : QStringLiteral("{}");
        QString out;
        writeValue(out, value, 0);
        // Grown by appending; the journal keeps it a while.
        out.squeeze();
        return out;
    }
    case QJsonValue::Bool:
    case QJsonValue::Double:
        break;
    }
    return text(value);
}

// Flattens a tool result into text, one line break between parts: a text part "ok" followed by an
// image gives "ok" and then "[картинка]". The image label keeps the part's data out of the
// journal, and unknown parts are printed as JSON.
QString aiResultText(const QJsonValue &content)
{
    if (content.isString())
        return content.toString();
    if (!content.isArray())
        return pretty(content);
    QStringList pieces;
    for (const QJsonValue &e : content.toArray()) {
        const QString type = text(json_read::object(e).value(QStringLiteral("type")));
        if (e.isObject() && type == QLatin1String("text"))
            pieces << text(e.toObject().value(QStringLiteral("text")));
        else if (e.isObject() && type == QLatin1String("image"))
            pieces << QStringLiteral("[картинка]");
        else
            pieces << pretty(e);
    }
    return pieces.join(QLatin1Char('\n'));
}

// Joins the text parts without a separator, since they are pieces of one answer, and trims only
// the whole. Parts of other types are skipped; content that is neither a string nor an array gives
// an empty string.
QString kimiText(const QJsonValue &content)
{
    if (content.isString())
        return content.toString().trimmed();
    if (!content.isArray())
        return {};
    QString out;
    for (const QJsonValue &e : content.toArray()) {
        if (e.isString())
            out += e.toString();
        else if (text(json_read::object(e).value(QStringLiteral("type"))) == QLatin1String("text"))
            out += text(e.toObject().value(QStringLiteral("text")));
    }
    return out.trimmed();
}

QString kimiThink(const QJsonValue &content)
{
    QString out;
    for (const QJsonObject &o : json_read::objects(content)) {
        if (text(o.value(QStringLiteral("type"))) != QLatin1String("think"))
            continue;
        // The reasoning is taken from the "think" field, or from "text" when that one is absent or
        // null.
        out += text(present(o.value(QStringLiteral("think"))) ? o.value(QStringLiteral("think"))
                                                              : o.value(QStringLiteral("text")));
    }
    return out.trimmed();
}

// Accepts both shapes of a call: name and arguments inside a "function" object, or directly on the
// call. The nested ones win when both are present.
KimiToolCall kimiToolCall(const QJsonValue &callValue)
{
    const QJsonObject call = json_read::object(callValue);
    const QJsonObject function = json_read::object(call.value(QStringLiteral("function")));
    const QJsonValue rawArgs = present(function.value(QStringLiteral("arguments")))
        ? function.value(QStringLiteral("arguments"))
        : call.value(QStringLiteral("arguments"));
    KimiToolCall out;
    // Arguments may come as an object or as a string holding JSON. Anything else, a blank string
    // included, leaves them at their default.
    if (rawArgs.isObject()) {
        out.arguments = rawArgs.toObject();
    } else if (rawArgs.isString() && !rawArgs.toString().trimmed().isEmpty()) {
        const auto decoded = json_read::parseObject(rawArgs.toString());
        // A string that does not parse as an object is kept under one key rather than lost: ls -la
        // becomes {"arguments": "ls -la"}.
        out.arguments = decoded ? *decoded : QJsonObject{{QStringLiteral("arguments"), rawArgs.toString()}};
    }
    out.id = text(call.value(QStringLiteral("id")));
    const QJsonValue name = present(function.value(QStringLiteral("name"))) ? function.value(QStringLiteral("name"))
                                                                            : call.value(QStringLiteral("name"));
    out.name = text(name, QStringLiteral("?"));
    return out;
}

void aiLogClaudeLine(const QString &source, const QString &context, const QString &line, const QJsonObject *decoded)
{
    // Passing true for braceFirst means a line that does not start with "{" is logged as raw
    // output without a parsing attempt.
    readLine(source, context, line, decoded, true, mapClaude);
}

// For callers that already hold the parsed object. The line is passed as a function because its
// text is needed only if the mapping fails, so in the usual case it is never built.
void aiLogClaudeObject(const QString &source, const QString &context, const ClaudeObject &object,
                       const std::function<QString()> &line)
{
    // This way does not go through readLine(), so it checks the switch itself before any work.
    if (!AiLog::instance()->enabled())
        return;
    LineEntries entries(source, context);
    try {
        mapClaudeObject(object, entries);
    } catch (...) {
        entries.raw(line());
    }
}

void aiLogCodexLine(const QString &context, const QString &line)
{
    // Here braceFirst is false, so every non-blank line is given to the parser, and one that is
    // not an object ends up as raw output.
    readLine(QStringLiteral("Codex"), context, line, nullptr, false, mapCodex);
}

void aiLogKimiLine(const QString &context, const QString &line)
{
    // Follows the same path as aiLogCodexLine(), with its own source name and mapper.
    readLine(QStringLiteral("Kimi"), context, line, nullptr, false, mapKimi);
}
