#pragma once
// Data files of hosted environments, and deployable components.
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

namespace NolvaApi {

// ---- Data files of environments, deployable components ----
QCoro::Task<QJsonObject> dataFiles(QString project, QString environment, QString path);
QCoro::Task<QJsonValue> deleteDataFile(QString project, QString path, QString environment);
QCoro::Task<void> uploadDataFile(QString project, QString file, QString path, QString environment);
// Resumes a broken transfer; `progress` gets the bytes so far and the total (0 when unknown).
QCoro::Task<void> downloadDataFile(QString project, QString path, QString targetFile, QString environment,
                                   TransferProgress progress = {});
QCoro::Task<QJsonObject> components(QString project);
QCoro::Task<QJsonObject> saveComponents(QString project, QJsonArray components);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> starterDockerfile(QString project, QString component);

} // namespace NolvaApi
