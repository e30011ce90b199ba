/*
 * Sends HTTP requests through one shared QNetworkAccessManager and turns the answers into JSON
 * values, files on disk or pieces of text. Uploads stream a OneShotBody, so files are read as they
 * are sent. Uploads, downloads and text streams build a request, start it, and hand the reply to
 * ApiTransport::run(), which applies the limits, follows redirects and feeds body bytes to a
 * caller's sink. A sink stops the exchange by returning false and notes its reason in a local
 * flag; callers look at those flags before the network error. Downloads collect in a part file
 * that is renamed over the target once complete.
 */
#include "services/api/transfers.h"

#include "services/api/api_hooks.h"
#include "services/api/network_teardown.h"

#include "core/clock.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
constexpr qint64 kProgressStep = 102400;

// Shared by the timer and signal handlers of one hop in run(). It is held through a shared_ptr
// because those handlers keep copies of it; each hop gets a new one, so the byte count starts
// again at 0 after a redirect.
struct RunState
{
    bool timedOut = false;
    bool stopped = false;
    qint64 delivered = 0;
    // Steady time of the last sign of life, and the end of the time limit.
    std::chrono::milliseconds lastActivity{0};
    // Empty when the exchange has no time limit; the inactivity limit is then the only one
    // counted.
    std::optional<std::chrono::milliseconds> deadline;
};

// Reports progress after each further 100 KiB and once when all is sent.
class ProgressThrottle
{
public:
    explicit ProgressThrottle(TransferProgress progress) : _progress(std::move(progress)) {}
    void update(qint64 done, qint64 total)
    {
        // A total below 1 means the length is unknown, and a count that has not grown since the
        // last report is dropped. Both are ignored without a call.
        if (!_progress || total < 1 || done <= _last)
            return;
        // With a total of 250000, counts of 50000, 110000, 200000 and 250000 give two reports:
        // 110000 passes the step, 200000 is only 90000 further, and 250000 is the end.
        if (done - _last >= kProgressStep || done >= total) {
            _last = done;
            _progress(std::min(done, total), total);
        }
    }

private:
    TransferProgress _progress;
    qint64 _last = 0;
};

// Escapes a name for use inside the quotes of a Content-Disposition header. A raw quote would end
// the value early and a raw line break would start a new header line. For example, a"b becomes
// a%22b, while a percent sign already in the text stays as it is.
QByteArray quotedFormValue(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('"', "%22");
    bytes.replace('\r', "%0D");
    bytes.replace('\n', "%0A");
    return bytes;
}

// The part file lies beside its target, in the same directory, so the final rename stays within
// one file system.
QString partPath(const QString &target)
{
    return target + QStringLiteral(".part");
}

// Moves the finished part over the target in one step.
void commitPart(const QString &target)
{
    const QByteArray from = QFile::encodeName(partPath(target));
    const QByteArray to = QFile::encodeName(target);
    // std::rename replaces an existing target on POSIX, whereas QFile::rename refuses to
    // overwrite. If it fails, the old target is left as it was and the part file is removed before
    // the error goes out.
    if (std::rename(from.constData(), to.constData()) != 0) {
        QFile::remove(partPath(target));
        throw ApiError(0, QStringLiteral("Не удалось сохранить файл %1.").arg(target));
    }
}

ApiError httpStatusError(int status)
{
    return ApiError(status, QStringLiteral("HTTP %1").arg(status));
}

// Gives -1 when no length was announced. That value never counts as short in endedShort(), and a
// download takes it as an unknown total.
qint64 headerLength(QNetworkReply *reply)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

