// Hosting: infrastructure, deploy manifest, domains, data services, jobs,
// server errors, environments on this computer and demo tunnels.
#include "services/api/nolva_api_hosting.h"
#include "services/api/nolva_api_internal.h"
#include "services/api/transfers.h"

using namespace api_detail;

namespace {
// Maps hosting calls to requests below the project address: reads mostly through getWithRetry,
// saves as put, starts and additions as post, removals and job stops as del. The environment
// usually travels as "env" in the query, which the helper here builds, but goes in the body when a
// domain is added. Local-run methods await the raw answer and unwrap its settings, job logs are
// streamed through ApiTransport, and the remaining methods return the task RequestPath gives them.
// Nothing is remembered between calls.
Query env(const QString &environment)
{
    return Query{{QStringLiteral("env"), environment}};
}

// The "settings" object of a local-run answer; anything else is a failure.
QJsonObject settingsOf(const QJsonValue &answer)
{
    // toObject() on a non-object gives an empty object, so this line cannot fail; the value is
    // then Undefined and is rejected below.
    const QJsonValue settings = answer.toObject().value(QStringLiteral("settings"));
    // {"settings": {}} passes and yields an empty object, while an array, a missing key or
    // {"settings": null} throws. Both callers are coroutines, so the error reaches whoever awaits
    // them.
    if (!answer.isObject() || !settings.isObject())
        throw shapeError(QStringLiteral("объект с настройками"));
    return settings.toObject();
}
} // namespace

QCoro::Task<QJsonObject> NolvaApi::createInfra(QString project)
{
    return RequestPath::map(longWork(ApiRequest::post(P(project) + QStringLiteral("/infra"))));
}

QCoro::Task<QJsonObject> NolvaApi::deploy(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/deploy")));
}

QCoro::Task<QJsonObject> NolvaApi::saveDeploy(QString project, QJsonObject manifest, QString sourceDoc)
{
    // Writes to the address that deploy reads, with the manifest and its source document in one
    // body.
    return RequestPath::map(
        ApiRequest::put(P(project) + QStringLiteral("/deploy"),
                        {{QStringLiteral("manifest"), manifest}, {QStringLiteral("source_doc"), sourceDoc}}));
}

QCoro::Task<QJsonObject> NolvaApi::domains(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/domains")));
}

QCoro::Task<QJsonObject> NolvaApi::addDomain(QString project, QString component, QString environment, QString host)
{
    // The body keys are in a different order from the parameters, and all three are QString, so
    // swapped arguments would compile unnoticed. Here the environment is a body field, not a query
    // parameter.
    return RequestPath::map(ApiRequest::post(P(project) + QStringLiteral("/domains"),
                                             {{QStringLiteral("host"), host},
                                              {QStringLiteral("env"), environment},
                                              {QStringLiteral("component"), component}}));
}

QCoro::Task<QJsonObject> NolvaApi::checkDomain(QString project, QString domain)
{
    // The check is a read, so it goes through getWithRetry and the service may see it more than
    // once for one call.
    return RequestPath::map(
        ApiRequest::getWithRetry(P(project) + QStringLiteral("/domains/") + S(domain) + QStringLiteral("/check")));
}

QCoro::Task<QJsonValue> NolvaApi::removeDomain(QString project, QString domain)
{
    return RequestPath::json(ApiRequest::del(P(project) + QStringLiteral("/domains/") + S(domain)));
}

// ---- Data services, jobs and errors ----

QCoro::Task<QList<QJsonObject>> NolvaApi::services(QString project, QString environment)
{
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/services"), env(environment)));
}

QCoro::Task<QJsonObject> NolvaApi::saveServices(QString project, QJsonArray services)
{
    // Inside this body the parameter hides the method of the same name, so it is the array that is
    // sent.
    return RequestPath::map(
        ApiRequest::put(P(project) + QStringLiteral("/services"), {{QStringLiteral("services"), services}}));
}

QCoro::Task<QJsonObject> NolvaApi::dumpService(QString project, QString service, QString environment)
{
    // The request is held in a variable because post takes only the address here; the environment
    // has to be added before map receives it.
    auto request
        = longWork(ApiRequest::post(P(project) + QStringLiteral("/services/") + S(service) + QStringLiteral("/dump")));
    // This assigns the whole query instead of adding to it, so a further parameter would have to
    // go into the same Query.
    request.query = env(environment);
    return RequestPath::map(request);
}

QCoro::Task<QJsonValue> NolvaApi::rotateService(QString project, QString service, QString environment)
{
    auto request = longWork(
        ApiRequest::post(P(project) + QStringLiteral("/services/") + S(service) + QStringLiteral("/rotate")));
    request.query = env(environment);
    // The answer is passed on undecoded, while dumpService expects an object.
    return RequestPath::json(request);
}

