/*
 * Replays the stream of one session and keeps a record for each launched sub-agent: whether it
 * ended and whether a usage limit hit it. A main-agent line registers a launch under its tool call
 * id; sub-agent lines, tool results and task notifications then update that record. Objects must
 * be fed in stream order, because an update that matches no registered launch is dropped.
 * interrupted() filters the records, interruptedForJob() turns them into maps, and
 * subagentResumeNote() words such maps as an instruction to the agent.
 */
#include "services/agents/agent_subagents.h"

#include "services/agents/agent_failure.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

// The tags and ids read from sub-agent texts (case-sensitive, first match).
enum Pattern { Status, TaskId, ToolUseId, AgentId };

// Group 1 of the first match, "" when none.
QString group1(Pattern pattern, const QString &text)
{
    // Indexed by the Pattern value, so the entries must stay in the order of the enum. The status
    // group takes lower-case letters and underscores alone: "<status> completed </status>" gives
    // "completed", "<status>Completed</status>" gives "".
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("<status>\\s*([a-z_]+)\\s*</status>")),
        QRegularExpression(QStringLiteral("<task-id>\\s*([A-Za-z0-9_-]+)\\s*</task-id>")),
        QRegularExpression(QStringLiteral("<tool-use-id>\\s*([A-Za-z0-9_-]+)\\s*</tool-use-id>")),
        QRegularExpression(QStringLiteral("agentId:\\s*([A-Za-z0-9_-]+)")),
    };
    const auto m = patterns[pattern].match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

// Points at the value inside _byId, so callers change the record in place; don't hold the pointer
// across a change of the map. An unknown id gives nullptr.
Subagent *SubagentTracker::find(const QString &toolUseId)
{
    auto it = _byId.find(toolUseId);
    return it == _byId.end() ? nullptr : &it.value();
}

void SubagentTracker::feed(const QJsonObject &o)
{
    feed(ClaudeObject(o));
}

void SubagentTracker::feed(const ClaudeObject &line)
{
    // A missing or null parent becomes "", which below stands for a line of the main agent.
    const QString parent = line.parent.isString() ? line.parent.toString() : QString();
    const QString &type = line.type;
    const QJsonValue &content = line.content;
    if (type == QLatin1String("assistant") && content.isArray()) {
        for (const ClaudeElement &e : line.elements) {
            if (!e.isObject)
                continue;
            const QJsonObject &el = e.object;
            const QString &et = e.type;
            // Launches count from the main agent alone. A line with a parent goes to the other
            // branch, so a sub-agent's own "Agent" call is not tracked.
            if (parent.isEmpty()) {
                // Only a tool call can start a sub-agent.
                if (et != QLatin1String("tool_use"))
                    continue;
                const QString name = el.value(QStringLiteral("name")).toString();
                const QString id = el.value(QStringLiteral("id")).toString();
                if ((name == QLatin1String("Agent") || name == QLatin1String("Task")) && !id.isEmpty()) {
                    const QJsonObject input = el.value(QStringLiteral("input")).toObject();
                    QString description = input.value(QStringLiteral("description")).toString().trimmed();
                    // The type stands in for a blank description. If both are blank,
                    // subagentResumeNote() supplies a placeholder.
                    if (description.isEmpty())
                        description = input.value(QStringLiteral("subagent_type")).toString().trimmed();
                    // A repeated id moves to the end and gets a fresh record, so _order holds each
                    // id once and always has a matching entry in _byId.
                    _order.removeAll(id);
                    _order.append(id);
                    _byId.insert(id, Subagent{description, {}, false, false});
                }
            } else if (Subagent *s = find(parent)) {
                // Once set, limited stays until the same id is launched again; a later successful
                // result does not clear it.
                if (et == QLatin1String("text") && looksLikeSessionLimit(el.value(QStringLiteral("text")).toString()))
                    s->limited = true;
            }
        }
    } else if (type == QLatin1String("user")) {
        // A notification comes as a plain string or as a text element of an array; both forms go
        // to readNotification().
        if (content.isString()) {
            readNotification(content.toString());
            return;
        }
        for (const ClaudeElement &e : line.elements) {
            if (!e.isObject)
                continue;
            const QJsonObject &el = e.object;
            const QString &et = e.type;
            if (et == QLatin1String("text")) {
                readNotification(el.value(QStringLiteral("text")).toString());
                continue;
            }
            if (et != QLatin1String("tool_result"))
                continue;
            // Results of tools other than a tracked launch have no record here and are passed
            // over.
            Subagent *s = find(el.value(QStringLiteral("tool_use_id")).toString());
            if (!s)
                continue;
            const QJsonValue c = el.value(QStringLiteral("content"));
            QString text;
            if (c.isString()) {
                text = c.toString();
            } else if (c.isArray()) {
                // The text parts are joined so that the checks below see one string, whichever
                // form the result had.
                QStringList parts;
                for (const QJsonValue &p : c.toArray())
                    if (p.isObject() && p.toObject().value(QStringLiteral("text")).isString())
                        parts << p.toObject().value(QStringLiteral("text")).toString();
                text = parts.join(QLatin1Char('\n'));
            }
            // Stored before the exits below, so a limited or background agent keeps the id needed
            // to resume it.
            const QString agentId = group1(AgentId, text);
            if (!agentId.isEmpty())
                s->agentId = agentId;
            if (looksLikeSessionLimit(text)) {
                s->limited = true;
                continue;
            }
            // A reply that reports a background launch is not the end of the work; done then waits
            // for a later result or notification.
            if (text.contains(QLatin1String("launched successfully")) || text.contains(QLatin1String("isAsync")))
                continue;
            // An error leaves done unset, so the agent stays in the interrupted list.
            if (el.value(QStringLiteral("is_error")).toBool() != true)
                s->done = true;
        }
    }
}

