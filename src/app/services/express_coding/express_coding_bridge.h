#pragma once
// The two sides of the connection between the express build and the coding
// chats. GUI thread only.
#include "services/coding/coding_hooks.h"
#include "services/express_build/express_agent.h"

#include <QPointer>

class CodingService;

// One coding service as the express build's agent. It lives as a child of
// its service, so it goes with it.
class CodingExpressAgent final : public ExpressAgent
{
    Q_OBJECT
public:
    // The agent of a service, made on first use.
    static CodingExpressAgent *of(CodingService *service);

    QCoro::Task<void> load() override;
    QList<Chat> chats() const override;
    QCoro::Task<Chat> newChat(QString title, QString kind) override;
    QCoro::Task<void> switchTo(QString chatId) override;
    QCoro::Task<void> send(QString text, QString label, QString reason, std::function<void()> delivered) override;
    QCoro::Task<void> stop(bool fresh) override;
    QCoro::Task<void> interrupt() override;

    bool busy() const override;
    bool hasLiveSession() const override;
    std::optional<Chat> sessionChat() const override;
    QDateTime lastActivity() const override;
    qint64 usageTokens() const override;
    bool halted() const override;
    QString limitNote() const override;
    QString notice() const override;
    std::optional<QDateTime> retryAfter() const override;
    QString loginExpiredAgent() const override;
    bool stoppedByHand() const override;
    bool tickedByHelper() const override;
    bool canResumeExpressContext() const override;
    bool asking() const override;
    void clearHalt() override;
    void clearLimit() override;

    void logTickPhase(const QString &phase, const QString &detail = {},
                      std::optional<std::chrono::milliseconds> elapsed = std::nullopt) override;
    void logTickChecks(const QJsonObject &status) override;
    void setLane(const QString &title, const QString &folder) override;
    void reportExpressAction(const QString &title, const QString &command, const QString &detail) override;
    std::optional<qint64> sessionPid() const override;
    QString limitAgent() const override;
    void stopAuto() override;
    QCoro::Task<void> ensureSkills(QString folder) override;

private:
    explicit CodingExpressAgent(CodingService *service);
    QPointer<CodingService> _service;
};

// The express build as the coding chats meet it. A project without a
// build answers as if none were there.
class ExpressBuildForCoding final : public CodingExpress
{
public:
    bool paused(const QString &projectId) const override;
    QCoro::Task<void> setPaused(Project project, bool paused) override;
    void turnDone(const QString &projectId, const CodingChat &chat, const QString &lane) override;
    bool usesHelperTicks(const QString &projectId) const override;
    int version(const QString &projectId) const override;
    QJsonObject retryCheckpoint(const QString &projectId, const QString &lane) const override;
    void reportAction(const QString &projectId, const QString &source, const QString &title, const QString &command,
                      const QString &detail, int version, const QJsonObject &checkpoint) override;
    void resolveAction(const QString &projectId, const QString &source) override;
    bool permissionsGranted(const QString &folder) const override;
    QJsonObject limitCheckpoint(const QString &projectId, const QString &lane) const override;
    QCoro::Task<ResumeDelivery> prepareLimitContinuation(ContinuationPtr continuation) override;
    AgentTune agentTune(const QString &projectId) const override;
    QCoro::Task<void> resume(Project project, int version) override;
};