// `total` is the body's length; the library's own figure is unreliable for
// bodies it streams without buffering.
QCoro::Task<QJsonValue> decodeUploadReply(QNetworkReply *reply, QUrl url, qint64 total, TransferProgress progress)
{
    ProgressThrottle throttle(std::move(progress));
    // The handler refers to a local of this coroutine. That holds because run() disconnects the
    // reply's signals before it returns, so no progress signal reaches the throttle after it is
    // gone.
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [&throttle, total](qint64 sent, qint64) { throttle.update(sent, total); });
    QByteArray body;
    bool overflow = false;
    auto sink = [&body, &overflow](const QByteArray &piece) {
        // The size is checked before appending, so the collected body never grows past the limit,
        // even when a single piece is large.
        if (body.size() + piece.size() > RequestPath::maxAnswerBytes()) {
            overflow = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    // Both limits are 0, so an upload may take as long as it needs. run() takes the reply by
    // reference and may replace it after a redirect, which is why the line that releases it comes
    // after the wait.
    auto run = ApiTransport::run(reply, sink, 0ms, 0ms);
    const auto outcome = co_await std::move(run);
    reply->deleteLater();
    if (outcome.redirectRefused)
        throw ApiTransport::refusedRedirect(outcome);
    // Has to come before the transport check: the sink's refusal aborts the reply, and the
    // cancelled error this leaves would otherwise be reported as a lost connection.
    if (overflow)
        throw ApiError(outcome.status, QStringLiteral("Ответ платформы слишком большой, загрузка прервана."));
    // Status 0 means that no HTTP answer came at all. Error statuses such as 404 or 500 pass this
    // check and go to decodeAnswer() together with their body.
    if (ApiTransport::isTransportError(outcome.error) || outcome.status == 0)
        throw ApiTransport::connectionFailure(url, outcome.error, outcome.timedOut);
    co_return RequestPath::decodeAnswer(outcome.status, body);
}

// Accepts only http and https addresses with a host. The message leaves out the query and the user
// info, so neither is shown to the user.
void checkAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()
        || !(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        throw ApiError(0,
                       QStringLiteral("Адрес платформы не задан или неверен: «%1».")
                           .arg(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString()));
}
} // namespace

OneShotBody::OneShotBody(QObject *parent) : QIODevice(parent)
{
    open(QIODevice::ReadOnly);
}

OneShotBody::OneShotBody(QByteArray data, QObject *parent) : OneShotBody(parent)
{
    addBytes(std::move(data));
}

// The length is taken before the bytes are moved away, since the moved-from array no longer tells
// it.
void OneShotBody::addBytes(QByteArray bytes)
{
    Segment segment;
    segment.length = bytes.size();
    segment.bytes = std::move(bytes);
    _total += segment.length;
    _segments.append(std::move(segment));
}

// Opens the file at once and fixes its length for the announced total. Bytes added to the file
// later are not sent. The QFile is a child of this device, so it stays open until the body is
// deleted. When opening fails, no segment is added and the total is unchanged.
bool OneShotBody::addFile(const QString &path)
{
    auto *file = new QFile(path, this);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return false;
    }
    Segment segment;
    segment.file = file;
    segment.length = file->size();
    _total += segment.length;
    _segments.append(std::move(segment));
    return true;
}

// Fills the buffer across segment borders: with segments of 120, 10 and 2 bytes, a read of 125
// takes the first whole and 5 bytes of the second. Nothing seeks back, so the data can be read
// once, from start to end.
qint64 OneShotBody::readData(char *data, qint64 maxSize)
{
    qint64 written = 0;
    while (written < maxSize && _current < _segments.size()) {
        Segment &segment = _segments[_current];
        const qint64 want = std::min(maxSize - written, segment.length - _offsetInSegment);
        // A segment that is used up, or was empty from the start, is stepped over here. Without
        // this, an empty file or an empty field value would look like the end of the body.
        if (want <= 0) {
            ++_current;
            _offsetInSegment = 0;
            continue;
        }
        qint64 got = 0;
        // Files are read from their own current position, which moves along with _offsetInSegment
        // as long as nobody else reads through the same QFile.
        if (segment.file) {
            got = segment.file->read(data + written, want);
            if (got <= 0) // the file shrank or failed: the body cannot be completed
                return written > 0 ? written : -1;
        } else {
            memcpy(data + written, segment.bytes.constData() + _offsetInSegment, size_t(want));
            got = want;
        }
        written += got;
        _offsetInSegment += got;
        _pos += got;
    }
    // For QIODevice, -1 says that no more data will come, while 0 would only mean none for now.
    if (written == 0 && _pos >= _total)
        return -1;
    return written;
}

// Starts a request and returns the running reply, which the caller must release. The payload is
// not used for GET.
QNetworkReply *ApiTransport::send(QNetworkRequest request, const QByteArray &method, const QByteArray &payload)
{
    if (method == "GET")
        return network().get(request);
    auto *body = new OneShotBody(payload);
    // With buffering turned off on the next line, Qt needs the length in advance for a body it can
    // read only in sequence.
    request.setHeader(QNetworkRequest::ContentLengthHeader, qint64(payload.size()));
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    QNetworkReply *reply = network().sendCustomRequest(request, method, body);
    // The reply does not exist until the request has been started, so the body gets its owner only
    // now. It is then deleted together with the reply, after the last read from it.
    body->setParent(reply);
    return reply;
}

