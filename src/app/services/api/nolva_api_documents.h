#pragma once
// Documents, uploads for review, contradictions, the documentation copy, materials and documents written from the code.
// Each call is one request to the service (see request_path.h); records
// come as QJsonObject, "items" lists as QList<QJsonObject>, answers passed
// on unchanged as QJsonValue. Failures are ApiError.
#include "services/api/api_error.h"
#include "services/api/request_path.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct DocumentUploadOptions
{
    QString type = QStringLiteral("upload");
    QString folder;
    QString origin; // sent only when not empty
    QString path;   // sent only when not empty
};

namespace NolvaApi {

// ---- Documents ----
QCoro::Task<QList<QJsonObject>> documents(QString project);
// The documents answer undecoded, for RequestPath::itemsOf(answer, true) off the GUI thread.
QCoro::Task<ServiceAnswer> documentsAnswer(QString project);
QCoro::Task<QJsonObject> document(QString project, QString document);
QCoro::Task<QList<QJsonObject>> documentVersions(QString project, QString document);
QCoro::Task<void> downloadDocument(QString project, QString document, QString targetFile);
QCoro::Task<QJsonObject> uploadDocument(QString project, QString file, QString title,
                                        DocumentUploadOptions options = {});
QCoro::Task<QJsonObject> stageUpload(QString project, QString file, QString type, QString title,
                                     QString documentId = {});
QCoro::Task<QJsonObject> acceptUpload(QString project, QString upload);
QCoro::Task<QJsonValue> rejectUpload(QString project, QString upload);
QCoro::Task<QJsonValue> setDocStatus(QString project, QString document, QString status);
QCoro::Task<QJsonValue> signDocument(QString project, QString document);
QCoro::Task<void> setDocVisibility(QString project, QString document, bool clientVisible);
QCoro::Task<QJsonObject> updateDocumentText(QString project, QString document, QString contentMd);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> generateDocument(QString project, QString type);
QCoro::Task<QJsonObject> generateDocumentLocal(QString project, QString type);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> documentGenerated(QString project, QString document, QString content, QString error);
QCoro::Task<QJsonValue> versionAudited(QString project, QString version, QString answer = {}, QString error = {});
QCoro::Task<QList<QJsonObject>> contradictions(QString project, QString document);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QList<QJsonObject>> decideContradiction(QString project, QString document, QString contradiction,
                                                    QString action, QString note, QString text = {});
QCoro::Task<QJsonObject> fixContradictionLocal(QString project, QString document, QString contradiction, QString note);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> contradictionFixed(QString project, QString document, QString contradiction, QString content,
                                            QString error, QStringList ids = {},
                                            std::optional<int> baseVersion = std::nullopt);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> fixAllContradictions(QString project, QString document, bool local);
QCoro::Task<QJsonObject> saveZeroDocument(QString project, QString contentMd);

// ---- The documentation copy ----
QCoro::Task<QJsonObject> docsManifest(QString project);
QCoro::Task<QByteArray> docsContent(QString project, QString path);
QCoro::Task<QJsonObject> docsChanges(QString project, QString documentId, int since);
QCoro::Task<QJsonObject> docsPathChanges(QString project, QString path, int since);
QCoro::Task<QJsonObject> docsImpact(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> submitDocsImpact(QString project, QJsonArray items);
QCoro::Task<QJsonObject> docsResetPreview(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> docsReset(QString project, QString confirmation);

// ---- Materials, documents from code ----
QCoro::Task<QJsonObject> materials(QString project);
QCoro::Task<QJsonValue> restoreMaterial(QString project, QString material);
QCoro::Task<QString> analyzeMaterials(QString project, QStringList documentIds);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> applyMaterials(QString project, QString runId, QJsonObject decisions, QJsonObject proposals);
QCoro::Task<QJsonObject> decideMaterialDraft(QString project, QString draft, bool accept);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> buildFromMaterials(QString project, QStringList types);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> interviewAfterMaterials(QString project);
QCoro::Task<QJsonObject> codeDocsTask(QString project);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> saveCodeDocs(QString project, QJsonObject docs, QJsonArray questions, QJsonObject origin,
                                      QJsonArray components = {}, QJsonObject tokens = {});

} // namespace NolvaApi
