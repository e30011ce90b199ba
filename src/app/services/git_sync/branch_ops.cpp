// Work on the folder's branches for the repository panel, the coding chats,
// the local environment panel, auto-sync and the files tab.
#include "services/git_sync/git_sync_internal.h"

#include "services/git_sync/git_listings.h"

#include <QFileInfo>

using namespace git_sync_detail;

namespace {

// Asks for .git as a directory, so a folder where .git is a file, such as a linked worktree, does
// not count as a clone. The empty test keeps "" from turning into /.git at the root of the disk.
bool isClone(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(folder + QStringLiteral("/.git")).isDir();
}

// Reads the output of rev-list --count: "3\n" gives 3, and text that is not a number gives 0.
int countOf(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// Fetches one branch of origin; a refusal is the user's error.
QCoro::Task<void> fetchBranch(QString git, QString folder, QString branch, RunAuth auth)
{
    auto fetchTask
        = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin"), QStringLiteral("--"), branch},
                remoteCall(auth));
    const GitResult fetch = co_await std::move(fetchTask);
    if (!fetch.ok())
        throw GitSyncException(QStringLiteral("Не удалось забрать ") + branch + QStringLiteral(": ")
                               + GitSync::firstGitLine(fetch.output()));
}

} // namespace

// The name is checked before anything changes, and local work is committed before the checkout, so
// uncommitted edits neither block the switch nor travel into the other branch.
QCoro::Task<void> GitSync::switchBranch(QString folder, QString branch)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    auto check = checkBranch(git, branch);
    co_await std::move(check);
    auto commitTask = commitLocalWork(git, folder);
    co_await std::move(commitTask);
    auto authTask = originAuth(git, folder);
    const RunAuth auth = co_await std::move(authTask);
    // The result is not read: after a failed fetch the lookups below work from the refs the clone
    // already has.
    auto fetchTask = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin")}, remoteCall(auth));
    co_await std::move(fetchTask);
    // The full refs/heads/ name keeps a tag or a remote branch of the same name from matching.
    // With --verify -q a missing ref is just a failed result.
    auto localTask = gitIn(git, folder,
                           {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"),
                            QStringLiteral("--end-of-options"), QStringLiteral("refs/heads/") + branch});
    const GitResult local = co_await std::move(localTask);
    auto remoteTask = gitIn(git, folder,
                            {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"),
                             QStringLiteral("--end-of-options"), QStringLiteral("refs/remotes/origin/") + branch});
    const GitResult remote = co_await std::move(remoteTask);
    // For a branch "x": a local one gives "checkout x --", one known only from origin gives
    // "checkout -b x --track origin/x --", and an unknown one is created at the current commit.
    // The closing -- makes git read x as a branch even when a file has that name.
    QStringList args{QStringLiteral("checkout")};
    QString target;
    if (local.ok()) {
        args << branch << QStringLiteral("--");
        target = QStringLiteral("refs/heads/") + branch;
    } else if (remote.ok()) {
        args << QStringLiteral("-b") << branch << QStringLiteral("--track") << QStringLiteral("origin/") + branch
             << QStringLiteral("--");
        target = QStringLiteral("refs/remotes/origin/") + branch;
    } else {
        args << QStringLiteral("-b") << branch;
    }
    QList<SetAside> moved;
    // A new branch starts at the current commit, so its checkout replaces no files and nothing has
    // to be set aside.
    if (!target.isEmpty()) {
        auto asideTask = setIgnoredAside(git, folder, target, nullptr);
        moved = co_await std::move(asideTask);
    }
    auto checkoutTask = gitIn(git, folder, args);
    const GitResult checkout = co_await std::move(checkoutTask);
    // Comes before the result is judged, so the files set aside return after a refused checkout
    // too.
    putBack(folder, moved, nullptr);
    if (!checkout.ok())
        throw GitSyncException(QStringLiteral("Не получилось перейти в ветку ") + branch + QStringLiteral(":\n")
                               + firstGitLine(checkout.output()));
}

