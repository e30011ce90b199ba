#pragma once
// The one private way to the service: every request of NolvaApi is an
// ApiRequest sent through RequestPath. The server address, the token and the
// device id are read from the settings store at every call; nothing is cached.
#include "services/api/api_error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "services/api/api_routing_hook.h"

// Percent-encodes one path segment built from data ("a/b#c" -> "a%2Fb%23c"),
// so a name can never change which resource is addressed.
QString apiSegment(const QString &segment);
// Percent-encodes one query value the way forms do (a blank becomes "+").
QString apiQueryValue(const QString &value);

enum class ApiHeaderSet {
    Standard,   // "Authorization" with the stored token, client headers, AI-routing headers
    ClientOnly, // client headers only (sign-in calls); "Authorization" only when `bearer` is given
};

// How long an exchange may take.
enum class ApiPace {
    // Fails as timed out after the inactivity limit without any data, or
    // after the whole-request limit in all (RequestPath's limits).
    Ordinary,
    // The service answers only when its own work is done (its model, git,
    // builds, copies): no limit of ours; waits as long as the connection does.
    Long,
};

struct ApiRequest
{
    QByteArray method = "GET";
    // Path under "<server>/api", e.g. "/projects/" + apiSegment(id). A path that
    // already starts with "/api/" is taken as it is. Segments must be encoded.
    QString path;
    // Decoded keys and values; RequestPath encodes them.
    QUrlQuery query;
    // Sent as JSON text with "Content-Type: application/json".
    std::optional<QJsonValue> body;

    // Address of the service; empty: the stored "server_url".
    QString baseUrl;
    ApiHeaderSet headerSet = ApiHeaderSet::Standard;
    // Replaces the stored token in "Authorization" (also for ClientOnly).
    std::optional<QString> bearer;
    // Added after the standard headers; a later header replaces one of the same name.
    ApiHeaderList extraHeaders;

    // GET with one retry (other methods are never repeated): a request that got no answer at all (refused,
    // unresolved, dropped, timed out) is sent once more after 300 ms.
    bool retryOnce = false;
    ApiPace pace = ApiPace::Ordinary;
    // Limit for the whole exchange in place of the pace's own; zero: the pace's.
    std::chrono::milliseconds timeLimit{0};
    // The caller stops waiting after this long with ApiTimeout; the request
    // itself goes on and its late answer is dropped. Zero: waits for the answer.
    std::chrono::milliseconds waitLimit{0};

    static ApiRequest get(QString path, QUrlQuery query = {});
    static ApiRequest getWithRetry(QString path, QUrlQuery query = {});
    static ApiRequest post(QString path, QJsonObject body = {});
    static ApiRequest put(QString path, QJsonObject body = {});
    static ApiRequest patch(QString path, QJsonObject body = {});
    static ApiRequest del(QString path);

    // Final address with the encoded query.
    QUrl url() const;
};

// One field of a multipart form: text, or a file read while it is sent.
struct MultipartField
{
    QByteArray name;
    QByteArray value; // text fields
    QString filePath; // file fields
    QString fileName; // file fields; empty: the last segment of filePath
    QByteArray contentType;

    bool isFile() const { return !filePath.isEmpty(); }
    static MultipartField text(QByteArray name, const QString &value);
    static MultipartField file(QString filePath, QByteArray name = "file");
    // The file part of a recording: before the part is made, the recording
    // repair registered in ApiHooks fixes a mislabelled WAV header in place
    // (it never changes the file's length).
    static MultipartField recording(QString filePath, QByteArray name = "file");
};

// Bytes sent or received so far and the expected total (0 when unknown).
using TransferProgress = std::function<void(qint64 done, qint64 total)>;

// An object answer with the text it was read from: the text keeps the
// service's key order, which a parsed object sorts.
struct ObjectText
{
    QJsonObject object;
    QByteArray text;
};

// An answer as it came: decoded later, perhaps on another thread.
struct ServiceAnswer
{
    int status = 0;
    QByteArray body;
};

