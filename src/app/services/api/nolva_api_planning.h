#pragma once
// The wizard, preparation, the estimate and development components.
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

// ---- Wizard, preparation, estimate, development components ----
QCoro::Task<QJsonObject> wizard(QString project);
QCoro::Task<QJsonObject> epics(QString project);
QCoro::Task<QJsonObject> task(QString project, QString task);
QCoro::Task<QList<QJsonObject>> prepQuestions(QString project);
QCoro::Task<QList<QJsonObject>> prepRuns(QString project);
QCoro::Task<QJsonValue> startPrep(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> suggestPrepOptions(QString project, QString question);
QCoro::Task<QJsonValue> askCustomerPrep(QString project, QString question, QString text);
QCoro::Task<QJsonValue> answerPrep(QString project, QString question, QString answer, QString option);
QCoro::Task<QJsonObject> estimate(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> generateEstimate(QString project);
QCoro::Task<QJsonObject> saveEstimate(QString project, QString estimate, double rate, QJsonArray rows);
QCoro::Task<QJsonValue> estimateAction(QString project, QString estimate, QString action);
QCoro::Task<QList<QJsonObject>> componentMockups(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> proposeComponents(QString project);
QCoro::Task<QJsonObject> approveAllComponents(QString project);
// Creates the component when `id` is empty, else updates it.
QCoro::Task<QJsonObject> saveComponent(QString project, QJsonObject component, QString id);
QCoro::Task<QJsonValue> keepComponent(QString project, QString component);
QCoro::Task<QJsonValue> deleteComponent(QString project, QString component);

} // namespace NolvaApi