// Finds the record by tool call id first, then by comparing the task id with the known agent ids.
void SubagentTracker::readNotification(const QString &text)
{
    if (!text.contains(QLatin1String("<task-notification>")))
        return;
    const QString toolUseId = group1(ToolUseId, text);
    const QString taskId = group1(TaskId, text);
    Subagent *s = toolUseId.isEmpty() ? nullptr : find(toolUseId);
    if (!s && !taskId.isEmpty()) {
        // Walks from the newest launch, so if two records share an agent id the latest one gets
        // the update.
        for (auto it = _order.crbegin(); it != _order.crend(); ++it) {
            Subagent *candidate = find(*it);
            if (candidate && candidate->agentId == taskId) {
                s = candidate;
                break;
            }
        }
    }
    if (!s)
        return;
    // Fills a gap only: an agent id already read from a tool result is kept.
    if (!taskId.isEmpty() && s->agentId.isEmpty())
        s->agentId = taskId;
    // Checked before the status, so a "completed" notification that carries a limit message sets
    // limited and leaves done as it was.
    if (looksLikeSessionLimit(text)) {
        s->limited = true;
        return;
    }
    // "killed" ends the record just as "completed" does; any other status, or none, leaves it
    // open.
    const QString status = group1(Status, text);
    if (status == QLatin1String("completed") || status == QLatin1String("killed"))
        s->done = true;
}

QList<Subagent> SubagentTracker::interrupted() const
{
    QList<Subagent> out;
    for (const QString &id : _order) {
        const Subagent &s = _byId[id];
        // limited outweighs done: a record with both set is still listed, and only done without a
        // limit drops out.
        if (!s.done || s.limited)
            out << s;
    }
    return out;
}

QList<QMap<QString, QString>> SubagentTracker::interruptedForJob() const
{
    QList<QMap<QString, QString>> out;
    for (const Subagent &s : interrupted())
        out << QMap<QString, QString>{{QStringLiteral("description"), s.description},
                                      {QStringLiteral("agentId"), s.agentId}};
    return out;
}

QString subagentResumeNote(const QList<QMap<QString, QString>> &list)
{
    if (list.isEmpty())
        return {};
    QString out
        = QStringLiteral("Лимит сессии прервал и запущенных тобой субагентов. Продолжи каждого с того места, где он "
                         "остановился, а не запускай задачу заново.");
    auto name = [](const QMap<QString, QString> &e) {
        const QString d = e.value(QStringLiteral("description")).trimmed();
        return d.isEmpty() ? QStringLiteral("без названия") : d;
    };
    // The groups need different instructions: an agent with an id can be continued with its
    // context, one without has to be launched again. Each heading is added only when its group has
    // entries.
    QStringList withId, withoutId;
    for (const auto &e : list) {
        const QString id = e.value(QStringLiteral("agentId"));
        if (!id.isEmpty())
            withId << QStringLiteral("\n- «") + name(e) + QStringLiteral("» — agentId: ") + id;
        else
            withoutId << QStringLiteral("\n- «") + name(e) + QStringLiteral("»");
    }
    if (!withId.isEmpty())
        out += QStringLiteral("\nЭтих продолжи через SendMessage на их agentId — так у них сохранится весь контекст:")
            + withId.join(QString());
    if (!withoutId.isEmpty())
        out += QStringLiteral("\nЭти не успели вернуть agentId — запусти их снова, передав, что уже сделано, чтобы они "
                              "продолжили, а не начали с нуля:")
            + withoutId.join(QString());
    return out;
}
