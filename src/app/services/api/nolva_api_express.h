#pragma once
// Express builds: state, tasks, questions, version work, action cards and build access.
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

#include <optional>

// Whether the service takes questions during a build, and the questions with their answers.
struct ExpressAnswerDelivery
{
    bool duringBuild = false;
    QList<QJsonObject> rows;
};

namespace NolvaApi {

// ---- Express builds ----
QCoro::Task<QJsonObject> express(QString project);
QCoro::Task<QJsonObject> expressBuildTask(QString project, int version);
QCoro::Task<QJsonObject> expressAuditTask(QString project);
QCoro::Task<QJsonObject> expressRevision(QString project, int version, QString revision);
QCoro::Task<QJsonObject> expressJournal(QString project, int version, int offset);
QCoro::Task<QList<QJsonObject>> expressActions(QString project);
// Stops waiting after 15 s with ApiTimeout (not an ApiError); the request
// itself goes on and its late answer is dropped.
QCoro::Task<void> recordExpressAction(QString project, QJsonObject action, bool attempt = false);
QCoro::Task<QList<QJsonObject>> expressTaskQuestions(QString project, int version);
QCoro::Task<ExpressAnswerDelivery> expressTaskAnswerDelivery(QString project, int version);
QCoro::Task<QJsonValue> answerExpressTask(QString project, int version, QJsonObject question, QString answer);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> expressNextVersion(QString project, QString changes);
QCoro::Task<QJsonValue> expressAddChanges(QString project, int version, QString changes);
// Long: no time limit, the service answers when its work is done. The
// operation is one or more "/"-separated segments, each sent encoded.
QCoro::Task<QJsonObject> expressOperation(QString project, int version, QString operation, QJsonObject body);
QCoro::Task<QJsonObject> expressBuildStatus(QString project, int version, QJsonObject status, QString report);
QCoro::Task<QJsonObject> expressFix(QString project, int version, QJsonObject acceptance, QString reviewOverride,
                                    QString commit, QString tag);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> expressTechAudit(QString project, int version);
QCoro::Task<QJsonValue> expressDecideAudit(QString project, int version, QJsonObject decisions);
QCoro::Task<QJsonValue> expressBrief(QString project, QString content = {});
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> expressDrafts(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> expressDeploy(QString project);
QCoro::Task<QJsonObject> expressToClassic(QString project);
// The build branch; nullopt when the service has no build access to give.
// Gives up after 35 s with a 503 ApiError.
QCoro::Task<std::optional<QString>> expressBuildBranch(QString project);

} // namespace NolvaApi
