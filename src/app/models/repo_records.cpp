/*
 * Turns JSON objects from the service into the value records of the repository panel. The
 * factories keep no shared state and report no errors: a missing key ends as an empty text, false,
 * 0 or an empty list. Larger records call the factories of the smaller ones, so MergeInfo builds
 * merge requests, which build their comments, while CommitPage and ChangeDetails both build
 * HistoryCommit. Records returned as a braced list are filled by position, so those lists must
 * follow the member order in the header.
 */
#include "models/repo_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

RepoRecord RepoRecord::fromJson(const QJsonObject &json)
{
    RepoRecord r;
    // The other fields are read whatever this flag says, so exists has to be checked on its own.
    r.exists = record_fields::boolean(json, "exists");
    r.provider = record_fields::text(json, "provider");
    r.cloneUrl = record_fields::text(json, "clone_url");
    r.webUrl = record_fields::text(json, "web_url");
    // A null item still gives an entry, an empty one, so the result is as long as the JSON list.
    r.branches = record_fields::texts(json, "branches");
    r.giteaAvailable = record_fields::boolean(json, "gitea_available");
    return r;
}

RepoFlow RepoFlow::fromJson(const QJsonObject &json)
{
    RepoFlow f;
    // An object without a message adds an empty entry, so the size of toDev is the number of
    // object items.
    for (const QJsonObject &c : record_fields::objects(json, "to_dev"))
        f.toDev << record_fields::text(c, "message");
    // Here the items are counted without a look at their kind: [{}, "x", null] gives 3, where the
    // same list under "to_dev" would give one entry. A value that is no list converts to an empty
    // array and gives 0.
    f.toProd = int(json.value(QLatin1String("to_prod")).toArray().size());
    f.canMove = record_fields::boolean(json, "can_move");
    return f;
}

RepoConnect RepoConnect::fromJson(const QJsonObject &json)
{
    RepoConnect c;
    c.cloneUrl = record_fields::text(json, "clone_url");
    c.cloneCommand = record_fields::text(json, "clone_command");
    c.login = record_fields::text(json, "login");
    c.key = record_fields::text(json, "key");
    c.branch = record_fields::text(json, "branch");
    // Read on its own, not derived from the key: an empty key does not set legacy.
    c.legacy = record_fields::boolean(json, "legacy");
    return c;
}

RepoRelease RepoRelease::fromJson(const QJsonObject &json)
{
    RepoRelease r;
    r.id = record_fields::text(json, "id");
    r.version = record_fields::text(json, "version");
    r.title = record_fields::text(json, "title");
    r.state = record_fields::text(json, "state");
    // The value itself is not kept or checked; even an empty text counts as shipped.
    r.shipped = record_fields::present(json, "shipped_at");
    r.epics = int(json.value(QLatin1String("epics")).toArray().size());
    return r;
}

MergeComment MergeComment::fromJson(const QJsonObject &json)
{
    // Both members are texts, so a swapped order would still compile and exchange author and body.
    return {record_fields::text(json, "author"), record_fields::text(json, "body")};
}

RepoMergeRequest RepoMergeRequest::fromJson(const QJsonObject &json)
{
    RepoMergeRequest m;
    m.number = record_fields::text(json, "number");
    m.title = record_fields::text(json, "title");
    m.status = record_fields::text(json, "status");
    m.sourceBranch = record_fields::text(json, "source_branch");
    m.targetBranch = record_fields::text(json, "target_branch");
    m.author = record_fields::text(json, "author");
    m.authorId = record_fields::text(json, "author_id");
    m.description = record_fields::text(json, "description");
    m.diffStat = record_fields::text(json, "diff_stat");
    // A null or absent review becomes an empty object, which leaves verdict and summary empty. The
    // review's state is read from the outer object, so it can be "running" while these two are
    // still empty.
    const QJsonObject review = record_fields::object(json, "review");
    m.reviewVerdict = record_fields::text(review, "verdict");
    m.reviewSummary = record_fields::text(review, "summary_md");
    m.reviewState = record_fields::text(json, "review_state");
    // Items that are not objects are skipped; the rest keep their order.
    m.comments = record_fields::list<MergeComment>(json, "comments");
    return m;
}

