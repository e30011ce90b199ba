// Documents, uploads for review, contradictions, the documentation copy,
// materials and documents written from the code.
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

namespace {
// The stem for calls about one document. Used bare, it is the address for reading the document and
// for patching its text; the other calls append an ending.
QString D(const QString &project, const QString &document)
{
    return P(project) + QStringLiteral("/documents/") + S(document);
}
// Extends D, so a contradiction is always addressed through its document. Used bare, it takes the
// decisions; with "/fixed" it takes a finished correction.
QString K(const QString &project, const QString &document, const QString &contradiction)
{
    return D(project, document) + QStringLiteral("/contradictions/") + S(contradiction);
}
} // namespace

QCoro::Task<QList<QJsonObject>> NolvaApi::documents(QString project)
{
    return RequestPath::items(ApiRequest::get(P(project) + QStringLiteral("/documents")), true);
}

// Asks for the same address as documents() but hands the answer on without making a list of it.
// Both paths must stay the same.
QCoro::Task<ServiceAnswer> NolvaApi::documentsAnswer(QString project)
{
    return RequestPath::raw(ApiRequest::get(P(project) + QStringLiteral("/documents")));
}

QCoro::Task<QJsonObject> NolvaApi::document(QString project, QString document)
{
    return RequestPath::map(ApiRequest::get(D(project, document)), true);
}

QCoro::Task<QList<QJsonObject>> NolvaApi::documentVersions(QString project, QString document)
{
    return RequestPath::items(ApiRequest::getWithRetry(D(project, document) + QStringLiteral("/versions")));
}

QCoro::Task<void> NolvaApi::downloadDocument(QString project, QString document, QString targetFile)
{
    return RequestPath::download(ApiRequest::get(D(project, document) + QStringLiteral("/file")), targetFile);
}

// Type, title and folder are sent even when empty, while origin and path are left out then, so the
// service can tell "not given" from a value. The local file is added as the last field.
QCoro::Task<QJsonObject> NolvaApi::uploadDocument(QString project, QString file, QString title,
                                                  DocumentUploadOptions options)
{
    QList<MultipartField> fields{MultipartField::text("type", options.type), MultipartField::text("title", title),
                                 MultipartField::text("folder", options.folder)};
    if (!options.origin.isEmpty())
        fields.append(MultipartField::text("origin", options.origin));
    if (!options.path.isEmpty())
        fields.append(MultipartField::text("path", options.path));
    fields.append(MultipartField::file(file));
    auto task = RequestPath::multipart(ApiRequest::post(P(project) + QStringLiteral("/documents")), fields);
    const QJsonValue answer = co_await std::move(task);
    co_return asMap(answer);
}

// First step of an upload for review: the file goes to "/documents/uploads", not to the documents
// themselves. acceptUpload or rejectUpload then settles it by the upload's id.
QCoro::Task<QJsonObject> NolvaApi::stageUpload(QString project, QString file, QString type, QString title,
                                               QString documentId)
{
    QList<MultipartField> fields{MultipartField::text("type", type), MultipartField::text("title", title)};
    // Without a document id the field is missing altogether, rather than naming a document with an
    // empty id.
    if (!documentId.isEmpty())
        fields.append(MultipartField::text("document_id", documentId));
    fields.append(MultipartField::file(file));
    auto task = RequestPath::multipart(ApiRequest::post(P(project) + QStringLiteral("/documents/uploads")), fields);
    const QJsonValue answer = co_await std::move(task);
    co_return asMap(answer);
}

QCoro::Task<QJsonObject> NolvaApi::acceptUpload(QString project, QString upload)
{
    return RequestPath::map(
        ApiRequest::post(P(project) + QStringLiteral("/documents/uploads/") + S(upload) + QStringLiteral("/accept")));
}

QCoro::Task<QJsonValue> NolvaApi::rejectUpload(QString project, QString upload)
{
    return RequestPath::json(
        ApiRequest::post(P(project) + QStringLiteral("/documents/uploads/") + S(upload) + QStringLiteral("/reject")));
}

