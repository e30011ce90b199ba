#pragma once
// Shared plumbing of the request forms: the one network manager, request
// building, the watch of a running reply (inactivity and time limits) and
// the translation of network failures into ApiError.
#include "services/api/request_path.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <functional>

// A request body read once, in order, from texts and files (files are read
// while sending). The network layer resends a request by itself when a
// connection drops before the answer begins; with a body it cannot rewind,
// no POST or upload is ever delivered twice that way.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QObject *parent = nullptr);
    explicit OneShotBody(QByteArray data, QObject *parent = nullptr);
    void addBytes(QByteArray bytes);
    // Takes the file's length now; false when the file cannot be opened.
    bool addFile(const QString &path);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return _total - _pos + QIODevice::bytesAvailable(); }
    qint64 size() const override { return _total; }
    bool reset() override { return false; }
    qint64 totalLength() const { return _total; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Segment
    {
        QByteArray bytes;
        QFile *file = nullptr;
        qint64 length = 0;
    };
    QList<Segment> _segments;
    int _current = 0;
    qint64 _offsetInSegment = 0;
    qint64 _pos = 0;
    qint64 _total = 0;
};

class ApiTransport
{
public:
    // Sends `method` with `payload`; anything but GET gets a body that is
    // never sent twice.
    static QNetworkReply *send(QNetworkRequest request, const QByteArray &method, const QByteArray &payload);

    static QNetworkAccessManager &network();
    static QNetworkRequest buildRequest(const ApiRequest &request);

    // Watches `reply` until it finishes: every piece of body goes to `sink`
    // (which returns false to stop the transfer, e.g. when the answer is too
    // big); the reply is aborted after `inactivity` without data (zero: no
    // limit) or after `timeLimit` in all, redirects included (zero: no
    // limit). Both are timed on the installed Clock.
    struct Outcome
    {
        int status = 0; // 0 when no status line arrived
        bool finishedWithoutError = false;
        bool timedOut = false;
        bool stoppedBySink = false;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        bool redirectRefused = false;
        QUrl redirectTarget;
    };
    // Redirects are followed inside: `reply` is then replaced by the reply of
    // the last hop (the earlier ones are deleted). A redirect to another
    // origin goes without "Authorization"; one to plain http from https, one
    // that would resend a body, or the sixth in a row is refused. `reply` is
    // the one reference parameter: the caller's sink reads the current reply
    // through it, so the caller awaits run() at once and keeps it alive.
    static QCoro::Task<Outcome> run(QNetworkReply *&reply, std::function<bool(const QByteArray &)> sink,
                                    std::chrono::milliseconds inactivity, std::chrono::milliseconds timeLimit);

    // The failure of a reply that produced no usable answer. The text carries
    // the markers, host, port and address that the error notice reads; the
    // query (which may hold a token) is never part of it.
    static ApiError refusedRedirect(const Outcome &outcome);
    static ApiError connectionFailure(const QUrl &url, QNetworkReply::NetworkError error, bool timedOut);
    // Marker text of a network error code ("connection refused", ...).
    static QString failureMarker(QNetworkReply::NetworkError error, bool timedOut);
    static bool isTransportError(QNetworkReply::NetworkError error);

    // RequestPath::textStream with a listener: its end ends the request
    // (also while no byte arrives) and the call then returns quietly.
    static QCoro::Task<void> textStream(ApiRequest request, std::function<void(const QString &piece)> onPiece,
                                        const QObject *listener);
};
