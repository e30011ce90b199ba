#pragma once
// Follows the sub-agents (Claude Code's "Agent"/"Task" tool) of one session,
// so that a usage-limit continuation can ask to resume the interrupted ones.
#include "models/claude_object.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

struct Subagent
{
    QString description;
    QString agentId;
    bool done = false;
    bool limited = false;
};

class SubagentTracker
{
public:
    // One decoded stream-JSON object of Claude Code.
    void feed(const QJsonObject &object);
    void feed(const ClaudeObject &line);
    // Not done, or stopped by a limit; in launch order.
    QList<Subagent> interrupted() const;
    // The same as maps with "description" and "agentId".
    QList<QMap<QString, QString>> interruptedForJob() const;
    bool isEmpty() const { return _order.isEmpty(); }

private:
    void readNotification(const QString &text);
    Subagent *find(const QString &toolUseId);

    QStringList _order;
    QMap<QString, Subagent> _byId;
};

QString subagentResumeNote(const QList<QMap<QString, QString>> &list);
