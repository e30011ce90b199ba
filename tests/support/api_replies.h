#pragma once
// Waits until every request of the service client has ended and its end has
// been handled: a reply is deleted only after whoever awaited it has
// resumed, so a test that closes a screen mid-request and then releases the
// answer knows that the screen's code has seen it.
#include "services/api/transfers.h"
#include "support/spin.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

inline bool waitForApiReplies(int timeoutMs = 10000)
{
    return spinUntil([] { return ApiTransport::network().findChildren<QNetworkReply *>().isEmpty(); }, timeoutMs);
}