QCoro::Task<QJsonObject> NolvaApi::jobs(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/jobs")));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::saveJobs(QString project, QJsonArray jobs)
{
    // The answer to this put is read as an item list, whereas saveServices reads an object from
    // its own.
    return RequestPath::items(ApiRequest::put(P(project) + QStringLiteral("/jobs"), {{QStringLiteral("jobs"), jobs}}));
}

QCoro::Task<QJsonObject> NolvaApi::runJob(QString project, QString job, QString environment)
{
    // Takes the id of a job, while stopJob and jobLogs take the id of a run. The request is not
    // wrapped in longWork, so its ordinary time limit applies.
    auto request = ApiRequest::post(P(project) + QStringLiteral("/jobs/") + S(job) + QStringLiteral("/run"));
    request.query = env(environment);
    return RequestPath::map(request);
}

QCoro::Task<QJsonValue> NolvaApi::stopJob(QString project, QString run)
{
    // Stopping is a delete on the run's address below jobs/runs; the job's own address is not
    // touched.
    return RequestPath::json(ApiRequest::del(P(project) + QStringLiteral("/jobs/runs/") + S(run)));
}

QCoro::Task<void> NolvaApi::jobLogs(QString project, QString run, std::function<void(const QString &)> onPiece,
                                    const QObject *listener)
{
    // Uses plain get, not getWithRetry: text already given to onPiece cannot be taken back, so
    // starting again from the beginning would deliver it twice.
    return ApiTransport::textStream(
        ApiRequest::get(P(project) + QStringLiteral("/jobs/runs/") + S(run) + QStringLiteral("/logs")), onPiece,
        listener);
}

QCoro::Task<QJsonObject> NolvaApi::serverErrors(QString project)
{
    // The limit is fixed at 100 and no offset is sent, so callers cannot page further back through
    // this method.
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/errors"),
                                                     Query{{QStringLiteral("limit"), QStringLiteral("100")}}));
}

QCoro::Task<void> NolvaApi::serverErrorsSeen(QString project, QString environment)
{
    // The post has no body; the environment in the query is all that narrows it within the
    // project.
    auto request = ApiRequest::post(P(project) + QStringLiteral("/errors/seen"));
    request.query = env(environment);
    return RequestPath::send(request);
}

QCoro::Task<QJsonObject> NolvaApi::componentLog(QString project, QString environment, QString component)
{
    // The query is written out because env() makes one with a single key. The line count is fixed
    // at 300.
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/errors/log"),
                                                     Query{{QStringLiteral("env"), environment},
                                                           {QStringLiteral("component"), component},
                                                           {QStringLiteral("lines"), QStringLiteral("300")}}));
}

// ---- Environments on this computer ----

QCoro::Task<QJsonObject> NolvaApi::devEnvironment(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/dev-environment")), true);
}

QCoro::Task<QList<QJsonObject>> NolvaApi::toolchain(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/toolchain")), true);
}

QCoro::Task<QJsonObject> NolvaApi::saveLocalRun(QString project, QString kind, QJsonObject settings)
{
    // The kind selects the address and the body holds only the settings. json is used here because
    // settingsOf makes its own check of the answer's shape.
    auto task = RequestPath::json(ApiRequest::put(P(project) + QStringLiteral("/local-runs/") + S(kind),
                                                  {{QStringLiteral("settings"), settings}}));
    const QJsonValue answer = co_await std::move(task);
    // Returns the settings from the answer, not the ones passed in, so the caller sees any change
    // the service made while saving.
    co_return settingsOf(answer);
}

QCoro::Task<QJsonObject> NolvaApi::suggestLocalRun(QString project, QString kind, QString path)
{
    // The kind is part of the address, but the path travels in the body, so its slashes do not
    // affect the address. host_os is fixed to linux for each caller.
    auto task = RequestPath::json(longWork(
        ApiRequest::post(P(project) + QStringLiteral("/local-runs/") + S(kind) + QStringLiteral("/suggest"),
                         {{QStringLiteral("path"), path}, {QStringLiteral("host_os"), QStringLiteral("linux")}})));
    const QJsonValue answer = co_await std::move(task);
    // A suggestion without a settings object fails here, so the caller never mistakes it for an
    // empty suggestion.
    co_return settingsOf(answer);
}

QCoro::Task<QJsonObject> NolvaApi::demoOverview(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/demo")));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::demoHosts(QString project, QJsonArray components)
{
    // Although it returns a list, this is a post, because the components go in the body; it
    // therefore does not go through getWithRetry.
    return RequestPath::items(
        ApiRequest::post(P(project) + QStringLiteral("/demo/hosts"), {{QStringLiteral("components"), components}}));
}

QCoro::Task<QJsonObject> NolvaApi::demoStart(QString project, QString demo, QString device, int localPort)
{
    // The port is sent as a JSON number, so 8080 goes out as 8080 and not "8080". The device comes
    // from the caller and is sent as given.
    return RequestPath::map(
        longWork(ApiRequest::post(P(project) + QStringLiteral("/demo/") + S(demo) + QStringLiteral("/start"),
                                  {{QStringLiteral("local_port"), localPort}, {QStringLiteral("device"), device}})),
        true);
}

QCoro::Task<QJsonValue> NolvaApi::demoStop(QString project, QString demo)
{
    // Needs only the demo id, the same one demoStart was given, and is not wrapped in longWork as
    // the start is.
    return RequestPath::json(
        ApiRequest::post(P(project) + QStringLiteral("/demo/") + S(demo) + QStringLiteral("/stop")));
}
