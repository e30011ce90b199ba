// Sign-in, the signed-in account and its notifications.
#include "services/api/nolva_api_account.h"
#include "services/api/nolva_api_internal.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"

#include <QDateTime>

using namespace api_detail;

QString api_detail::deviceId()
{
    return RequestPath::deviceId();
}

// Falls back to "ru" both when there are no settings and when the language in them is empty.
QString api_detail::speechLanguage()
{
    if (auto *settings = AppSettings::instance()) {
        const QString language = settings->language();
        if (!language.isEmpty())
            return language;
    }
    return QStringLiteral("ru");
}

namespace {

// Points a request at the server the caller names, for calls made while signing in. The bearer is
// left alone here; issueToken() sets its own on the result.
ApiRequest signInRequest(const QString &baseUrl, ApiRequest request)
{
    request.baseUrl = baseUrl;
    request.headerSet = ApiHeaderSet::ClientOnly;
    return request;
}

// Tells the service the local UTC offset when it keeps none or an outdated
// offset; a named zone is left alone. Never fails.
QCoro::Task<void> reportTimezone(QJsonObject record)
{
    // Swallows every failure because me() starts this without awaiting it, so nobody is there to
    // handle an exception.
    try {
        const QString computed = NolvaApi::utcOffsetName(Clock::instance()->now().offsetFromUtc());
        const QString stored = json_read::text(record.value(QStringLiteral("timezone")));
        // With a computed "UTC+03:00", a stored "UTC+02:00" or an empty value is replaced, while
        // "Europe/Berlin" is kept. An equal value ends here without a request.
        if (stored == computed || !(stored.isEmpty() || stored.startsWith(QLatin1String("UTC"))))
            co_return;
        auto sent
            = RequestPath::send(ApiRequest::patch(QStringLiteral("/me"), {{QStringLiteral("timezone"), computed}}));
        co_await std::move(sent);
    } catch (...) {
    }
}

} // namespace

// Returns the access token without storing it. The parameters are taken by value because a
// coroutine keeps copies of those in its frame, while a reference could dangle after the first
// suspension.
QCoro::Task<QString> NolvaApi::login(QString baseUrl, QString email, QString password)
{
    auto request
        = signInRequest(baseUrl,
                        ApiRequest::post(QStringLiteral("/auth/login"),
                                         {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}));
    auto task = RequestPath::map(request, true);
    const QJsonObject answer = co_await std::move(task);
    co_return json_read::text(answer.value(QStringLiteral("access_token")));
}

QCoro::Task<QString> NolvaApi::issueToken(QString baseUrl, QString accessToken, QString tokenName)
{
    auto request = signInRequest(
        baseUrl, ApiRequest::post(QStringLiteral("/mcp/tokens"), {{QStringLiteral("name"), tokenName}}));
    // The access token given by the caller authorises this request, which asks for a separate
    // named token.
    request.bearer = accessToken;
    auto task = RequestPath::map(request, true);
    const QJsonObject answer = co_await std::move(task);
    co_return json_read::text(answer.value(QStringLiteral("token")));
}

QCoro::Task<bool> NolvaApi::registrationOpen(QString baseUrl)
{
    auto task = RequestPath::json(signInRequest(baseUrl, ApiRequest::get(QStringLiteral("/auth/options"))));
    const QJsonValue answer = co_await std::move(task);
    const QJsonValue open = answer.toObject().value(QStringLiteral("registration_open"));
    // Only a JSON true counts as open; "true" as text, a missing field or an answer that is no
    // object gives false. A failed request is not caught here and reaches the caller.
    co_return answer.isObject() && open.isBool() && open.toBool();
}

QCoro::Task<void> NolvaApi::resendVerification(QString baseUrl, QString email)
{
    return RequestPath::send(signInRequest(
        baseUrl, ApiRequest::post(QStringLiteral("/auth/verify/resend"), {{QStringLiteral("email"), email}})));
}

