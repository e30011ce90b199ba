// Sending a turn: the gates, the engine and its session, the delivery; the
// Claude Code command line and the skills of the work folder.
#include "services/coding/coding_service.h"

QCoro::Task<void> CodingService::send(QString text, SendOptions options)
{
    Q_UNUSED(text);
    Q_UNUSED(options);
    co_return;
}

QString CodingService::claudeCommand(const CodingChat &, const QString &, const AgentTune &)
{
    return {};
}

QCoro::Task<void> CodingService::ensureSkills(QString, QString)
{
    co_return;
}

QCoro::Task<void> CodingService::stopByHand()
{
    co_return;
}

QString CodingService::agentActivityLabel() const
{
    return _tune ? _tune->activityLabel() : QStringLiteral("Агент");
}
