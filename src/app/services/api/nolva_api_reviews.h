#pragma once
// The critic, change requests and requirements, reviews and their conclusion, the independent code review.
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

// ---- Critic ----
QCoro::Task<QJsonObject> criticOverview(QString project);
QCoro::Task<QJsonObject> critic(QString project, QString document);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> criticReview(QString project, QString document, bool force = false);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> criticCheck(QString project, QString review, QJsonArray findings);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> criticFix(QString project, QString review, QJsonArray findings, bool force = false);
QCoro::Task<QJsonValue> criticDecide(QString project, QString finding, QString action, QString reason = {},
                                     QString note = {}, QString question = {});
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> criticAccept(QString project, QString proposal);
QCoro::Task<QJsonValue> criticReject(QString project, QString proposal);

// ---- Change requests and requirements ----
QCoro::Task<QList<QJsonObject>> changes(QString project);
QCoro::Task<QJsonObject> change(QString project, QString change);
QCoro::Task<QJsonObject> createChange(QString project, QString text);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> retryChange(QString project, QString change);
QCoro::Task<QJsonValue> rejectChange(QString project, QString change);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> applyChange(QString project, QString change);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> changeTechAudit(QString project, QString change);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> decideChangeAudit(QString project, QString change, QJsonObject decisions);
QCoro::Task<QJsonValue> decideRequirement(QString project, QString requirement, QString decision, QString note);

// ---- Reviews, conclusions, independent code review ----
QCoro::Task<QList<QJsonObject>> reviews(QString project);
QCoro::Task<QJsonObject> fullReviewTask(QString project, int part = 0);
QCoro::Task<QJsonObject> submitFullReview(QString project, QJsonObject review);
QCoro::Task<QJsonObject> reviewConclusion(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> startConclusion(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QList<QJsonObject>> applyConclusion(QString project, QString conclusion, bool force = false);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QString> finishConclusion(QString project, QString conclusion, QString note);
// A 404 answer gives {"mode": "off", "legacy": true}.
QCoro::Task<QJsonObject> codeReviewPolicy(QString project);
QCoro::Task<QJsonValue> setCodeReviewMode(QString project, QString mode);
QCoro::Task<QJsonObject> latestCodeReview(QString project, QString target, QString subject);
QCoro::Task<QJsonObject> startCodeReview(QString project, QString target, QString subject, QString ref, QString commit);
QCoro::Task<QJsonObject> finishCodeReview(QString project, QString run, QJsonObject result);

} // namespace NolvaApi
