// The wizard, preparation, estimate, epics and tasks, and development components.
#include "services/api/nolva_api_planning.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

namespace {
// Builds the HTTP requests for a project's planning data and hands each one to RequestPath, whose
// function sets the shape the caller gets: one object, a list of objects or a plain JSON value.
// The functions keep no state and are not coroutines themselves: they put the request together at
// once and return the task, so a failed request shows up where that task is awaited. Reads go
// through getWithRetry, while writes do not, since a repeated POST could do its work twice. Calls
// wrapped in longWork are the ones the header marks as long.
QString Q(const QString &project, const QString &question)
{
    return P(project) + QStringLiteral("/prep/questions/") + S(question);
}
QString C(const QString &project)
{
    return P(project) + QStringLiteral("/dev-components");
}
} // namespace

QCoro::Task<QJsonObject> NolvaApi::wizard(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/wizard")));
}

QCoro::Task<QJsonObject> NolvaApi::epics(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/epics")));
}

QCoro::Task<QJsonObject> NolvaApi::task(QString project, QString task)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/tasks/") + S(task)));
}

// ---- Preparation ----

QCoro::Task<QList<QJsonObject>> NolvaApi::prepQuestions(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/prep/questions")));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::prepRuns(QString project)
{
    // Asks for one run only, yet the result is still a list, so callers have to cope with an empty
    // one.
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/prep/runs"),
                                                       Query{{QStringLiteral("limit"), QStringLiteral("1")}}));
}

QCoro::Task<QJsonValue> NolvaApi::startPrep(QString project)
{
    return RequestPath::json(ApiRequest::post(P(project) + QStringLiteral("/prep/runs")));
}

QCoro::Task<QJsonObject> NolvaApi::suggestPrepOptions(QString project, QString question)
{
    return RequestPath::map(longWork(ApiRequest::post(Q(project, question) + QStringLiteral("/suggest"))));
}

QCoro::Task<QJsonValue> NolvaApi::askCustomerPrep(QString project, QString question, QString text)
{
    return RequestPath::json(
        ApiRequest::post(Q(project, question) + QStringLiteral("/ask-customer"), {{QStringLiteral("text"), text}}));
}

QCoro::Task<QJsonValue> NolvaApi::answerPrep(QString project, QString question, QString answer, QString option)
{
    // Both `option` and `answer` are sent whatever they hold, so an unused one goes out empty
    // instead of being left out. The rationale is always blank and `rerun` always false, as
    // callers have no parameter for either.
    return RequestPath::json(ApiRequest::post(Q(project, question) + QStringLiteral("/answer"),
                                              {{QStringLiteral("option"), option},
                                               {QStringLiteral("answer"), answer},
                                               {QStringLiteral("rationale"), QString()},
                                               {QStringLiteral("rerun"), false}}));
}

// ---- Estimate ----

QCoro::Task<QJsonObject> NolvaApi::estimate(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/estimate")));
}

QCoro::Task<QJsonValue> NolvaApi::generateEstimate(QString project)
{
    return RequestPath::json(longWork(ApiRequest::post(P(project) + QStringLiteral("/estimate/generate"))));
}

QCoro::Task<QJsonObject> NolvaApi::saveEstimate(QString project, QString estimate, double rate, QJsonArray rows)
{
    // PUT stands for replacing the whole resource, so pass the full set of rows together with the
    // rate, not just the rows that changed.
    return RequestPath::map(ApiRequest::put(P(project) + QStringLiteral("/estimate/") + S(estimate),
                                            {{QStringLiteral("rows"), rows}, {QStringLiteral("rate"), rate}}));
}

QCoro::Task<QJsonValue> NolvaApi::estimateAction(QString project, QString estimate, QString action)
{
    // The action is the last part of the path, not a body field: "approve" would post to
    // .../estimate/<estimate>/approve. It is not checked here, so an unknown action only shows up
    // in the service's answer.
    return RequestPath::json(
        ApiRequest::post(P(project) + QStringLiteral("/estimate/") + S(estimate) + QLatin1Char('/') + S(action)));
}

// ---- Development components ----

QCoro::Task<QList<QJsonObject>> NolvaApi::componentMockups(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(C(project) + QStringLiteral("/mockups")));
}

QCoro::Task<QJsonValue> NolvaApi::proposeComponents(QString project)
{
    return RequestPath::json(longWork(ApiRequest::post(C(project) + QStringLiteral("/propose"))));
}

QCoro::Task<QJsonObject> NolvaApi::approveAllComponents(QString project)
{
    return RequestPath::map(ApiRequest::post(C(project) + QStringLiteral("/approve-all")));
}

QCoro::Task<QJsonObject> NolvaApi::saveComponent(QString project, QJsonObject component, QString id)
{
    // The id picks both verb and path: an empty one posts to the collection itself, while "c7"
    // patches .../dev-components/c7. The component object is the request body unchanged in both
    // cases, so an id inside it plays no part in this choice.
    if (id.isEmpty())
        return RequestPath::map(ApiRequest::post(C(project), component));
    return RequestPath::map(ApiRequest::patch(C(project) + QLatin1Char('/') + S(id), component));
}

QCoro::Task<QJsonValue> NolvaApi::keepComponent(QString project, QString component)
{
    return RequestPath::json(ApiRequest::post(C(project) + QLatin1Char('/') + S(component) + QStringLiteral("/keep")));
}

QCoro::Task<QJsonValue> NolvaApi::deleteComponent(QString project, QString component)
{
    return RequestPath::json(ApiRequest::del(C(project) + QLatin1Char('/') + S(component)));
}
