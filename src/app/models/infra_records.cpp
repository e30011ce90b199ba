/*
 * Converts the service's JSON about a project's hosting into value records: domains, repository,
 * deploy steps, volumes, builds, errors, components, services and jobs. List records read their
 * items through the item type's own fromJson, and maps keyed by step or group become hashes.
 * Optional fields keep "not given" apart from an empty or zero value. HostedComponent,
 * HostedService and InfraJob also carry the source object in raw, since their lists are sent back
 * on a save. Nothing is shared between calls.
 */
#include "models/infra_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

#include <algorithm>

// Used for both components and jobs, so the two read their commands by the same rule.
QStringList commandWords(const QJsonValue &command)
{
    QStringList words;
    words << record_fields::texts(command);
    return words;
}

HostedDomain HostedDomain::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "host"), record_fields::text(json, "env"),
            record_fields::text(json, "component")};
}

DomainList DomainList::fromJson(const QJsonObject &json)
{
    DomainList d;
    d.platform = record_fields::list<HostedDomain>(json, "platform");
    d.custom = record_fields::list<HostedDomain>(json, "custom");
    d.dnsTarget = record_fields::text(json, "dns_target");
    return d;
}

RepoCommit RepoCommit::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "hash"), record_fields::text(json, "message")};
}

RepoStatus RepoStatus::fromJson(const QJsonObject &json)
{
    RepoStatus r;
    r.exists = record_fields::boolean(json, "exists");
    r.external = record_fields::text(json, "provider") == QLatin1String("external");
    r.cloneUrl = record_fields::textOnly(json, "clone_url");
    r.defaultBranch = record_fields::textOnly(json, "default_branch");
    // Testing the result rather than the key covers a missing branch, one that is not a text and
    // an empty text with a single check.
    if (r.defaultBranch.isEmpty())
        r.defaultBranch = QStringLiteral("main");
    r.commits = record_fields::list<RepoCommit>(json, "commits");
    r.canPush = record_fields::boolean(json, "can_push");
    r.mirrorError = record_fields::textOnly(json, "mirror_error");
    r.giteaAvailable = record_fields::boolean(json, "gitea_available");
    return r;
}

DeployStatus DeployStatus::fromJson(const QJsonObject &json)
{
    DeployStatus d;
    d.exists = record_fields::boolean(json, "exists");
    const QJsonObject infra = record_fields::object(json, "infra");
    // The step names are taken as they come, not checked against a fixed set. A step whose value
    // is not a map is still inserted, and reads the same through step() as one that was never
    // sent.
    for (auto it = infra.begin(); it != infra.end(); ++it) {
        const QJsonObject step = json_read::object(it.value());
        InfraStep s;
        s.status = record_fields::text(step, "status");
        // Guarded by the key so that {"note": ""} sets the optional to an empty text, while a step
        // without the key leaves it unset.
        if (step.contains(QLatin1String("note")))
            s.note = record_fields::text(step, "note");
        s.url = record_fields::text(step, "url");
        d.steps.insert(it.key(), s);
    }
    const QJsonValue manifest = json.value(QLatin1String("manifest"));
    // An empty map still sets the manifest; only a missing key or a value of another kind leaves
    // it unset.
    if (manifest.isObject())
        d.manifest = manifest.toObject();
    d.sourceDoc = record_fields::text(json, "source_doc");
    return d;
}

VolumeEntry VolumeEntry::fromJson(const QJsonObject &json)
{
    VolumeEntry e;
    e.name = record_fields::text(json, "name");
    e.folder = record_fields::text(json, "type") == QLatin1String("dir");
    const QJsonValue size = json.value(QLatin1String("size"));
    // A size sent as text, such as "120", counts as 0, because only a JSON number is accepted.
    e.size = size.isDouble() ? json_read::integer(size) : 0;
    return e;
}

VolumeListing VolumeListing::fromJson(const QJsonObject &json)
{
    VolumeListing l;
    l.available = record_fields::boolean(json, "available");
    l.truncated = record_fields::boolean(json, "truncated");
    l.items = record_fields::list<VolumeEntry>(json, "items");
    l.error = record_fields::text(json, "error");
    return l;
}

BuildRun BuildRun::fromJson(const QJsonObject &json)
{
    BuildRun b;
    // Without this guard a build the service did not number would hold an empty text instead of
    // none.
    if (record_fields::present(json, "number"))
        b.number = record_fields::text(json, "number");
    b.outcome = record_fields::text(json, "outcome");
    const QJsonValue percent = json.value(QLatin1String("percent"));
    // Both conditions are needed: isDouble() turns away a percent sent as text, and the optional
    // from number() must hold a value before it is dereferenced. If either fails, percent stays
    // unset rather than 0.
    if (const auto value = json_read::number(percent); percent.isDouble() && value)
        b.percent = json_read::clamped(*value);
    b.stage = record_fields::text(json, "stage");
    b.statusText = record_fields::text(json, "status_text");
    b.url = record_fields::text(json, "url");
    return b;
}

PodLog PodLog::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "pod"), record_fields::text(json, "log")};
}

ServerError ServerError::fromJson(const QJsonObject &json)
{
    ServerError e;
    e.env = record_fields::text(json, "env");
    e.occurredAt = json_read::dateTime(json.value(QLatin1String("occurred_at")));
    e.status = record_fields::text(json, "status");
    e.component = record_fields::text(json, "component");
    e.path = record_fields::text(json, "path");
    e.message = record_fields::text(json, "message");
    e.source = record_fields::text(json, "source");
    e.reachedApp = record_fields::boolean(json, "reached_app");
    e.seen = record_fields::boolean(json, "seen");
    return e;
}

