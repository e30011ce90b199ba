#include "services/ai_log/ai_log_lines.h"

#include "services/ai_log/ai_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>
#include <optional>

namespace {

std::optional<QJsonObject> decodeObject(const QString &trimmed)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QString numberText(const QJsonValue &v)
{
    return jsonText(v);
}

void raw(const QString &source, const QString &context, const QString &trimmed)
{
    AiLog::instance()->add(source, AiLogKind::info, QStringLiteral("Вывод"), trimmed, std::nullopt, context);
}

std::optional<double> num(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        return v.toDouble();
    return std::nullopt;
}

void claudeResult(const QString &source, const QString &context, const QString &suffix, const QJsonObject &o)
{
    const AiLogKind kind = o.value(QStringLiteral("is_error")).toBool() ? AiLogKind::error : AiLogKind::info;
    QString meta;
    const QJsonValue usageValue = o.value(QStringLiteral("usage"));
    if (usageValue.isObject() && !usageValue.toObject().isEmpty()) {
        const QJsonObject u = usageValue.toObject();
        const std::optional<double> answer = num(u, "output_tokens");
        const double request = num(u, "input_tokens").value_or(0) + num(u, "cache_creation_input_tokens").value_or(0)
            + num(u, "cache_read_input_tokens").value_or(0);
        const double cached = num(u, "cache_read_input_tokens").value_or(0);
        std::optional<double> generate;
        const auto api = num(o, "duration_api_ms");
        if (answer && api && *api > 0)
            generate = *answer / (*api / 1000.0);
        std::optional<std::chrono::milliseconds> elapsed;
        if (const auto d = num(o, "duration_ms"))
            elapsed = std::chrono::milliseconds(qint64(*d));
        meta = AiLog::stats(answer, request, true, cached, elapsed, generate);
    }
    QStringList first;
    if (o.contains(QStringLiteral("num_turns")))
        first << QStringLiteral("шагов ") + numberText(o.value(QStringLiteral("num_turns")));
    if (o.contains(QStringLiteral("total_cost_usd")))
        first << QStringLiteral("стоимость $") + numberText(o.value(QStringLiteral("total_cost_usd")));
    if (o.contains(QStringLiteral("subtype")))
        first << jsonText(o.value(QStringLiteral("subtype")));
    if (meta.isEmpty() && o.value(QStringLiteral("duration_ms")).isDouble())
        first << QStringLiteral("длительность ")
                + QString::number(qint64(o.value(QStringLiteral("duration_ms")).toDouble())) + QStringLiteral(" мс");
    QString text = first.join(QStringLiteral(" · "));
    const QString result = jsonText(o.value(QStringLiteral("result")));
    if (!result.isEmpty())
        text += QLatin1Char('\n') + result;
    AiLog::instance()->add(source, kind, QStringLiteral("Итог хода") + suffix, text, std::nullopt, context, meta);
}

QString firstPretty(const QJsonObject &o)
{
    if (o.contains(QStringLiteral("error")) && !o.value(QStringLiteral("error")).isNull())
        return pretty(o.value(QStringLiteral("error")));
    if (o.contains(QStringLiteral("message")) && !o.value(QStringLiteral("message")).isNull())
        return pretty(o.value(QStringLiteral("message")));
    return pretty(o);
}

QString codexReconnect(const QJsonObject &event)
{
    if (jsonText(event.value(QStringLiteral("type"))) != QLatin1String("error"))
        return {};
    const QString message = jsonText(event.value(QStringLiteral("message"))).trimmed();
    return message.startsWith(QLatin1String("Reconnecting")) ? message : QString();
}

// Qt indents by four spaces; the log and summaries show two.
QString twoSpaced(const QByteArray &indented)
{
    QStringList lines = QString::fromUtf8(indented).trimmed().split(QLatin1Char('\n'));
    for (QString &line : lines) {
        qsizetype n = 0;
        while (n < line.size() && line.at(n) == QLatin1Char(' '))
            ++n;
        line.remove(0, n / 2);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString jsonText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (d == std::floor(d) && std::abs(d) < 9e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
        return QStringLiteral("null");
    default:
        return {};
    }
}

QString pretty(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        if (value.toArray().isEmpty())
            return QStringLiteral("[]");
        return twoSpaced(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented));
    case QJsonValue::Object:
        if (value.toObject().isEmpty())
            return QStringLiteral("{}");
        return twoSpaced(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented));
    default:
        return jsonText(value);
    }
}

