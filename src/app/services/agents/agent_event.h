#pragma once
// The events of an agent session: one stream for every agent program.
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// A suggestion of the agent for allowing a tool from now on.
struct PermissionRule
{
    QString toolName;
    std::optional<QString> ruleContent;

    // "Bash(docker compose:*)", or the bare tool name without content.
    QString rule() const
    {
        if (ruleContent && !ruleContent->isEmpty())
            return toolName + QLatin1Char('(') + *ruleContent + QLatin1Char(')');
        return toolName;
    }
    bool operator==(const PermissionRule &) const = default;
};

// A status line for the chat: non-JSON output, a standard-error line, the
// MCP server list, an error text.
struct AgentStatus
{
    QString text;
};
// One complete block of assistant text, trimmed, never empty.
struct AgentText
{
    QString text;
};
// A streamed piece of the main agent's text, not trimmed.
struct AgentTextDelta
{
    QString text;
};
// A tool call; name "?" when the agent gave none. inputKeys: the input's
// keys in the order the agent wrote them, when known.
struct AgentToolUse
{
    QString name;
    QJsonObject input;
    QStringList inputKeys = {};
};
struct AgentTurnDone
{};
// The agent process ended.
struct AgentExited
{
    int code = 0;
};
// Id under which the conversation can be resumed ("codex:…", "kimi:…").
struct AgentSessionId
{
    QString sessionId;
};
struct AgentModelName
{
    QString model;
};
// Context size in tokens of the main agent's last model request.
struct AgentUsage
{
    qint64 tokens = 0;
};
// The agent's sign-in expired; agent is "claude" or "codex".
struct AgentLoginExpired
{
    QString text;
    QString agent;
};
struct AgentPermissionRequest
{
    QString requestId;
    QString toolName;
    QString description;
    QJsonObject input;
    QList<PermissionRule> suggestions;
};
struct AgentPermissionCancelled
{
    QString requestId;
};

using AgentEvent
    = std::variant<AgentStatus, AgentText, AgentTextDelta, AgentToolUse, AgentTurnDone, AgentExited, AgentSessionId,
                   AgentModelName, AgentUsage, AgentLoginExpired, AgentPermissionRequest, AgentPermissionCancelled>;

Q_DECLARE_METATYPE(AgentEvent)

// The event's type name ("AgentText", …), for journals and tests.
QString agentEventName(const AgentEvent &event);