// Creates the manager on first use. QPointer turns null when the object is deleted, so the test
// never lets a dangling pointer through.
QNetworkAccessManager &ApiTransport::network()
{
    // Lives for the whole run; the program's end deletes it before static
    // objects go (NetworkTeardown).
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager();
        NetworkTeardown::keep(manager);
    }
    return *manager;
}

// Throws ApiError before anything is sent when the path or the address is unusable. Callers run it
// before they allocate a body or open a file, so nothing is left to clean up then.
QNetworkRequest ApiTransport::buildRequest(const ApiRequest &request)
{
    // "." and ".." segments would be folded away on the way and address
    // another resource; such a request is never sent.
    // A path without a dot, plain or encoded, has no such segment.
    if (request.path.contains(QLatin1Char('.')) || request.path.contains(QLatin1String("%2e"), Qt::CaseInsensitive)) {
        for (const QString &segment : request.path.split(QLatin1Char('/'))) {
            // Compares the decoded segment as a whole: "%2E%2e" becomes ".." and is refused, while
            // "notes.txt" passes although it contains a dot.
            const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
            if (decoded == QLatin1String(".") || decoded == QLatin1String(".."))
                throw ApiError(0, QStringLiteral("Недопустимое имя «%1» в адресе запроса.").arg(decoded));
        }
    }
    const QUrl url = request.url();
    checkAddress(url);
    QNetworkRequest networkRequest(url);
    for (const auto &[name, value] : RequestPath::headersFor(request))
        networkRequest.setRawHeader(name, value);
    // Qt must not follow redirects by itself, because run() decides for each hop whether to go on
    // and which headers to keep.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return networkRequest;
}

namespace {
// A redirect status without a Location header is not a redirect here; its body goes to the sink
// like any other answer.
bool isRedirect(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
        && reply->hasRawHeader("Location");
}

// The library finishes a reply without an error when the connection closes
// before the announced length has come; the body is short all the same.
bool endedShort(QNetworkReply *reply, qint64 delivered)
{
    if (isRedirect(reply) || reply->operation() == QNetworkAccessManager::HeadOperation)
        return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 204 || status == 304)
        return false;
    // A decoded body has another length than the one announced.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    return delivered < headerLength(reply);
}

// Fills in the default port before comparing, so an https address without a port matches the same
// host with port 443. A different scheme is always another origin.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    auto port = [](const QUrl &u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}
} // namespace