class RequestPath
{
public:
    // Decoded answer of any shape; null for an empty body. A non-empty
    // successful body that is not JSON raises ApiError with the status
    // (an HTML page of a proxy is no answer of the service).
    static QCoro::Task<QJsonValue> json(ApiRequest request);
    // The answer as an object; null gives an empty object unless required.
    static QCoro::Task<QJsonObject> map(ApiRequest request, bool required = false);
    // map(), with the answer's text.
    static QCoro::Task<ObjectText> mapWithText(ApiRequest request);
    // The objects under "items"; other elements are skipped. `required`: the
    // answer itself must be an object.
    static QCoro::Task<QList<QJsonObject>> items(ApiRequest request, bool required = false);
    // The answer undecoded (transport failures raised), for itemsOf elsewhere.
    static QCoro::Task<ServiceAnswer> raw(ApiRequest request);
    // items() of such an answer: the same objects and the same errors
    // raised; any thread.
    static QList<QJsonObject> itemsOf(const ServiceAnswer &answer, bool required = false);
    // The answer as an array; null gives an empty array.
    static QCoro::Task<QJsonArray> list(ApiRequest request);
    // Drops the answer; errors, and a successful body that is not JSON, are still raised.
    static QCoro::Task<void> send(ApiRequest request);
    // Raw body. Error answers give "HTTP <status>" unless `decodeErrors`,
    // then the error body is decoded like a JSON answer.
    static QCoro::Task<QByteArray> bytes(ApiRequest request, bool decodeErrors = false);
    static QCoro::Task<QString> text(ApiRequest request, bool decodeErrors = false);
    // The body as UTF-8 text pieces as they arrive.
    static QCoro::Task<void> textStream(ApiRequest request, std::function<void(const QString &piece)> onPiece);

    // Multipart POST (the method of `request` is ignored). `progress` is
    // called after every 100 KiB sent and once at the end.
    static QCoro::Task<QJsonValue> multipart(ApiRequest request, QList<MultipartField> fields,
                                             TransferProgress progress = {});
    // POST of a file's bytes with "Content-Type: application/octet-stream".
    static QCoro::Task<QJsonValue> upload(ApiRequest request, QString filePath, TransferProgress progress = {});
    // One GET into `targetFile`. The body goes to "<target>.part" first and
    // replaces the target only when it is complete; on any failure the
    // target is untouched.
    static QCoro::Task<void> download(ApiRequest request, QString targetFile, TransferProgress progress = {});
    // Up to five GETs, resuming from "<target>.part" with "Range"; waits 1, 2,
    // 4, 8 s between attempts; a 4xx answer, a sign-out or another address
    // meanwhile fails at once.
    static QCoro::Task<void> resumableDownload(ApiRequest request, QString targetFile, TransferProgress progress = {});

    // Decoding of one answer (exposed for the other request forms).
    static QJsonValue decodeAnswer(int status, const QByteArray &body);

    // The standard headers for `request`, in sending order.
    static ApiHeaderList headersFor(const ApiRequest &request);
    // The stored server address; empty while the settings store is not open.
    static QString baseUrl();
    // The address requests go to: the stored one, or the production service
    // while the settings store is not open.
    static QString requestBaseUrl();
    // The stored token; empty when none is stored.
    static QString token();
    // Where `request` goes and for whom: a repeat is sent only while this
    // stays what it was for the first attempt.
    static QString addressAndSignIn(const ApiRequest &request);

    // Replaces the stored server address, token and device id (tests and
    // benchmarks that run without a settings store); cleared with `{}`.
    struct Endpoint
    {
        QString baseUrl;
        QString token;
        QString deviceId;
    };
    static void setEndpointOverride(std::optional<Endpoint> endpoint);
    static QString deviceId();

    // Limits of ordinary requests (long ones and the transfer forms have
    // none): without any data for the inactivity limit (120 s), or unfinished
    // after the request limit (10 min; raw results three times as long), a
    // request fails as timed out. All timers run on the installed Clock.
    static void setInactivityLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds inactivityLimit();
    static void setRequestLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds requestLimit();
    // Test knob: the wait before each resume attempt is this unit times 1, 2,
    // 4, 8 (1 s by default).
    static void setResumeBackoffUnit(std::chrono::milliseconds unit);
    static std::chrono::milliseconds resumeBackoffUnit();
    // JSON answers bigger than this fail with ApiError (64 MiB by default);
    // raw results may be 16 times as big.
    static void setMaxAnswerBytes(qint64 bytes);
    static qint64 maxAnswerBytes();
};
