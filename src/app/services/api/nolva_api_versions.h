#pragma once
// Artifacts with their share links, product versions and server builds.
// Each call is one request to the service (see request_path.h); records
// come as QJsonObject, "items" lists as QList<QJsonObject>, answers passed
// on unchanged as QJsonValue. Failures are ApiError.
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

// Changes of an artifact share link; only what is given is sent.
struct ArtifactLinkChange
{
    std::optional<bool> revoked;
    std::optional<QDateTime> expiresAt;
    bool clearExpiry = false;
};

struct ArtifactUploadOptions
{
    QString title;
    QString note;
    int variant = 0;                 // sent only when above 0
    std::optional<QJsonObject> meta; // sent as JSON text when given
};

namespace NolvaApi {

// ---- Artifacts and product versions ----
QCoro::Task<QJsonObject> artifacts(QString project);
QCoro::Task<QJsonValue> patchArtifact(QString project, QString artifact, QJsonObject changes);
QCoro::Task<QJsonValue> deleteArtifact(QString project, QString artifact);
QCoro::Task<void> downloadArtifact(QString project, QString artifact, QString targetFile);
QCoro::Task<QJsonObject> createArtifactLink(QString project, QString artifact, std::optional<QDateTime> expiresAt);
QCoro::Task<QJsonValue> patchArtifactLink(QString project, QString link, ArtifactLinkChange change = {});
QCoro::Task<QJsonObject> createArtifactVersion(QString project, QString label);
QCoro::Task<QJsonObject> uploadArtifact(QString project, QString version, QString file, QString kind,
                                        ArtifactUploadOptions options = {});
QCoro::Task<QJsonObject> versionDocs(QString project, QString version);
QCoro::Task<QJsonObject> readVersionDoc(QString project, QString version, QString document);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> restoreVersionDocs(QString project, QString version, QStringList documentIds);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> buildArtifactVersion(QString project, QString version);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> tagArtifactVersion(QString project, QString version);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> previewVersion(QString project, QString version);
QCoro::Task<QJsonValue> dropPreview(QString project, QString version);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> switchDevToVersion(QString project, QString version);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> startPath(QString project, QString version, QString name);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> resetDevVersion(QString project);
// The builds record and its text (the components' order is the text's).
QCoro::Task<ObjectText> builds(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<ObjectText> runBuild(QString project, QString build);

} // namespace NolvaApi
