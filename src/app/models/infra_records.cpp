#include "models/infra_records.h"

#include "models/json_read.h"

#include <QJsonArray>

#include <algorithm>

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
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

QStringList commandWords(const QJsonValue &command)
{
    QStringList words;
    for (const QJsonValue &word : command.toArray())
        words << json_read::text(word);
    return words;
}

HostedDomain HostedDomain::fromJson(const QJsonObject &json)
{
    return {textOf(json, "host"), textOf(json, "env"), textOf(json, "component")};
}

DomainList DomainList::fromJson(const QJsonObject &json)
{
    DomainList d;
    d.platform = listOf<HostedDomain>(json.value(QLatin1String("platform")));
    d.custom = listOf<HostedDomain>(json.value(QLatin1String("custom")));
    d.dnsTarget = textOf(json, "dns_target");
    return d;
}

namespace {
QString textOnly(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}
} // namespace

RepoCommit RepoCommit::fromJson(const QJsonObject &json)
{
    return {textOf(json, "hash"), textOf(json, "message")};
}

RepoStatus RepoStatus::fromJson(const QJsonObject &json)
{
    RepoStatus r;
    r.exists = json_read::boolean(json.value(QLatin1String("exists")));
    r.external = textOf(json, "provider") == QLatin1String("external");
    r.cloneUrl = textOnly(json, "clone_url");
    r.defaultBranch = textOnly(json, "default_branch");
    if (r.defaultBranch.isEmpty())
        r.defaultBranch = QStringLiteral("main");
    r.commits = listOf<RepoCommit>(json.value(QLatin1String("commits")));
    r.canPush = json_read::boolean(json.value(QLatin1String("can_push")));
    r.mirrorError = textOnly(json, "mirror_error");
    r.giteaAvailable = json_read::boolean(json.value(QLatin1String("gitea_available")));
    return r;
}

DeployStatus DeployStatus::fromJson(const QJsonObject &json)
{
    DeployStatus d;
    d.exists = json_read::boolean(json.value(QLatin1String("exists")));
    const QJsonObject infra = json_read::object(json.value(QLatin1String("infra")));
    for (auto it = infra.begin(); it != infra.end(); ++it) {
        const QJsonObject step = json_read::object(it.value());
        InfraStep s;
        s.status = textOf(step, "status");
        if (step.contains(QLatin1String("note")))
            s.note = textOf(step, "note");
        s.url = textOf(step, "url");
        d.steps.insert(it.key(), s);
    }
    const QJsonValue manifest = json.value(QLatin1String("manifest"));
    if (manifest.isObject())
        d.manifest = manifest.toObject();
    d.sourceDoc = textOf(json, "source_doc");
    return d;
}

VolumeEntry VolumeEntry::fromJson(const QJsonObject &json)
{
    VolumeEntry e;
    e.name = textOf(json, "name");
    e.folder = textOf(json, "type") == QLatin1String("dir");
    const QJsonValue size = json.value(QLatin1String("size"));
    e.size = size.isDouble() ? json_read::integer(size) : 0;
    return e;
}

VolumeListing VolumeListing::fromJson(const QJsonObject &json)
{
    VolumeListing l;
    l.available = json_read::boolean(json.value(QLatin1String("available")));
    l.truncated = json_read::boolean(json.value(QLatin1String("truncated")));
    l.items = listOf<VolumeEntry>(json.value(QLatin1String("items")));
    l.error = textOf(json, "error");
    return l;
}

BuildRun BuildRun::fromJson(const QJsonObject &json)
{
    BuildRun b;
    const QJsonValue number = json.value(QLatin1String("number"));
    if (!number.isUndefined() && !number.isNull())
        b.number = json_read::text(number);
    b.outcome = textOf(json, "outcome");
    const QJsonValue percent = json.value(QLatin1String("percent"));
    if (const auto value = json_read::number(percent); percent.isDouble() && value)
        b.percent = json_read::clamped(*value);
    b.stage = textOf(json, "stage");
    b.statusText = textOf(json, "status_text");
    b.url = textOf(json, "url");
    return b;
}