// Waits for the exchange and reports how it ended in Outcome rather than by throwing. A limit of 0
// is switched off. `reply` refers to the caller's variable and is changed on each redirect
// followed, so that variable has to live until the task ends, and the caller releases the reply
// found in it afterwards.
QCoro::Task<ApiTransport::Outcome> ApiTransport::run(QNetworkReply *&reply,
                                                     std::function<bool(const QByteArray &)> sink,
                                                     std::chrono::milliseconds inactivity,
                                                     std::chrono::milliseconds timeLimit)
{
    // The time limit covers every hop of a redirected exchange.
    const Stopwatch since;
    for (int hop = 0;; ++hop) {
        QNetworkReply *current = reply;
        auto state = std::make_shared<RunState>();
        // One timer watches both limits: a sign of life only notes the time,
        // and the timer, when it comes due, counts on to the nearer limit.
        ClockTimer *watch = nullptr;
        if (inactivity.count() > 0 || timeLimit.count() > 0) {
            const auto now = Clock::instance()->steady();
            state->lastActivity = now;
            // Each hop gets what is left of the whole limit: with 30 s allowed and 12 s spent on
            // the first hop, the second has 18 s. The floor of 0 makes a used-up limit fire at
            // once.
            if (timeLimit.count() > 0)
                state->deadline = now + std::max(timeLimit - since.elapsed(), std::chrono::milliseconds(0));
            // Gives the time to the nearer limit, 0 or less when it has passed. The maximum it
            // starts from never remains, because the timer exists only if at least one limit is
            // set.
            auto left = [state, inactivity] {
                const auto at = Clock::instance()->steady();
                auto due = std::chrono::milliseconds::max();
                if (inactivity.count() > 0)
                    due = state->lastActivity + inactivity - at;
                if (state->deadline)
                    due = std::min(due, *state->deadline - at);
                return due;
            };
            watch = new ClockTimer(current);
            watch->setSingleShot(true);
            QObject::connect(watch, &ClockTimer::timeout, current, [watch, current, state, left] {
                // With 10 s of inactivity allowed and the last sign of life at 7 s, the timer that
                // fires at 10 s finds 7 s left and starts again for that long.
                const auto due = left();
                if (due.count() > 0) {
                    watch->start(due);
                    return;
                }
                // Set before abort(), which finishes the reply with the same cancelled error that
                // a refusing sink causes. Only this flag tells the two apart.
                state->timedOut = true;
                current->abort();
            });
            watch->start(std::max(left(), std::chrono::milliseconds(0)));
            if (inactivity.count() > 0) {
                auto kick = [state] { state->lastActivity = Clock::instance()->steady(); };
                QObject::connect(current, &QNetworkReply::uploadProgress, current, kick);
                QObject::connect(current, &QNetworkReply::downloadProgress, current, kick);
                QObject::connect(current, &QNetworkReply::metaDataChanged, current, kick);
            }
        }
        // Passes on whatever has arrived. The first test keeps the sink from being called again
        // once it has refused or the time is up, as abort() can bring further signals.
        auto deliver = [current, state, sink] {
            if (state->stopped || state->timedOut)
                return;
            // Read before the redirect test, so that the body of a redirect is also taken out of
            // the buffer and dropped.
            const QByteArray piece = current->readAll();
            // The body of a redirect is not the answer.
            if (piece.isEmpty() || isRedirect(current))
                return;
            state->delivered += piece.size();
            if (!sink(piece)) {
                state->stopped = true;
                current->abort();
            }
        };
        const bool kicks = inactivity.count() > 0;
        QObject::connect(current, &QNetworkReply::readyRead, current, [deliver, state, kicks] {
            if (kicks)
                state->lastActivity = Clock::instance()->steady();
            deliver();
        });
        co_await current;
        // Bytes may still lie in the reply when it finishes, with no readyRead to follow, so the
        // rest is fetched once more. This must come before the short-body test, which relies on
        // the delivered count.
        deliver();
        // Also removes the handlers callers have attached to this reply's signals; some of them
        // refer to locals of the caller.
        QObject::disconnect(current, nullptr, nullptr, nullptr);
        if (watch)
            watch->stop();
        Outcome outcome;
        outcome.status = current->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.error = current->error();
        outcome.timedOut = state->timedOut;
        outcome.stoppedBySink = state->stopped;
        // A body stopped by the sink is short on purpose and is not counted as a lost connection.
        if (outcome.error == QNetworkReply::NoError && !state->stopped && endedShort(current, state->delivered))
            outcome.error = QNetworkReply::RemoteHostClosedError;
        outcome.finishedWithoutError = outcome.error == QNetworkReply::NoError;
        if (state->timedOut || !isRedirect(current))
            co_return outcome;

        // Redirects are followed here, so that the token never leaves the
        // service: another origin gets the request without "Authorization".
        const QUrl from = current->url();
        // Location may be relative, so it is resolved against the address that sent it.
        const QUrl next = from.resolved(QUrl::fromEncoded(current->rawHeader("Location")));
        outcome.redirectTarget = next;
        // 307 and 308 demand the same method and body again, but an upload body can be read only
        // once, so they are followed for GET alone. The other redirect statuses go on as a GET: a
        // POST answered with 303 fetches the new address.
        const bool keepsMethod = outcome.status == 307 || outcome.status == 308;
        const bool isGet = current->operation() == QNetworkAccessManager::GetOperation;
        // Hops 0 to 4 may each lead on, so five redirects are followed and a sixth is refused. A
        // step down from https to http is refused too, as it would send the request unencrypted.
        if (hop >= 5 || !next.isValid()
            || !(next.scheme() == QLatin1String("http") || next.scheme() == QLatin1String("https"))
            || (from.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http"))
            || (keepsMethod && !isGet)) {
            outcome.redirectRefused = true;
            co_return outcome;
        }
        // The copy keeps the manual redirect policy, so the next hop comes back to this loop as
        // well.
        QNetworkRequest request = current->request();
        request.setUrl(next);
        // An empty QByteArray makes Qt remove the header instead of sending it without a value.
        if (!sameOrigin(from, next))
            request.setRawHeader("Authorization", QByteArray());
        // The next request is a GET without a body, so headers that describe the old body must not
        // go along.
        request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        request.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
        request.setRawHeader("Content-Type", QByteArray());
        request.setRawHeader("Content-Length", QByteArray());
        current->deleteLater();
        reply = network().get(request);
    }
}

ApiError ApiTransport::refusedRedirect(const Outcome &outcome)
{
    return ApiError(outcome.status,
                    QStringLiteral("Платформа перенаправила запрос на адрес, куда Helper его не отправляет: %1")
                        .arg(outcome.redirectTarget.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString()));
}

// ConnectionRefusedError is 1 and counts; ContentNotFoundError is 203 and does not, since the
// server did answer.
bool ApiTransport::isTransportError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError)
        return false;
    const int code = int(error);
    // 1-99: connection, 101-199: proxy; 201+ come with an HTTP error status
    // (a reply without any status is a connection failure too, see callers).
    return code < 200;
}

