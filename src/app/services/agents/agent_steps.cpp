#include "services/agents/agent_steps.h"

#include "services/ai_log/ai_log_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <optional>

namespace {

KimiToolView &viewHook()
{
    static KimiToolView view;
    return view;
}

std::optional<QJsonObject> readLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{')))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

AgentStep textStep(const QString &text)
{
    return AgentStep{QString(), {}, text};
}
AgentStep toolStep(const QString &name, const QJsonObject &input)
{
    return AgentStep{name, input, QString()};
}

} // namespace

void setKimiToolView(KimiToolView view)
{
    viewHook() = std::move(view);
}

QString AgentStep::command() const
{
    return name == QLatin1String("Bash") ? jsonText(input.value(QStringLiteral("command"))).trimmed() : QString();
}

QString AgentStep::path() const
{
    if (input.contains(QStringLiteral("file_path")))
        return jsonText(input.value(QStringLiteral("file_path")));
    if (input.contains(QStringLiteral("notebook_path")))
        return jsonText(input.value(QStringLiteral("notebook_path")));
    return {};
}

QList<AgentStep> claudeSteps(const QString &line)
{
    QList<AgentStep> out;
    const auto o = readLine(line);
    if (!o || jsonText(o->value(QStringLiteral("type"))) != QLatin1String("assistant"))
        return out;
    const QJsonValue content = o->value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    for (const QJsonValue &e : content.toArray()) {
        if (!e.isObject())
            continue;
        const QJsonObject el = e.toObject();
        const QString type = jsonText(el.value(QStringLiteral("type")));
        if (type == QLatin1String("text")) {
            const QString text = jsonText(el.value(QStringLiteral("text"))).trimmed();
            if (!text.isEmpty())
                out << textStep(text);
        } else if (type == QLatin1String("tool_use")) {
            out << toolStep(jsonText(el.value(QStringLiteral("name"))), el.value(QStringLiteral("input")).toObject());
        }
    }
    return out;
}

QList<AgentStep> codexSteps(const QString &line)
{
    QList<AgentStep> out;
    const auto o = readLine(line);
    if (!o)
        return out;
    const QString type = jsonText(o->value(QStringLiteral("type")));
    if (type == QLatin1String("item.started") || type == QLatin1String("item.completed")) {
        const QJsonObject item = o->value(QStringLiteral("item")).toObject();
        const QString itemType = jsonText(item.value(QStringLiteral("type")));
        const bool completed = type == QLatin1String("item.completed");
        if (itemType == QLatin1String("command_execution") && !completed) {
            out << toolStep(QStringLiteral("Bash"),
                            {{QStringLiteral("command"), jsonText(item.value(QStringLiteral("command")))}});
        } else if (itemType == QLatin1String("file_change") && completed) {
            for (const QJsonValue &c : item.value(QStringLiteral("changes")).toArray())
                if (c.isObject())
                    out << toolStep(
                        QStringLiteral("Write"),
                        {{QStringLiteral("file_path"), jsonText(c.toObject().value(QStringLiteral("path")))}});
        } else if (itemType == QLatin1String("agent_message") && completed) {
            const QString text = jsonText(item.value(QStringLiteral("text"))).trimmed();
            if (!text.isEmpty())
                out << textStep(text);
        }
        return out;
    }
    const QJsonValue msgValue = o->value(QStringLiteral("msg"));
    if (!msgValue.isObject())
        return out;
    const QJsonObject msg = msgValue.toObject();
    const QString msgType = jsonText(msg.value(QStringLiteral("type")));
    if (msgType == QLatin1String("exec_command_begin")) {
        const QJsonValue command = msg.value(QStringLiteral("command"));
        QString text;
        if (command.isArray()) {
            QStringList parts;
            for (const QJsonValue &p : command.toArray())
                parts << jsonText(p);
            text = parts.join(QLatin1Char(' '));
        } else {
            text = jsonText(command);
        }
        out << toolStep(QStringLiteral("Bash"), {{QStringLiteral("command"), text}});
    } else if (msgType == QLatin1String("agent_message")) {
        const QString text = jsonText(msg.value(QStringLiteral("message"))).trimmed();
        if (!text.isEmpty())
            out << textStep(text);
    }
    return out;
}

QList<AgentStep> kimiSteps(const QString &line)
{
    QList<AgentStep> out;
    const auto o = readLine(line);
    if (!o || jsonText(o->value(QStringLiteral("role"))) != QLatin1String("assistant"))
        return out;
    const QString text = kimiText(o->value(QStringLiteral("content"))).trimmed();
    if (!text.isEmpty())
        out << textStep(text);
    for (const QJsonValue &call : o->value(QStringLiteral("tool_calls")).toArray()) {
        const KimiToolCall c = kimiToolCall(call);
        if (viewHook()) {
            const auto mapped = viewHook()(c.name, c.arguments);
            out << toolStep(mapped.first, mapped.second);
        } else {
            out << toolStep(c.name, c.arguments);
        }
    }
    return out;
}
