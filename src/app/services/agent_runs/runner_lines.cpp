/*
 * Each reader works in two stages: runnerObject() decodes a trimmed line, and the functions ending
 * in "Of" interpret the resulting object. The line-based functions join both stages, while a
 * caller that needs several answers about one line can decode it once and pass the pointer on.
 * Codex events are looked up by their top-level type first, then inside a "msg" object.
 */
#include "services/agent_runs/runner_lines.h"

#include "models/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString textOf(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

QString afterLastSlash(const QString &path)
{
    // Both separators are accepted. lastIndexOf() gives -1 for a missing one, so the maximum picks
    // the last separator present: "C:\src\a.cpp" gives "a.cpp".
    const qsizetype at = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return at < 0 ? path : path.mid(at + 1);
}

QString fileChanges(const QJsonObject &item)
{
    QStringList names;
    // Changes to "src/a.cpp" and "b.h" give "· файлы: a.cpp, b.h". An entry that is not an object
    // leaves an empty name in its place.
    for (const QJsonValue &change : item.value(QStringLiteral("changes")).toArray())
        names << (change.isObject() ? afterLastSlash(textOf(change.toObject(), "path")) : QString());
    return QStringLiteral("· файлы: ") + names.join(QStringLiteral(", "));
}

// Handles events that carry their type inside "msg". codexLineOf() comes here only after its own
// top-level types did not match.
QString oldCodexLine(const QJsonObject &o)
{
    const QJsonValue msgValue = o.value(QStringLiteral("msg"));
    if (!msgValue.isObject())
        return {};
    const QJsonObject msg = msgValue.toObject();
    const QString type = textOf(msg, "type");
    if (type == QLatin1String("agent_message"))
        return textOf(msg, "message").trimmed();
    if (type == QLatin1String("exec_command_begin")) {
        const QJsonValue command = msg.value(QStringLiteral("command"));
        QString text;
        // The command may be a list or a single value: ["ls", "-l"] gives "· ls -l". A missing or
        // null command gets a general word instead.
        if (command.isArray()) {
            QStringList parts;
            for (const QJsonValue &p : command.toArray())
                parts << json_read::text(p);
            text = parts.join(QLatin1Char(' '));
        } else if (command.isUndefined() || command.isNull()) {
            text = QStringLiteral("команда");
        } else {
            text = json_read::text(command);
        }
        return QStringLiteral("· ") + text;
    }
    if (type == QLatin1String("error"))
        return QStringLiteral("Codex: ") + textOf(msg, "message");
    if (type == QLatin1String("task_complete"))
        return QStringLiteral("Агент закончил (готово)");
    return {};
}

} // namespace

