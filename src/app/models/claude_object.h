#pragma once
// One decoded stream-JSON object of Claude Code with the members that all
// its readers look at, each looked up once per line.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

struct ClaudeObject
{
    explicit ClaudeObject(const QJsonObject &o)
        : object(o), type(o.value(QStringLiteral("type")).toString()),
          parent(o.value(QStringLiteral("parent_tool_use_id"))), message(o.value(QStringLiteral("message")).toObject()),
          content(message.value(QStringLiteral("content")))
    {}

    // A line of a sub-agent.
    bool fromSubagent() const { return !parent.isUndefined() && !parent.isNull(); }

    QJsonObject object;
    // Empty when it is no text.
    QString type;
    // "parent_tool_use_id".
    QJsonValue parent;
    // Empty when it is no object.
    QJsonObject message;
    // The message's "content".
    QJsonValue content;
};
