// Artifacts with their share links, product versions and server builds.
#include "services/api/nolva_api_versions.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

namespace {
// Both ids are plain QStrings, so swapped arguments would compile and only lead to a wrong path.
// The project comes first here and in V().
QString A(const QString &project, const QString &artifact)
{
    return P(project) + QStringLiteral("/artifacts/") + S(artifact);
}
// Versions have a path of their own beside "/artifacts/", not below it, so an artifact's id does
// not fit here.
QString V(const QString &project, const QString &version)
{
    return P(project) + QStringLiteral("/artifact-versions/") + S(version);
}
} // namespace

QCoro::Task<QJsonObject> NolvaApi::artifacts(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/artifacts")));
}

// The changes are sent exactly as given; which keys count is up to the service.
QCoro::Task<QJsonValue> NolvaApi::patchArtifact(QString project, QString artifact, QJsonObject changes)
{
    return RequestPath::json(ApiRequest::patch(A(project, artifact), changes));
}

QCoro::Task<QJsonValue> NolvaApi::deleteArtifact(QString project, QString artifact)
{
    return RequestPath::json(ApiRequest::del(A(project, artifact)));
}

// The content goes to `targetFile` and not into the result, so the caller gets only completion or
// an ApiError. The request is a plain get, unlike the reads of records in this file.
QCoro::Task<void> NolvaApi::downloadArtifact(QString project, QString artifact, QString targetFile)
{
    return RequestPath::download(ApiRequest::get(A(project, artifact) + QStringLiteral("/file")), targetFile);
}

QCoro::Task<QJsonObject> NolvaApi::createArtifactLink(QString project, QString artifact,
                                                      std::optional<QDateTime> expiresAt)
{
    // "expires_at" is part of the body in either case: a given time in the form isoUtc() writes,
    // or an explicit JSON null when the caller sets no expiry.
    const QJsonValue expiry = expiresAt ? QJsonValue(isoUtc(*expiresAt)) : QJsonValue(QJsonValue::Null);
    return RequestPath::map(
        ApiRequest::post(A(project, artifact) + QStringLiteral("/links"), {{QStringLiteral("expires_at"), expiry}}));
}

// Links are addressed by project and link id; the artifact they belong to is not needed.
QCoro::Task<QJsonValue> NolvaApi::patchArtifactLink(QString project, QString link, ArtifactLinkChange change)
{
    QJsonObject body;
    // This tests whether a value was given, not what it is: `revoked` holding false is still sent
    // as false, and only an empty optional leaves the key out.
    if (change.revoked)
        body.insert(QStringLiteral("revoked"), *change.revoked);
    if (change.expiresAt)
        body.insert(QStringLiteral("expires_at"), isoUtc(*change.expiresAt));
    // Needs a flag of its own because an empty `expiresAt` already means "leave the expiry alone".
    // If both are set, both keys are sent; nothing here picks one. With a default
    // ArtifactLinkChange the body stays an empty object.
    if (change.clearExpiry)
        body.insert(QStringLiteral("clear_expiry"), true);
    return RequestPath::json(ApiRequest::patch(P(project) + QStringLiteral("/artifact-links/") + S(link), body));
}

// ---- Product versions ----

QCoro::Task<QJsonObject> NolvaApi::createArtifactVersion(QString project, QString label)
{
    return RequestPath::map(
        ApiRequest::post(P(project) + QStringLiteral("/artifact-versions"), {{QStringLiteral("label"), label}}));
}

// The parameters are taken by value for a reason: a coroutine keeps copies of them in its frame,
// while references could dangle once it is suspended at co_await.
QCoro::Task<QJsonObject> NolvaApi::uploadArtifact(QString project, QString version, QString file, QString kind,
                                                  ArtifactUploadOptions options)
{
    // These fields are part of every upload, also when title or note is empty. Component, target
    // and origin are fixed here and cannot be set through the options.
    QList<MultipartField> fields{
        MultipartField::text("kind", kind),         MultipartField::text("title", options.title),
        MultipartField::text("note", options.note), MultipartField::text("component", QString()),
        MultipartField::text("target", QString()),  MultipartField::text("origin", QStringLiteral("helper")),
    };
    // 0, the default, means no variant, and the field is then missing: 2 sends "2", while 0 and
    // negative numbers send nothing.
    if (options.variant > 0)
        fields.append(MultipartField::text("variant", QString::number(options.variant)));
    // A form field carries text, not nested JSON, so the object is written out as JSON text first.
    // An empty but given object is still sent.
    if (options.meta)
        fields.append(MultipartField::text("meta", json_read::text(*options.meta)));
    // The file is appended last, after all the text fields; keep it there when adding a field.
    fields.append(MultipartField::file(file));
    auto task = RequestPath::multipart(ApiRequest::post(V(project, version) + QStringLiteral("/files")), fields);
    const QJsonValue answer = co_await std::move(task);
    co_return asMap(answer);
}

