// The project's repository: record, history, git access, merge requests, releases.
#include "services/api/nolva_api_repo.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

namespace {
// Builds the requests for a project's repository, its merge requests and its releases, plus two
// account-wide calls for git access that take no project. Most functions return the RequestPath
// task straight away and leave the awaiting to the caller. Those that return a number or a string
// are coroutines, because they must wait for the JSON answer and pick one field out of it. Work
// such as importing, publishing or shipping is wrapped in longWork, which matches the long calls
// in the header.
QString R(const QString &project)
{
    return P(project) + QStringLiteral("/repo");
}
QString M(const QString &project)
{
    return P(project) + QStringLiteral("/merge-requests");
}
} // namespace

QCoro::Task<QJsonObject> NolvaApi::repo(QString project)
{
    return RequestPath::map(ApiRequest::get(R(project)));
}

QCoro::Task<void> NolvaApi::createRepo(QString project)
{
    // Posts to the same path that repo() reads. The answer's content is not handed back, so a
    // caller that needs the new record has to call repo() afterwards.
    return RequestPath::send(longWork(ApiRequest::post(R(project))));
}

QCoro::Task<QJsonObject> NolvaApi::importRepo(QString project, QString url, QString username, QString token)
{
    // The user name and token travel in the request body, not in the path or the query, and both
    // are sent even when they are empty.
    return RequestPath::map(longWork(ApiRequest::post(
        R(project) + QStringLiteral("/import"),
        {{QStringLiteral("url"), url}, {QStringLiteral("username"), username}, {QStringLiteral("token"), token}})));
}

QCoro::Task<QJsonObject> NolvaApi::moveToGitea(QString project)
{
    return RequestPath::map(longWork(ApiRequest::post(R(project) + QStringLiteral("/move-to-gitea"))));
}

QCoro::Task<QJsonObject> NolvaApi::promoteToDev(QString project)
{
    return RequestPath::map(longWork(ApiRequest::post(R(project) + QStringLiteral("/promote"))));
}

// Waits for the whole answer and returns only its `files` number. A failed request throws at the
// co_await, so no number comes back in that case.
QCoro::Task<int> NolvaApi::publishDocs(QString project)
{
    auto task = RequestPath::json(longWork(ApiRequest::post(R(project) + QStringLiteral("/publish-docs"))));
    const QJsonValue answer = co_await std::move(task);
    co_return wholeNumberOf(answer, QStringLiteral("files"));
}

QCoro::Task<QJsonObject> NolvaApi::repoConnect(QString project)
{
    return RequestPath::map(ApiRequest::get(R(project) + QStringLiteral("/connect")));
}

QCoro::Task<QJsonObject> NolvaApi::repoFlow(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(R(project) + QStringLiteral("/flow")), true);
}

QCoro::Task<QJsonObject> NolvaApi::repoBranches(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(R(project) + QStringLiteral("/branches")));
}

QCoro::Task<QJsonObject> NolvaApi::repoCommits(QString project, QString ref, int skip)
{
    // The page size is fixed at 30, so callers page by raising `skip` in steps of 30: 0, 30, 60.
    // Changing the limit means changing that step wherever it is used, or pages will overlap or
    // leave gaps. `ref` is sent even when empty.
    return RequestPath::map(ApiRequest::getWithRetry(R(project) + QStringLiteral("/commits"),
                                                     Query{{QStringLiteral("ref"), ref},
                                                           {QStringLiteral("limit"), QStringLiteral("30")},
                                                           {QStringLiteral("skip"), QString::number(skip)}}));
}

QCoro::Task<QJsonObject> NolvaApi::repoCommit(QString project, QString commit)
{
    return RequestPath::map(ApiRequest::getWithRetry(R(project) + QStringLiteral("/commits/") + S(commit)));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::repoPushes(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(R(project) + QStringLiteral("/pushes")));
}

