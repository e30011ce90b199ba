#include "services/updates/updates_network.h"

#include "core/app_settings.h"
#include "core/app_settings_keys.h"
#include "core/clock.h"
#include "services/api/network_teardown.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

namespace UpdatesNetwork {

QNetworkAccessManager *network()
{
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

QCoro::Task<std::optional<Answer>> get(QString address, std::chrono::milliseconds headers,
                                       std::chrono::milliseconds body)
{
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setTransferTimeout(0);
    QNetworkReply *reply = network()->get(request);
    QPointer<QNetworkReply> watch(reply);
    ClockTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &ClockTimer::timeout, reply, [reply] { reply->abort(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &limit, [&limit, body] { limit.start(body); });
    limit.start(headers);
    co_await reply;
    limit.stop();
    if (!watch)
        co_return std::nullopt;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
        co_return std::nullopt;
    if (reply->error() == QNetworkReply::OperationCanceledError)
        co_return std::nullopt;
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.status == 200)
        answer.body = reply->readAll();
    co_return answer;
}

} // namespace UpdatesNetwork