QCoro::Task<QJsonValue> NolvaApi::setDocStatus(QString project, QString document, QString status)
{
    return RequestPath::json(
        ApiRequest::post(D(project, document) + QStringLiteral("/status"), {{QStringLiteral("status"), status}}));
}

QCoro::Task<QJsonValue> NolvaApi::signDocument(QString project, QString document)
{
    return RequestPath::json(ApiRequest::post(D(project, document) + QStringLiteral("/sign")));
}

QCoro::Task<void> NolvaApi::setDocVisibility(QString project, QString document, bool clientVisible)
{
    return RequestPath::send(ApiRequest::post(D(project, document) + QStringLiteral("/visibility"),
                                              {{QStringLiteral("client_visible"), clientVisible}}));
}

// The patch carries only "content_md", so title, type and status aren't part of this request.
QCoro::Task<QJsonObject> NolvaApi::updateDocumentText(QString project, QString document, QString contentMd)
{
    return RequestPath::map(ApiRequest::patch(D(project, document), {{QStringLiteral("content_md"), contentMd}}));
}

// Lets the service write the document, which is why the time limit is lifted here.
// generateDocumentLocal posts to the same address but adds local=true and keeps the usual limit.
QCoro::Task<QJsonValue> NolvaApi::generateDocument(QString project, QString type)
{
    return RequestPath::json(longWork(
        ApiRequest::post(P(project) + QStringLiteral("/documents/generate"), {{QStringLiteral("type"), type}})));
}

QCoro::Task<QJsonObject> NolvaApi::generateDocumentLocal(QString project, QString type)
{
    return RequestPath::map(ApiRequest::post(P(project) + QStringLiteral("/documents/generate"),
                                             {{QStringLiteral("type"), type}, {QStringLiteral("local"), true}}));
}

// Takes in the outcome of a generation done outside the service. Content and error are both always
// sent, so a failure is reported with an empty content and a filled error.
QCoro::Task<QJsonObject> NolvaApi::documentGenerated(QString project, QString document, QString content, QString error)
{
    return RequestPath::map(
        longWork(ApiRequest::post(D(project, document) + QStringLiteral("/generated"),
                                  {{QStringLiteral("content"), content}, {QStringLiteral("error"), error}})));
}