QCoro::Task<QJsonObject> NolvaApi::repoPush(QString project, QString push)
{
    return RequestPath::map(ApiRequest::getWithRetry(R(project) + QStringLiteral("/pushes/") + S(push)));
}

QCoro::Task<QJsonObject> NolvaApi::repoDiff(QString project, QString base, QString head, QString path, QString oldPath)
{
    Query query{{QStringLiteral("base"), base}, {QStringLiteral("head"), head}, {QStringLiteral("path"), path}};
    // The old path is added only when there is one; `base`, `head` and `path` are sent on every
    // call, even if empty.
    query.addIfNotEmpty(QStringLiteral("old_path"), oldPath);
    return RequestPath::map(ApiRequest::getWithRetry(R(project) + QStringLiteral("/diff"), query));
}

// ---- Git access ----

QCoro::Task<QString> NolvaApi::issueGitToken()
{
    // The `device` field is all that sets this request apart from the one in rotateGitKey, which
    // posts to the same path without a body. Dropping it would turn this call into the other one.
    auto task
        = RequestPath::json(ApiRequest::post(QStringLiteral("/git/token"), {{QStringLiteral("device"), deviceId()}}));
    const QJsonValue answer = co_await std::move(task);
    co_return textOf(answer, QStringLiteral("token"));
}

QCoro::Task<QString> NolvaApi::rotateGitKey()
{
    // Sent without a device on purpose of the request's meaning: adding one would make it the same
    // request as issueGitToken.
    auto task = RequestPath::json(ApiRequest::post(QStringLiteral("/git/token")));
    const QJsonValue answer = co_await std::move(task);
    co_return textOf(answer, QStringLiteral("token"));
}

// ---- Merge requests and releases ----

QCoro::Task<QJsonObject> NolvaApi::mergeInfo(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(M(project)), true);
}

QCoro::Task<QJsonObject> NolvaApi::mergeRequest(QString project, int number)
{
    return RequestPath::map(ApiRequest::getWithRetry(M(project) + QLatin1Char('/') + S(number)), true);
}

QCoro::Task<QJsonObject> NolvaApi::openMergeRequest(QString project, QString sourceBranch, QString title)
{
    // Posts to the collection path that mergeInfo reads. Only the source branch and the title are
    // sent, so the caller has no say here in the target branch.
    return RequestPath::map(
        ApiRequest::post(M(project),
                         {{QStringLiteral("source_branch"), sourceBranch}, {QStringLiteral("title"), title}}),
        true);
}

QCoro::Task<QJsonObject> NolvaApi::decideMergeRequest(QString project, int number, QString action, QString comment)
{
    // The decision is the last part of the path and the comment is the body: action "merge" on
    // number 12 posts to .../merge-requests/12/merge. The action is not checked here, and the
    // comment is sent even when empty.
    return RequestPath::map(
        longWork(ApiRequest::post(M(project) + QLatin1Char('/') + S(number) + QLatin1Char('/') + S(action),
                                  {{QStringLiteral("comment"), comment}})));
}

QCoro::Task<QJsonValue> NolvaApi::commentMergeRequest(QString project, int number, QString text)
{
    // The text goes under the key `body`, while decideMergeRequest sends its remark as `comment`;
    // the two keys are not interchangeable.
    return RequestPath::json(ApiRequest::post(M(project) + QLatin1Char('/') + S(number) + QStringLiteral("/comments"),
                                              {{QStringLiteral("body"), text}}));
}

QCoro::Task<QJsonObject> NolvaApi::releases(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/releases")));
}

QCoro::Task<QJsonObject> NolvaApi::createRelease(QString project)
{
    // Takes nothing but the project: no version, title or notes are sent with the request.
    return RequestPath::map(longWork(ApiRequest::post(P(project) + QStringLiteral("/releases"))));
}

QCoro::Task<QJsonObject> NolvaApi::shipRelease(QString project, QString release)
{
    return RequestPath::map(
        longWork(ApiRequest::post(P(project) + QStringLiteral("/releases/") + S(release) + QStringLiteral("/ship"))));
}
