#pragma once
// The project repository: history, git access, merge requests and releases.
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

// ---- Repository ----
QCoro::Task<QJsonObject> repo(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<void> createRepo(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> importRepo(QString project, QString url, QString username, QString token);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> moveToGitea(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> promoteToDev(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<int> publishDocs(QString project);
QCoro::Task<QJsonObject> repoConnect(QString project);
QCoro::Task<QJsonObject> repoFlow(QString project);
QCoro::Task<QJsonObject> repoBranches(QString project);
QCoro::Task<QJsonObject> repoCommits(QString project, QString ref, int skip = 0);
QCoro::Task<QJsonObject> repoCommit(QString project, QString commit);
QCoro::Task<QList<QJsonObject>> repoPushes(QString project);
QCoro::Task<QJsonObject> repoPush(QString project, QString push);
QCoro::Task<QJsonObject> repoDiff(QString project, QString base, QString head, QString path, QString oldPath);
QCoro::Task<QString> issueGitToken();
QCoro::Task<QString> rotateGitKey();
QCoro::Task<QJsonObject> mergeInfo(QString project);
QCoro::Task<QJsonObject> mergeRequest(QString project, int number);
QCoro::Task<QJsonObject> openMergeRequest(QString project, QString sourceBranch, QString title);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> decideMergeRequest(QString project, int number, QString action, QString comment);
QCoro::Task<QJsonValue> commentMergeRequest(QString project, int number, QString text);
QCoro::Task<QJsonObject> releases(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> createRelease(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> shipRelease(QString project, QString release);

} // namespace NolvaApi