QString aiResultText(const QJsonValue &content)
{
    if (content.isString())
        return content.toString();
    if (!content.isArray())
        return pretty(content);
    QStringList pieces;
    for (const QJsonValue &e : content.toArray()) {
        const QJsonObject o = e.toObject();
        const QString type = o.value(QStringLiteral("type")).toString();
        if (e.isObject() && type == QLatin1String("text"))
            pieces << jsonText(o.value(QStringLiteral("text")));
        else if (e.isObject() && type == QLatin1String("image"))
            pieces << QStringLiteral("[картинка]");
        else
            pieces << pretty(e);
    }
    return pieces.join(QLatin1Char('\n'));
}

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
        else if (e.isObject() && e.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
            out += jsonText(e.toObject().value(QStringLiteral("text")));
    }
    return out.trimmed();
}

QString kimiThink(const QJsonValue &content)
{
    if (!content.isArray())
        return {};
    QString out;
    for (const QJsonValue &e : content.toArray()) {
        const QJsonObject o = e.toObject();
        if (!e.isObject() || o.value(QStringLiteral("type")).toString() != QLatin1String("think"))
            continue;
        if (o.contains(QStringLiteral("think")))
            out += jsonText(o.value(QStringLiteral("think")));
        else
            out += jsonText(o.value(QStringLiteral("text")));
    }
    return out.trimmed();
}

