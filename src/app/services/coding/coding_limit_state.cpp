// Usage limits of a service's agent: the limit note, its reset time and the
// continuation that carries the chat on once the limit has reset.
#include "services/coding/coding_service.h"

#include "services/coding/coding_limits.h"

void CodingService::onLimit(const QString &text)
{
    if (!_limitNote.isEmpty())
        return;
    _limitNote = CodingLimits::limitText(text);
    _limitAgent = QStringLiteral("Claude Code");
    _retryAfter = limitResetOf(text);
    if (_sessionChat) {
        scheduleContinuation(_sessionChat, text);
        if (_sessionChat->isExpress())
            reportExpressAction(QStringLiteral("Лимит ") + _limitAgent, QStringLiteral("Повторить"), _limitNote);
    }
    const QString who
        = isLane() ? QStringLiteral("Помощник «") + _laneTitle + QStringLiteral("»") : QStringLiteral("Агент");
    postNotice(who + QStringLiteral(" упёрся в лимит ") + _limitAgent,
               _limitNote + QStringLiteral(". Напишите ему, когда продолжать."), true);
    notify();
}

std::optional<QDateTime> CodingService::limitResetOf(const QString &) const
{
    return std::nullopt;
}

void CodingService::scheduleContinuation(const ChatPtr &, const QString &) {}

bool CodingService::continuationHeld(const ChatPtr &) const
{
    return false;
}

bool CodingService::isLimitMessage(const QString &text)
{
    return CodingLimits::isLimitMessage(text);
}

QString CodingService::limitText(const QString &text)
{
    return CodingLimits::limitText(text);
}

QCoro::Task<ResumeDelivery> CodingService::deliverLimit(ContinuationPtr)
{
    co_return ResumeDelivery::wait;
}