PodLog PodLog::fromJson(const QJsonObject &json)
{
    return {textOf(json, "pod"), textOf(json, "log")};
}

ServerError ServerError::fromJson(const QJsonObject &json)
{
    ServerError e;
    e.env = textOf(json, "env");
    e.occurredAt = json_read::dateTime(json.value(QLatin1String("occurred_at")));
    e.status = textOf(json, "status");
    e.component = textOf(json, "component");
    e.path = textOf(json, "path");
    e.message = textOf(json, "message");
    e.source = textOf(json, "source");
    e.reachedApp = json_read::boolean(json.value(QLatin1String("reached_app")));
    e.seen = json_read::boolean(json.value(QLatin1String("seen")));
    return e;
}

ServerErrorLog ServerErrorLog::fromJson(const QJsonObject &json)
{
    ServerErrorLog log;
    log.items = listOf<ServerError>(json.value(QLatin1String("items")));
    const QJsonObject counts = json_read::object(json.value(QLatin1String("counts")));
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const QJsonObject entry = json_read::object(it.value());
        ServerErrorCount count;
        const QJsonValue total = entry.value(QLatin1String("total"));
        if (total.isDouble())
            count.total = json_read::integer(total);
        count.unseen = int(std::clamp<qint64>(json_read::integer(entry.value(QLatin1String("unseen"))), 0, 1 << 30));
        log.counts.insert(it.key(), count);
    }
    return log;
}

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
    return counts.value(group).unseen;
}

namespace {
std::optional<QString> present(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return json_read::text(value);
}
} // namespace

ComponentVariable ComponentVariable::fromJson(const QJsonObject &json)
{
    return {textOf(json, "name"), textOf(json, "value"), json_read::boolean(json.value(QLatin1String("secret"))),
            textOf(json, "digest")};
}

HostedComponent HostedComponent::fromJson(const QJsonObject &json)
{
    HostedComponent c;
    c.name = textOf(json, "name");
    c.kind = present(json, "kind");
    const QJsonObject source = json_read::object(json.value(QLatin1String("source")));
    c.sourceType = present(source, "type");
    c.path = present(source, "path");
    c.image = textOf(source, "image");
    c.port = present(json, "port");
    c.command = commandWords(json.value(QLatin1String("command")));
    const QJsonObject resources = json_read::object(json.value(QLatin1String("resources")));
    c.cpu = present(resources, "cpu_m");
    c.ram = present(resources, "ram_mb");
    c.env = listOf<ComponentVariable>(json.value(QLatin1String("env")));
    c.raw = json;
    return c;
}

HostedService HostedService::fromJson(const QJsonObject &json)
{
    HostedService s;
    s.name = textOf(json, "name");
    s.kind = textOf(json, "kind");
    s.sizeGb = present(json, "size_gb");
    s.memoryMb = present(json, "memory_mb");
    s.backup = json_read::boolean(json.value(QLatin1String("backup")));
    s.persist = json_read::boolean(json.value(QLatin1String("persist")));
    s.ready = json_read::boolean(json.value(QLatin1String("ready")));
    s.phase = present(json, "phase");
    s.url = textOf(json, "url");
    s.raw = json;
    return s;
}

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
    j.name = textOf(json, "name");
    j.component = textOf(json, "component");
    j.command = commandWords(json.value(QLatin1String("command")));
    j.timeLimit = present(json, "timeout_min");
    j.description = textOf(json, "description");
    j.raw = json;
    return j;
}

JobRun JobRun::fromJson(const QJsonObject &json)
{
    JobRun r;
    r.id = textOf(json, "id");
    r.name = textOf(json, "name");
    r.env = textOf(json, "env");
    r.status = textOf(json, "status");
    const QJsonValue started = json.value(QLatin1String("started_at"));
    if (started.isString())
        r.startedAt = started.toString();
    return r;
}

JobList JobList::fromJson(const QJsonObject &json)
{
    JobList list;
    list.enabled = json_read::boolean(json.value(QLatin1String("enabled")));
    list.items = listOf<InfraJob>(json.value(QLatin1String("items")));
    list.runs = listOf<JobRun>(json.value(QLatin1String("runs")));
    return list;
}
