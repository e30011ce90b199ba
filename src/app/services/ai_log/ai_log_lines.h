#pragma once
// Turns one output line of an agent program into AI log entries, and the
// small readers of agent JSON that other parts share.
#include "models/claude_object.h"
#include "models/json_read.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>

// decoded: the line's object when the caller has already decoded it.
void aiLogClaudeLine(const QString &source, const QString &context, const QString &line,
                     const QJsonObject *decoded = nullptr);
// The same of a line read and decoded to its record by the caller: line
// gives the trimmed line, asked only when the record cannot be read.
void aiLogClaudeObject(const QString &source, const QString &context, const ClaudeObject &object,
                       const std::function<QString()> &line);
void aiLogCodexLine(const QString &context, const QString &line);
void aiLogKimiLine(const QString &context, const QString &line);

// Nothing for no value, a text unchanged, anything else as JSON indented by
// two spaces ("null" for null).
QString pretty(const QJsonValue &value);
QString kimiText(const QJsonValue &content);
QString kimiThink(const QJsonValue &content);
// The text of a tool result's content.
QString aiResultText(const QJsonValue &content);

struct KimiToolCall
{
    QString id;
    QJsonObject arguments;
    QString name;
};
KimiToolCall kimiToolCall(const QJsonValue &call);

// A value as text (json_read::text): the text itself, the text form of
// others, "" when missing or null. Kept for the session readers.
inline QString jsonText(const QJsonValue &value)
{
    return json_read::text(value);
}
