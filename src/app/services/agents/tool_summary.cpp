/*
 * Turns one tool call of an agent into a short title and a longer details text. describeToolCall
 * first asks dedicated, which knows the input fields of certain tool names. When that gives
 * nothing, because the name is not handled or the field it needs is blank, the title is built from
 * the first plain value in the input and the details show the whole input. No state is kept
 * between calls.
 */
#include "services/agents/tool_summary.h"

#include "models/json_read.h"
#include "services/ai_log/ai_log_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <optional>

namespace {

QString prettyInput(const QJsonObject &input)
{
    if (input.isEmpty())
        return {};
    return pretty(input);
}

// Cuts at the first line break, then at 160 characters. The " …" from the first cut counts towards
// the second, so a long first line ends in one ellipsis, not two, and the result has at most 161
// characters.
QString firstLine(const QString &text)
{
    QString out = text;
    const qsizetype nl = out.indexOf(QLatin1Char('\n'));
    if (nl >= 0)
        out = out.left(nl) + QStringLiteral(" …");
    if (out.size() > 160)
        out = out.left(160) + QStringLiteral("…");
    return out;
}

// Shortens a path inside folder to its part below it; other paths, and folder itself, come back
// whole, just trimmed.
QString relative(const QJsonValue &value, const QString &folder)
{
    const QString v = json_read::text(value).trimmed();
    if (v.isEmpty() || folder.isEmpty())
        return v;
    // The closing slash keeps a sibling folder from matching: with folder "/p/app", "/p/app/a.cpp"
    // becomes "a.cpp", while "/p/application/a.cpp" stays as it is.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return v.startsWith(prefix) ? v.mid(prefix.size()) : v;
}

// Finds the value that best stands for a tool without a form of its own: the first non-blank
// string, number or bool. Nested objects, arrays and nulls are passed over; an empty result means
// there was none.
QString firstScalar(const QJsonObject &input, const QStringList &keyOrder)
{
    // Keys missing from keyOrder are added behind it, so an incomplete or empty order still
    // reaches the whole input. QJsonObject gives its keys sorted, not in the order they were
    // written.
    QStringList keys = keyOrder;
    for (const QString &k : input.keys())
        if (!keys.contains(k))
            keys << k;
    for (const QString &key : keys) {
        if (!input.contains(key))
            continue;
        const QJsonValue v = input.value(key);
        if (v.isString() && !v.toString().trimmed().isEmpty())
            return v.toString().trimmed();
        if (v.isDouble() || v.isBool())
            return json_read::text(v);
    }
    return {};
}

QString text(const QJsonObject &input, const char *key)
{
    return json_read::text(input.value(QLatin1String(key)));
}

// Builds the view for the tool names handled here. An empty optional tells describeToolCall to use
// the general form, so each branch gives up when the field its title depends on is blank.
std::optional<ToolCallView> dedicated(const QString &name, const QJsonObject &input, const QString &folder)
{
    const QString head = QStringLiteral("🔧 ") + name;
    if (name == QLatin1String("Bash") || name == QLatin1String("BashOutput")) {
        const QString command = text(input, "command").trimmed();
        if (command.isEmpty())
            return std::nullopt;
        const QString first = firstLine(command);
        const QString description = text(input, "description").trimmed();
        QString details;
        // Details are left empty when the title already shows the whole command: "ls" without a
        // description needs none. A command that was cut, or one with a description, is repeated
        // here in full.
        if (first != command || !description.isEmpty()) {
            details = command;
            if (!description.isEmpty())
                details += QStringLiteral("\n— ") + description;
        }
        return ToolCallView{head + QStringLiteral(": ") + first, details};
    }
    if (name == QLatin1String("Read") || name == QLatin1String("Write") || name == QLatin1String("Edit")
        || name == QLatin1String("NotebookEdit") || name == QLatin1String("MultiEdit")) {
        const QString rel = relative(input.value(QStringLiteral("file_path")), folder);
        if (rel.isEmpty())
            return std::nullopt;
        QString title = head + QStringLiteral(": ") + rel;
        // An offset of 10 and a limit of 20 give " (с строки 10, 20 строк)"; with one of them
        // missing, the other stands alone.
        QStringList parts;
        if (input.contains(QStringLiteral("offset")))
            parts << QStringLiteral("с строки ") + text(input, "offset");
        if (input.contains(QStringLiteral("limit")))
            parts << text(input, "limit") + QStringLiteral(" строк");
        if (!parts.isEmpty())
            title += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
        QStringList lines;
        const QString full = text(input, "file_path");
        // The full path is worth a line only when the title shows something different, such as the
        // path shortened to the project folder.
        if (full != rel)
            lines << full;
        if (name == QLatin1String("Write")) {
            const QString content = text(input, "content");
            // Lines are counted as line breaks plus one, so "a\nb" gives 2 lines and 3 characters.
            // The size is in QString's UTF-16 units, not bytes.
            if (!content.isEmpty())
                lines << QString::number(content.count(QLatin1Char('\n')) + 1) + QStringLiteral(" строк, ")
                        + QString::number(content.size()) + QStringLiteral(" символов");
        }
        if (name == QLatin1String("Edit")) {
            const QString before = text(input, "old_string");
            const QString after = text(input, "new_string");
            // One empty side is still shown, since it tells a pure insertion or deletion from a
            // replacement.
            if (!before.isEmpty() || !after.isEmpty())
                lines << QStringLiteral("— было —\n") + before + QStringLiteral("\n\n— стало —\n") + after;
        }
        return ToolCallView{title, lines.join(QLatin1Char('\n'))};
    }
    if (name == QLatin1String("Glob") || name == QLatin1String("Grep")) {
        const QString pattern = text(input, "pattern").trimmed();
        if (pattern.isEmpty())
            return std::nullopt;
        QString title = head + QStringLiteral(": ") + pattern;
        const QString where = relative(input.value(QStringLiteral("path")), folder);
        if (!where.isEmpty())
            title += QStringLiteral(" в ") + where;
        return ToolCallView{title, prettyInput(input)};
    }
    if (name == QLatin1String("WebFetch")) {
        const QString url = text(input, "url").trimmed();
        if (url.isEmpty())
            return std::nullopt;
        const QString prompt = text(input, "prompt").trimmed();
        return ToolCallView{head + QStringLiteral(": ") + url,
                            prompt.isEmpty() ? QString() : url + QStringLiteral("\n— ") + prompt};
    }
    if (name == QLatin1String("WebSearch")) {
        const QString query = text(input, "query").trimmed();
        if (query.isEmpty())
            return std::nullopt;
        return ToolCallView{head + QStringLiteral(": ") + query, QString()};
    }
    if (name == QLatin1String("Task")) {
        const QString description = text(input, "description").trimmed();
        const QString type = text(input, "subagent_type").trimmed();
        if (description.isEmpty() && type.isEmpty())
            return std::nullopt;
        // The type takes the place of a missing description; with both present it follows in
        // brackets, so it does not appear twice.
        QString title = head + QStringLiteral(": ") + (description.isEmpty() ? type : description);
        if (!description.isEmpty() && !type.isEmpty())
            title += QStringLiteral(" (") + type + QLatin1Char(')');
        return ToolCallView{title, text(input, "prompt").trimmed()};
    }
    if (name == QLatin1String("TodoWrite")) {
        const QJsonValue todos = input.value(QStringLiteral("todos"));
        if (!todos.isArray() || todos.toArray().isEmpty())
            return std::nullopt;
        QStringList lines;
        for (const QJsonValue &t : todos.toArray()) {
            // Entries that are not objects get no line here, though the number in the title counts
            // the whole array.
            if (!t.isObject())
                continue;
            const QJsonObject todo = t.toObject();
            QString line = QStringLiteral("• ") + text(todo, "content");
            if (todo.contains(QStringLiteral("status")))
                line += QStringLiteral(" — ") + text(todo, "status");
            lines << line;
        }
        return ToolCallView{head + QStringLiteral(": задач ") + QString::number(todos.toArray().size()),
                            lines.join(QLatin1Char('\n'))};
    }
    if (name == QLatin1String("Skill") || name == QLatin1String("SlashCommand")) {
        const QString value
            = (input.contains(QStringLiteral("skill")) ? text(input, "skill") : text(input, "command")).trimmed();
        if (value.isEmpty())
            return std::nullopt;
        return ToolCallView{head + QStringLiteral(": ") + value, prettyInput(input)};
    }
    return std::nullopt;
}

} // namespace

ToolCallView describeToolCall(const QString &name, const QJsonObject &input, const QString &folder,
                              const QStringList &keyOrder)
{
    // The tool's own form wins; what follows is the fallback, where a call without a plain value
    // gets just its name as title.
    if (auto view = dedicated(name, input, folder))
        return *view;
    QString title = QStringLiteral("🔧 ") + name;
    const QString scalar = firstLine(firstScalar(input, keyOrder));
    if (!scalar.isEmpty())
        title += QStringLiteral(": ") + scalar;
    return ToolCallView{title, prettyInput(input)};
}
