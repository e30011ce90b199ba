#pragma once
// The plain network of the update parts: requests to the downloads address
// carry no service token and no client headers.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace UpdatesNetwork {

QNetworkAccessManager *network();
// The downloads address, without a trailing "/".
QString downloadsUrl();

struct Answer
{
    int status = 0;
    QByteArray body;
};

// A GET of a small file: none on a network failure or when the headers do
// not come within `headers` or the body within `body` after them.
QCoro::Task<std::optional<Answer>> get(QString address, std::chrono::milliseconds headers,
                                       std::chrono::milliseconds body);

} // namespace UpdatesNetwork