ServerErrorLog ServerErrorLog::fromJson(const QJsonObject &json)
{
    ServerErrorLog log;
    log.items = record_fields::list<ServerError>(json, "items");
    const QJsonObject counts = record_fields::object(json, "counts");
    // One counter is inserted per key of "counts", whether or not any item belongs to that group.
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const QJsonObject entry = json_read::object(it.value());
        ServerErrorCount count;
        const QJsonValue total = entry.value(QLatin1String("total"));
        // Left unset without a number, so an unknown total is not shown as 0.
        if (total.isDouble())
            count.total = json_read::integer(total);
        // Clamped as a 64-bit value before the cast, as the upper bound 2^30 fits in an int: -4
        // becomes 0 and 3000000000 becomes 1073741824. Casting first could change a large count
        // into an unrelated one.
        count.unseen = int(std::clamp<qint64>(record_fields::number(entry, "unseen"), 0, 1 << 30));
        log.counts.insert(it.key(), count);
    }
    return log;
}

// Scans all items and copies those whose env equals the group exactly, case included. An unknown
// group gives an empty list.
QList<ServerError> ServerErrorLog::of(const QString &group) const
{
    QList<ServerError> out;
    for (const ServerError &e : items)
        if (e.env == group)
            out << e;
    return out;
}

int ServerErrorLog::unseen(const QString &group) const
{
    // Comes from the service's counter, not from the seen flags of the items, so it may differ
    // from what counting of(group) would give. QHash::value() returns a default counter for an
    // unknown group and inserts nothing.
    return counts.value(group).unseen;
}

ComponentVariable ComponentVariable::fromJson(const QJsonObject &json)
{
    // Filled by position: name, value, secret, digest. The three texts would swap unnoticed if the
    // member order changed.
    return {record_fields::text(json, "name"), record_fields::text(json, "value"),
            record_fields::boolean(json, "secret"), record_fields::text(json, "digest")};
}

HostedComponent HostedComponent::fromJson(const QJsonObject &json)
{
    HostedComponent c;
    c.name = record_fields::text(json, "name");
    // Fields read with textIfGiven stay unset when not given, so the editor can apply its own
    // default instead of taking an empty text for a choice.
    c.kind = record_fields::textIfGiven(json, "kind");
    const QJsonObject source = record_fields::object(json, "source");
    c.sourceType = record_fields::textIfGiven(source, "type");
    c.path = record_fields::textIfGiven(source, "path");
    c.image = record_fields::text(source, "image");
    c.port = record_fields::textIfGiven(json, "port");
    c.command = commandWords(json.value(QLatin1String("command")));
    const QJsonObject resources = record_fields::object(json, "resources");
    c.cpu = record_fields::textIfGiven(resources, "cpu_m");
    c.ram = record_fields::textIfGiven(resources, "ram_mb");
    c.env = record_fields::list<ComponentVariable>(json, "env");
    // A separate copy of the whole object: later changes to the fields above do not reach it. It
    // also takes part in operator==, so a change in a key not read here makes two components
    // unequal.
    c.raw = json;
    return c;
}

HostedService HostedService::fromJson(const QJsonObject &json)
{
    HostedService s;
    s.name = record_fields::text(json, "name");
    s.kind = record_fields::text(json, "kind");
    // Both sizes and both flags are read whatever the kind is; size() and flag() pick the pair's
    // right member by kind later.
    s.sizeGb = record_fields::textIfGiven(json, "size_gb");
    s.memoryMb = record_fields::textIfGiven(json, "memory_mb");
    s.backup = record_fields::boolean(json, "backup");
    s.persist = record_fields::boolean(json, "persist");
    s.ready = record_fields::boolean(json, "ready");
    s.phase = record_fields::textIfGiven(json, "phase");
    s.url = record_fields::text(json, "url");
    s.raw = json;
    return s;
}

// Takes objects already drawn from their list and gives one service per item in the same order,
// without dropping duplicates or items with no name.
QList<HostedService> HostedService::listFromJson(const QList<QJsonObject> &items)
{
    QList<HostedService> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << fromJson(item);
    return out;
}

InfraJob InfraJob::fromJson(const QJsonObject &json)
{
    InfraJob j;
    j.name = record_fields::text(json, "name");
    j.component = record_fields::text(json, "component");
    j.command = commandWords(json.value(QLatin1String("command")));
    // Kept as text and unset when absent, so a job without a limit is not confused with a limit of
    // 0.
    j.timeLimit = record_fields::textIfGiven(json, "timeout_min");
    j.description = record_fields::text(json, "description");
    j.raw = json;
    return j;
}

JobRun JobRun::fromJson(const QJsonObject &json)
{
    JobRun r;
    r.id = record_fields::text(json, "id");
    r.name = record_fields::text(json, "name");
    r.env = record_fields::text(json, "env");
    r.status = record_fields::text(json, "status");
    const QJsonValue started = json.value(QLatin1String("started_at"));
    // Only a text is taken, and it is kept unparsed, unlike the time of a ServerError; code that
    // needs a date must parse it and handle an empty text.
    if (started.isString())
        r.startedAt = started.toString();
    return r;
}

JobList JobList::fromJson(const QJsonObject &json)
{
    JobList list;
    list.enabled = record_fields::boolean(json, "enabled");
    // Jobs and runs are read independently: a run carries its own name, and nothing here checks
    // that a declared job of that name exists.
    list.items = record_fields::list<InfraJob>(json, "items");
    list.runs = record_fields::list<JobRun>(json, "runs");
    return list;
}
