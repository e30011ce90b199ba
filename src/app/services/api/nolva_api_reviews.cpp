// The document critic, change requests and requirements, reviews and their
// conclusion, and the independent review of code.
#include "services/api/nolva_api_reviews.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

namespace {
// Builds the requests for four kinds of checking: the document critic, change requests with their
// requirements, project reviews with their conclusion, and code review. Each of the small path
// helpers gives the root for one area, so a renamed route is changed in one place. Reads use
// getWithRetry and writes do not. Most functions return the RequestPath task at once; the few
// coroutines pick one field from the answer or replace a 404 with a default. Later steps need ids
// from earlier ones, such as a review, finding, proposal or run, and the caller has to keep them.
QString CR(const QString &project)
{
    return P(project) + QStringLiteral("/critic");
}
QString CH(const QString &project, const QString &change)
{
    return P(project) + QStringLiteral("/changes/") + S(change);
}
QString RC(const QString &project)
{
    return P(project) + QStringLiteral("/review-conclusion");
}
QString CODE(const QString &project)
{
    return P(project) + QStringLiteral("/code-review");
}
} // namespace

QCoro::Task<QJsonObject> NolvaApi::criticOverview(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(CR(project)));
}

QCoro::Task<QJsonObject> NolvaApi::critic(QString project, QString document)
{
    return RequestPath::map(ApiRequest::getWithRetry(CR(project) + QStringLiteral("/documents/") + S(document)));
}

QCoro::Task<QJsonObject> NolvaApi::criticReview(QString project, QString document, bool force)
{
    // Addressed by document, whereas criticCheck and criticFix are addressed by review. `force` is
    // sent on every call, also when false.
    return RequestPath::map(
        longWork(ApiRequest::post(CR(project) + QStringLiteral("/documents/") + S(document) + QStringLiteral("/review"),
                                  {{QStringLiteral("force"), force}})));
}

QCoro::Task<QJsonValue> NolvaApi::criticCheck(QString project, QString review, QJsonArray findings)
{
    return RequestPath::json(
        longWork(ApiRequest::post(CR(project) + QStringLiteral("/reviews/") + S(review) + QStringLiteral("/check"),
                                  {{QStringLiteral("findings"), findings}})));
}

QCoro::Task<QJsonValue> NolvaApi::criticFix(QString project, QString review, QJsonArray findings, bool force)
{
    // Takes the same review id and list of findings as criticCheck, with `force` added. An empty
    // list is sent as it is, not turned into "all findings".
    return RequestPath::json(
        longWork(ApiRequest::post(CR(project) + QStringLiteral("/reviews/") + S(review) + QStringLiteral("/fix"),
                                  {{QStringLiteral("findings"), findings}, {QStringLiteral("force"), force}})));
}

QCoro::Task<QJsonValue> NolvaApi::criticDecide(QString project, QString finding, QString action, QString reason,
                                               QString note, QString question)
{
    // All four texts are sent whatever the action is, so those that don't apply to it go out
    // empty. The finding is named in the path, and no review id is needed.
    return RequestPath::json(
        ApiRequest::post(CR(project) + QStringLiteral("/findings/") + S(finding) + QStringLiteral("/decide"),
                         {{QStringLiteral("action"), action},
                          {QStringLiteral("reason"), reason},
                          {QStringLiteral("note"), note},
                          {QStringLiteral("question"), question}}));
}

QCoro::Task<QJsonValue> NolvaApi::criticAccept(QString project, QString proposal)
{
    // Accepting is treated as long work, while criticReject is an ordinary request; keep the
    // wrapper if the two are ever merged into one function.
    return RequestPath::json(longWork(
        ApiRequest::post(CR(project) + QStringLiteral("/proposals/") + S(proposal) + QStringLiteral("/accept"))));
}

QCoro::Task<QJsonValue> NolvaApi::criticReject(QString project, QString proposal)
{
    return RequestPath::json(
        ApiRequest::post(CR(project) + QStringLiteral("/proposals/") + S(proposal) + QStringLiteral("/reject")));
}

// ---- Change requests and requirements ----

QCoro::Task<QList<QJsonObject>> NolvaApi::changes(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/changes")));
}

// The parameter hides the function of the same name inside the body, so `change` there is the id.
QCoro::Task<QJsonObject> NolvaApi::change(QString project, QString change)
{
    return RequestPath::map(ApiRequest::getWithRetry(CH(project, change)));
}

QCoro::Task<QJsonObject> NolvaApi::createChange(QString project, QString text)
{
    // Uses the collection path directly, since CH needs the id of an existing change.
    return RequestPath::map(
        ApiRequest::post(P(project) + QStringLiteral("/changes"), {{QStringLiteral("text"), text}}));
}

QCoro::Task<QJsonValue> NolvaApi::retryChange(QString project, QString change)
{
    return RequestPath::json(longWork(ApiRequest::post(CH(project, change) + QStringLiteral("/retry"))));
}

QCoro::Task<QJsonValue> NolvaApi::rejectChange(QString project, QString change)
{
    return RequestPath::json(ApiRequest::post(CH(project, change) + QStringLiteral("/reject")));
}

QCoro::Task<QJsonValue> NolvaApi::applyChange(QString project, QString change)
{
    return RequestPath::json(longWork(ApiRequest::post(CH(project, change) + QStringLiteral("/apply"))));
}

QCoro::Task<QJsonValue> NolvaApi::changeTechAudit(QString project, QString change)
{
    return RequestPath::json(longWork(ApiRequest::post(CH(project, change) + QStringLiteral("/audit"))));
}