QString ApiTransport::failureMarker(QNetworkReply::NetworkError error, bool timedOut)
{
    // Comes first because a timeout ends in abort(), whose cancelled error would be reported below
    // as a reset connection.
    if (timedOut)
        return QStringLiteral("connection timed out");
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("failed host lookup");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("connection timed out");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("handshakeexception: certificate or TLS handshake failed");
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("network is unreachable");
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("connection reset");
    default:
        return QStringLiteral("connection closed before full header");
    }
}

// Builds the message from the address without its query, fragment and user info. The port is
// always named, with the scheme's default of 443 or 80 when the address has none.
ApiError ApiTransport::connectionFailure(const QUrl &url, QNetworkReply::NetworkError error, bool timedOut)
{
    const QUrl shown = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return ApiError::connection(QStringLiteral("Платформа недоступна: %1, address = %2, port = %3, uri=%4")
                                    .arg(failureMarker(error, timedOut), url.host(), QString::number(port),
                                         shown.toString(QUrl::FullyEncoded)));
}

QCoro::Task<QJsonValue> RequestPath::multipart(ApiRequest request, QList<MultipartField> fields,
                                               TransferProgress progress)
{
    const QUrl url = request.url();
    request.body.reset();
    QNetworkRequest networkRequest = ApiTransport::buildRequest(request);
    // Parts are not searched for the boundary; a fresh UUID makes it practically impossible that
    // one contains it.
    const QByteArray boundary = "nolva-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    auto *body = new OneShotBody();
    for (const MultipartField &field : fields) {
        // Each part is a header block, an empty line, the value and a line break. The line break
        // before the next boundary belongs to the framing, not to the value.
        QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\""
            + quotedFormValue(QString::fromUtf8(field.name)) + "\"";
        if (field.isFile()) {
            const QString name = field.fileName.isEmpty() ? QFileInfo(field.filePath).fileName() : field.fileName;
            head += "; filename=\"" + quotedFormValue(name) + "\"\r\nContent-Type: "
                + (field.contentType.isEmpty() ? QByteArray("application/octet-stream") : field.contentType);
        } else if (!field.contentType.isEmpty()) {
            head += "\r\nContent-Type: " + field.contentType;
        }
        body->addBytes(head + "\r\n\r\n");
        if (field.isFile()) {
            // Deleting the body also closes the files opened for earlier fields. Nothing has been
            // sent at this point, as the request starts only after all parts are in place.
            if (!body->addFile(field.filePath)) {
                delete body;
                throw ApiError(0, QStringLiteral("Не удалось открыть файл %1.").arg(field.filePath));
            }
        } else {
            body->addBytes(field.value);
        }
        body->addBytes("\r\n");
    }
    body->addBytes("--" + boundary + "--\r\n");
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                             QByteArray("multipart/form-data; boundary=" + boundary));
    // The total is final only after the closing boundary has been added, so the length has to be
    // set after it.
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, body->totalLength());
    networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    const qint64 total = body->totalLength();
    QNetworkReply *reply = ApiTransport::network().post(networkRequest, body);
    body->setParent(reply);
    auto run = decodeUploadReply(reply, url, total, std::move(progress));
    auto value = co_await std::move(run);
    co_return value;
}

// Sends the file alone as the request body, without any framing, so the announced length equals
// the file's size when it was opened.
QCoro::Task<QJsonValue> RequestPath::upload(ApiRequest request, QString filePath, TransferProgress progress)
{
    const QUrl url = request.url();
    request.body.reset();
    QNetworkRequest networkRequest = ApiTransport::buildRequest(request);
    auto *body = new OneShotBody();
    if (!body->addFile(filePath)) {
        delete body;
        throw ApiError(0, QStringLiteral("Не удалось открыть файл %1.").arg(filePath));
    }
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, body->totalLength());
    networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    const qint64 total = body->totalLength();
    QNetworkReply *reply = ApiTransport::network().post(networkRequest, body);
    body->setParent(reply);
    auto run = decodeUploadReply(reply, url, total, std::move(progress));
    auto value = co_await std::move(run);
    co_return value;
}

