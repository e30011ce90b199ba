#pragma once
// One decoded stream-JSON object of Claude Code with the members that all
// its readers look at, each looked up once per line.
#include "models/json_read.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// One element of a message's content, its type read once.
struct ClaudeElement
{
    bool isObject = false;
    QJsonObject object;
    // Empty when it is no text.
    QString type;
    // The text of a "text" element (json_read::text of its "text"), held
    // at its size.
    QString text;
};
Q_DECLARE_TYPEINFO(ClaudeElement, Q_RELOCATABLE_TYPE);

struct ClaudeObject
{
    // Without texts, readTexts() reads them later (on the thread that
    // keeps them).
    explicit ClaudeObject(const QJsonObject &o, bool texts = true)
        : object(o), type(o.value(QLatin1StringView("type")).toString()),
          parent(o.value(QLatin1StringView("parent_tool_use_id"))),
          message(o.value(QLatin1StringView("message")).toObject()),
          content(message.value(QLatin1StringView("content"))), error(o.value(QLatin1StringView("error"))),
          model(message.value(QLatin1StringView("model")).toString())
    {
        if (!content.isArray())
            return;
        const QJsonArray array = content.toArray();
        elements.reserve(array.size());
        for (const QJsonValue &e : array) {
            ClaudeElement &element = elements.emplace_back();
            if (!e.isObject())
                continue;
            element.isObject = true;
            element.object = e.toObject();
            element.type = element.object.value(QLatin1StringView("type")).toString();
        }
        if (texts)
            readTexts();
    }

    void readTexts()
    {
        for (ClaudeElement &element : elements) {
            if (element.type != QLatin1StringView("text"))
                continue;
            element.text = json_read::text(element.object.value(QLatin1StringView("text")));
            // Decoding reserves a unit per byte; the AI log keeps the text.
            element.text.squeeze();
        }
    }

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
    // "error"; undefined when absent.
    QJsonValue error;
    // The message's "model"; empty when it is no text.
    QString model;
    // The content's elements by index, when it is an array.
    QList<ClaudeElement> elements;
};
