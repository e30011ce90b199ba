#pragma once
// The steps an agent took in one output line (what it said, which tool it
// called), in one shape for Claude Code, Codex and Kimi Code.
#include <QJsonObject>
#include <QList>
#include <QString>

struct AgentStep
{
    QString name;
    QJsonObject input;
    QString text;

    // The trimmed "command" of a "Bash" step, else "".
    QString command() const;
    // "file_path", else "notebook_path", else "".
    QString path() const;
    bool reads() const { return name == QLatin1String("Read"); }
};

QList<AgentStep> claudeSteps(const QString &line);
QList<AgentStep> codexSteps(const QString &line);
// Kimi's tool calls come under Claude Code's tool names (kimiToolView).
QList<AgentStep> kimiSteps(const QString &line);
