#pragma once
// Shared plumbing of the request forms: the one network manager, request
// building, the watch of a running reply (inactivity and time limits) and
// the translation of network failures into ApiError.
#include "services/api/request_path.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <functional>

class ApiTransport
{
public:
    static QNetworkAccessManager &network();
    static QNetworkRequest buildRequest(const ApiRequest &request);

    // Watches `reply` until it finishes: every piece of body goes to `sink`
    // (which returns false to stop the transfer, e.g. when the answer is too
    // big); the reply is aborted after `inactivity` without data (zero: no
    // limit) or after `timeLimit` in all (zero: no limit).
    struct Outcome
    {
        int status = 0;                 // 0 when no status line arrived
        bool finishedWithoutError = false;
        bool timedOut = false;
        bool stoppedBySink = false;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
    };
    static QCoro::Task<Outcome> run(QNetworkReply *reply, std::function<bool(const QByteArray &)> sink,
                                    std::chrono::milliseconds inactivity, std::chrono::milliseconds timeLimit);

    // The failure of a reply that produced no usable answer. The text carries
    // the markers, host, port and address that the error notice reads; the
    // query (which may hold a token) is never part of it.
    static ApiError connectionFailure(const QUrl &url, QNetworkReply::NetworkError error, bool timedOut);
    // Marker text of a network error code ("connection refused", ...).
    static QString failureMarker(QNetworkReply::NetworkError error, bool timedOut);
    static bool isTransportError(QNetworkReply::NetworkError error);
};
