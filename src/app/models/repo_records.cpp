#include "models/repo_records.h"

#include "models/json_read.h"

#include <QJsonArray>

namespace {

QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}

bool flagOf(const QJsonObject &json, const char *key)
{
    return json_read::boolean(json.value(QLatin1String(key)));
}

qint64 integerOf(const QJsonObject &json, const char *key)
{
    return json_read::integer(json.value(QLatin1String(key)));
}

QStringList textsOf(const QJsonObject &json, const char *key)
{
    QStringList out;
    for (const QJsonValue &v : json.value(QLatin1String(key)).toArray())
        out << json_read::text(v);
    return out;
}

template<typename Record>
QList<Record> listOf(const QJsonObject &json, const char *key)
{
    QList<Record> out;
    for (const QJsonObject &item : json_read::objects(json.value(QLatin1String(key))))
        out << Record::fromJson(item);
    return out;
}

} // namespace

RepoRecord RepoRecord::fromJson(const QJsonObject &json)
{
    RepoRecord r;
    r.exists = flagOf(json, "exists");
    r.provider = textOf(json, "provider");
    r.cloneUrl = textOf(json, "clone_url");
    r.webUrl = textOf(json, "web_url");
    r.branches = textsOf(json, "branches");
    r.giteaAvailable = flagOf(json, "gitea_available");
    return r;
}

RepoFlow RepoFlow::fromJson(const QJsonObject &json)
{
    RepoFlow f;
    for (const QJsonObject &c : json_read::objects(json.value(QLatin1String("to_dev"))))
        f.toDev << textOf(c, "message");
    f.toProd = int(json.value(QLatin1String("to_prod")).toArray().size());
    f.canMove = flagOf(json, "can_move");
    return f;
}

RepoConnect RepoConnect::fromJson(const QJsonObject &json)
{
    RepoConnect c;
    c.cloneUrl = textOf(json, "clone_url");
    c.cloneCommand = textOf(json, "clone_command");
    c.login = textOf(json, "login");
    c.key = textOf(json, "key");
    c.branch = textOf(json, "branch");
    c.legacy = flagOf(json, "legacy");
    return c;
}

RepoRelease RepoRelease::fromJson(const QJsonObject &json)
{
    RepoRelease r;
    r.id = textOf(json, "id");
    r.version = textOf(json, "version");
    r.title = textOf(json, "title");
    r.state = textOf(json, "state");
    const QJsonValue shipped = json.value(QLatin1String("shipped_at"));
    r.shipped = !shipped.isUndefined() && !shipped.isNull();
    r.epics = int(json.value(QLatin1String("epics")).toArray().size());
    return r;
}

MergeComment MergeComment::fromJson(const QJsonObject &json)
{
    return {textOf(json, "author"), textOf(json, "body")};
}

RepoMergeRequest RepoMergeRequest::fromJson(const QJsonObject &json)
{
    RepoMergeRequest m;
    m.number = textOf(json, "number");
    m.title = textOf(json, "title");
    m.status = textOf(json, "status");
    m.sourceBranch = textOf(json, "source_branch");
    m.targetBranch = textOf(json, "target_branch");
    m.author = textOf(json, "author");
    m.authorId = textOf(json, "author_id");
    m.description = textOf(json, "description");
    m.diffStat = textOf(json, "diff_stat");
    const QJsonObject review = json_read::object(json.value(QLatin1String("review")));
    m.reviewVerdict = textOf(review, "verdict");
    m.reviewSummary = textOf(review, "summary_md");
    m.reviewState = textOf(json, "review_state");
    m.comments = listOf<MergeComment>(json, "comments");
    return m;
}

bool RepoMergeRequest::finished() const
{
    return status == QLatin1String("merged") || status == QLatin1String("closed");
}

MergeInfo MergeInfo::fromJson(const QJsonObject &json)
{
    MergeInfo i;
    i.canLead = flagOf(json, "can_lead");
    i.repoRole = textOf(json, "repo_role");
    i.myBranch = textOf(json, "my_branch");
    i.items = listOf<RepoMergeRequest>(json, "items");
    return i;
}

RepoBranch RepoBranch::fromJson(const QJsonObject &json)
{
    return {textOf(json, "name"), flagOf(json, "local")};
}

HistoryCommit HistoryCommit::fromJson(const QJsonObject &json)
{
    HistoryCommit c;
    c.sha = textOf(json, "sha");
    c.shortSha = textOf(json, "short");
    c.subject = textOf(json, "subject");
    c.author = textOf(json, "author");
    c.at = textOf(json, "at");
    c.files = integerOf(json, "files");
    c.additions = integerOf(json, "additions");
    c.deletions = integerOf(json, "deletions");
    return c;
}

CommitPage CommitPage::fromJson(const QJsonObject &json)
{
    return {listOf<HistoryCommit>(json, "items"), flagOf(json, "more")};
}

RepoPush RepoPush::fromJson(const QJsonObject &json)
{
    RepoPush p;
    p.id = textOf(json, "id");
    p.branch = textOf(json, "branch");
    p.deleted = flagOf(json, "deleted");
    p.created = flagOf(json, "created");
    p.commits = textOf(json, "commits");
    p.pusher = textOf(json, "pusher");
    p.at = textOf(json, "at");
    p.oldSha = textOf(json, "old");
    p.newSha = textOf(json, "new");
    return p;
}

FileChange FileChange::fromJson(const QJsonObject &json)
{
    FileChange c;
    c.path = textOf(json, "path");
    c.oldPath = textOf(json, "old_path");
    c.status = textOf(json, "status");
    c.additions = integerOf(json, "additions");
    c.deletions = integerOf(json, "deletions");
    c.binary = flagOf(json, "binary");
    return c;
}

FileDiff FileDiff::fromJson(const QJsonObject &json)
{
    return {textOf(json, "patch"), flagOf(json, "truncated"), flagOf(json, "binary")};
}

ChangeDetails ChangeDetails::fromJson(const QJsonObject &json)
{
    ChangeDetails d;
    d.commit = json.contains(QLatin1String("sha"));
    d.sha = textOf(json, "sha");
    d.subject = textOf(json, "subject");
    d.author = textOf(json, "author");
    d.email = textOf(json, "email");
    d.at = textOf(json, "at");
    d.body = textOf(json, "body");
    d.branches = textsOf(json, "branches");
    d.pusher = textOf(json, "pusher");
    d.oldSha = textOf(json, "old");
    d.newSha = textOf(json, "new");
    d.items = listOf<HistoryCommit>(json, "items");
    d.base = textOf(json, "base");
    d.changes = listOf<FileChange>(json, "changes");
    return d;
}
