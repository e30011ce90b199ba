#pragma once
// Records of a project's hosting as the service gives them: the server errors
// of its environments, its data services and its one-off jobs with their runs.
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// A commit of the project's repository.
struct RepoCommit
{
    QString hash; // empty when absent
    QString message;

    static RepoCommit fromJson(const QJsonObject &json);
    bool operator==(const RepoCommit &) const = default;
};

// The repository record.
struct RepoStatus
{
    bool exists = false;
    bool external = false; // "provider" is "external"
    QString cloneUrl;      // empty unless a text
    QString defaultBranch; // "main" when absent or empty
    QList<RepoCommit> commits;
    bool canPush = false;
    QString mirrorError; // empty unless a text
    bool giteaAvailable = false;

    static RepoStatus fromJson(const QJsonObject &json);
    bool operator==(const RepoStatus &) const = default;
};

// One step of setting up a project's infrastructure.
struct InfraStep
{
    QString status;              // "done", "external", "pending", "error", ...; empty when absent
    std::optional<QString> note; // present whenever the step has a "note", even an empty one
    QString url;
    bool operator==(const InfraStep &) const = default;
};

// The deploy record: whether the infrastructure exists, its steps and the
// deploy manifest.
struct DeployStatus
{
    bool exists = false;
    // "repo", "build", "dev", "prod"; a step absent or not a map reads as empty.
    QHash<QString, InfraStep> steps;
    // Shown as JSON and edited by hand as text, then saved whole: kept as the
    // service sent it. None when absent or not a map.
    std::optional<QJsonObject> manifest;
    QString sourceDoc; // goes back with a saved manifest

    static DeployStatus fromJson(const QJsonObject &json);
    InfraStep step(const QString &key) const { return steps.value(key); }
};

// A command's words: the items of a list, each as text; anything else gives none.
QStringList commandWords(const QJsonValue &command);

// One entry of a data-volume folder.
struct VolumeEntry
{
    QString name;
    bool folder = false; // "type" is "dir"
    qint64 size = 0;     // bytes; 0 when not a number

    static VolumeEntry fromJson(const QJsonObject &json);
    bool operator==(const VolumeEntry &) const = default;
};

// The listing of one folder of a section's data volume.
struct VolumeListing
{
    bool available = false;
    bool truncated = false;
    QList<VolumeEntry> items; // in the service's order
    QString error;

    static VolumeListing fromJson(const QJsonObject &json);
};

// The last build of one component in one environment.
struct BuildRun
{
    std::optional<QString> number; // present when the service numbered it
    QString outcome;               // "success", "failure", "running", "queued", ...
    std::optional<qint64> percent; // of a running build, when a finite number
    QString stage;                 // of a running build
    QString statusText;
    QString url; // the build in CI

    static BuildRun fromJson(const QJsonObject &json);
    bool operator==(const BuildRun &) const = default;
};

// The last lines of a component's log in one environment.
struct PodLog
{
    QString pod;
    QString log;

    static PodLog fromJson(const QJsonObject &json);
};

// One 5xx answer collected from the cluster's logs.
struct ServerError
{
    QString env;          // the group: "dev", "prod" or "platform"
    QDateTime occurredAt; // invalid when unreadable
    QString status;
    QString component;
    QString path;
    QString message;
    QString source;          // "nginx": the message is the reason from nginx's error log
    bool reachedApp = false; // the application itself gave the answer
    bool seen = false;

    static ServerError fromJson(const QJsonObject &json);
    bool operator==(const ServerError &) const = default;
};

struct ServerErrorCount
{
    std::optional<qint64> total; // none when the service gave no number
    int unseen = 0;              // held within 0..2^30
    bool operator==(const ServerErrorCount &) const = default;
};

// The last errors in the service's order and the counters per group.
struct ServerErrorLog
{
    QList<ServerError> items;
    QHash<QString, ServerErrorCount> counts;

    static ServerErrorLog fromJson(const QJsonObject &json);
    // The errors of one group, in the service's order.
    QList<ServerError> of(const QString &group) const;
    // 0 for a group without counters.
    int unseen(const QString &group) const;
    ServerErrorCount count(const QString &group) const { return counts.value(group); }
};

