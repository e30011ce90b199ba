#pragma once
// Records of a project's product versions as the service gives them: each
// version with its build by tag, its document snapshot and its files, a
// file's customer links, and the comparison of a version's documents with
// their current revisions; and what the local run card takes of the
// environment description. Absent fields and values of the wrong kind read
// as empty, 0 or false.
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// A customer download link of a file.
struct ArtifactLink
{
    QString id;
    QString url;
    bool active = false;    // true only for the boolean true
    qint64 opens = 0;       // 0 when absent or below 0
    bool revoked = false;   // "revoked_at" present and not null
    bool hasEnd = false;    // "expires_at" present and not null
    QDateTime expiresAt;    // invalid when absent or unparsable
    QDateTime lastOpenedAt; // invalid when absent or unparsable

    static ArtifactLink fromJson(const QJsonObject &json);
    bool operator==(const ArtifactLink &) const = default;
};

// A file of a version.
struct Artifact
{
    QString id;
    QString kind; // "build", "promo_pdf", "promo_video", "file"; as sent otherwise
    QString title;
    QString variant; // a promo material's variant
    QString fileName;
    double size = 0; // bytes; 0 when not a finite number
    bool accepted = false;
    QList<ArtifactLink> links;

    static Artifact fromJson(const QJsonObject &json);
    bool operator==(const Artifact &) const = default;
};

// A client build of a version's build by tag.
struct VersionBuildRun
{
    QString component;
    QString target;
    QString outcome;
    QString statusText; // empty when absent

    static VersionBuildRun fromJson(const QJsonObject &json);
    bool operator==(const VersionBuildRun &) const = default;
};

// A version's build by tag; all empty when the version has none.
struct VersionBuild
{
    QString state; // "queued", "running", "done", "partial", "failed"; empty: no build
    QString tag;
    bool hasImages = false;  // "images" is a non-empty map
    bool hasPreview = false; // "preview" is a non-empty map
    QString previewUrl;
    QList<VersionBuildRun> runs;

    static VersionBuild fromJson(const QJsonObject &json);
    bool building() const { return state == QLatin1String("queued") || state == QLatin1String("running"); }
    bool operator==(const VersionBuild &) const = default;
};

// A document of a version's snapshot.
struct VersionDoc
{
    QString id; // may be empty: the title then keys the row
    QString title;
    QString folder;
    QString version; // the revision, as text

    static VersionDoc fromJson(const QJsonObject &json);
    bool operator==(const VersionDoc &) const = default;
};

// A product version.
struct ArtifactVersion
{
    QString id;
    QString label;
    QString gitTag;
    QString commitSha;
    QString source;      // "express", "release", "manual"; as sent otherwise
    QDateTime createdAt; // invalid when absent or unparsable
    QString expressState;
    QString expressBuildDevice;
    QString expressBuildSha;
    QString buildReport; // markdown; empty when none
    bool buildReportFixed = false;
    VersionBuild build;
    QList<VersionDoc> docs;
    QList<Artifact> artifacts;

    static ArtifactVersion fromJson(const QJsonObject &json);
    bool operator==(const ArtifactVersion &) const = default;
};

// The version dev shows instead of the current development.
struct DevVersion
{
    bool present = false; // "dev_version" is a non-empty map
    QString versionId;
    QString label;

    static DevVersion fromJson(const QJsonObject &json);
    bool operator==(const DevVersion &) const = default;
};

// The versions of a project with where their files are kept.
struct ArtifactsListing
{
    QList<ArtifactVersion> versions; // items that are not maps are left out
    QString storage;                 // "s3" or the platform's disk
    DevVersion dev;

    static ArtifactsListing fromJson(const QJsonObject &json);
};

// A document of the version set beside its current revision.
struct VersionDocState
{
    QString id;
    QString title;
    QString version;        // the version's revision
    QString currentVersion; // the revision now
    bool exists = false;    // the document is still there
    bool changed = false;   // it changed since the version

    static VersionDocState fromJson(const QJsonObject &json);
    bool operator==(const VersionDocState &) const = default;
};

// The comparison of a version's documents.
struct VersionDocsComparison
{
    QList<VersionDocState> items;
    QString docsTag; // the tag in the documents' repository; empty when none

    static VersionDocsComparison fromJson(const QJsonObject &json);
};

// A component or platform build of the environment description, as the
// local run card lists it.
struct RunEntry
{
    QString name;
    QString path; // "." when absent; empty when present but empty or null
    QString kind;

    static RunEntry fromJson(const QJsonObject &json);
    bool operator==(const RunEntry &) const = default;
};

// What the local run card takes of the environment description.
struct RunEnvironment
{
    // The components, then the platform builds; items that are not maps are left out.
    QList<RunEntry> entries;
    // The recipes saved per entry name, kept as saved: the run plan reads
    // them whole (and names the member it could not read). Only maps.
    QHash<QString, QJsonObject> savedRuns;

    static RunEnvironment fromJson(const QJsonObject &description);
    bool operator==(const RunEnvironment &) const = default;
};
Q_DECLARE_METATYPE(RunEnvironment)
