#pragma once
// One short title line and the details of an agent's tool call.
#include <QJsonObject>
#include <QString>

struct ToolCallView
{
    QString title;
    QString details;
};

ToolCallView describeToolCall(const QString &name, const QJsonObject &input, const QString &folder);
