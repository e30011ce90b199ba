// Express builds: state, tasks, questions, version work, action cards.
#include "services/api/nolva_api_express.h"
#include "services/api/api_hooks.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;
using namespace std::chrono_literals;

namespace {
// Turns express calls into service requests and gives back tasks for their decoded answers. X
// forms the project-level base address and V extends it with a version, so a change to either
// moves the addresses built on them. Reads go through getWithRetry, while changes go out as a
// plain post. Most methods just return the task that RequestPath gives them; the few that must
// look at an answer or an error first are coroutines that await it. No state is kept here between
// calls.
QString X(const QString &project)
{
    return P(project) + QStringLiteral("/express");
}
// Extends X, so version addresses follow the express base. What callers append must bring its own
// leading slash.
QString V(const QString &project, int version)
{
    return X(project) + QStringLiteral("/versions/") + S(version);
}
} // namespace

QCoro::Task<QJsonObject> NolvaApi::express(QString project)
{
    // There is no co_await here, so this is an ordinary function: the request is built during the
    // call and the task is handed to the caller. An exception thrown while building it would leave
    // the call itself, not the caller's co_await.
    return RequestPath::map(ApiRequest::getWithRetry(X(project)));
}

QCoro::Task<QJsonObject> NolvaApi::expressBuildTask(QString project, int version)
{
    Query query;
    // A version of 0 or less adds no parameter and leaves the choice to the service; version 4
    // adds version=4.
    query.addIf(version > 0, QStringLiteral("version"), QString::number(version));
    // The address and request temporaries end with this statement, so of these only the task is
    // carried across the co_await.
    auto fetch = RequestPath::map(ApiRequest::getWithRetry(X(project) + QStringLiteral("/build-task"), query));
    const QJsonObject task = co_await std::move(fetch);
    // The presence of the key decides, not its value: even "hashes": null returns the task
    // untouched. A task without the key goes through fixTask first.
    if (task.contains(QStringLiteral("hashes")))
        co_return task;
    co_return ApiHooks::fixTask(task);
}

QCoro::Task<QJsonObject> NolvaApi::expressAuditTask(QString project)
{
    auto fetch = RequestPath::map(ApiRequest::getWithRetry(X(project) + QStringLiteral("/audit-task")));
    const QJsonObject task = co_await std::move(fetch);
    // Unlike a build task, an audit task passes through fixTask whether or not it carries
    // "hashes".
    co_return ApiHooks::fixTask(task);
}

QCoro::Task<QJsonObject> NolvaApi::expressRevision(QString project, int version, QString revision)
{
    return RequestPath::map(
        ApiRequest::getWithRetry(V(project, version) + QStringLiteral("/revisions/") + S(revision)));
}

QCoro::Task<QJsonObject> NolvaApi::expressJournal(QString project, int version, int offset)
{
    // The page size is fixed at 50, so a caller pages by raising offset: 0, then 50, then 100.
    return RequestPath::map(ApiRequest::getWithRetry(
        V(project, version) + QStringLiteral("/journal"),
        Query{{QStringLiteral("offset"), QString::number(offset)}, {QStringLiteral("limit"), QStringLiteral("50")}}));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::expressActions(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(X(project) + QStringLiteral("/actions")));
}

QCoro::Task<void> NolvaApi::recordExpressAction(QString project, QJsonObject action, bool attempt)
{
    // The flag changes only the address; the action is sent as the same body either way.
    auto request = ApiRequest::post(
        X(project) + (attempt ? QStringLiteral("/action-attempts") : QStringLiteral("/actions")), action);
    // The header has to be on the request before send takes it, which is why the request is held
    // in a variable.
    request.extraHeaders.append({QByteArrayLiteral("X-Nolva-Device"), deviceId().toUtf8()});
    // The caller stops waiting after 15 s; the request itself is not cancelled.
    request.waitLimit = 15s;
    return RequestPath::send(request);
}

// ---- Build questions ----

QCoro::Task<QList<QJsonObject>> NolvaApi::expressTaskQuestions(QString project, int version)
{
    return RequestPath::items(ApiRequest::getWithRetry(V(project, version) + QStringLiteral("/questions")));
}

QCoro::Task<ExpressAnswerDelivery> NolvaApi::expressTaskAnswerDelivery(QString project, int version)
{
    // Reads the same address as expressTaskQuestions but asks for answered questions too. It
    // decodes the whole object instead of just the items, because the flag read below sits beside
    // them.
    auto fetch = RequestPath::map(
        ApiRequest::getWithRetry(V(project, version) + QStringLiteral("/questions"),
                                 Query{{QStringLiteral("include_answered"), QStringLiteral("true")}}));
    const QJsonObject answer = co_await std::move(fetch);
    ExpressAnswerDelivery delivery;
    const QJsonValue supports = answer.value(QStringLiteral("supports_building_questions"));
    // Only a JSON true counts. A missing key, the string "true" or the number 1 all leave
    // duringBuild false.
    delivery.duringBuild = supports.isBool() && supports.toBool();
    // Flag and rows come from one answer, so they describe the same moment.
    delivery.rows = objectsUnder(answer, QStringLiteral("items"));
    co_return delivery;
}

QCoro::Task<QJsonValue> NolvaApi::answerExpressTask(QString project, int version, QJsonObject question, QString answer)
{
    // The identifying fields are copied from the question as it was received. value() yields
    // Undefined for a missing key, which QJsonObject does not store, so without orNull such a
    // field could drop out of the body.
    return RequestPath::json(
        ApiRequest::post(V(project, version) + QStringLiteral("/questions"),
                         {{QStringLiteral("attempt_id"), orNull(question.value(QStringLiteral("attempt_id")))},
                          {QStringLiteral("revision"), orNull(question.value(QStringLiteral("revision")))},
                          {QStringLiteral("key"), orNull(question.value(QStringLiteral("key")))},
                          {QStringLiteral("answer"), answer}}));
}