std::optional<QJsonObject> runnerObject(const QString &trimmed)
{
    // Ordinary text is turned away before parsing. A line that holds a JSON array gives none too.
    if (!trimmed.startsWith(QLatin1Char('{')))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<bool> claudeFinalOf(const QJsonObject *o)
{
    if (!o || textOf(*o, "type") != QLatin1String("result"))
        return std::nullopt;
    // Only a real boolean true means failure; a missing is_error or the string "true" still counts
    // as success.
    const QJsonValue isError = o->value(QStringLiteral("is_error"));
    return !(isError.isBool() && isError.toBool());
}

std::optional<bool> codexFinalOf(const QJsonObject *o)
{
    if (!o)
        return std::nullopt;
    const QString type = textOf(*o, "type");
    if (type == QLatin1String("turn.completed"))
        return true;
    if (type == QLatin1String("turn.failed"))
        return false;
    // In the "msg" form only task_complete is final, and it means success; an "error" message
    // there gives none, so the wait goes on.
    const QJsonValue msg = o->value(QStringLiteral("msg"));
    if (msg.isObject() && textOf(msg.toObject(), "type") == QLatin1String("task_complete"))
        return true;
    return std::nullopt;
}

std::optional<bool> claudeFinal(const QString &line)
{
    // The pointer refers to this local object, so it is valid only during the call.
    const auto o = runnerObject(line.trimmed());
    return claudeFinalOf(o ? &*o : nullptr);
}

std::optional<bool> codexFinal(const QString &line)
{
    const auto o = runnerObject(line.trimmed());
    return codexFinalOf(o ? &*o : nullptr);
}

QString agentLineOf(const QString &trimmed, const QJsonObject *o)
{
    if (trimmed.isEmpty())
        return {};
    if (!trimmed.startsWith(QLatin1Char('{')))
        return trimmed;
    // A line that begins with "{" but cannot be decoded gives "", so broken JSON does not appear
    // as progress, unlike plain text, which is passed through.
    if (!o)
        return {};
    const QString type = textOf(*o, "type");
    if (type == QLatin1String("assistant") || type == QLatin1String("user")) {
        const QJsonValue message = o->value(QStringLiteral("message"));
        if (!message.isObject())
            return {};
        const QJsonValue content = message.toObject().value(QStringLiteral("content"));
        if (!content.isArray())
            return {};
        // The first text or tool_use part decides the line and later parts are ignored: a part of
        // another kind, then tool_use "Read", then text gives "· Read".
        for (const QJsonValue &item : content.toArray()) {
            if (!item.isObject())
                continue;
            const QJsonObject part = item.toObject();
            const QString kind = textOf(part, "type");
            if (kind == QLatin1String("text"))
                return textOf(part, "text").trimmed();
            if (kind == QLatin1String("tool_use"))
                return QStringLiteral("· ") + textOf(part, "name");
        }
        return {};
    }
    if (type == QLatin1String("result")) {
        // The same test as in claudeFinalOf(); keep the two alike, or the progress text may
        // contradict the result.
        const QJsonValue isError = o->value(QStringLiteral("is_error"));
        return isError.isBool() && isError.toBool() ? QStringLiteral("Агент закончил (с ошибкой)")
                                                    : QStringLiteral("Агент закончил (готово)");
    }
    return {};
}

QString agentLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    const auto o = runnerObject(trimmed);
    return agentLineOf(trimmed, o ? &*o : nullptr);
}

QString codexLineOf(const QString &trimmed, const QJsonObject *o)
{
    if (trimmed.isEmpty())
        return {};
    if (!trimmed.startsWith(QLatin1Char('{')))
        return trimmed;
    if (!o)
        return {};
    const QString type = textOf(*o, "type");
    if (type == QLatin1String("item.started") || type == QLatin1String("item.completed")) {
        const QJsonValue itemValue = o->value(QStringLiteral("item"));
        if (!itemValue.isUndefined() && !itemValue.isObject())
            return {};
        const QJsonObject item = itemValue.toObject();
        const QString kind = textOf(item, "type");
        const bool started = type == QLatin1String("item.started");
        // A message is shown when completed and a command when started, so the pair of events for
        // one item gives one line. A file change is shown for either event.
        if (kind == QLatin1String("agent_message"))
            return started ? QString() : textOf(item, "text").trimmed();
        if (kind == QLatin1String("command_execution")) {
            if (!started)
                return {};
            const QString command = textOf(item, "command");
            return QStringLiteral("· ") + (command.isEmpty() ? QStringLiteral("команда") : command);
        }
        if (kind == QLatin1String("file_change"))
            return fileChanges(item);
        return {};
    }
    if (type == QLatin1String("turn.failed")) {
        const QJsonValue error = o->value(QStringLiteral("error"));
        // The error may be an object with a message or a bare value; both forms are read.
        const QString detail = error.isObject() ? textOf(error.toObject(), "message") : json_read::text(error);
        return QStringLiteral("Codex: ошибка — ") + detail;
    }
    if (type == QLatin1String("error"))
        return QStringLiteral("Codex: ") + textOf(*o, "message");
    if (type == QLatin1String("turn.completed"))
        return QStringLiteral("Агент закончил (готово)");
    // Types not known here, such as a started turn, give "" unless the object carries a "msg" that
    // can be read.
    return oldCodexLine(*o);
}

QString codexLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    const auto o = runnerObject(trimmed);
    return codexLineOf(trimmed, o ? &*o : nullptr);
}
