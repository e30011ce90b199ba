#pragma once
// Sign-in, the signed-in account and its notifications, and downloads of any service path.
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

// ---- Sign-in (explicit server address, before anything is stored) ----
QCoro::Task<QString> login(QString baseUrl, QString email, QString password);
QCoro::Task<QString> issueToken(QString baseUrl, QString accessToken, QString tokenName);
QCoro::Task<bool> registrationOpen(QString baseUrl);
QCoro::Task<void> resendVerification(QString baseUrl, QString email);

// ---- Account and notifications ----
// Also reports the local UTC offset in the background when the stored one differs.
QCoro::Task<QJsonObject> me();
QCoro::Task<QJsonObject> myColors(QStringList keys);
QCoro::Task<QString> setMyColor(QString key, QString color);
QCoro::Task<QJsonObject> developerSkills();
QCoro::Task<QJsonObject> backupDeveloperSkills(QString revision, QJsonObject files);
QCoro::Task<QList<QJsonObject>> notifications();
QCoro::Task<QJsonValue> readNotifications();
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> probeModel();
// "UTC+03:00" for an offset of three hours.
QString utcOffsetName(int offsetSeconds);

// ---- Any service path ----
// Download of a path the service named ("/api/..."), into `targetFile`.
QCoro::Task<void> downloadPath(QString path, QString targetFile);

} // namespace NolvaApi
