// Epic reviews: the review chat's verdict file, the independent review,
// the manual acceptance and the documents-impact check.
#include "services/coding/coding_service.h"

void CodingService::finishReview(const ChatPtr &chat)
{
    if (!_pendingReview || !chat || _pendingReview->chatId != chat->id)
        return;
    _pendingReview.reset();
    notify();
}

QCoro::Task<void> CodingService::acceptIndependentEpic(QString, QJsonObject, QString, QString)
{
    co_return;
}

QCoro::Task<void> CodingService::runImpact()
{
    co_return;
}

bool CodingService::checkingImpact() const
{
    return _pendingReview && _pendingReview->epic == QLatin1String("__docs_impact__");
}