QCoro::Task<QJsonObject> NolvaApi::me()
{
    auto task = RequestPath::map(ApiRequest::get(QStringLiteral("/me")), true);
    const QJsonObject record = co_await std::move(task);
    // The report gets its own copy of the record and is not awaited, so a slow or failed update
    // neither delays nor fails the answer. Each successful call makes this check, including the
    // one from AiSettingsViewState::loadAdmin().
    detach(reportTimezone(record), nullptr, QStringLiteral("time-zone report"));
    co_return record;
}

// 19800 seconds are 330 minutes and give "UTC+05:30"; -12600 give "UTC-03:30", and 0 gives
// "UTC+00:00". The sign is taken off first, since division and remainder of a negative number
// would both carry a minus into the padded parts. Left-over seconds are dropped. reportTimezone()
// recognises offsets by the "UTC" prefix, so the two must change together.
QString NolvaApi::utcOffsetName(int offsetSeconds)
{
    const int minutes = offsetSeconds / 60;
    const int whole = minutes < 0 ? -minutes : minutes;
    return QStringLiteral("UTC%1%2:%3")
        .arg(QString(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+')),
             QString::number(whole / 60).rightJustified(2, QLatin1Char('0')),
             QString::number(whole % 60).rightJustified(2, QLatin1Char('0')));
}

QCoro::Task<QJsonObject> NolvaApi::myColors(QStringList keys)
{
    Query query;
    // Keys "a" and "b" are sent as one parameter, "a,b"; with an empty list the parameter is left
    // out.
    query.addIf(!keys.isEmpty(), QStringLiteral("keys"), keys.join(QLatin1Char(',')));
    return RequestPath::map(ApiRequest::getWithRetry(QStringLiteral("/me/colors"), query));
}

QCoro::Task<QString> NolvaApi::setMyColor(QString key, QString color)
{
    auto task = RequestPath::json(
        ApiRequest::put(QStringLiteral("/me/colors/") + S(key), {{QStringLiteral("color"), color}}));
    const QJsonValue answer = co_await std::move(task);
    const QJsonValue stored = answer.toObject().value(QStringLiteral("color"));
    // The service may store another colour than the one sent, so its value wins; the sent colour
    // is returned only when the answer names none.
    if (!answer.isObject() || stored.isNull() || stored.isUndefined())
        co_return color;
    co_return json_read::text(stored);
}

QCoro::Task<QJsonObject> NolvaApi::developerSkills()
{
    return RequestPath::map(ApiRequest::getWithRetry(QStringLiteral("/me/developer-skills")));
}

QCoro::Task<QJsonObject> NolvaApi::backupDeveloperSkills(QString revision, QJsonObject files)
{
    return RequestPath::map(
        ApiRequest::post(QStringLiteral("/me/developer-skills"),
                         {{QStringLiteral("revision"), revision}, {QStringLiteral("files"), files}}),
        true);
}

QCoro::Task<QList<QJsonObject>> NolvaApi::notifications()
{
    return RequestPath::items(ApiRequest::getWithRetry(QStringLiteral("/notifications")));
}

QCoro::Task<QJsonValue> NolvaApi::readNotifications()
{
    return RequestPath::json(ApiRequest::post(QStringLiteral("/notifications/read")));
}

QCoro::Task<QJsonObject> NolvaApi::probeModel()
{
    return RequestPath::map(longWork(ApiRequest::post(QStringLiteral("/diagnostics/llm"))));
}

QCoro::Task<void> NolvaApi::downloadPath(QString path, QString targetFile)
{
    // The service names the path, query included.
    ApiRequest request;
    // Splits at the first question mark only: "/files/7?v=2" becomes the path "/files/7" and the
    // query "v=2", and a later question mark stays in the query. Without one the whole text is the
    // path and the query stays empty.
    const int mark = path.indexOf(QLatin1Char('?'));
    request.path = mark < 0 ? path : path.left(mark);
    if (mark >= 0)
        request.query = QUrlQuery(path.mid(mark + 1));
    return RequestPath::download(request, targetFile);
}
