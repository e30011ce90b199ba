/*
 * Reads a project's product versions and the run card's environment data from JSON into nested
 * value records. ArtifactsListing is the root for versions: it reads a list of ArtifactVersion,
 * which in turn reads its build, documents and files, and a file reads its links.
 * VersionDocsComparison and RunEnvironment are separate roots for their own answers. Data flows
 * one way, from the object passed in to the record returned, with no shared state.
 */
#include "models/hosting_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

ArtifactLink ArtifactLink::fromJson(const QJsonObject &json)
{
    ArtifactLink l;
    l.id = record_fields::text(json, "id");
    l.url = record_fields::text(json, "url");
    l.active = record_fields::boolean(json, "active");
    l.opens = record_fields::count(json, "opens");
    // Only the presence of the time counts here; its text is not parsed, so an unreadable time
    // still marks the link as revoked.
    l.revoked = record_fields::present(json, "revoked_at");
    // Read apart from expiresAt on purpose of meaning: an "expires_at" that cannot be parsed gives
    // hasEnd true with an invalid date, so code that tests only the date would take such a link
    // for one without an end.
    l.hasEnd = record_fields::present(json, "expires_at");
    l.expiresAt = json_read::dateTime(json.value(QLatin1String("expires_at")));
    l.lastOpenedAt = json_read::dateTime(json.value(QLatin1String("last_opened_at")));
    return l;
}

Artifact Artifact::fromJson(const QJsonObject &json)
{
    Artifact a;
    a.id = record_fields::text(json, "id");
    a.kind = record_fields::text(json, "kind");
    a.title = record_fields::text(json, "title");
    a.variant = record_fields::text(json, "variant");
    a.fileName = record_fields::text(json, "file_name");
    a.size = json_read::number(json.value(QLatin1String("size"))).value_or(0);
    a.accepted = record_fields::boolean(json, "accepted");
    a.links = record_fields::list<ArtifactLink>(json, "links");
    return a;
}

VersionBuildRun VersionBuildRun::fromJson(const QJsonObject &json)
{
    // Filled by position: component, target, outcome, statusText. All four are QString, so
    // reordering the members in the struct without changing this line would compile and mix up the
    // values.
    return {record_fields::text(json, "component"), record_fields::text(json, "target"),
            record_fields::text(json, "outcome"), record_fields::text(json, "status_text")};
}

VersionBuild VersionBuild::fromJson(const QJsonObject &json)
{
    VersionBuild b;
    b.state = record_fields::text(json, "state");
    b.tag = record_fields::text(json, "tag");
    // Only the fact that there are images is kept, not the images themselves.
    b.hasImages = !record_fields::object(json, "images").isEmpty();
    // Held in a variable because both the flag and the address come from it. A preview map without
    // a "url" gives hasPreview true and an empty previewUrl, so the flag does not promise an
    // address.
    const QJsonObject preview = record_fields::object(json, "preview");
    b.hasPreview = !preview.isEmpty();
    b.previewUrl = record_fields::text(preview, "url");
    b.runs = record_fields::list<VersionBuildRun>(json, "builds");
    return b;
}

VersionDoc VersionDoc::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "id"), record_fields::text(json, "title"), record_fields::text(json, "folder"),
            record_fields::text(json, "version")};
}

ArtifactVersion ArtifactVersion::fromJson(const QJsonObject &json)
{
    ArtifactVersion v;
    v.id = record_fields::text(json, "id");
    v.label = record_fields::text(json, "label");
    v.gitTag = record_fields::text(json, "git_tag");
    v.commitSha = record_fields::text(json, "commit_sha");
    v.source = record_fields::text(json, "source");
    v.createdAt = json_read::dateTime(json.value(QLatin1String("created_at")));
    v.expressState = record_fields::text(json, "express_state");
    v.expressBuildDevice = record_fields::text(json, "express_build_device");
    v.expressBuildSha = record_fields::text(json, "express_build_sha");
    v.buildReport = record_fields::text(json, "build_report_md");
    v.buildReportFixed = record_fields::boolean(json, "build_report_fixed");
    // Without a "build" the nested record is read from an empty object: its state is empty and
    // building() is false, so no separate flag is needed.
    v.build = VersionBuild::fromJson(record_fields::object(json, "build"));
    v.docs = record_fields::list<VersionDoc>(json, "docs");
    v.artifacts = record_fields::list<Artifact>(json, "artifacts");
    return v;
}

DevVersion DevVersion::fromJson(const QJsonObject &json)
{
    // Presence is judged by the map having any key at all, so {"label": ""} counts as present
    // although both texts are empty.
    return {!json.isEmpty(), record_fields::text(json, "version_id"), record_fields::text(json, "label")};
}

ArtifactsListing ArtifactsListing::fromJson(const QJsonObject &json)
{
    ArtifactsListing l;
    l.versions = record_fields::list<ArtifactVersion>(json, "versions");
    l.storage = record_fields::text(json, "storage");
    l.dev = DevVersion::fromJson(record_fields::object(json, "dev_version"));
    return l;
}

VersionDocState VersionDocState::fromJson(const QJsonObject &json)
{
    VersionDocState d;
    d.id = record_fields::text(json, "id");
    d.title = record_fields::text(json, "title");
    d.version = record_fields::text(json, "version");
    d.currentVersion = record_fields::text(json, "current_version");
    d.exists = record_fields::boolean(json, "exists");
    d.changed = record_fields::boolean(json, "changed");
    return d;
}

VersionDocsComparison VersionDocsComparison::fromJson(const QJsonObject &json)
{
    return {record_fields::list<VersionDocState>(json, "items"), record_fields::text(json, "docs_tag")};
}

RunEntry RunEntry::fromJson(const QJsonObject &json)
{
    // The test is for the key, not for a usable value: no "path" gives ".", while {"path": null}
    // or {"path": ""} gives an empty path. Testing the text for emptiness instead would merge the
    // two cases.
    const QString path = json.contains(QLatin1String("path")) ? record_fields::text(json, "path") : QStringLiteral(".");
    return {record_fields::text(json, "name"), path, record_fields::text(json, "kind")};
}

RunEnvironment RunEnvironment::fromJson(const QJsonObject &description)
{
    RunEnvironment e;
    // The order of the names fixes the order of the entries: components come first. Both lists go
    // into one, and an entry does not record which list it came from.
    for (const char *list : {"components", "platform_builds"})
        e.entries << record_fields::list<RunEntry>(description.value(QLatin1String(list)));
    const QJsonObject runs = record_fields::object(description, "runs");
    // Recipes are stored under their key without checking it against the entries, so a saved run
    // may name no listed entry. With {"web": {}, "api": 5} only "web" is kept, as an empty recipe.
    for (auto it = runs.constBegin(); it != runs.constEnd(); ++it)
        if (it.value().isObject())
            e.savedRuns.insert(it.key(), it.value().toObject());
    return e;
}