MultipartField MultipartField::recording(QString filePath, QByteArray name)
{
    MultipartField field = file(std::move(filePath), std::move(name));
    // The hook gets the path here, before multipart() opens the file and fixes its length.
    ApiHooks::repairRecording(field.filePath);
    return field;
}

MultipartField MultipartField::text(QByteArray name, const QString &value)
{
    MultipartField field;
    field.name = std::move(name);
    field.value = value.toUtf8();
    return field;
}

// fileName stays empty, which makes multipart() send the last part of the path as the name.
MultipartField MultipartField::file(QString filePath, QByteArray name)
{
    MultipartField field;
    field.name = std::move(name);
    field.filePath = std::move(filePath);
    field.contentType = "application/octet-stream";
    return field;
}

namespace {
struct AttemptResult
{
    qint64 received = 0; // bytes in the part file after the attempt
    bool complete = false;
};

// The part file, opened without following a link: a fresh one is created
// anew (never through a link or over someone else's file), a resumed one
// must be a plain file already.
bool openPart(QFile &part, bool fresh)
{
    const QByteArray name = QFile::encodeName(part.fileName());
    if (fresh) {
        struct stat st;
        // lstat and unlink act on the name itself, so a link found there is removed and its
        // destination is left alone.
        if (::lstat(name.constData(), &st) == 0 && ::unlink(name.constData()) != 0)
            return false;
    }
    // O_EXCL makes the call fail if something has taken the name again since the removal. O_APPEND
    // puts resumed bytes after those already there.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (fresh ? (O_CREAT | O_EXCL) : O_APPEND);
    const int fd = ::open(name.constData(), flags, 0644);
    if (fd < 0)
        return false;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours and is
    // closed below.
    if (!part.open(fd, QIODevice::WriteOnly | (fresh ? QIODevice::NotOpen : QIODevice::Append),
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// A strong validator of an answer for "If-Range": its ETag, else its
// Last-Modified; "" when it has neither (or a weak ETag only).
QByteArray validatorOf(QNetworkReply *reply)
{
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return reply->rawHeader("Last-Modified").trimmed();
}

// One GET into the part file, from `offset` when it is above 0. Throws on
// failure; `*received` tells how much the part file holds afterwards. A
// resume sends `*validator` (of the answer the part file began with) in
// "If-Range", so a changed file comes whole and starts over; an answer
// from the start stores its own validator there.
QCoro::Task<void> downloadAttempt(ApiRequest request, QString target, qint64 offset, qint64 *received,
                                  TransferProgress progress, QByteArray *validator = nullptr)
{
    const QUrl url = request.url();
    request.body.reset();
    QNetworkRequest networkRequest = ApiTransport::buildRequest(request);
    if (offset > 0) {
        // The range is open-ended: with 400 bytes in hand, "bytes=400-" asks for everything from
        // the 401st byte on.
        networkRequest.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
        if (validator && !validator->isEmpty())
            networkRequest.setRawHeader("If-Range", *validator);
    }
    QNetworkReply *reply = ApiTransport::network().get(networkRequest);
    // The network layer holds at most this much ahead of the file. When
    // it is full its thread waits for this one, so on a busy computer a
    // smaller buffer stalls the download; a larger one only grows the
    // memory.
    reply->setReadBufferSize(2 << 20);

    QFile part(partPath(target));
    bool opened = false;
    bool writeFailed = false;
    bool rangeMismatch = false;
    bool statusFailed = false;
    qint64 start = 0;
    qint64 total = 0;
    qint64 got = 0;
    // Runs when the first body bytes arrive, so an answer with an error status never touches the
    // part file. It also runs after an exchange without a body, so that an empty file still leaves
    // a part to rename. On false, one of the flags holds the reason.
    auto open = [&]() -> bool {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 400) {
            statusFailed = true;
            return false;
        }
        // A server may ignore Range and answer 200 with the whole file. The start then stays 0 and
        // the part file is created anew.
        start = 0;
        if (offset > 0 && status == 206) {
            // A partial answer counts only when it starts where we asked.
            static const QRegularExpression range(QStringLiteral("^\\s*bytes\\s+(\\d+)-"));
            const auto match = range.match(QString::fromLatin1(reply->rawHeader("Content-Range")));
            if (!match.hasMatch() || match.captured(1).toLongLong() != offset) {
                rangeMismatch = true;
                return false;
            }
            start = offset;
            // A piece of another version of the file is not spliced on.
            const QByteArray now = validator ? validatorOf(reply) : QByteArray();
            if (validator && !validator->isEmpty() && !now.isEmpty() && now != *validator) {
                rangeMismatch = true;
                return false;
            }
        }
        const qint64 length = headerLength(reply);
        // Content-Length of a partial answer covers only the rest: resuming at 400 with 600
        // announced gives a total of 1000. A total of 0 means unknown.
        total = length >= 0 ? start + length : 0;
        if (start == 0 && validator)
            *validator = validatorOf(reply);
        if (!openPart(part, start == 0)) {
            writeFailed = true;
            return false;
        }
        // A write that failed halfway can leave more bytes in the file than were counted.
        // Appending there would shift the rest, so the size must match exactly.
        if (start > 0 && part.size() != start) {
            // The part file does not hold what we resume from.
            rangeMismatch = true;
            return false;
        }
        opened = true;
        if (progress)
            progress(start, total);
        return true;
    };
    auto sink = [&](const QByteArray &piece) -> bool {
        if (!opened && !open())
            return false;
        if (part.write(piece) != piece.size()) {
            writeFailed = true;
            return false;
        }
        got += piece.size();
        if (progress)
            progress(start + got, total);
        return true;
    };
    auto run = ApiTransport::run(reply, sink, 0ms, request.timeLimit);
    const auto outcome = co_await std::move(run);
    const int status = outcome.status;
    // An answer without a body still settles the status and the file.
    if (!opened && !statusFailed && !rangeMismatch && !writeFailed && status > 0 && status < 400
        && !ApiTransport::isTransportError(outcome.error))
        open();
    reply->deleteLater();
    if (outcome.redirectRefused) {
        part.close();
        throw ApiTransport::refusedRedirect(outcome);
    }
    // Closed here because the caller may next rename the part file, or open it again to append.
    if (part.isOpen()) {
        part.flush();
        part.close();
    }
    *received = opened ? start + got : offset;
    // The flags are examined before the connection error, since a refusing sink aborts the reply
    // and would look like a broken connection. The status is tested as well, for error answers
    // without a body.
    if (statusFailed || (status >= 400 && !opened))
        throw httpStatusError(status);
    // Removing the part and reporting 0 bytes makes the next attempt ask for the whole file. The
    // status passed on is that of the partial answer, not a 4xx, so resumableDownload() does try
    // again.
    if (rangeMismatch) {
        QFile::remove(partPath(target));
        *received = 0;
        throw ApiError(
            status,
            QStringLiteral("Платформа прислала не тот кусок файла (ожидалось продолжение с байта %1).").arg(offset));
    }
    if (writeFailed)
        throw ApiError(0, QStringLiteral("Не удалось записать файл %1: %2").arg(partPath(target), part.errorString()));
    if (ApiTransport::isTransportError(outcome.error) || outcome.timedOut || status == 0) {
        if (opened && total > 0)
            throw ApiError::connection(QStringLiteral("связь оборвалась: получено %1 из %2 (connection reset)")
                                           .arg(QString::number(*received), QString::number(total)));
        throw ApiTransport::connectionFailure(url, outcome.error, outcome.timedOut);
    }
    if (total > 0 && *received < total)
        throw ApiError::connection(QStringLiteral("связь оборвалась: получено %1 из %2 (connection reset)")
                                       .arg(QString::number(*received), QString::number(total)));
}
} // namespace

// Makes a single attempt. An existing target stays untouched until the rename, and a failure of
// any kind removes the part file before it is passed on.
QCoro::Task<void> RequestPath::download(ApiRequest request, QString targetFile, TransferProgress progress)
{
    QFile::remove(partPath(targetFile));
    qint64 received = 0;
    try {
        auto attempt = downloadAttempt(std::move(request), targetFile, 0, &received, std::move(progress));
        co_await std::move(attempt);
    } catch (...) {
        QFile::remove(partPath(targetFile));
        throw;
    }
    commitPart(targetFile);
}

// Makes up to five attempts, each continuing from what the part file holds. If the first ends
// after 400 of 1000 bytes, the second asks from 400. A 4xx answer ends it at once, because
// repeating the request would not help; 5xx answers and lost connections are tried again.
QCoro::Task<void> RequestPath::resumableDownload(ApiRequest request, QString targetFile, TransferProgress progress)
{
    QFile::remove(partPath(targetFile));
    qint64 offset = 0;
    // Lives across the attempts: the answer that starts the file stores its validator here, and
    // later attempts send it to make sure they continue the same content.
    QByteArray validator;
    const QString sentAs = RequestPath::addressAndSignIn(request);
    for (int attempt = 0;; ++attempt) {
        // The error is kept for use after the handler, because C++ does not allow co_await inside
        // a catch block.
        std::optional<ApiError> failure;
        qint64 received = offset;
        try {
            auto step = downloadAttempt(request, targetFile, offset, &received, progress, &validator);
            co_await std::move(step);
        } catch (const ApiError &error) {
            failure = error;
        } catch (...) {
            QFile::remove(partPath(targetFile));
            throw;
        }
        if (!failure) {
            // Outside the try block, so a failed rename goes straight to the caller and does not
            // cause another download.
            commitPart(targetFile);
            co_return;
        }
        // An attempt that never got as far as opening the file reports its own offset back, so
        // bytes from earlier attempts are not lost.
        offset = received;
        const int status = failure->status();
        if ((status >= 400 && status <= 499) || attempt >= 4) {
            QFile::remove(partPath(targetFile));
            throw *failure;
        }
        // The pause doubles each time: 1, 2, 4 and 8 units after the first four failures. The
        // fifth failure is thrown above without a pause.
        auto pause = Clock::sleep(RequestPath::resumeBackoffUnit() * (1 << attempt));
        co_await std::move(pause);
        // Not resumed from another service or for another account.
        if (RequestPath::addressAndSignIn(request) != sentAs) {
            QFile::remove(partPath(targetFile));
            throw *failure;
        }
    }
}

QCoro::Task<void> RequestPath::textStream(ApiRequest request, std::function<void(const QString &piece)> onPiece)
{
    return ApiTransport::textStream(std::move(request), std::move(onPiece), nullptr);
}

QCoro::Task<void> ApiTransport::textStream(ApiRequest request, std::function<void(const QString &piece)> onPiece,
                                           const QObject *listener)
{
    const QUrl url = request.url();
    request.body.reset();
    QNetworkRequest networkRequest = ApiTransport::buildRequest(request);
    QNetworkReply *reply = ApiTransport::network().get(networkRequest);
    // Kept apart from the pointer below, which is null both when there was no listener and when
    // the listener has gone.
    const bool listened = listener != nullptr;
    const QPointer<const QObject> alive(listener);
    // The listener's end ends the request, also while no byte arrives.
    if (listener)
        QObject::connect(listener, &QObject::destroyed, reply, &QNetworkReply::abort);
    // Keeps its state between pieces, so a character split over two of them is decoded correctly.
    // If a piece ends after the first byte of a two-byte letter, that byte waits for the next
    // piece.
    QStringDecoder decoder(QStringDecoder::Utf8);
    bool failedStatus = false;
    bool notText = false;
    auto sink = [&](const QByteArray &piece) -> bool {
        // run() updates `reply` when it follows a redirect, so this reads the status of the answer
        // the piece belongs to.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 400) {
            failedStatus = true;
            return false;
        }
        if (listened && !alive)
            return false;
        const QString text = decoder.decode(piece);
        if (decoder.hasError()) {
            notText = true;
            return false;
        }
        // The text can be empty although bytes came, when they hold only the beginning of a
        // character.
        if (!text.isEmpty() && onPiece)
            onPiece(text);
        return true;
    };
    auto run = ApiTransport::run(reply, sink, 0ms, request.timeLimit);
    const auto outcome = co_await std::move(run);
    reply->deleteLater();
    if (outcome.redirectRefused)
        throw ApiTransport::refusedRedirect(outcome);
    // An error answer without a body never reaches the sink, so the final status is tested too.
    if (failedStatus || outcome.status >= 400)
        throw httpStatusError(outcome.status);
    if (notText)
        throw ApiError(outcome.status, QStringLiteral("Ответ не в кодировке UTF-8"));
    // A listener that has gone ends the stream quietly. This has to precede the next test, which
    // would report the abort as a connection failure to a caller that no longer waits for text.
    if (listened && !alive)
        co_return;
    if (ApiTransport::isTransportError(outcome.error) || outcome.timedOut || outcome.status == 0)
        throw ApiTransport::connectionFailure(url, outcome.error, outcome.timedOut);
}
