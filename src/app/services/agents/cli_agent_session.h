#pragma once
// The user's own agent command ("agent_cli"): run once per message in the
// project folder; whatever it prints is the answer.
#include "services/agents/terminal_agent_session.h"

class CliAgentSession : public TerminalAgentSession
{
    Q_OBJECT
public:
    // The answer keeps at most this much of the output; the stream of
    // text pieces shows all of it.
    static constexpr qsizetype answerMax = 4 * 1024 * 1024;

    CliAgentSession(QString templateText, QString workingFolder, QMap<QString, QString> environment = {},
                    QObject *parent = nullptr);

    QCoro::Task<void> start() override;
    QCoro::Task<void> send(QString text) override;
    QCoro::Task<void> interrupt() override;
    void respondPermission(const AgentPermissionRequest &request, bool allow, const QString &denyMessage = {},
                           std::optional<QJsonObject> updatedInput = std::nullopt) override;
    QCoro::Task<void> stop() override;
    bool alive() const override { return _alive; }
    std::optional<qint64> pid() const override;

private:
    void turnEnded(const QString &answer, int code);

    bool _alive = false;
};
