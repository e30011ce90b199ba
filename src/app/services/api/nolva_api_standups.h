#pragma once
// Stand-ups, teams, team tasks and questions to Kelra.
// Each call is one request to the service (see request_path.h); records
// come as QJsonObject, "items" lists as QList<QJsonObject>, answers passed
// on unchanged as QJsonValue. Failures are ApiError.
#include "services/api/api_error.h"
#include "services/api/request_path.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct TrackAudioOptions
{
    QString format = QStringLiteral("ogg");
    std::optional<double> start; // seconds
    std::optional<double> end;
};

namespace NolvaApi {

// ---- Stand-ups, teams, team tasks ----
QCoro::Task<QList<QJsonObject>> standupTeams();
QCoro::Task<QJsonObject> standupCalendar(QDateTime from, QDateTime to, QString team = {});
QCoro::Task<QJsonObject> standup(QString standup);
QCoro::Task<QJsonObject> standupTranscript(QString standup, qint64 after);
QCoro::Task<QByteArray> standupTrackAudio(QString standup, QString track, TrackAudioOptions options = {});
QCoro::Task<QJsonValue> cancelStandup(QString standup);
QCoro::Task<QJsonValue> leaveStandup(QString standup);
QCoro::Task<QJsonValue> endStandup(QString standup);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> inviteStandupKelra(QString standup);
QCoro::Task<QJsonValue> dismissStandupKelra(QString standup);
QCoro::Task<QJsonValue> startStandupVideo(QString standup);
QCoro::Task<QJsonValue> stopStandupVideo(QString standup);
QCoro::Task<QJsonObject> standupBoard(QString team);
QCoro::Task<QJsonValue> scheduleStandup(QString team, QJsonObject schedule);
QCoro::Task<QString> standupNow(QString team);
QCoro::Task<QJsonValue> createTeamTask(QString team, QJsonObject task);
QCoro::Task<QJsonObject> teamTask(QString task);
QCoro::Task<void> patchTeamTask(QString task, QJsonObject changes);
QCoro::Task<QJsonValue> deleteTeamTask(QString task);
// `kind` "task" asks about a team task, anything else about a stand-up.
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> askKelra(QString kind, QString subject, QString question, QJsonArray history);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> kelraRoom(QString kind, QString subject);

} // namespace NolvaApi
