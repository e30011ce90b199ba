#pragma once
// The agent, model and reasoning effort chosen for one kind of AI work: the
// agent from the AI routing, model and effort from the settings per kind of
// work, with each agent program's general value as the fall-back. "-"
// stored per work means the agent's own default (nothing is passed).
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

struct RemoteConn;

class AgentTune
{
public:
    AgentTune() = default;
    AgentTune(QString agent, QString model, QString effort)
        : _agent(std::move(agent)), _model(std::move(model)), _effort(std::move(effort))
    {}

    const QString &agent() const { return _agent; }
    const QString &model() const { return _model; }
    const QString &effort() const { return _effort; }

    // The tune of a kind of work; the agent defaults to the routing's.
    static AgentTune of(const QString &work, const QString &agent = {});
    static AgentTune remote(const RemoteConn &conn);
    static std::optional<AgentTune> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    // "claude-server" counts as "claude"; every other id is its own family.
    static QString family(const QString &agent);
    static QStringList efforts(const QString &agent);
    static QStringList knownModels(const QString &agent);
    static bool modelChoice(const QString &agent);
    static QString generalModel(const QString &agent);
    static QString generalEffort(const QString &agent);
    // Whether work on this agent is the express build's own model choice.
    static bool expressCase(const QString &work, const QString &agent);
    static QString rawModel(const QString &work, const QString &agent);
    static QString rawEffort(const QString &work, const QString &agent);
    static QCoro::Task<void> setModel(QString work, QString agent, QString value);
    static QCoro::Task<void> setEffort(QString work, QString agent, QString value);
    // The agent programs in use ("claude", "codex", "kimi"), first use first.
    static QStringList usedAgents();

    // The Codex models cache and the Kimi model aliases under a home folder.
    static QStringList codexCacheModels(const QString &home);
    static QStringList kimiConfigModels(const QString &home);
    static QStringList codexBuiltInModels();

    QStringList claudeArgs() const;
    bool helperTicks() const;
    QString line() const;
    QString activityLabel() const;
    QString label() const;

    bool operator==(const AgentTune &) const = default;

private:
    QString _agent = QStringLiteral("claude");
    QString _model;
    QString _effort;
};