// Addressed by the version's id under the project, not through its document. Answer and error are
// both sent, whichever of them is empty.
QCoro::Task<QJsonValue> NolvaApi::versionAudited(QString project, QString version, QString answer, QString error)
{
    return RequestPath::json(
        ApiRequest::post(P(project) + QStringLiteral("/document-versions/") + S(version) + QStringLiteral("/audit"),
                         {{QStringLiteral("answer"), answer}, {QStringLiteral("error"), error}}));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::contradictions(QString project, QString document)
{
    return RequestPath::items(ApiRequest::getWithRetry(D(project, document) + QStringLiteral("/contradictions")));
}

// The result is a list of records, although the same address answers fixContradictionLocal with a
// single one. Action, note and text all go out, so a text that the action doesn't use is still in
// the body.
QCoro::Task<QList<QJsonObject>> NolvaApi::decideContradiction(QString project, QString document, QString contradiction,
                                                              QString action, QString note, QString text)
{
    return RequestPath::items(longWork(ApiRequest::post(
        K(project, document, contradiction),
        {{QStringLiteral("action"), action}, {QStringLiteral("note"), note}, {QStringLiteral("text"), text}})));
}

// Posts to the address used by decideContradiction, with the action fixed to "fix" and local=true.
// No text is sent at this point; the corrected content follows through contradictionFixed.
QCoro::Task<QJsonObject> NolvaApi::fixContradictionLocal(QString project, QString document, QString contradiction,
                                                         QString note)
{
    return RequestPath::map(ApiRequest::post(K(project, document, contradiction),
                                             {{QStringLiteral("action"), QStringLiteral("fix")},
                                              {QStringLiteral("note"), note},
                                              {QStringLiteral("local"), true}}));
}

// Sends content and error always, the other two only when given. With ids "c1" and "c2" and base
// version 4 the body also holds "ids" as an array of both and "base_version" as the number 4.
QCoro::Task<QJsonObject> NolvaApi::contradictionFixed(QString project, QString document, QString contradiction,
                                                      QString content, QString error, QStringList ids,
                                                      std::optional<int> baseVersion)
{
    QJsonObject body{{QStringLiteral("content"), content}, {QStringLiteral("error"), error}};
    // An empty list is left out, so the request then speaks only of the contradiction named in the
    // path.
    if (!ids.isEmpty())
        body.insert(QStringLiteral("ids"), textList(ids));
    // The optional is tested, not the number, so a base version of 0 is still sent.
    if (baseVersion)
        body.insert(QStringLiteral("base_version"), *baseVersion);
    return RequestPath::map(
        longWork(ApiRequest::post(K(project, document, contradiction) + QStringLiteral("/fixed"), body)));
}

// Works on the whole document, through "/contradictions-fix" and not through K. The local flag is
// sent in both cases, and the time limit is lifted in both as well.
QCoro::Task<QJsonObject> NolvaApi::fixAllContradictions(QString project, QString document, bool local)
{
    return RequestPath::map(longWork(ApiRequest::post(D(project, document) + QStringLiteral("/contradictions-fix"),
                                                      {{QStringLiteral("local"), local}})));
}

QCoro::Task<QJsonObject> NolvaApi::saveZeroDocument(QString project, QString contentMd)
{
    return RequestPath::map(
        ApiRequest::put(P(project) + QStringLiteral("/zero-document"), {{QStringLiteral("content_md"), contentMd}}));
}

// ---- The documentation copy ----

QCoro::Task<QJsonObject> NolvaApi::docsManifest(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/docs/manifest"),
                                                     Query{{QStringLiteral("tracked"), QStringLiteral("false")}}),
                            true);
}

// The path is a query value and not part of the address, so its slashes don't add segments to the
// URL. The content comes back as raw bytes, with no text decoding here.
QCoro::Task<QByteArray> NolvaApi::docsContent(QString project, QString path)
{
    return RequestPath::bytes(
        ApiRequest::get(P(project) + QStringLiteral("/docs/content"), Query{{QStringLiteral("path"), path}}), true);
}

// Has a twin in docsPathChanges: same address and same "since", but this one picks the document by
// id and the other by path. Each sends only its own key, so the service never gets both.
QCoro::Task<QJsonObject> NolvaApi::docsChanges(QString project, QString documentId, int since)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/docs/changes"),
                                                     Query{{QStringLiteral("document_id"), documentId},
                                                           {QStringLiteral("since"), QString::number(since)}}),
                            true);
}

QCoro::Task<QJsonObject> NolvaApi::docsPathChanges(QString project, QString path, int since)
{
    return RequestPath::map(ApiRequest::getWithRetry(
        P(project) + QStringLiteral("/docs/changes"),
        Query{{QStringLiteral("path"), path}, {QStringLiteral("since"), QString::number(since)}}));
}

QCoro::Task<QJsonObject> NolvaApi::docsImpact(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/docs/impact")), true);
}

// Posts to the address that docsImpact reads from. The items are wrapped under "items" and sent as
// given, an empty array included.
QCoro::Task<QJsonObject> NolvaApi::submitDocsImpact(QString project, QJsonArray items)
{
    return RequestPath::map(
        longWork(ApiRequest::post(P(project) + QStringLiteral("/docs/impact"), {{QStringLiteral("items"), items}})),
        true);
}

// Only asks what a reset would mean. docsReset posts to the same address, so the verb alone keeps
// this call from starting one.
QCoro::Task<QJsonObject> NolvaApi::docsResetPreview(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/docs-reset")));
}

