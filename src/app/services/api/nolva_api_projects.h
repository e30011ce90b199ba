#pragma once
// Workgroups, projects, members and invitations, project settings, gates and the project journal.
// Each call is one request to the service (see request_path.h); records
// come as QJsonObject, "items" lists as QList<QJsonObject>, answers passed
// on unchanged as QJsonValue. Failures are ApiError.
#include "models/project.h"
#include "services/api/api_error.h"
#include "services/api/request_path.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Filters of the project journal; each is sent only when given.
struct ActivityFilters
{
    QJsonValue before; // paging cursor; null: none
    QStringList groups;
    QString user;
    std::optional<QDateTime> since;
    std::optional<QDateTime> until;
    QString search; // trimmed; blank: none
};

namespace NolvaApi {

// ---- Workgroups and projects ----
QCoro::Task<QList<QJsonObject>> workgroups();
QCoro::Task<QList<QJsonObject>> workgroupProjects(QString workgroup);
QCoro::Task<QList<QJsonObject>> workgroupMembers(QString workgroup);
// Never fails: an empty list when the teams can't be read.
QCoro::Task<QList<QJsonObject>> teams(QString workgroup);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> createProject(QString workgroup, QString name, QString slug, QString idea, QString teamId,
                                       QString cloneFrom, QString flow);
QCoro::Task<QList<Project>> projects();
QCoro::Task<QJsonObject> project(QString project);
QCoro::Task<void> updateProject(QString project, QString name, QString description);
QCoro::Task<void> setStage(QString project, int stage);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> deleteProject(QString project, QString confirmation);

// ---- Members and invitations ----
QCoro::Task<QList<QJsonObject>> members(QString project);
QCoro::Task<QJsonValue> setMember(QString project, QString userId, QString role, QString permission);
QCoro::Task<QJsonObject> attachMember(QString project, QString email, QString role);
QCoro::Task<QJsonValue> removeMember(QString project, QString member);
QCoro::Task<QList<QJsonObject>> projectInvites(QString project);
QCoro::Task<QJsonObject> inviteMember(QString project, QString email, QString role);
QCoro::Task<QJsonValue> revokeInvite(QString project, QString invitation);

// ---- Project settings, gates and journal ----
QCoro::Task<QJsonObject> setFlow(QString project, QString flow);
QCoro::Task<QJsonObject> gates(QString project);
QCoro::Task<QJsonValue> setGatesOff(QString project, bool on);
QCoro::Task<QJsonValue> setExpressAgents(QString project, int agents);
QCoro::Task<QList<QJsonObject>> projectBusy(QString project);
// Never fails: a journal event must not disturb the action it records.
QCoro::Task<void> appEvent(QString project, QString action, QString title = {});
QCoro::Task<QList<QJsonObject>> activity(QString project, ActivityFilters filters = {});

} // namespace NolvaApi