KimiToolCall kimiToolCall(const QJsonValue &callValue)
{
    const QJsonObject call = callValue.toObject();
    const QJsonObject function = call.value(QStringLiteral("function")).toObject();
    const QJsonValue rawArgs = function.contains(QStringLiteral("arguments"))
        ? function.value(QStringLiteral("arguments"))
        : call.value(QStringLiteral("arguments"));
    KimiToolCall out;
    if (rawArgs.isObject()) {
        out.arguments = rawArgs.toObject();
    } else if (rawArgs.isString() && !rawArgs.toString().trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(rawArgs.toString().toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            out.arguments = doc.object();
        else
            out.arguments = QJsonObject{{QStringLiteral("arguments"), rawArgs.toString()}};
    }
    out.id = jsonText(call.value(QStringLiteral("id")));
    if (function.contains(QStringLiteral("name")))
        out.name = jsonText(function.value(QStringLiteral("name")));
    else if (call.contains(QStringLiteral("name")))
        out.name = jsonText(call.value(QStringLiteral("name")));
    else
        out.name = QStringLiteral("?");
    return out;
}

void aiLogClaudeLine(const QString &source, const QString &context, const QString &line, const QJsonObject *given)
{
    AiLog *log = AiLog::instance();
    if (!log->enabled())
        return;
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!trimmed.startsWith(QLatin1Char('{')))
        return raw(source, context, trimmed);
    const auto decoded = given ? std::optional<QJsonObject>(*given) : decodeObject(trimmed);
    if (!decoded)
        return raw(source, context, trimmed);
    const QJsonObject &o = *decoded;
    const QJsonValue parent = o.value(QStringLiteral("parent_tool_use_id"));
    const QString suffix = (!parent.isUndefined() && !parent.isNull()) ? QStringLiteral(" · субагент") : QString();
    const QString type = jsonText(o.value(QStringLiteral("type")));
    const QJsonValue content = o.value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    auto add = [&](AiLogKind kind, const QString &title, const QString &text) {
        log->add(source, kind, title + suffix, text, std::nullopt, context);
    };
    if (type == QLatin1String("system")) {
        if (jsonText(o.value(QStringLiteral("subtype"))) == QLatin1String("init"))
            add(AiLogKind::info, QStringLiteral("Сессия"),
                QStringLiteral("модель: ") + jsonText(o.value(QStringLiteral("model"))) + QStringLiteral("\nпапка: ")
                    + jsonText(o.value(QStringLiteral("cwd"))) + QStringLiteral("\nсессия: ")
                    + jsonText(o.value(QStringLiteral("session_id"))));
    } else if (type == QLatin1String("assistant")) {
        for (const QJsonValue &e : content.toArray()) {
            if (!e.isObject())
                continue;
            const QJsonObject el = e.toObject();
            const QString et = jsonText(el.value(QStringLiteral("type")));
            if (et == QLatin1String("text")) {
                add(AiLogKind::response, QStringLiteral("Ответ"), jsonText(el.value(QStringLiteral("text"))));
            } else if (et == QLatin1String("thinking")) {
                const QString thinking = jsonText(el.value(QStringLiteral("thinking"))).trimmed();
                if (!thinking.isEmpty())
                    add(AiLogKind::info, QStringLiteral("Размышление"), thinking);
            } else if (et == QLatin1String("tool_use")) {
                const QString name = el.contains(QStringLiteral("name")) ? jsonText(el.value(QStringLiteral("name")))
                                                                         : QStringLiteral("?");
                add(AiLogKind::tool, QStringLiteral("Инструмент ") + name, pretty(el.value(QStringLiteral("input"))));
            }
        }
    } else if (type == QLatin1String("user")) {
        for (const QJsonValue &e : content.toArray()) {
            const QJsonObject el = e.toObject();
            if (!e.isObject() || jsonText(el.value(QStringLiteral("type"))) != QLatin1String("tool_result"))
                continue;
            const bool failed = el.value(QStringLiteral("is_error")).toBool();
            add(failed ? AiLogKind::error : AiLogKind::toolResult,
                failed ? QStringLiteral("Инструмент вернул ошибку") : QStringLiteral("Результат инструмента"),
                aiResultText(el.value(QStringLiteral("content"))));
        }
    } else if (type == QLatin1String("result")) {
        claudeResult(source, context, suffix, o);
    } else if (type == QLatin1String("control_request")) {
        const QJsonObject request = o.value(QStringLiteral("request")).toObject();
        const QString tool = request.contains(QStringLiteral("tool_name"))
            ? jsonText(request.value(QStringLiteral("tool_name")))
            : QStringLiteral("?");
        QStringList parts;
        const QString description = jsonText(request.value(QStringLiteral("description")));
        if (!description.isEmpty())
            parts << description;
        const QString input = pretty(request.value(QStringLiteral("input")));
        if (!input.isEmpty())
            parts << input;
        add(AiLogKind::tool, QStringLiteral("Просит разрешения: ") + tool, parts.join(QLatin1Char('\n')));
    }
}

