#pragma once
// Records of a project's repository as the service gives them to the
// repository panel: the repository, its branch flow and connection data, the
// merge requests, the history of commits and pushes, and the changed files of
// one commit or push with their diffs. Texts read as json_read::text does:
// absent gives empty, a number gives its digits.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The repository record of the panel.
struct RepoRecord
{
    bool exists = false;
    QString provider; // "gitea", "external", ...
    QString cloneUrl;
    QString webUrl;       // the external host's page
    QStringList branches; // each item as text; none unless a list
    bool giteaAvailable = false;

    static RepoRecord fromJson(const QJsonObject &json);
    bool operator==(const RepoRecord &) const = default;
};

// What waits to move along local → dev → prod.
struct RepoFlow
{
    QStringList toDev; // the messages of the commits new in local, newest first; object items only
    int toProd = 0;    // commits of dev not yet released: the items of the list, of any kind
    bool canMove = false;

    static RepoFlow fromJson(const QJsonObject &json);
    bool operator==(const RepoFlow &) const = default;
};

// How to clone the repository with the user's own git key.
struct RepoConnect
{
    QString cloneUrl;
    QString cloneCommand;
    QString login;
    QString key;         // empty when the service kept none
    QString branch;      // where the user's work goes; empty when absent
    bool legacy = false; // a key issued before the service kept them

    static RepoConnect fromJson(const QJsonObject &json);
    bool operator==(const RepoConnect &) const = default;
};

// A release of the project's versions.
struct RepoRelease
{
    QString id;
    QString version;
    QString title;
    QString state;        // "ready", ...
    bool shipped = false; // "shipped_at" present and not null
    int epics = 0;        // the items of "epics"; 0 unless a list

    static RepoRelease fromJson(const QJsonObject &json);
    bool operator==(const RepoRelease &) const = default;
};

struct MergeComment
{
    QString author;
    QString body;

    static MergeComment fromJson(const QJsonObject &json);
    bool operator==(const MergeComment &) const = default;
};

// One merge request.
struct RepoMergeRequest
{
    QString number; // as text: the service may send 7 or "7"
    QString title;
    QString status; // "open", "rework", "approved", "conflict", "merged", "closed"
    QString sourceBranch;
    QString targetBranch;
    QString author;
    QString authorId;
    QString description;
    QString diffStat;
    QString reviewVerdict; // of the AI review; empty without one
    QString reviewSummary; // the review's Markdown summary
    QString reviewState;   // "running" while the review runs
    QList<MergeComment> comments;

    static RepoMergeRequest fromJson(const QJsonObject &json);
    // Merged or closed.
    bool finished() const;
    bool operator==(const RepoMergeRequest &) const = default;
};

// The merge requests of a project with the user's place in them.
struct MergeInfo
{
    bool canLead = false;
    QString repoRole; // "analysts" may only read
    QString myBranch; // the user's work branch; empty when the user writes to the main one
    QList<RepoMergeRequest> items;

    static MergeInfo fromJson(const QJsonObject &json);
    bool operator==(const MergeInfo &) const = default;
};

// A branch of the history's chips.
struct RepoBranch
{
    QString name;
    bool local = false; // only in the project folder

    static RepoBranch fromJson(const QJsonObject &json);
    bool operator==(const RepoBranch &) const = default;
};

// A commit of a branch's history, or of a push.
struct HistoryCommit
{
    QString sha;
    QString shortSha; // "short"
    QString subject;
    QString author;
    QString at; // ISO-8601 text
    qint64 files = 0;
    qint64 additions = 0;
    qint64 deletions = 0;

    static HistoryCommit fromJson(const QJsonObject &json);
    bool operator==(const HistoryCommit &) const = default;
};

// One page of a branch's commits.
struct CommitPage
{
    QList<HistoryCommit> items;
    bool more = false;

    static CommitPage fromJson(const QJsonObject &json);
};

// A push to the repository.
struct RepoPush
{
    QString id;
    QString branch;
    bool deleted = false; // the branch was deleted
    bool created = false; // the branch was created
    QString commits;      // the count as the service wrote it
    QString pusher;       // empty when unknown
    QString at;
    QString oldSha; // "old"
    QString newSha; // "new"

    static RepoPush fromJson(const QJsonObject &json);
    bool operator==(const RepoPush &) const = default;
};

// A changed file of a commit or push.
struct FileChange
{
    QString path;
    QString oldPath; // of a rename or copy; empty otherwise
    QString status;  // "A", "M", "D", "R", "C"
    qint64 additions = 0;
    qint64 deletions = 0;
    bool binary = false;

    static FileChange fromJson(const QJsonObject &json);
    bool operator==(const FileChange &) const = default;
};

// The diff of one file.
struct FileDiff
{
    QString patch;
    bool truncated = false;
    bool binary = false;

    static FileDiff fromJson(const QJsonObject &json);
    bool operator==(const FileDiff &) const = default;
};

// The details of one commit or one push with its changed files.
struct ChangeDetails
{
    bool commit = false; // a commit: the record has a "sha"; a push otherwise
    // Of a commit.
    QString sha;
    QString subject;
    QString author;
    QString email;
    QString at;
    QString body;
    QStringList branches; // where the commit is; each item as text
    // Of a push.
    QString pusher;
    QString oldSha;
    QString newSha;
    QList<HistoryCommit> items; // the push's commits
    // Both.
    QString base;
    QList<FileChange> changes;

    static ChangeDetails fromJson(const QJsonObject &json);
    bool operator==(const ChangeDetails &) const = default;
};