// ---- Version work ----

QCoro::Task<QJsonObject> NolvaApi::expressNextVersion(QString project, QString changes)
{
    return RequestPath::map(
        longWork(ApiRequest::post(X(project) + QStringLiteral("/versions"), {{QStringLiteral("changes"), changes}})));
}

QCoro::Task<QJsonValue> NolvaApi::expressAddChanges(QString project, int version, QString changes)
{
    // Not wrapped in longWork, unlike expressNextVersion, so the request keeps its ordinary time
    // limit.
    return RequestPath::json(
        ApiRequest::post(V(project, version) + QStringLiteral("/changes"), {{QStringLiteral("changes"), changes}}));
}

QCoro::Task<QJsonObject> NolvaApi::expressOperation(QString project, int version, QString operation, QJsonObject body)
{
    // The operation is a path of one or more segments ("changes/<turn>/decide"):
    // each is encoded, the slashes between them stay.
    QString path = V(project, version);
    // "changes/7/decide" adds three segments. split keeps empty parts, so a leading, trailing or
    // doubled slash adds an empty segment, and an empty operation leaves the path ending in a
    // slash.
    for (const QString &segment : operation.split(QLatin1Char('/')))
        path += QLatin1Char('/') + S(segment);
    return RequestPath::map(longWork(ApiRequest::post(path, body)), true);
}

QCoro::Task<QJsonObject> NolvaApi::expressBuildStatus(QString project, int version, QJsonObject status, QString report)
{
    return RequestPath::map(
        ApiRequest::post(V(project, version) + QStringLiteral("/status"),
                         {{QStringLiteral("status"), status}, {QStringLiteral("report_md"), report}}));
}

QCoro::Task<QJsonObject> NolvaApi::expressFix(QString project, int version, QJsonObject acceptance,
                                              QString reviewOverride, QString commit, QString tag)
{
    // Tag, commit and override are neighbouring QString parameters, so swapped arguments still
    // compile; these keys show which is which.
    QJsonObject body{{QStringLiteral("git_tag"), tag},
                     {QStringLiteral("commit_sha"), commit},
                     {QStringLiteral("acceptance"), acceptance}};
    // An empty override leaves the key out altogether, so the service can tell "no override" from
    // a given one.
    if (!reviewOverride.isEmpty())
        body.insert(QStringLiteral("review_override"), reviewOverride);
    return RequestPath::map(ApiRequest::post(V(project, version) + QStringLiteral("/fix"), body));
}

QCoro::Task<QJsonValue> NolvaApi::expressTechAudit(QString project, int version)
{
    return RequestPath::json(longWork(ApiRequest::post(V(project, version) + QStringLiteral("/audit"))));
}

QCoro::Task<QJsonValue> NolvaApi::expressDecideAudit(QString project, int version, QJsonObject decisions)
{
    // The note key is part of each request, but callers have no parameter to fill it.
    return RequestPath::json(
        ApiRequest::post(V(project, version) + QStringLiteral("/audit/decide"),
                         {{QStringLiteral("decisions"), decisions}, {QStringLiteral("note"), QString()}}));
}

QCoro::Task<QJsonValue> NolvaApi::expressBrief(QString project, QString content)
{
    return RequestPath::json(
        ApiRequest::post(X(project) + QStringLiteral("/brief"), {{QStringLiteral("content_md"), content}}));
}

QCoro::Task<QJsonValue> NolvaApi::expressDrafts(QString project)
{
    return RequestPath::json(longWork(ApiRequest::post(X(project) + QStringLiteral("/drafts"))));
}

QCoro::Task<QJsonObject> NolvaApi::expressDeploy(QString project)
{
    return RequestPath::map(longWork(ApiRequest::post(X(project) + QStringLiteral("/deploy"))));
}

QCoro::Task<QJsonObject> NolvaApi::expressToClassic(QString project)
{
    return RequestPath::map(ApiRequest::post(X(project) + QStringLiteral("/to-classic")));
}

// Ends in one of three ways: the branch text, nullopt for particular 404 answers, or an ApiError.
QCoro::Task<std::optional<QString>> NolvaApi::expressBuildBranch(QString project)
{
    auto request = ApiRequest::post(P(project) + QStringLiteral("/repo/build-access"));
    request.timeLimit = 35s;
    // Keeps the error beyond the catch block so the outcomes are sorted out below. Other exception
    // types are not caught and reach the caller directly.
    std::optional<ApiError> failure;
    QJsonObject answer;
    try {
        auto task = RequestPath::map(request, true);
        answer = co_await std::move(task);
    } catch (const ApiError &error) {
        failure = error;
    }
    // Success ends here, so the code below may dereference failure without checking it again.
    if (!failure)
        co_return json_read::text(answer.value(QStringLiteral("branch")));
    // Replaces the original error with one 503 whose message can be shown to the user; the
    // original status and text are not passed on.
    if (failure->isConnectionFailure())
        throw ApiError(503, QStringLiteral("Не удалось проверить Git. Проверьте соединение и повторите запуск."));
    // Status 404 alone is not enough: the code must be PLATFORM_BEHIND or the message exactly "Not
    // Found", case included. A 404 with another code and the message "Project not found" is thrown
    // on below.
    if (failure->status() == 404
        && (failure->code() == QLatin1String("PLATFORM_BEHIND") || failure->message() == QLatin1String("Not Found")))
        co_return std::nullopt;
    throw *failure;
}