// Three ways out: an empty list after a merge, the conflicted paths after a merge that was undone,
// and an exception when git failed without naming a conflict. After a conflict the folder is back
// at the commit that holds the local work.
QCoro::Task<QStringList> GitSync::pullBranch(QString folder, QString branch)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    auto check = checkBranch(git, branch);
    co_await std::move(check);
    auto commitTask = commitLocalWork(git, folder);
    co_await std::move(commitTask);
    auto authTask = originAuth(git, folder);
    const RunAuth auth = co_await std::move(authTask);
    auto fetchTask = fetchBranch(git, folder, branch, auth);
    co_await std::move(fetchTask);
    SyncOutcome kept;
    auto asideTask = setIgnoredAside(git, folder, QStringLiteral("origin/") + branch, &kept);
    const QList<SetAside> moved = co_await std::move(asideTask);
    // --no-edit keeps git from opening an editor for the message, and --no-overwrite-ignore makes
    // it refuse rather than write over an ignored file that is still in the way. ownIdentity() has
    // to stay in front of "merge", where git takes its global options.
    auto mergeTask = gitIn(git, folder,
                           ownIdentity()
                               + QStringList{QStringLiteral("merge"), QStringLiteral("--no-edit"),
                                             QStringLiteral("--no-overwrite-ignore"),
                                             QStringLiteral("--end-of-options"), QStringLiteral("origin/") + branch});
    const GitResult merge = co_await std::move(mergeTask);
    if (merge.ok()) {
        putBack(folder, moved, &kept);
        co_return QStringList();
    }
    // Must be read before the abort, which clears the unmerged entries from the index.
    auto conflictTask = conflicts(git, folder);
    const QStringList paths = co_await std::move(conflictTask);
    // A merge that git refused to start leaves nothing to abort; that failure is not read, and the
    // empty path list leads to the exception below.
    auto abortTask = gitIn(git, folder, {QStringLiteral("merge"), QStringLiteral("--abort")});
    co_await std::move(abortTask);
    putBack(folder, moved, &kept);
    if (!paths.isEmpty())
        co_return paths;
    throw GitSyncException(QStringLiteral("Слияние с ") + branch + QStringLiteral(" не прошло: ")
                           + firstGitLine(merge.output()));
}

// The fetch here may fail unnoticed; pullBranch fetches the chosen branch once more and throws if
// that fails, so a merge does not run on stale refs.
QCoro::Task<QStringList> GitSync::pullMain(QString folder)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    auto authTask = originAuth(git, folder);
    const RunAuth auth = co_await std::move(authTask);
    auto fetchTask = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin")}, remoteCall(auth));
    co_await std::move(fetchTask);
    auto branchTask = defaultBranch(git, folder);
    const QString branch = co_await std::move(branchTask);
    auto pullTask = pullBranch(folder, branch);
    const QStringList conflicted = co_await std::move(pullTask);
    co_return conflicted;
}

// Returns the push error as text. With an empty cloneUrl origin stays as it is and auth is passed
// on unfilled; otherwise the checked address is written to origin before the push.
QCoro::Task<QString> GitSync::pushWork(QString folder, QString cloneUrl, bool external)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    QString url = cloneUrl.trimmed();
    if (!url.isEmpty()) {
        url = checkedRepoUrl(url);
        noteRecord(url, external);
        auto setTask
            = gitIn(git, folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), url});
        co_await std::move(setTask);
    }
    SyncOutcome outcome;
    RunAuth auth;
    if (!url.isEmpty()) {
        auth.url = url;
        // A failed credential lookup is returned as text, so the caller handles it like a refused
        // push. Exceptions from the other steps still pass through.
        try {
            auto credentialsTask = credentialsFor(url);
            auth.credentials = co_await std::move(credentialsTask);
        } catch (const GitSyncException &error) {
            co_return error.message();
        }
    }
    auto pushTask = pushCommits(git, folder, &outcome, auth, url);
    co_await std::move(pushTask);
    co_return outcome.pushError;
}

QCoro::Task<int> GitSync::commitWork(QString folder, QString message)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    auto commitTask = commitLocalWork(git, folder, message);
    const int count = co_await std::move(commitTask);
    co_return count;
}

