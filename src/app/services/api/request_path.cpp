/*
 * Carries a service request from its ApiRequest description to decoded JSON, text or bytes. The
 * public calls hand the request to exchange(), which sends it through exchangeOnce(), repeats a
 * failed read at most once, and goes through exchangeWithin() when the caller limits its waiting.
 * HTTP error statuses come back from the exchange as ordinary answers and turn into ApiError only
 * afterwards, while transport failures are thrown by the exchange itself. Address, token and
 * limits are looked up in process-wide state as a request is prepared, so a change applies to
 * later requests without any reset.
 */
#include "services/api/request_path.h"

#include "services/api/transfers.h"

#include "core/backends.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {
// Plain process-wide variables without a lock. Decoding in itemsOf() and decodeAnswer() reads none
// of them, which matters because itemsOf() may run on another thread.
std::chrono::milliseconds g_inactivity = 120s;
std::chrono::milliseconds g_requestLimit = 10min;
std::chrono::milliseconds g_backoffUnit = 1s;
qint64 g_maxAnswer = 64ll * 1024 * 1024;
// While set, this wins over the settings store in all the address, token and device id getters.
std::optional<RequestPath::Endpoint> g_endpoint;

// The blanks QByteArray::trimmed() drops: space, \t \n \v \f \r.
bool blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Parses any JSON text, scalars included. `ok` is false for text that is not JSON.
QJsonValue parseJson(const QByteArray &body, bool *ok)
{
    *ok = true;
    // The first character that is not blank decides how the text is parsed, so leading line breaks
    // do not make an object look like a scalar.
    qsizetype first = 0;
    while (first < body.size() && blank(body.at(first)))
        ++first;
    // An empty or blank body counts as valid JSON null, so a successful answer without content is
    // no error; callers that need data check for null themselves.
    if (first == body.size())
        return QJsonValue::Null;
    QJsonParseError error;
    // An object or an array parses as it is; a scalar only inside an array.
    const char lead = body.at(first);
    if (lead == '{' || lead == '[') {
        const auto doc = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError) {
            *ok = false;
            return QJsonValue::Null;
        }
        if (doc.isObject())
            return doc.object();
        return doc.array();
    }
    // The text 42 becomes [42] and yields 42. The size check rejects text that is valid only
    // because of the added brackets: 1,2 becomes [1,2] with two elements and is refused.
    const auto doc = QJsonDocument::fromJson(QByteArray("[") + body + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        *ok = false;
        return QJsonValue::Null;
    }
    return doc.array().at(0);
}

// A status of 0 means that no HTTP status was received; exchangeOnce() throws in that case, so its
// callers see a real status.
struct Answer
{
    int status = 0;
    QByteArray body;
};

// The limit is shown in whole mebibytes, rounded down: the default of 67108864 bytes is reported
// as 64.
ApiError tooBig(int status, qint64 limit)
{
    return ApiError(
        status,
        QStringLiteral("Ответ платформы слишком большой (больше %1 МБ), запрос прерван.").arg(limit / (1024 * 1024)));
}

// Raw results (file contents) may be bigger than JSON answers.
qint64 rawLimit()
{
    // Computed at each call, so it follows setMaxAnswerBytes(); with the default it is 64 MiB
    // times 16, which is 1 GiB.
    return g_maxAnswer * 16;
}

// Raw results (file contents) may take longer than JSON answers.
constexpr int kRawTimeFactor = 3;

