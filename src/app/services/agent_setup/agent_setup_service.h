#pragma once
// The agent setup behind its port: the shared setups of the three agents,
// their attention and the expired sign-ins. Emits changed() when any of
// them changes. GUI thread only.
#include "services/ports/agent_setup.h"

class AgentSetupService final : public AgentSetupPort
{
    Q_OBJECT
public:
    AgentSetupService();

    bool loginLine(const QString &line) const override;
    bool loginObject(const QJsonObject &object, const QByteArray &line) const override;
    bool loginRecord(const ClaudeObject &record, const QByteArray &line) const override;
    void reportLogin(const QString &agent, const QString &where, const QString &answer = {}) override;
    bool neverSignedIn(const QString &agent, const QString &answer) const override;
    void reportChatLogin(const QString &agent, const QString &context, const QString &key, std::function<void()> resume,
                         const QString &answer = {}) override;
    bool busy(const QString &agent) const override;
    QCoro::Task<AgentSignIn> checkSignIn(QString agent) override;
    QList<AgentAttention> attention() const override;
    QCoro::Task<void> probeAll(bool force) override;
    bool probeBusy() const override;
    std::optional<UsageReading> usage(const QString &agent) const override;
    void refreshUsage(const QString &agent) override;
    QCoro::Task<void> checkAllUpdates() override;
};
