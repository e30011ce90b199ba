#include "models/hosting_records.h"

#include "models/json_read.h"

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}

bool flag(const QJsonObject &json, const char *key)
{
    return json_read::boolean(json.value(QLatin1String(key)));
}

bool present(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

template<typename Record>
QList<Record> listOf(const QJsonValue &value)
{
    QList<Record> out;
    for (const QJsonObject &item : json_read::objects(value))
        out << Record::fromJson(item);
    return out;
}
} // namespace

ArtifactLink ArtifactLink::fromJson(const QJsonObject &json)
{
    ArtifactLink l;
    l.id = textOf(json, "id");
    l.url = textOf(json, "url");
    l.active = flag(json, "active");
    l.opens = json_read::count(json.value(QLatin1String("opens")));
    l.revoked = present(json, "revoked_at");
    l.hasEnd = present(json, "expires_at");
    l.expiresAt = json_read::dateTime(json.value(QLatin1String("expires_at")));
    l.lastOpenedAt = json_read::dateTime(json.value(QLatin1String("last_opened_at")));
    return l;
}

Artifact Artifact::fromJson(const QJsonObject &json)
{
    Artifact a;
    a.id = textOf(json, "id");
    a.kind = textOf(json, "kind");
    a.title = textOf(json, "title");
    a.variant = textOf(json, "variant");
    a.fileName = textOf(json, "file_name");
    a.size = json_read::number(json.value(QLatin1String("size"))).value_or(0);
    a.accepted = flag(json, "accepted");
    a.links = listOf<ArtifactLink>(json.value(QLatin1String("links")));
    return a;
}

VersionBuildRun VersionBuildRun::fromJson(const QJsonObject &json)
{
    return {textOf(json, "component"), textOf(json, "target"), textOf(json, "outcome"), textOf(json, "status_text")};
}

VersionBuild VersionBuild::fromJson(const QJsonObject &json)
{
    VersionBuild b;
    b.state = textOf(json, "state");
    b.tag = textOf(json, "tag");
    b.hasImages = !json_read::object(json.value(QLatin1String("images"))).isEmpty();
    const QJsonObject preview = json_read::object(json.value(QLatin1String("preview")));
    b.hasPreview = !preview.isEmpty();
    b.previewUrl = textOf(preview, "url");
    b.runs = listOf<VersionBuildRun>(json.value(QLatin1String("builds")));
    return b;
}

VersionDoc VersionDoc::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "title"), textOf(json, "folder"), textOf(json, "version")};
}

ArtifactVersion ArtifactVersion::fromJson(const QJsonObject &json)
{
    ArtifactVersion v;
    v.id = textOf(json, "id");
    v.label = textOf(json, "label");
    v.gitTag = textOf(json, "git_tag");
    v.commitSha = textOf(json, "commit_sha");
    v.source = textOf(json, "source");
    v.createdAt = json_read::dateTime(json.value(QLatin1String("created_at")));
    v.expressState = textOf(json, "express_state");
    v.expressBuildDevice = textOf(json, "express_build_device");
    v.expressBuildSha = textOf(json, "express_build_sha");
    v.buildReport = textOf(json, "build_report_md");
    v.buildReportFixed = flag(json, "build_report_fixed");
    v.build = VersionBuild::fromJson(json_read::object(json.value(QLatin1String("build"))));
    v.docs = listOf<VersionDoc>(json.value(QLatin1String("docs")));
    v.artifacts = listOf<Artifact>(json.value(QLatin1String("artifacts")));
    return v;
}

DevVersion DevVersion::fromJson(const QJsonObject &json)
{
    return {!json.isEmpty(), textOf(json, "version_id"), textOf(json, "label")};
}

ArtifactsListing ArtifactsListing::fromJson(const QJsonObject &json)
{
    ArtifactsListing l;
    l.versions = listOf<ArtifactVersion>(json.value(QLatin1String("versions")));
    l.storage = textOf(json, "storage");
    l.dev = DevVersion::fromJson(json_read::object(json.value(QLatin1String("dev_version"))));
    return l;
}

VersionDocState VersionDocState::fromJson(const QJsonObject &json)
{
    VersionDocState d;
    d.id = textOf(json, "id");
    d.title = textOf(json, "title");
    d.version = textOf(json, "version");
    d.currentVersion = textOf(json, "current_version");
    d.exists = flag(json, "exists");
    d.changed = flag(json, "changed");
    return d;
}

VersionDocsComparison VersionDocsComparison::fromJson(const QJsonObject &json)
{
    return {listOf<VersionDocState>(json.value(QLatin1String("items"))), textOf(json, "docs_tag")};
}

RunEntry RunEntry::fromJson(const QJsonObject &json)
{
    const QString path = json.contains(QLatin1String("path")) ? textOf(json, "path") : QStringLiteral(".");
    return {textOf(json, "name"), path, textOf(json, "kind")};
}

RunEnvironment RunEnvironment::fromJson(const QJsonObject &description)
{
    RunEnvironment e;
    for (const char *list : {"components", "platform_builds"})
        e.entries << listOf<RunEntry>(description.value(QLatin1String(list)));
    const QJsonObject runs = json_read::object(description.value(QLatin1String("runs")));
    for (auto it = runs.constBegin(); it != runs.constEnd(); ++it)
        if (it.value().isObject())
            e.savedRuns.insert(it.key(), it.value().toObject());
    return e;
}
