#pragma once
// The git service of the project folder: a set of static operations. The
// folder synchronisation, the express git steps and the branch operations
// run git through GitRunner; their failures are GitSyncExceptions carrying
// the finished Russian message. GUI thread only.
//
// Outside input passes checkedRepoUrl and checkBranch below, and positional
// arguments follow --end-of-options or --; refused input changes nothing.
// Every step that moves the working tree first sets the user's ignored
// files in its way aside (setIgnoredAside in git_sync_internal.h: to a free
// ".local" name listed in .git/info/exclude) and puts them back after it;
// merges run with --no-overwrite-ignore. Folder writes follow no link out
// of the folder (FolderLinks, core/folder_links.h). Runs of one folder never
// overlap and start in call order.
#include "models/project.h"
#include "services/git_sync/docs_fold.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/sync_outcome.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct GitResult;

// The local state of a folder for the repository panel.
struct LocalChanges
{
    QStringList lines; // non-blank "status --porcelain" lines, leading blanks kept
    int unpushed = 0;
    bool onRemote = true;
    bool dirty() const { return !lines.isEmpty(); }
    bool operator==(const LocalChanges &) const = default;
};

struct SyncOptions
{
    // The documents-folder chooser: the duplicates (dates filled in) -> the
    // choice, or nothing when the user declines.
    std::function<QCoro::Task<std::optional<DocsChoice>>(QList<DocsDuplicate>)> chooseDocs;
    // Full paths of new documents -> the ones to upload. Absent: no search.
    std::function<QCoro::Task<QStringList>(QStringList)> confirmUpload;
    QString myBranch;
    std::function<void(const QString &stage)> onStage;
    bool quiet = false;
};

class GitSync
{
public:
    // ---- Folder synchronisation ----
    static QCoro::Task<SyncOutcome> sync(Project project, QString folder, SyncOptions options = {});
    static QCoro::Task<SyncOutcome> resolveConflict(Project project, QString side);
    // The name the previous origin was kept under, empty when there was none.
    static QCoro::Task<QString> switchOrigin(QString folder, QString projectUrl);
    static QString defaultCommitMessage();

    // ---- Express git steps ----
    static QCoro::Task<void> prepareExpressGit(QString folder);
    static QCoro::Task<QString> receiveExpress(QString projectId, QString folder, QString branch, bool fetchOnly,
                                               std::optional<QStringList> componentPaths = std::nullopt,
                                               QString sha = {}, QString tag = {});
    // git, the leading "-C" folder arguments and a refspec -> git's result.
    using ExpressFetch = std::function<QCoro::Task<GitResult>(QString git, QStringList lead, QString refspec)>;
    static QCoro::Task<QString> checkoutExpress(QString folder, QString cloneUrl, QString webUrl, QString branch,
                                                std::optional<QStringList> componentPaths, ExpressFetch fetch,
                                                bool fetchOnly, QString sha, QString tag);
    static bool hasProductFiles(const QStringList &paths, const QStringList &componentPaths);
    static QStringList expressResultPaths();
    static QCoro::Task<QStringList> expressResultFiles(QString folder);
    static QCoro::Task<QString> saveExpressResult(QString folder, QJsonObject repo, QString expectedHead,
                                                  QStringList confirmed, int version);
    static QCoro::Task<void> publishVerifiedTag(QString folder, QString tag, QString sha);
    static QString preCommitHook();

    // ---- Branch operations ----
    static QCoro::Task<void> switchBranch(QString folder, QString branch);
    static QCoro::Task<QStringList> pullMain(QString folder);
    static QCoro::Task<QStringList> pullBranch(QString folder, QString branch);
    static QCoro::Task<QString> pushWork(QString folder, QString cloneUrl, bool external);
    static QCoro::Task<int> commitWork(QString folder, QString message = {});
    static QCoro::Task<LocalChanges> localChanges(QString folder);
    static QCoro::Task<QString> currentBranch(QString folder);
    static QCoro::Task<bool> hasLocalChanges(QString folder);
    static bool isSharedDoc(const QString &folder, const QString &path);
    static QCoro::Task<void> takeFromMain(QString folder, QStringList paths);

    // ---- Repository hygiene ----
    // The new .gitignore text, or nothing when nothing needs to change.
    static std::optional<QString> fixGitignore(const QString &text, bool gitea);
    static QString agentsText();
    static QString claudeText();
    // A path segment node_modules, .venv, venv or __pycache__ followed by "/".
    static bool dependencyPath(const QString &path);
    // Paths the platform wins in a merge (docs/ outside docs/express, ...).
    static bool platformOwned(const QString &path);

    // ---- Credentials ----
    // The saved access for the URL's host ("oauth2" for an empty user).
    static std::optional<GitCredentials> externalCredentials(const QString &url);
    static QString externalAccessText(const QString &url, const QString &output, bool hadToken);
    static QString tokenPageFor(const QString &url);

    // ---- Reading git's output and URLs ----
    static QString publicGitUrl(const QString &url);
    // Every "scheme://user@" in a text (git's output) without the user part.
    static QString publicGitText(const QString &text);
    static bool sameGitRepo(const QString &a, const QString &b);
    static QString firstGitLine(const QString &output);
    static bool gitAuthFailed(const QString &output);
    // The hosts ("scheme://host[:port]", as hostKey) that git's output says
    // refused access, in order, each once.
    static QStringList refusedHosts(const QString &output);
    static bool pushRejected(const QString &output);
    static bool divergedBranches(const QString &output);
    static QStringList blockedByLocalFiles(const QString &output);
    static bool loopbackHost(const QString &host);
    // The origin "scheme://host[:port]" of a URL in lower case, empty for
    // the ssh shorthand and texts that are no URL.
    static QString hostKey(const QString &url);
    // The host of a URL, also of the "[user@]host:path" form; lower case.
    static QString hostOf(const QString &url);

    // ---- Checks of outside input (URLs and branches from the service or a screen) ----
    // https://, ssh:// or [user@]host:path (http:// only to this computer);
    // https user information dropped. Throws GitSyncException otherwise.
    static QString checkedRepoUrl(const QString &url);
    static QString badUrlMessage();
    // A branch name git accepts (check-ref-format --branch), no leading "-",
    // no control characters. Throws "Недопустимое имя ветки: " + name.
    static QCoro::Task<void> checkBranch(QString git, QString branch);
    static bool plainBranchShape(const QString &branch);
    static QString badBranchMessage(const QString &branch);
};