void aiLogCodexLine(const QString &context, const QString &line)
{
    AiLog *log = AiLog::instance();
    if (!log->enabled())
        return;
    const QString source = QStringLiteral("Codex");
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto decoded = decodeObject(trimmed);
    if (!decoded)
        return raw(source, context, trimmed);
    const QJsonObject &o = *decoded;
    const QString type = jsonText(o.value(QStringLiteral("type")));
    const QJsonObject item = o.value(QStringLiteral("item")).toObject();
    const QString itemType = jsonText(item.value(QStringLiteral("type")));
    auto add = [&](AiLogKind kind, const QString &title, const QString &text, const QString &meta = {}) {
        log->add(source, kind, title, text, std::nullopt, context, meta);
    };
    if (type == QLatin1String("item.completed")) {
        if (itemType == QLatin1String("agent_message"))
            add(AiLogKind::response, QStringLiteral("Ответ"), jsonText(item.value(QStringLiteral("text"))));
        else if (itemType == QLatin1String("reasoning"))
            add(AiLogKind::info, QStringLiteral("Размышление"), jsonText(item.value(QStringLiteral("text"))));
        else if (itemType == QLatin1String("command_execution"))
            add(AiLogKind::toolResult,
                QStringLiteral("Команда · код ")
                    + (item.contains(QStringLiteral("exit_code")) ? jsonText(item.value(QStringLiteral("exit_code")))
                                                                  : QStringLiteral("?")),
                QStringLiteral("$ ") + jsonText(item.value(QStringLiteral("command"))) + QLatin1Char('\n')
                    + jsonText(item.value(QStringLiteral("aggregated_output"))));
        else if (itemType == QLatin1String("file_change"))
            add(AiLogKind::tool, QStringLiteral("Правка файлов"), pretty(item.value(QStringLiteral("changes"))));
        else
            add(AiLogKind::info, item.contains(QStringLiteral("type")) ? itemType : QStringLiteral("событие"),
                pretty(item));
    } else if (type == QLatin1String("item.started")) {
        if (itemType == QLatin1String("command_execution"))
            add(AiLogKind::tool, QStringLiteral("Команда"),
                QStringLiteral("$ ") + jsonText(item.value(QStringLiteral("command"))));
    } else if (type == QLatin1String("turn.completed")) {
        const QJsonObject u = o.value(QStringLiteral("usage")).toObject();
        add(AiLogKind::info, QStringLiteral("Итог хода"), pretty(o.value(QStringLiteral("usage"))),
            AiLog::stats(num(u, "output_tokens"), num(u, "input_tokens"), false, num(u, "cached_input_tokens")));
    } else if (type == QLatin1String("error")) {
        const QString reconnect = codexReconnect(o);
        if (!reconnect.isEmpty())
            add(AiLogKind::info, QStringLiteral("Повтор подключения"), reconnect);
        else
            add(AiLogKind::error, QStringLiteral("Ошибка"), firstPretty(o));
    } else if (type == QLatin1String("turn.failed")) {
        add(AiLogKind::error, QStringLiteral("Ошибка"), firstPretty(o));
    } else if (type == QLatin1String("thread.started") || type == QLatin1String("turn.started")) {
    } else {
        add(AiLogKind::info, type.isEmpty() ? QStringLiteral("Событие") : type, trimmed);
    }
}

void aiLogKimiLine(const QString &context, const QString &line)
{
    AiLog *log = AiLog::instance();
    if (!log->enabled())
        return;
    const QString source = QStringLiteral("Kimi");
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto decoded = decodeObject(trimmed);
    if (!decoded)
        return raw(source, context, trimmed);
    const QJsonObject &o = *decoded;
    const QString role = jsonText(o.value(QStringLiteral("role")));
    auto add = [&](AiLogKind kind, const QString &title, const QString &text) {
        log->add(source, kind, title, text, std::nullopt, context);
    };
    if (role == QLatin1String("assistant")) {
        const QJsonValue content = o.value(QStringLiteral("content"));
        const QString think = kimiThink(content);
        if (!think.isEmpty())
            add(AiLogKind::info, QStringLiteral("Размышление"), think);
        const QString text = kimiText(content);
        if (!text.isEmpty())
            add(AiLogKind::response, QStringLiteral("Ответ"), text);
        for (const QJsonValue &call : o.value(QStringLiteral("tool_calls")).toArray()) {
            const KimiToolCall c = kimiToolCall(call);
            add(AiLogKind::tool, QStringLiteral("Инструмент ") + c.name, pretty(c.arguments));
        }
    } else if (role == QLatin1String("tool")) {
        const QJsonValue content = o.value(QStringLiteral("content"));
        add(AiLogKind::toolResult, QStringLiteral("Результат инструмента"),
            content.isArray() ? aiResultText(content) : jsonText(content));
    } else {
        QString title = QStringLiteral("Событие");
        if (o.contains(QStringLiteral("type")))
            title = jsonText(o.value(QStringLiteral("type")));
        else if (o.contains(QStringLiteral("role")))
            title = role;
        add(AiLogKind::info, title, trimmed);
    }
}