QCoro::Task<QJsonValue> NolvaApi::decideChangeAudit(QString project, QString change, QJsonObject decisions)
{
    // The decisions are one JSON object, not an array, and are passed on unchanged. The note is
    // always blank, as callers have no parameter for it.
    return RequestPath::json(
        longWork(ApiRequest::post(CH(project, change) + QStringLiteral("/audit/decide"),
                                  {{QStringLiteral("decisions"), decisions}, {QStringLiteral("note"), QString()}})));
}

QCoro::Task<QJsonValue> NolvaApi::decideRequirement(QString project, QString requirement, QString decision,
                                                    QString note)
{
    return RequestPath::json(
        ApiRequest::post(P(project) + QStringLiteral("/requirements/") + S(requirement) + QStringLiteral("/decision"),
                         {{QStringLiteral("decision"), decision}, {QStringLiteral("note"), note}}));
}

// ---- Reviews and the review conclusion ----

QCoro::Task<QList<QJsonObject>> NolvaApi::reviews(QString project)
{
    // Asks for ten reviews at most. There is no paging parameter, so older ones can't be reached
    // through this call.
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/reviews"),
                                                       Query{{QStringLiteral("limit"), QStringLiteral("10")}}));
}

// Fetches one numbered part of the full review's task; the finished review goes back through
// submitFullReview. The part is not checked against a range here.
QCoro::Task<QJsonObject> NolvaApi::fullReviewTask(QString project, int part)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/reviews/full/task"),
                                                     Query{{QStringLiteral("part"), QString::number(part)}}));
}

QCoro::Task<QJsonObject> NolvaApi::submitFullReview(QString project, QJsonObject review)
{
    // The review object is the whole request body, so its keys must already be the ones the
    // service expects.
    return RequestPath::map(ApiRequest::post(P(project) + QStringLiteral("/reviews/full"), review));
}

QCoro::Task<QJsonObject> NolvaApi::reviewConclusion(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(RC(project)));
}

QCoro::Task<QJsonValue> NolvaApi::startConclusion(QString project)
{
    // The same path as reviewConclusion, told apart only by the verb: GET reads the conclusion,
    // POST starts one.
    return RequestPath::json(longWork(ApiRequest::post(RC(project))));
}

// Awaits the full answer and returns only the objects listed under `applied`, so anything else in
// the answer is lost to the caller. A failed request throws at the co_await instead of giving an
// empty list.
QCoro::Task<QList<QJsonObject>> NolvaApi::applyConclusion(QString project, QString conclusion, bool force)
{
    auto task = RequestPath::json(
        longWork(ApiRequest::post(RC(project) + QLatin1Char('/') + S(conclusion) + QStringLiteral("/apply"),
                                  {{QStringLiteral("force"), force}})));
    const QJsonValue answer = co_await std::move(task);
    co_return objectsUnder(answer, QStringLiteral("applied"));
}

QCoro::Task<QString> NolvaApi::finishConclusion(QString project, QString conclusion, QString note)
{
    auto task = RequestPath::json(longWork(ApiRequest::post(
        RC(project) + QLatin1Char('/') + S(conclusion) + QStringLiteral("/finish"), {{QStringLiteral("note"), note}})));
    const QJsonValue answer = co_await std::move(task);
    // Only the id of the document is returned; its content has to be fetched separately.
    co_return textOf(answer, QStringLiteral("document_id"));
}

// ---- Independent review of code ----

QCoro::Task<QJsonObject> NolvaApi::codeReviewPolicy(QString project)
{
    // Carries the 404 case out of the handler, so that the default is built after the try block.
    bool missing = false;
    QJsonObject policy;
    try {
        auto task = RequestPath::map(ApiRequest::getWithRetry(CODE(project)));
        policy = co_await std::move(task);
    } catch (const ApiError &error) {
        // Only a 404 is turned into a default. Any other status, such as 500 or 403, is rethrown
        // with the original exception object, so an outage is not mistaken for a review that is
        // switched off.
        if (error.status() != 404)
            throw;
        missing = true;
    }
    if (missing)
        co_return QJsonObject{{QStringLiteral("mode"), QStringLiteral("off")}, {QStringLiteral("legacy"), true}};
    co_return policy;
}

QCoro::Task<QJsonValue> NolvaApi::setCodeReviewMode(QString project, QString mode)
{
    // The mode is passed on unchecked; "off" is the value codeReviewPolicy uses for its default.
    return RequestPath::json(ApiRequest::post(CODE(project), {{QStringLiteral("mode"), mode}}));
}

QCoro::Task<QJsonObject> NolvaApi::latestCodeReview(QString project, QString target, QString subject)
{
    // Looks up a review by target and subject, the same pair that startCodeReview sends, so both
    // calls must use identical values to refer to the same thing.
    return RequestPath::map(
        ApiRequest::getWithRetry(CODE(project) + QStringLiteral("/latest"),
                                 Query{{QStringLiteral("target"), target}, {QStringLiteral("subject"), subject}}));
}

QCoro::Task<QJsonObject> NolvaApi::startCodeReview(QString project, QString target, QString subject, QString ref,
                                                   QString commit)
{
    // Opens a run under /runs; its result is delivered later by finishCodeReview, which needs the
    // run's id. `ref` and `commit` are sent even when empty.
    return RequestPath::map(ApiRequest::post(CODE(project) + QStringLiteral("/runs"),
                                             {{QStringLiteral("target"), target},
                                              {QStringLiteral("subject"), subject},
                                              {QStringLiteral("ref"), ref},
                                              {QStringLiteral("commit"), commit}}),
                            true);
}

QCoro::Task<QJsonObject> NolvaApi::finishCodeReview(QString project, QString run, QJsonObject result)
{
    // The result object is the whole body, passed on unchanged, and the run is named only in the
    // path.
    return RequestPath::map(
        ApiRequest::post(CODE(project) + QStringLiteral("/runs/") + S(run) + QStringLiteral("/result"), result), true);
}