// Makes no fetch: unpushed is counted against origin as the clone last saw it. A folder that is
// not a clone gives the default values.
QCoro::Task<LocalChanges> GitSync::localChanges(QString folder)
{
    LocalChanges changes;
    if (!isClone(folder))
        co_return changes;
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    auto statusTask = gitIn(git, folder, {QStringLiteral("status"), QStringLiteral("--porcelain")});
    const GitResult status = co_await std::move(statusTask);
    if (status.ok()) {
        for (QString line : status.outText().split(QLatin1Char('\n'))) {
            // Trims the end alone, because a porcelain line may begin with a space that belongs to
            // its two-letter code: " M a.txt" is a change that is not staged.
            while (!line.isEmpty() && line.back().isSpace())
                line.chop(1);
            if (!line.trimmed().isEmpty())
                changes.lines << line;
        }
    }
    // Counts the commits HEAD has and its upstream lacks. The command fails when the branch has no
    // upstream, and then the branch of the same name on origin is tried.
    auto upstreamTask
        = gitIn(git, folder, {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("@{u}..HEAD")});
    const GitResult upstream = co_await std::move(upstreamTask);
    if (upstream.ok()) {
        changes.unpushed = countOf(upstream.outText());
        changes.onRemote = true;
        co_return changes;
    }
    auto branchTask = branchOf(git, folder);
    const QString branch = co_await std::move(branchTask);
    auto remoteTask = gitIn(git, folder,
                            {QStringLiteral("rev-list"), QStringLiteral("--count"),
                             QStringLiteral("origin/") + branch + QStringLiteral("..HEAD"), QStringLiteral("--")});
    const GitResult remote = co_await std::move(remoteTask);
    // Without a branch name the range above would be "origin/..HEAD", so that result is not
    // trusted. When onRemote is false, unpushed is 0 because there was nothing to compare with,
    // not because all is pushed; read the two together.
    changes.onRemote = remote.ok() && !branch.isEmpty();
    changes.unpushed = changes.onRemote ? countOf(remote.outText()) : 0;
    co_return changes;
}

QCoro::Task<QString> GitSync::currentBranch(QString folder)
{
    if (!isClone(folder))
        co_return QString();
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    auto branchTask = branchOf(git, folder);
    const QString branch = co_await std::move(branchTask);
    co_return branch;
}

// Errs towards true: a failed status, one that passes its 20 seconds or an exception counts as a
// change, so a doubtful answer leads to one sync too many rather than a missed one. Untracked
// files count; ignored files and commits not yet pushed do not.
QCoro::Task<bool> GitSync::hasLocalChanges(QString folder)
{
    try {
        auto findTask = GitRunner::find();
        const QString git = co_await std::move(findTask);
        auto statusTask = gitIn(git, folder, {QStringLiteral("status"), QStringLiteral("--porcelain")},
                                GitCall::within(std::chrono::seconds(20)));
        const GitResult status = co_await std::move(statusTask);
        co_return !status.ok() || !status.outText().trimmed().isEmpty();
    } catch (...) {
        co_return true;
    }
}

// Puts the default branch's version of the given paths into the index and the folder. The current
// branch stays checked out and no merge is made.
QCoro::Task<void> GitSync::takeFromMain(QString folder, QStringList paths)
{
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    auto authTask = originAuth(git, folder);
    const RunAuth auth = co_await std::move(authTask);
    auto fetchAll = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin")}, remoteCall(auth));
    co_await std::move(fetchAll);
    auto branchTask = defaultBranch(git, folder);
    const QString branch = co_await std::move(branchTask);
    // The result of the general fetch is not read; this one throws, so old versions are not taken
    // silently when the server refuses.
    auto fetchTask = fetchBranch(git, folder, branch, auth);
    co_await std::move(fetchTask);
    auto asideTask = setIgnoredAside(git, folder, QStringLiteral("origin/") + branch, nullptr, paths);
    const QList<SetAside> moved = co_await std::move(asideTask);
    // --literal-pathspecs is a global option and has to precede "checkout". It makes a name such
    // as "a[1].md" mean that one file instead of a pattern.
    auto checkoutTask = gitIn(git, folder,
                              QStringList{QStringLiteral("--literal-pathspecs"), QStringLiteral("checkout"),
                                          QStringLiteral("origin/") + branch, QStringLiteral("--")}
                                  + paths);
    const GitResult checkout = co_await std::move(checkoutTask);
    putBack(folder, moved, nullptr);
    if (!checkout.ok())
        throw GitSyncException(QStringLiteral("Файлы из main не взялись: ") + firstGitLine(checkout.output()));
}