// A host name of the project: the platform's or one of its own.
struct HostedDomain
{
    QString host;
    QString env;
    QString component;

    static HostedDomain fromJson(const QJsonObject &json);
    bool operator==(const HostedDomain &) const = default;
};

// The domains record: the platform's hosts, the project's own, and the
// address their DNS records must point to.
struct DomainList
{
    QList<HostedDomain> platform;
    QList<HostedDomain> custom;
    QString dnsTarget;

    static DomainList fromJson(const QJsonObject &json);
};

// A data service of a section (PostgreSQL or Redis), or the form of a new one.
struct HostedService
{
    QString name;
    QString kind;                    // "postgres"; anything else is Redis
    std::optional<QString> sizeGb;   // PostgreSQL, as the service wrote it; none when absent
    std::optional<QString> memoryMb; // Redis, likewise
    bool backup = false;             // PostgreSQL: nightly copies
    bool persist = false;            // Redis: kept on disk
    bool ready = false;
    std::optional<QString> phase; // while not ready; none when absent
    QString url;                  // with user name and password
    // Saves send the list back: each service as it came, less its state keys.
    QJsonObject raw;

    static HostedService fromJson(const QJsonObject &json);
    static QList<HostedService> listFromJson(const QList<QJsonObject> &items);
    bool isPostgres() const { return kind == QLatin1String("postgres"); }
    // The size of its kind: GB of PostgreSQL, MB of Redis.
    std::optional<QString> size() const { return isPostgres() ? sizeGb : memoryMb; }
    // The flag of its kind: backup of PostgreSQL, persist of Redis.
    bool flag() const { return isPostgres() ? backup : persist; }
    bool operator==(const HostedService &) const = default;
};

// An environment variable of a component.
struct ComponentVariable
{
    QString name;
    QString value; // a stored secret comes without it
    bool secret = false;
    QString digest; // a stored secret's digest; empty otherwise

    static ComponentVariable fromJson(const QJsonObject &json);
    bool operator==(const ComponentVariable &) const = default;
};

// A component of the project: a site, a worker or a ready image. The fields
// with a default in the editor are none when absent or null.
struct HostedComponent
{
    QString name;
    std::optional<QString> kind;       // "web", "worker"
    std::optional<QString> sourceType; // "build", "image"
    std::optional<QString> path;       // where a build's code lies
    QString image;                     // a ready image's reference
    std::optional<QString> port;
    QStringList command;        // the words
    std::optional<QString> cpu; // millicores
    std::optional<QString> ram; // megabytes
    QList<ComponentVariable> env;
    // The whole list goes back to the service on every save: each component
    // is sent as it came, with any field this client does not know.
    QJsonObject raw;

    static HostedComponent fromJson(const QJsonObject &json);
    bool isWeb() const { return kind.value_or(QString()) == QLatin1String("web"); }
    bool isWorker() const { return kind.value_or(QString()) == QLatin1String("worker"); }
    bool operator==(const HostedComponent &) const = default;
};

// A declared one-off job.
struct InfraJob
{
    QString name;
    QString component;
    QStringList command;              // the words
    std::optional<QString> timeLimit; // minutes as the service wrote them; none when absent
    QString description;
    // The whole list goes back to the service on every save: each job is sent
    // as it came, with any field this client does not know.
    QJsonObject raw;

    static InfraJob fromJson(const QJsonObject &json);
    bool operator==(const InfraJob &) const = default;
};

// One start of a job.
struct JobRun
{
    QString id;
    QString name;
    QString env;
    QString status;    // "running", "succeeded", "failed", ...
    QString startedAt; // ISO-8601 text; empty when absent or not a text

    static JobRun fromJson(const QJsonObject &json);
    bool operator==(const JobRun &) const = default;
};
Q_DECLARE_METATYPE(JobRun)

// The jobs record: whether jobs may run at all, the declared jobs and the run
// history, newest first.
struct JobList
{
    bool enabled = false;
    QList<InfraJob> items;
    QList<JobRun> runs;

    static JobList fromJson(const QJsonObject &json);
};
