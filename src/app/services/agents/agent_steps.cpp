/*
 * Reads one line of JSON output from an agent program and turns it into steps, each either
 * something said or a tool call. There is one parser per output format, and lines that are not
 * JSON objects or carry nothing of interest give an empty list. The Codex parser renames its
 * commands and file changes to "Bash" and "Write" with Claude's input keys, so command() and
 * path() read them without knowing the engine.
 */
#include "services/agents/agent_steps.h"

#include "models/json_read.h"
#include "services/agents/kimi_cli.h"
#include "services/ai_log/ai_log_lines.h"

#include <QJsonArray>

using json_read::text;

namespace {

AgentStep textStep(const QString &said)
{
    // A step with an empty name is speech; toolStep() fills the name and input and leaves the text
    // empty.
    return AgentStep{QString(), {}, said};
}
AgentStep toolStep(const QString &name, const QJsonObject &input)
{
    return AgentStep{name, input, QString()};
}

} // namespace

QString AgentStep::command() const
{
    return name == QLatin1String("Bash") ? json_read::text(input.value(QStringLiteral("command"))).trimmed()
                                         : QString();
}

QString AgentStep::path() const
{
    // The presence of the key decides, not its value: an empty file_path is returned as it is and
    // notebook_path is not tried.
    if (input.contains(QStringLiteral("file_path")))
        return json_read::text(input.value(QStringLiteral("file_path")));
    if (input.contains(QStringLiteral("notebook_path")))
        return json_read::text(input.value(QStringLiteral("notebook_path")));
    return {};
}

QList<AgentStep> claudeSteps(const QString &line)
{
    QList<AgentStep> out;
    const auto o = json_read::parseObject(line);
    if (!o || text(o->value(QStringLiteral("type"))) != QLatin1String("assistant"))
        return out;
    // Missing or mistyped levels turn into empty objects and arrays, so the loop simply does not
    // run.
    const QJsonValue content = o->value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    for (const QJsonValue &e : content.toArray()) {
        if (!e.isObject())
            continue;
        const QJsonObject el = e.toObject();
        const QString type = text(el.value(QStringLiteral("type")));
        if (type == QLatin1String("text")) {
            const QString said = text(el.value(QStringLiteral("text"))).trimmed();
            if (!said.isEmpty())
                out << textStep(said);
        } else if (type == QLatin1String("tool_use")) {
            // Steps keep the order of the content blocks, so text before a tool call stays before
            // it.
            out << toolStep(text(el.value(QStringLiteral("name"))), el.value(QStringLiteral("input")).toObject());
        }
    }
    return out;
}

QList<AgentStep> codexSteps(const QString &line)
{
    QList<AgentStep> out;
    const auto o = json_read::parseObject(line);
    if (!o)
        return out;
    const QString type = text(o->value(QStringLiteral("type")));
    // Two event shapes are understood: item events, handled here with an early return, and events
    // wrapped in "msg", handled below.
    if (type == QLatin1String("item.started") || type == QLatin1String("item.completed")) {
        const QJsonObject item = o->value(QStringLiteral("item")).toObject();
        const QString itemType = text(item.value(QStringLiteral("type")));
        const bool completed = type == QLatin1String("item.completed");
        // A command is taken when it starts and the other items when they complete, so an item
        // that reports both events gives its steps once. A command thus shows while it still runs.
        if (itemType == QLatin1String("command_execution") && !completed) {
            out << toolStep(QStringLiteral("Bash"),
                            {{QStringLiteral("command"), text(item.value(QStringLiteral("command")))}});
        } else if (itemType == QLatin1String("file_change") && completed) {
            // One change item may touch several files; each becomes its own step, so two changed
            // paths give two "Write" steps.
            for (const QJsonValue &c : item.value(QStringLiteral("changes")).toArray())
                if (c.isObject())
                    out << toolStep(QStringLiteral("Write"),
                                    {{QStringLiteral("file_path"), text(c.toObject().value(QStringLiteral("path")))}});
        } else if (itemType == QLatin1String("agent_message") && completed) {
            const QString said = text(item.value(QStringLiteral("text"))).trimmed();
            if (!said.isEmpty())
                out << textStep(said);
        }
        return out;
    }
    const QJsonValue msgValue = o->value(QStringLiteral("msg"));
    if (!msgValue.isObject())
        return out;
    const QJsonObject msg = msgValue.toObject();
    const QString msgType = text(msg.value(QStringLiteral("type")));
    if (msgType == QLatin1String("exec_command_begin")) {
        const QJsonValue command = msg.value(QStringLiteral("command"));
        QString joined;
        // The command comes as a list of arguments or as one string; ["git", "status"] becomes
        // "git status".
        if (command.isArray()) {
            QStringList parts;
            for (const QJsonValue &p : command.toArray())
                parts << text(p);
            joined = parts.join(QLatin1Char(' '));
        } else {
            joined = text(command);
        }
        out << toolStep(QStringLiteral("Bash"), {{QStringLiteral("command"), joined}});
    } else if (msgType == QLatin1String("agent_message")) {
        const QString said = text(msg.value(QStringLiteral("message"))).trimmed();
        if (!said.isEmpty())
            out << textStep(said);
    }
    return out;
}

QList<AgentStep> kimiSteps(const QString &line)
{
    QList<AgentStep> out;
    const auto o = json_read::parseObject(line);
    if (!o || text(o->value(QStringLiteral("role"))) != QLatin1String("assistant"))
        return out;
    // Speech and tool calls sit in separate fields here, so the text step always comes first,
    // followed by the calls in their listed order. A message with only tool calls gives no text
    // step.
    const QString said = kimiText(o->value(QStringLiteral("content"))).trimmed();
    if (!said.isEmpty())
        out << textStep(said);
    for (const QJsonValue &call : o->value(QStringLiteral("tool_calls")).toArray()) {
        const KimiToolCall c = kimiToolCall(call);
        // The step takes its name and input from the view, not from the raw call, so command() and
        // path() see what kimiToolView() returns.
        const KimiToolView view = kimiToolView(c.name, c.arguments);
        out << toolStep(view.name, view.input);
    }
    return out;
}
