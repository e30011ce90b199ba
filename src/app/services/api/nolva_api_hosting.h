#pragma once
// Hosting and environments: infrastructure, deployment, domains, data services, jobs, errors, local runs and demo tunnels.
// Each call is one request to the service (see request_path.h); records
// come as QJsonObject, "items" lists as QList<QJsonObject>, answers passed
// on unchanged as QJsonValue. Failures are ApiError.
#include "services/api/api_error.h"
#include "services/api/request_path.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace NolvaApi {

// ---- Hosting and environments ----
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> createInfra(QString project);
QCoro::Task<QJsonObject> deploy(QString project);
QCoro::Task<QJsonObject> saveDeploy(QString project, QJsonObject manifest, QString sourceDoc);
QCoro::Task<QJsonObject> domains(QString project);
QCoro::Task<QJsonObject> addDomain(QString project, QString component, QString environment, QString host);
QCoro::Task<QJsonObject> checkDomain(QString project, QString domain);
QCoro::Task<QJsonValue> removeDomain(QString project, QString domain);
QCoro::Task<QList<QJsonObject>> services(QString project, QString environment);
QCoro::Task<QJsonObject> saveServices(QString project, QJsonArray services);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> dumpService(QString project, QString service, QString environment);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> rotateService(QString project, QString service, QString environment);
QCoro::Task<QJsonObject> jobs(QString project);
QCoro::Task<QList<QJsonObject>> saveJobs(QString project, QJsonArray jobs);
QCoro::Task<QJsonObject> runJob(QString project, QString job, QString environment);
QCoro::Task<QJsonValue> stopJob(QString project, QString run);
// The run's log, piece by piece as it arrives; bytes that are not UTF-8 end
// it with an error. The end of `listener` (when given) ends the request.
QCoro::Task<void> jobLogs(QString project, QString run, std::function<void(const QString &)> onPiece,
                          const QObject *listener = nullptr);
QCoro::Task<QJsonObject> serverErrors(QString project);
QCoro::Task<void> serverErrorsSeen(QString project, QString environment);
QCoro::Task<QJsonObject> componentLog(QString project, QString environment, QString component);
QCoro::Task<QJsonObject> devEnvironment(QString project);
QCoro::Task<QList<QJsonObject>> toolchain(QString project);
QCoro::Task<QJsonObject> saveLocalRun(QString project, QString kind, QJsonObject settings);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> suggestLocalRun(QString project, QString kind, QString path);
QCoro::Task<QJsonObject> demoOverview(QString project);
QCoro::Task<QList<QJsonObject>> demoHosts(QString project, QJsonArray components);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> demoStart(QString project, QString demo, QString device, int localPort);
QCoro::Task<QJsonValue> demoStop(QString project, QString demo);

} // namespace NolvaApi
