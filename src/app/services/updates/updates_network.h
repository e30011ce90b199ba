#pragma once
// The plain network of the update parts: requests to the downloads address
// carry no service token and no client headers.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

namespace UpdatesNetwork {

QNetworkAccessManager *network();
// The downloads address, without a trailing "/".
QString downloadsUrl();
// An address the update parts may fetch: https, or plain http to this
// computer only (a loopback address or "localhost").
bool allowed(const QUrl &url);
// Lets `reply` follow a redirect only to an allowed address, else aborts it.
void guardRedirects(QNetworkReply *reply);
// The address a redirect of `reply` was refused for; empty when none.
QUrl refusedRedirect(const QNetworkReply *reply);

struct Answer
{
    int status = 0;
    QByteArray body;
};

// A GET request of `url` without a transfer limit, its redirects left to
// guardRedirects.
QNetworkRequest request(const QUrl &url);
// What a small file (the feed, the changelog) may hold: a feed is a few
// hundred bytes.
inline constexpr qint64 kSmallFileCap = 1024 * 1024;
// A GET of a small file: none on a network failure, when the headers do not
// come within `headers` or the body within `body` after them, or when it is
// larger than kSmallFileCap (reading stops there).
QCoro::Task<std::optional<Answer>> get(QString address, std::chrono::milliseconds headers,
                                       std::chrono::milliseconds body);

} // namespace UpdatesNetwork
