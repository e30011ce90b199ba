/*
 * Fetches small files over HTTP for the update parts and decides which addresses they may talk to.
 * The get() coroutine checks its address with allowed(), sends the request through one shared
 * manager and hands the reply to guardRedirects(), so a redirect target passes the same check as
 * the first address. A timer and a size cap can abort the reply. An aborted reply ends as an empty
 * optional, while an HTTP error status still comes back as an Answer.
 */
#include "services/updates/updates_network.h"

#include "core/app_settings.h"
#include "core/app_settings_keys.h"
#include "core/clock.h"
#include "services/api/network_teardown.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

namespace {
constexpr const char *kRefused = "nolvaRefusedRedirect";
} // namespace

namespace UpdatesNetwork {

QNetworkAccessManager *network()
{
    // The QPointer turns null when the manager is deleted elsewhere, so a later call builds a new
    // one instead of returning a dangling pointer.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager;
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        // Lives as long as the run; the program's end deletes it.
        NetworkTeardown::keep(manager);
    }
    return manager;
}

QString downloadsUrl()
{
    QString url = AppSettings::instance() ? AppSettings::instance()->downloadsUrl()
                                          : SettingsCatalogue::defaultText(SettingKey::DownloadsUrl);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

bool allowed(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    // A host that is no IP literal gives a null QHostAddress, which is not loopback:
    // "localhost.test" is refused over plain http.
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

void guardRedirects(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &to) {
        // The target may be relative, so it is resolved against the current address before the
        // check.
        const QUrl target = reply->url().resolved(to);
        if (allowed(target)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        // Stored before abort(), because abort() emits finished() at once and a handler may
        // already ask refusedRedirect().
        reply->setProperty(kRefused, target);
        reply->abort();
    });
}

QUrl refusedRedirect(const QNetworkReply *reply)
{
    return reply->property(kRefused).toUrl();
}

QNetworkRequest request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(0);
    // Every hop is checked by guardRedirects.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

QCoro::Task<std::optional<Answer>> get(QString address, std::chrono::milliseconds headers,
                                       std::chrono::milliseconds body)
{
    const QUrl url(address);
    if (!allowed(url))
        co_return std::nullopt;
    QNetworkReply *reply = network()->get(request(url));
    QPointer<QNetworkReply> watch(reply);
    guardRedirects(reply);
    ClockTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &ClockTimer::timeout, reply, [reply] { reply->abort(); });
    // Arrival of the headers restarts the timer with the body limit. The timer is also the context
    // object, so the lambda's references into this coroutine are dropped along with it.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &limit, [&limit, body, reply] {
        limit.start(body);
        // A missing Content-Length reads as 0 and passes here; the readyRead check below catches
        // such a body.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kSmallFileCap)
            reply->abort();
    });
    // Nothing past the cap is kept: the reply stops at it.
    reply->setReadBufferSize(kSmallFileCap + 1);
    // The extra byte makes an oversized body visible: the cap is 1048576, the buffer can hold
    // 1048577, and only that count exceeds the cap.
    QObject::connect(reply, &QNetworkReply::readyRead, &limit, [reply] {
        if (reply->bytesAvailable() > kSmallFileCap)
            reply->abort();
    });
    limit.start(headers);
    co_await reply;
    limit.stop();
    if (!watch)
        co_return std::nullopt;
    reply->deleteLater();
    // Qt numbers connection and proxy errors below ContentAccessDenied and HTTP content errors
    // from there on. A 404 therefore goes through and is answered with its status and an empty
    // body.
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
        co_return std::nullopt;
    if (reply->error() == QNetworkReply::OperationCanceledError)
        co_return std::nullopt;
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.status == 200) {
        if (reply->bytesAvailable() > kSmallFileCap)
            co_return std::nullopt;
        answer.body = reply->readAll();
    }
    co_return answer;
}

} // namespace UpdatesNetwork
