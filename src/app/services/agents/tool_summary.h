#pragma once
// One short title line and the details of an agent's tool call.
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct ToolCallView
{
    QString title;
    QString details;
};

// keyOrder: the input's keys as the agent wrote them (AgentToolUse), when
// known; else the object's own order.
ToolCallView describeToolCall(const QString &name, const QJsonObject &input, const QString &folder,
                              const QStringList &keyOrder = {});