// The other states, an unknown or empty one included, count as unfinished, so a new final state
// has to be added here.
bool RepoMergeRequest::finished() const
{
    return status == QLatin1String("merged") || status == QLatin1String("closed");
}

MergeInfo MergeInfo::fromJson(const QJsonObject &json)
{
    MergeInfo i;
    i.canLead = record_fields::boolean(json, "can_lead");
    i.repoRole = record_fields::text(json, "repo_role");
    i.myBranch = record_fields::text(json, "my_branch");
    // Each item passes through RepoMergeRequest::fromJson, so its review and comments are read
    // here too.
    i.items = record_fields::list<RepoMergeRequest>(json, "items");
    return i;
}

RepoBranch RepoBranch::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "name"), record_fields::boolean(json, "local")};
}

HistoryCommit HistoryCommit::fromJson(const QJsonObject &json)
{
    HistoryCommit c;
    c.sha = record_fields::text(json, "sha");
    c.shortSha = record_fields::text(json, "short");
    c.subject = record_fields::text(json, "subject");
    c.author = record_fields::text(json, "author");
    c.at = record_fields::text(json, "at");
    // The three counts are 64-bit and not held at 0, unlike what record_fields::count would give:
    // -2 stays -2. A missing count gives 0 and can't be told from a real zero.
    c.files = record_fields::number(json, "files");
    c.additions = record_fields::number(json, "additions");
    c.deletions = record_fields::number(json, "deletions");
    return c;
}

CommitPage CommitPage::fromJson(const QJsonObject &json)
{
    // A missing "more" reads as false, the same as on the last page.
    return {record_fields::list<HistoryCommit>(json, "items"), record_fields::boolean(json, "more")};
}

RepoPush RepoPush::fromJson(const QJsonObject &json)
{
    RepoPush p;
    p.id = record_fields::text(json, "id");
    p.branch = record_fields::text(json, "branch");
    p.deleted = record_fields::boolean(json, "deleted");
    p.created = record_fields::boolean(json, "created");
    // As text, an absent count stays empty and differs from "0"; the number 3 gives "3".
    p.commits = record_fields::text(json, "commits");
    p.pusher = record_fields::text(json, "pusher");
    p.at = record_fields::text(json, "at");
    p.oldSha = record_fields::text(json, "old");
    p.newSha = record_fields::text(json, "new");
    return p;
}

FileChange FileChange::fromJson(const QJsonObject &json)
{
    FileChange c;
    c.path = record_fields::text(json, "path");
    c.oldPath = record_fields::text(json, "old_path");
    c.status = record_fields::text(json, "status");
    c.additions = record_fields::number(json, "additions");
    c.deletions = record_fields::number(json, "deletions");
    c.binary = record_fields::boolean(json, "binary");
    return c;
}

FileDiff FileDiff::fromJson(const QJsonObject &json)
{
    // The two flags stand next to each other and have the same type, so the compiler would not
    // notice them swapped: truncated comes before binary.
    return {record_fields::text(json, "patch"), record_fields::boolean(json, "truncated"),
            record_fields::boolean(json, "binary")};
}

// Reads the keys of both kinds in either case; those the record lacks leave their members empty.
// The commit flag tells which group of members to use.
ChangeDetails ChangeDetails::fromJson(const QJsonObject &json)
{
    ChangeDetails d;
    // Looks for the key, not its value: a null "sha" still makes this a commit, with an empty sha.
    d.commit = json.contains(QLatin1String("sha"));
    d.sha = record_fields::text(json, "sha");
    d.subject = record_fields::text(json, "subject");
    d.author = record_fields::text(json, "author");
    d.email = record_fields::text(json, "email");
    d.at = record_fields::text(json, "at");
    d.body = record_fields::text(json, "body");
    d.branches = record_fields::texts(json, "branches");
    d.pusher = record_fields::text(json, "pusher");
    d.oldSha = record_fields::text(json, "old");
    d.newSha = record_fields::text(json, "new");
    d.items = record_fields::list<HistoryCommit>(json, "items");
    d.base = record_fields::text(json, "base");
    d.changes = record_fields::list<FileChange>(json, "changes");
    return d;
}