// Makes a single attempt and collects the body in memory. Any HTTP status, 500 included, is
// returned as an answer; only a refused redirect, an oversized body or a transport failure is
// thrown.
QCoro::Task<Answer> exchangeOnce(ApiRequest request, qint64 limit, bool raw)
{
    QNetworkRequest networkRequest = ApiTransport::buildRequest(request);
    const QUrl url = networkRequest.url();
    QByteArray payload;
    if (request.body) {
        const QJsonValue &body = *request.body;
        if (body.isObject())
            payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        else if (body.isArray())
            payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        else
            payload = json_read::text(body).toUtf8();
    }
    QNetworkReply *reply = ApiTransport::send(networkRequest, request.method, payload);

    Answer answer;
    bool overflow = false;
    // The size is tested before the piece is appended, so the stored body never exceeds the limit
    // and a body of exactly the limit still passes. Returning false refuses the piece. The
    // captured references point into this coroutine's frame, so the sink must not be used after it
    // ends.
    auto sink = [&answer, &overflow, limit](const QByteArray &piece) {
        if (answer.body.size() + piece.size() > limit) {
            overflow = true;
            return false;
        }
        answer.body.append(piece);
        return true;
    };
    const bool ordinary = request.pace == ApiPace::Ordinary;
    // Zero stands for no limit here. A timeLimit given by the caller replaces only the
    // whole-exchange limit, for either pace; an ordinary request keeps its inactivity limit beside
    // it. Without one, an ordinary raw request gets 10 min times 3, so 30 min by default.
    const auto inactivity = ordinary ? g_inactivity : 0ms;
    const auto whole = request.timeLimit.count() > 0 ? request.timeLimit
        : ordinary                                   ? g_requestLimit * (raw ? kRawTimeFactor : 1)
                                                     : 0ms;
    auto run = ApiTransport::run(reply, sink, inactivity, whole);
    const auto outcome = co_await std::move(run);
    // Scheduled ahead of the checks so that none of the throws below leaves the reply behind.
    reply->deleteLater();
    if (outcome.redirectRefused)
        throw ApiTransport::refusedRedirect(outcome);
    answer.status = outcome.status;
    // Tested before the transport error, so a transfer ended by the sink is reported as too big
    // and not as a lost connection, which exchange() might repeat.
    if (overflow)
        throw tooBig(answer.status, limit);
    if (outcome.timedOut || ApiTransport::isTransportError(outcome.error) || answer.status == 0)
        throw ApiTransport::connectionFailure(url, outcome.error, outcome.timedOut);
    co_return answer;
}

// Declared early because the two call each other: exchange() comes here for a request with a
// waitLimit, and runRace() calls exchange() again with that limit cleared.
QCoro::Task<Answer> exchangeWithin(ApiRequest request, qint64 limit, bool raw);

// The default limit is evaluated at each call, so a running exchange and its repeat keep the size
// limit that was set when it began.
QCoro::Task<Answer> exchange(ApiRequest request, qint64 limit = g_maxAnswer, bool raw = false)
{
    // Handled before anything is sent, so the first attempt, the pause and the repeat all count
    // against the caller's one deadline.
    if (request.waitLimit.count() > 0) {
        auto bounded = exchangeWithin(std::move(request), limit, raw);
        auto answer = co_await std::move(bounded);
        co_return answer;
    }
    // Only reads are repeated: a POST may have reached the service.
    const bool repeatable = request.retryOnce && request.method == "GET";
    // Taken before the first attempt, since the settings may change while it is awaited. It stays
    // empty for requests that are not repeated and is then never compared.
    const QString sentAs = repeatable ? RequestPath::addressAndSignIn(request) : QString();
    // Keeps the error beyond the catch block, because co_await is not allowed inside a handler and
    // the pause has to be awaited.
    std::optional<ApiError> failure;
    try {
        auto first = exchangeOnce(request, limit, raw);
        auto answer = co_await std::move(first);
        co_return answer;
    } catch (const ApiError &error) {
        // A status such as 503 does not arrive here, as exchangeOnce() returns it as an answer; so
        // a service that did respond is not asked again.
        if (!repeatable || !error.isConnectionFailure())
            throw;
        failure = error;
    }
    auto pause = Clock::sleep(300ms);
    co_await std::move(pause);
    // A sign-out or another address meanwhile: the repeat would go to a
    // service or an account the read was never meant for.
    if (RequestPath::addressAndSignIn(request) != sentAs)
        throw *failure;
    // A failure of this attempt goes straight to the caller; there is no third one.
    auto second = exchangeOnce(request, limit, raw);
    auto answer = co_await std::move(second);
    co_return answer;
}

// Resumes the one coroutine that waits for it, once, from the event loop.
class Settled
{
public:
    Settled() = default;
    // Awaiters and the deadline's handler hold this object's address, so a copy would be settled
    // or waited on separately from the original.
    Settled(const Settled &) = delete;
    Settled &operator=(const Settled &) = delete;

