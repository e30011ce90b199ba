#pragma once
// The steps GitSync's operations are made of, shared by its source files.
// Not for use outside services/git_sync.
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace git_sync_detail {

// The credentials a run presents and the remote URL they are for.
struct RunAuth
{
    QString url;
    std::optional<GitCredentials> credentials;
};

// ---- Hosts and credentials ----
// Records what a repository record of this run said about a clone URL: an
// external repository, or one on the service's own git host.
void noteRecord(const QString &cloneUrl, bool external);
bool isExternal(const QString &url);
bool isServiceHost(const QString &url);
// For an origin whose host is unknown, the record of the project bound to
// the folder is read first (errors are ignored).
QCoro::Task<void> learnFolderHost(QString folder, QString url, QString projectId = {});
QCoro::Task<std::optional<GitCredentials>> credentialsFor(QString url, bool fresh = false);
GitSyncException authException(const QString &operation, const QString &output);
GitAccessNeeded accessNeeded(const QString &url, const QString &output);
// The host that refused when git's output names only hosts other than the
// URL's own (a submodule's); empty otherwise.
QString refusedElsewhere(const QString &url, const QString &output);
// The error for such a refusal: no token of ours is any use there.
GitSyncException elsewhereException(const QString &host, const QString &output);
using Operation = std::function<QCoro::Task<GitResult>(std::optional<GitCredentials>)>;
struct Authed
{
    GitResult result;
    std::optional<GitCredentials> credentials;
};
QCoro::Task<Authed> authed(QString url, Operation operation);
void resetHostsForTests();

// ---- Running git in a folder ----
GitCall remoteCall(const RunAuth &auth);
// git -C folder args.
QCoro::Task<GitResult> gitIn(QString git, QString folder, QStringList args, GitCall call = {});
// Throws "<step>: <standard error>" when the command failed.
void requireGit(const GitResult &result, const QString &step);
QCoro::Task<QString> branchOf(QString git, QString folder);
QCoro::Task<QString> defaultBranch(QString git, QString folder);
QCoro::Task<QStringList> conflicts(QString git, QString folder);
QCoro::Task<QString> originOf(QString git, QString folder);
// -c user.name=Nolva Helper -c user.email=<the user's e-mail, else the program's address>
QStringList appIdentity();
// The same with the program's own address.
QStringList ownIdentity();
QString ownAddress();
// Whether git has a committer identity of its own in this folder.
QCoro::Task<bool> hasIdentity(QString git, QString folder);

// ---- Writes into the folder ----
// Writing `relative` below folder follows no symbolic link out of it.
bool insideFolder(const QString &folder, const QString &relative);
QString linkOutMessage(const QString &relative);
// {path}.suffix, or {path}.suffix.2, .3 ... when taken.
QString freeName(const QString &full, const QString &suffix);
// Moves a file in git's way aside; lists "path → name" in keptLocal.
void moveAside(const QString &folder, const QString &path, SyncOutcome *outcome);
// An ignored file or folder of the user moved aside before git moved the work tree.
struct SetAside
{
    QString path;        // relative to the folder
    QString copy;        // relative to the folder
    QString excludeFile; // absolute; holds the line that keeps the copy out of commits
    QString excludeLine;
    bool same = false; // holds target's bytes: dropped once git wrote them
};
// git overwrites or removes ignored files where `target` puts a file (the
// path itself, a file at one of its parents, an ignored folder at it; an
// abort then deletes them): they are moved to free ".local" names (none
// that target holds), kept ignored through the repository's exclude file
// and listed in keptLocal, unless they already hold target's bytes. A
// non-empty `limit` restricts this to those paths.
QCoro::Task<QList<SetAside>> setIgnoredAside(QString git, QString folder, QString target, SyncOutcome *outcome,
                                             QStringList limit = {});
// After the step, whatever its result: each copy goes back where its place
// is free; a copy of target's own bytes goes once git wrote them.
void putBack(const QString &folder, const QList<SetAside> &moved, SyncOutcome *outcome);
// After files were moved aside: their index entries and working files go
// back to HEAD, so staged or tracked changes no longer stand in the way.
QCoro::Task<void> restoreFromHead(QString git, QString folder, QStringList paths);

// ---- Hygiene ----
QCoro::Task<void> writeAgentRules(QString folder, bool gitea, QString projectId);
QCoro::Task<void> untrackDependencies(QString git, QString folder);
QCoro::Task<void> checkVenvIndex(QString git, QString folder);

// ---- Steps of a synchronisation ----
QCoro::Task<int> commitLocalWork(QString git, QString folder, QString message = {});
QCoro::Task<bool> hasUnpushed(QString git, QString folder);
QCoro::Task<GitResult> pullTracked(QString git, QString folder, RunAuth auth, SyncOutcome *outcome);
QCoro::Task<GitResult> rebaseOnRemote(QString git, QString folder, SyncOutcome *outcome);
QCoro::Task<void> toOwnBranch(QString git, QString folder, QString branch, SyncOutcome *outcome = nullptr);
QCoro::Task<void> adopt(QString git, QString folder, RunAuth *auth, SyncOutcome *outcome);
QCoro::Task<void> leaveLegacyMain(QString git, QString folder, QString target, QString former,
                                  SyncOutcome *outcome = nullptr);
QCoro::Task<QStringList> mergeResolvingPlatform(QString git, QString folder, QString branch, SyncOutcome *outcome);
GitSyncException conflictError(const QString &branch, const QStringList &files);
// cloneUrl empty: the credentials for the folder's origin are looked up.
QCoro::Task<void> pushCommits(QString git, QString folder, SyncOutcome *outcome, RunAuth auth, QString cloneUrl = {});
QCoro::Task<RunAuth> originAuth(QString git, QString folder, QString projectId = {});

// ---- Documents fold ----
using DocsChooser = std::function<QCoro::Task<std::optional<DocsChoice>>(QList<DocsDuplicate>)>;
QCoro::Task<void> foldDocs(QString git, QString folder, QString branch, SyncOutcome *outcome, DocsChooser chooser,
                           RunAuth auth);
QCoro::Task<QDateTime> lastChange(QString git, QString folder, QString ref, QString path);
// Tests: whether two directories are one (a case-insensitive file system).
void setSameDirectoryForTests(std::function<bool(const QString &, const QString &)> test);

} // namespace git_sync_detail
