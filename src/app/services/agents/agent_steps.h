#pragma once
// The steps an agent took in one output line (what it said, which tool it
// called), in one shape for Claude Code, Codex and Kimi Code.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <utility>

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
QList<AgentStep> kimiSteps(const QString &line);

// Maps a Kimi tool call (name, arguments) to Claude Code's tool name and
// input; filled by the Kimi command-line code. None: taken unchanged.
using KimiToolView = std::function<std::pair<QString, QJsonObject>(const QString &name, const QJsonObject &arguments)>;
void setKimiToolView(KimiToolView view);
