#pragma once
// Agent jobs, the service's AI log, the team chat and the coding stage.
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

// ---- Agent jobs, AI log, team chat, coding ----
QCoro::Task<QList<QJsonObject>> agentJobs(QString device);
QCoro::Task<QJsonObject> claimAgentJob(QString job);
QCoro::Task<QJsonValue> agentJobResult(QString job, QString error, QString text = {});
QCoro::Task<QList<QJsonObject>> aiLog(qint64 after, int limit);
QCoro::Task<QList<QJsonObject>> chatChannels(QString project);
QCoro::Task<QList<QJsonObject>> chat(QString project, QString channel);
// The same answer undecoded, to be read on a worker (RequestPath::itemsOf).
QCoro::Task<RawAnswer> chatAnswer(QString project, QString channel);
QCoro::Task<QJsonValue> sendChat(QString project, QString text, QString channel);
QCoro::Task<QString> createChatChannel(QString project, QString kind, QStringList memberIds, QString title = {});
QCoro::Task<QList<QJsonObject>> chatCommands(QString project);
QCoro::Task<void> downloadChatFile(QString project, QString file, QString targetFile);
QCoro::Task<QJsonObject> codingFlow(QString project);
QCoro::Task<QJsonObject> codingCommand(QString project, QString name, QString epic);
QCoro::Task<QJsonObject> submitEpicReview(QString project, QString epic, QJsonObject review);
QCoro::Task<QJsonObject> skipCodingCheck(QString project);
QCoro::Task<QJsonObject> skipCoding(QString project);

} // namespace NolvaApi