    // Works in either order with wait(): if it comes first, the later co_await does not suspend at
    // all; if a coroutine already waits, its resumption is queued. Later calls do nothing, so the
    // deadline and the request may both call it.
    void settle()
    {
        if (_settled)
            return;
        _settled = true;
        // The handle is taken out so it can be resumed only once. Queuing lets the timer signal or
        // runRace() that called settle() return before the waiter runs, rather than running the
        // caller's code nested inside them.
        if (const auto waiter = std::exchange(_waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    // What co_await takes; it may be copied, the state stays here.
    struct Awaiter
    {
        Settled *settled;
        bool await_ready() const noexcept { return settled->_settled; }
        // There is room for one waiter. A second co_await before settling would overwrite the
        // first handle, and that coroutine would never resume.
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { settled->_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    bool _settled = false;
    std::coroutine_handle<> _waiter;
};

// An exchange and the caller's deadline: whichever comes first settles it.
struct Race
{
    // When the wait ends with both answer and failure empty, the deadline came first.
    std::optional<Answer> answer;
    std::exception_ptr failure;
    Settled settled;
    ClockTimer deadline;
};

// Stores the outcome before settling, so the waiter finds it on resumption. Exceptions are kept as
// well, since nobody awaits this coroutine's result. Its own shared_ptr keeps the Race alive after
// the caller has given up; a late settle() then has no effect and the result goes away with the
// Race.
QCoro::Task<void> runRace(ApiRequest request, qint64 limit, bool raw, std::shared_ptr<Race> race)
{
    try {
        auto run = exchange(std::move(request), limit, raw);
        race->answer.emplace(co_await std::move(run));
    } catch (...) {
        race->failure = std::current_exception();
    }
    race->settled.settle();
}

QCoro::Task<Answer> exchangeWithin(ApiRequest request, qint64 limit, bool raw)
{
    // Clearing the limit is essential: with it still set, exchange() would call this function
    // again without end.
    const auto wait = std::exchange(request.waitLimit, 0ms);
    auto race = std::make_shared<Race>();
    race->deadline.setSingleShot(true);
    // Captures a plain pointer on purpose: the timer and the Settled are members of the same Race,
    // so neither outlives the other, while a captured shared_ptr would make the Race own itself
    // and never be freed.
    QObject::connect(&race->deadline, &ClockTimer::timeout, &race->deadline,
                     [settled = &race->settled] { settled->settle(); });
    race->deadline.start(wait);
    // The request runs on by itself; an answer after the deadline is dropped.
    detach(runRace(std::move(request), limit, raw, race), nullptr, QStringLiteral("service request"));
    co_await race->settled.wait();
    race->deadline.stop();
    // The result is looked at before a timeout is assumed, so an answer that arrives between the
    // deadline's signal and the queued resumption is still used.
    if (race->answer)
        co_return *race->answer;
    if (race->failure)
        std::rethrow_exception(race->failure);
    // Whole seconds, rounded down but at least 1: a wait of 2500 ms is reported as 2, one of 400
    // ms as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    throw ApiTimeout(QStringLiteral("Платформа не ответила за %1 с.").arg(std::max<qint64>(1, seconds)));
}

// Used after decoding has succeeded, so the status it carries is below 400: the exchange worked
// but the JSON has the wrong type.
ApiError shapeError(int status, const QString &expected)
{
    return ApiError(status, QStringLiteral("Платформа прислала ответ неожиданного вида (ожидался %1).").arg(expected));
}

ApiError emptyError(int status)
{
    return ApiError(status, QStringLiteral("Платформа прислала пустой ответ там, где ожидались данные."));
}

QJsonValue decodeOk(const Answer &answer)
{
    return RequestPath::decodeAnswer(answer.status, answer.body);
}
} // namespace

QString apiSegment(const QString &segment)
{
    // "." and ".." would walk the path; their dots are encoded too.
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        return QString(segment).replace(QLatin1Char('.'), QLatin1String("%2E"));
    // Percent encoding leaves dots as they are, which is why the two special names are handled
    // above; a name like "a.b" passes unchanged, and "é" becomes "%C3%A9".
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

QString apiQueryValue(const QString &value)
{
    // The replacement is unambiguous because a literal plus has already become "%2B": "a+b c"
    // gives "a%2Bb+c".
    return QString::fromLatin1(QUrl::toPercentEncoding(value)).replace(QLatin1String("%20"), QLatin1String("+"));
}

ApiRequest ApiRequest::get(QString path, QUrlQuery query)
{
    ApiRequest r;
    r.method = "GET";
    r.path = std::move(path);
    r.query = std::move(query);
    return r;
}

ApiRequest ApiRequest::getWithRetry(QString path, QUrlQuery query)
{
    ApiRequest r = get(std::move(path), std::move(query));
    r.retryOnce = true;
    return r;
}

ApiRequest ApiRequest::post(QString path, QJsonObject body)
{
    ApiRequest r;
    r.method = "POST";
    r.path = std::move(path);
    // The body is set even for the default empty object, so a POST without arguments still sends
    // "{}" with its JSON content type.
    r.body = QJsonValue(body);
    return r;
}

ApiRequest ApiRequest::put(QString path, QJsonObject body)
{
    ApiRequest r = post(std::move(path), std::move(body));
    r.method = "PUT";
    return r;
}

ApiRequest ApiRequest::patch(QString path, QJsonObject body)
{
    ApiRequest r = post(std::move(path), std::move(body));
    r.method = "PATCH";
    return r;
}

// Leaves the body unset, so no "Content-Type" is added either.
ApiRequest ApiRequest::del(QString path)
{
    ApiRequest r;
    r.method = "DELETE";
    r.path = std::move(path);
    return r;
}

QUrl ApiRequest::url() const
{
    QString base = baseUrl.trimmed().isEmpty() ? RequestPath::requestBaseUrl() : baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString p = path;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    // The comparison includes the slash after "/api", so a path like "/apiary" still gets the
    // prefix and becomes "/api/apiary".
    if (!(p == QLatin1String("/api") || p.startsWith(QLatin1String("/api/"))))
        p.prepend(QLatin1String("/api"));
    // Characters that would end the path are never taken literally.
    p.replace(QLatin1Char('#'), QLatin1String("%23"));
    // The percent sign is left alone, because segments arrive already encoded and a second pass
    // would turn "%2F" into "%252F".
    p.replace(QLatin1Char('?'), QLatin1String("%3F"));
    p.replace(QLatin1Char(' '), QLatin1String("%20"));
    QString text = base + p;
    // Items are taken fully decoded and then encoded once by apiQueryValue(): key q with value "a
    // b&c" becomes "q=a+b%26c", so data cannot start another parameter.
    const auto items = query.queryItems(QUrl::FullyDecoded);
    if (!items.isEmpty()) {
        QStringList parts;
        for (const auto &[key, value] : items)
            parts << apiQueryValue(key) + QLatin1Char('=') + apiQueryValue(value);
        text += QLatin1Char('?') + parts.join(QLatin1Char('&'));
    }
    return QUrl(text, QUrl::TolerantMode);
}

// An override replaces address, token and device id together: a field left empty in it is used as
// empty and does not fall back to the stored value.
void RequestPath::setEndpointOverride(std::optional<Endpoint> endpoint)
{
    g_endpoint = std::move(endpoint);
}

QString RequestPath::baseUrl()
{
    if (g_endpoint)
        return g_endpoint->baseUrl;
    if (auto *settings = AppSettings::instance())
        return settings->serverUrl();
    return {};
}

// Differs from baseUrl() only while there is neither an override nor a settings store.
QString RequestPath::requestBaseUrl()
{
    if (g_endpoint)
        return g_endpoint->baseUrl;
    if (AppSettings::instance())
        return AppSettings::instance()->serverUrl();
    // Before the settings store is open nothing is set: the production service.
    return productionServerUrl();
}

QString RequestPath::token()
{
    if (g_endpoint)
        return g_endpoint->token;
    if (auto *settings = AppSettings::instance())
        return settings->token();
    return {};
}

QString RequestPath::deviceId()
{
    if (g_endpoint)
        return g_endpoint->deviceId;
    if (auto *settings = AppSettings::instance())
        return settings->deviceId();
    return {};
}

QString RequestPath::addressAndSignIn(const ApiRequest &request)
{
    // A request that sends no token gets an empty second part, so signing in or out does not stop
    // its repeat. With its own bearer, only a change of address can.
    const bool signedIn = request.headerSet == ApiHeaderSet::Standard || request.bearer;
    return request.url().toString() + QLatin1Char('\n')
        + (!signedIn            ? QString()
               : request.bearer ? *request.bearer
                                : token());
}

// Builds the list in layers, and a later layer replaces the value of an earlier one, so
// extraHeaders come last and can override everything before them.
ApiHeaderList RequestPath::headersFor(const ApiRequest &request)
{
    ApiHeaderList headers;
    auto put = [&headers](const QByteArray &name, const QByteArray &value) {
        for (auto &entry : headers) {
            // Names match without regard to case. The entry keeps its place and first spelling and
            // only the value changes: an extra "content-type" rewrites "Content-Type" and adds no
            // second header.
            if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
                entry.second = value;
                return;
            }
        }
        headers.append({name, value});
    };
    if (request.headerSet == ApiHeaderSet::Standard || request.bearer)
        put("Authorization", "Bearer " + (request.bearer ? *request.bearer : token()).toUtf8());
    for (const auto &[name, value] : ApiClientHeaders::headers())
        put(name, value);
    if (request.headerSet == ApiHeaderSet::Standard) {
        for (const auto &[name, value] : ApiRoutingHook::headers(deviceId()))
            put(name, value);
    }
    if (request.body)
        put("Content-Type", "application/json");
    for (const auto &[name, value] : request.extraHeaders)
        put(name, value);
    return headers;
}

// Returns only for a status below 400; for any other it always throws, which bytes() relies on.
QJsonValue RequestPath::decodeAnswer(int status, const QByteArray &body)
{
    bool isJson = true;
    // An error body that is not JSON, such as a proxy's HTML page, parses to null here; the error
    // then simply reads "HTTP 502" or the like.
    const QJsonValue value = parseJson(body, &isJson);
    if (status < 400) {
        if (!isJson)
            throw ApiError(status,
                           QStringLiteral("Платформа прислала ответ, который Helper не смог прочитать "
                                          "(ожидался JSON)."));
        return value;
    }
    QString message;
    QString code;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // The first key holding something other than null wins: {"detail":null,"message":"busy"}
        // gives "busy". If the chosen text is empty, the later keys are not tried and the HTTP
        // status becomes the message.
        for (const char *key : {"detail", "message", "error", "title"}) {
            const QJsonValue v = object.value(QLatin1String(key));
            if (!v.isNull() && !v.isUndefined()) {
                message = json_read::text(v);
                break;
            }
        }
        const QJsonValue c = object.value(QLatin1String("code"));
        if (!c.isNull() && !c.isUndefined())
            code = json_read::text(c);
    }
    // This exact 404 text means the service does not know the route at all, so it gets a message
    // and code of its own, in place of any code in the body. A 404 for a missing resource falls
    // through to the general case.
    if (status == 404 && message == QLatin1String("unknown endpoint"))
        throw ApiError(404, ApiError::platformBehindMessage(), QStringLiteral("PLATFORM_BEHIND"), value);
    if (message.isEmpty())
        message = QStringLiteral("HTTP %1").arg(status);
    throw ApiError(status, message, code, value);
}

QCoro::Task<QJsonValue> RequestPath::json(ApiRequest request)
{
    auto run = exchange(std::move(request));
    const Answer answer = co_await std::move(run);
    co_return decodeOk(answer);
}

QCoro::Task<QJsonObject> RequestPath::map(ApiRequest request, bool required)
{
    auto run = exchange(std::move(request));
    const Answer answer = co_await std::move(run);
    const QJsonValue value = decodeOk(answer);
    if (value.isObject())
        co_return value.toObject();
    // Covers a blank body as well as a literal null, as parseJson() makes no difference between
    // them.
    if (value.isNull()) {
        if (required)
            throw emptyError(answer.status);
        co_return QJsonObject();
    }
    throw shapeError(answer.status, QStringLiteral("объект"));
}

QCoro::Task<ObjectText> RequestPath::mapWithText(ApiRequest request)
{
    auto run = exchange(std::move(request));
    const Answer answer = co_await std::move(run);
    const QJsonValue value = decodeOk(answer);
    if (value.isObject())
        co_return ObjectText{value.toObject(), answer.body};
    // The object is empty here, but the text is still passed on as received: blank, or the word
    // null.
    if (value.isNull())
        co_return ObjectText{QJsonObject(), answer.body};
    throw shapeError(answer.status, QStringLiteral("объект"));
}

QCoro::Task<QList<QJsonObject>> RequestPath::items(ApiRequest request, bool required)
{
    auto run = exchange(std::move(request));
    const Answer answer = co_await std::move(run);
    co_return itemsOf(ServiceAnswer{answer.status, answer.body}, required);
}

QCoro::Task<ServiceAnswer> RequestPath::raw(ApiRequest request)
{
    auto run = exchange(std::move(request));
    const Answer answer = co_await std::move(run);
    // An error status is not raised here but travels with the body, so whoever takes the answer
    // must pass it to itemsOf() to see the error. The size limit is that of JSON answers, not the
    // raw one.
    co_return ServiceAnswer{answer.status, answer.body};
}

QList<QJsonObject> RequestPath::itemsOf(const ServiceAnswer &answer, bool required)
{
    const QJsonValue value = decodeAnswer(answer.status, answer.body);
    QList<QJsonObject> result;
    if (value.isNull()) {
        if (required)
            throw emptyError(answer.status);
        return result;
    }
    if (!value.isObject())
        throw shapeError(answer.status, QStringLiteral("объект со списком"));
    const QJsonValue items = value.toObject().value(QLatin1String("items"));
    // A missing or null "items" is an empty list even when required is set, which demands only
    // that the answer itself is not null.
    if (items.isNull() || items.isUndefined())
        return result;
    if (!items.isArray())
        throw shapeError(answer.status, QStringLiteral("список"));
    const QJsonArray array = items.toArray();
    result.reserve(array.size());
    // Elements that are not objects are dropped silently: {"items":[{"id":1},null,5]} gives one
    // object, so the result may be shorter than the array.
    for (const QJsonValue &item : array) {
        if (item.isObject())
            result.append(item.toObject());
    }
    return result;
}

QCoro::Task<QJsonArray> RequestPath::list(ApiRequest request)
{
    auto run = exchange(std::move(request));
    const Answer answer = co_await std::move(run);
    const QJsonValue value = decodeOk(answer);
    if (value.isArray())
        co_return value.toArray();
    if (value.isNull())
        co_return QJsonArray();
    throw shapeError(answer.status, QStringLiteral("список"));
}

QCoro::Task<void> RequestPath::send(ApiRequest request)
{
    auto run = exchange(std::move(request));
    const Answer answer = co_await std::move(run);
    // The value is ignored; the call is made for its exceptions. An empty successful body passes,
    // because it decodes to null.
    decodeAnswer(answer.status, answer.body);
}

QCoro::Task<QByteArray> RequestPath::bytes(ApiRequest request, bool decodeErrors)
{
    // The third argument marks the result as raw, which extends the default time limit as well as
    // the size limit.
    auto run = exchange(std::move(request), rawLimit(), true);
    Answer answer = co_await std::move(run);
    if (answer.status >= 400) {
        // With decodeErrors this call does not return, as the status is at least 400; the plain
        // error below serves the other case.
        if (decodeErrors)
            decodeAnswer(answer.status, answer.body);
        throw ApiError(answer.status, QStringLiteral("HTTP %1").arg(answer.status));
    }
    co_return answer.body;
}

QCoro::Task<QString> RequestPath::text(ApiRequest request, bool decodeErrors)
{
    auto run = bytes(std::move(request), decodeErrors);
    const QByteArray body = co_await std::move(run);
    // Decoded in one go after the whole body has arrived, so no multi-byte character is split;
    // invalid UTF-8 becomes replacement characters and raises no error.
    co_return QString::fromUtf8(body);
}

// Read at the start of each attempt: a running one keeps its old limit, while a repeat after the
// pause already takes the new one.
void RequestPath::setInactivityLimit(std::chrono::milliseconds limit)
{
    g_inactivity = limit;
}
std::chrono::milliseconds RequestPath::inactivityLimit()
{
    return g_inactivity;
}
void RequestPath::setRequestLimit(std::chrono::milliseconds limit)
{
    g_requestLimit = limit;
}
std::chrono::milliseconds RequestPath::requestLimit()
{
    return g_requestLimit;
}
void RequestPath::setResumeBackoffUnit(std::chrono::milliseconds unit)
{
    g_backoffUnit = unit;
}
std::chrono::milliseconds RequestPath::resumeBackoffUnit()
{
    return g_backoffUnit;
}
// Raw results scale with this value too, since rawLimit() multiplies it by 16.
void RequestPath::setMaxAnswerBytes(qint64 bytes)
{
    g_maxAnswer = bytes;
}
qint64 RequestPath::maxAnswerBytes()
{
    return g_maxAnswer;
}