// The confirmation is passed on unchecked in the query, not in a body; judging it is left to the
// service.
QCoro::Task<QJsonObject> NolvaApi::docsReset(QString project, QString confirmation)
{
    auto request = longWork(ApiRequest::post(P(project) + QStringLiteral("/docs-reset")));
    request.query = Query{{QStringLiteral("confirm"), confirmation}};
    return RequestPath::map(request);
}

// ---- Materials, documents from code ----

QCoro::Task<QJsonObject> NolvaApi::materials(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/materials")));
}

QCoro::Task<QJsonValue> NolvaApi::restoreMaterial(QString project, QString material)
{
    return RequestPath::json(
        ApiRequest::post(P(project) + QStringLiteral("/materials/") + S(material) + QStringLiteral("/restore")));
}

// Returns only the run id from the answer. Keep it: applyMaterials needs it to say which analysis
// the decisions belong to.
QCoro::Task<QString> NolvaApi::analyzeMaterials(QString project, QStringList documentIds)
{
    auto task = RequestPath::json(ApiRequest::post(P(project) + QStringLiteral("/materials/analyze"),
                                                   {{QStringLiteral("document_ids"), textList(documentIds)}}));
    const QJsonValue answer = co_await std::move(task);
    co_return textOf(answer, QStringLiteral("run_id"));
}

// Follows analyzeMaterials and takes the id it returned. Decisions and proposals are two objects
// of the same type, so swapping them would compile and send each under the wrong key.
QCoro::Task<QJsonObject> NolvaApi::applyMaterials(QString project, QString runId, QJsonObject decisions,
                                                  QJsonObject proposals)
{
    return RequestPath::map(longWork(ApiRequest::post(P(project) + QStringLiteral("/materials/apply"),
                                                      {{QStringLiteral("run_id"), runId},
                                                       {QStringLiteral("decisions"), decisions},
                                                       {QStringLiteral("proposals"), proposals}})));
}

// One address serves both outcomes, told apart by the boolean, whereas a staged upload has
// separate "/accept" and "/reject" addresses.
QCoro::Task<QJsonObject> NolvaApi::decideMaterialDraft(QString project, QString draft, bool accept)
{
    return RequestPath::map(ApiRequest::post(P(project) + QStringLiteral("/materials/drafts/") + S(draft),
                                             {{QStringLiteral("accept"), accept}}));
}

// The types become a JSON array. An empty list is sent as an empty array and not left out, unlike
// the ids in contradictionFixed.
QCoro::Task<QJsonValue> NolvaApi::buildFromMaterials(QString project, QStringList types)
{
    return RequestPath::json(longWork(ApiRequest::post(P(project) + QStringLiteral("/materials/build"),
                                                       {{QStringLiteral("types"), textList(types)}})));
}

QCoro::Task<QJsonValue> NolvaApi::interviewAfterMaterials(QString project)
{
    return RequestPath::json(longWork(ApiRequest::post(P(project) + QStringLiteral("/materials/interview"))));
}

QCoro::Task<QJsonObject> NolvaApi::codeDocsTask(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/code-docs/task")));
}

// Docs, questions and origin are always in the body, even when empty. Components and tokens are
// added only when they hold something: two components and no tokens give a body of four keys.
QCoro::Task<QJsonObject> NolvaApi::saveCodeDocs(QString project, QJsonObject docs, QJsonArray questions,
                                                QJsonObject origin, QJsonArray components, QJsonObject tokens)
{
    QJsonObject body{
        {QStringLiteral("docs"), docs}, {QStringLiteral("questions"), questions}, {QStringLiteral("origin"), origin}};
    // Because an empty array is dropped, a caller can't use it to tell the service that there are
    // no components; the same goes for an empty tokens object.
    if (!components.isEmpty())
        body.insert(QStringLiteral("components"), components);
    if (!tokens.isEmpty())
        body.insert(QStringLiteral("tokens"), tokens);
    return RequestPath::map(longWork(ApiRequest::post(P(project) + QStringLiteral("/code-docs"), body)));
}