QCoro::Task<QJsonObject> NolvaApi::versionDocs(QString project, QString version)
{
    return RequestPath::map(ApiRequest::getWithRetry(V(project, version) + QStringLiteral("/docs")));
}

// Takes the document's id within the version; versionDocs() uses the same path without the id.
QCoro::Task<QJsonObject> NolvaApi::readVersionDoc(QString project, QString version, QString document)
{
    return RequestPath::map(ApiRequest::getWithRetry(V(project, version) + QStringLiteral("/docs/") + S(document)));
}

// The ids are sent as a list even when it is empty, so a caller that wants nothing restored should
// not make the call.
QCoro::Task<QJsonObject> NolvaApi::restoreVersionDocs(QString project, QString version, QStringList documentIds)
{
    return RequestPath::map(longWork(ApiRequest::post(V(project, version) + QStringLiteral("/restore-docs"),
                                                      {{QStringLiteral("document_ids"), textList(documentIds)}})));
}

QCoro::Task<QJsonValue> NolvaApi::buildArtifactVersion(QString project, QString version)
{
    return RequestPath::json(longWork(ApiRequest::post(V(project, version) + QStringLiteral("/build"))));
}

// The signature has no argument for "ref", so callers cannot choose one.
QCoro::Task<QJsonValue> NolvaApi::tagArtifactVersion(QString project, QString version)
{
    return RequestPath::json(
        longWork(ApiRequest::post(V(project, version) + QStringLiteral("/tag"), {{QStringLiteral("ref"), QString()}})));
}

// Creating and dropping a preview share one path, told apart by POST and DELETE. Only the creation
// is marked as long work.
QCoro::Task<QJsonObject> NolvaApi::previewVersion(QString project, QString version)
{
    return RequestPath::map(longWork(ApiRequest::post(V(project, version) + QStringLiteral("/preview"))));
}

QCoro::Task<QJsonValue> NolvaApi::dropPreview(QString project, QString version)
{
    return RequestPath::json(ApiRequest::del(V(project, version) + QStringLiteral("/preview")));
}

QCoro::Task<QJsonValue> NolvaApi::switchDevToVersion(QString project, QString version)
{
    return RequestPath::json(longWork(ApiRequest::post(V(project, version) + QStringLiteral("/dev"))));
}

// The name travels in the body, not in the address, so it needs no escaping for a URL.
QCoro::Task<QJsonObject> NolvaApi::startPath(QString project, QString version, QString name)
{
    return RequestPath::map(
        longWork(ApiRequest::post(V(project, version) + QStringLiteral("/path"), {{QStringLiteral("name"), name}})));
}

// Works on the project and names no version, so it is not the same call as switchDevToVersion()
// with another argument.
QCoro::Task<QJsonValue> NolvaApi::resetDevVersion(QString project)
{
    return RequestPath::json(longWork(ApiRequest::post(P(project) + QStringLiteral("/dev-version/reset"))));
}

// ---- Server builds ----

QCoro::Task<ObjectText> NolvaApi::builds(QString project)
{
    // The text is kept beside the object because QJsonObject sorts its keys: components written as
    // "web", "api" would be read back as "api", "web".
    return RequestPath::mapWithText(ApiRequest::getWithRetry(P(project) + QStringLiteral("/builds")));
}

// Returns the same pair of record and text as builds(), so one reader can handle both.
QCoro::Task<ObjectText> NolvaApi::runBuild(QString project, QString build)
{
    return RequestPath::mapWithText(longWork(ApiRequest::post(P(project) + QStringLiteral("/builds/") + S(build))));
}
