// The git steps a folder synchronisation is made of: connecting a folder,
// pulling, the own branch, leaving the legacy branch, committing, pushing,
// rebasing and the merge in which the platform wins its own files; and the
// two decisions a failed run leaves to the user.
#include "services/git_sync/git_sync_internal.h"

#include "core/app_settings.h"
#include "services/git_sync/git_listings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace git_sync_detail {

namespace {

// Lets a step that never started git answer in the form of a failed command, so callers need only
// one check.
GitResult failed(const QString &why)
{
    GitResult result;
    result.exitCode = 1;
    result.err = why.toUtf8();
    return result;
}

// Reads the number printed by rev-list --count: "3\n" gives 3, while empty or non-numeric text
// gives 0.
int countOf(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// A commit git refused with changes staged: the user's hooks, or git itself.
QCoro::Task<QString> commitRefusal(QString git, QString folder, GitResult commit)
{
    QStringList hooks;
    for (const char *name : {"pre-commit", "prepare-commit-msg", "commit-msg"}) {
        const QString hook = QStringLiteral("hooks/") + QLatin1String(name);
        // git is asked for the path because core.hooksPath or a linked worktree can place the
        // hooks outside .git/hooks.
        auto pathTask = gitIn(git, folder, {QStringLiteral("rev-parse"), QStringLiteral("--git-path"), hook});
        const GitResult path = co_await std::move(pathTask);
        QString file = path.outText().trimmed();
        if (!path.ok() || file.isEmpty())
            continue;
        // git may answer relative to the project folder, while QFileInfo would resolve the path
        // against the application's own working directory.
        if (QFileInfo(file).isRelative())
            file = folder + QLatin1Char('/') + file;
        const QFileInfo info(file);
        if (info.isFile() && info.isExecutable())
            hooks << QLatin1String(name);
    }
    const QString output = GitSync::publicGitText(commit.joined());
    QString text = hooks.isEmpty() ? QStringLiteral("Git не принял коммит.")
                                   : QStringLiteral("Git не принял коммит: его остановил хук репозитория (")
            + hooks.join(QStringLiteral(", ")) + QStringLiteral(").");
    text += QStringLiteral(" Ваши изменения на месте, но не закоммичены и не отправлены. Исправьте то, о чём "
                           "сообщает ")
        + (hooks.isEmpty() ? QStringLiteral("git") : QStringLiteral("хук"))
        + QStringLiteral(", и синхронизируйте снова.\n\nОтвет ")
        + (hooks.isEmpty() ? QStringLiteral("git") : QStringLiteral("хука")) + QStringLiteral(":\n")
        + (output.isEmpty() ? QStringLiteral("(пусто)") : output);
    co_return text;
}

} // namespace

// Returns the number of status entries committed, or 0 when there was nothing to commit. The order
// matters: dependencies leave the index first so that their removal is part of the status, then
// everything is staged, and the index is checked for .venv just before the commit. A
// GitSyncException carries a text for the user and reaches the caller; other exceptions before or
// during the commit end as 0.
QCoro::Task<int> commitLocalWork(QString git, QString folder, QString message)
{
    int count = 0;
    try {
        auto untrack = untrackDependencies(git, folder);
        co_await std::move(untrack);
        auto statusTask = gitIn(git, folder, {QStringLiteral("status"), QStringLiteral("--porcelain")});
        const GitResult status = co_await std::move(statusTask);
        // Porcelain status prints a line per entry and folds a wholly untracked folder into one,
        // so a new folder with ten files adds 1 here.
        count = int(git_listings::nonBlankLines(status.outText()).size());
        if (count == 0)
            co_return 0;
        // The exclude pathspec keeps .venv out at any depth even when .gitignore doesn't mention
        // it.
        auto addTask = gitIn(git, folder,
                             {QStringLiteral("add"), QStringLiteral("-A"), QStringLiteral("--"), QStringLiteral("."),
                              QStringLiteral(":(exclude,glob)**/.venv/**")});
        const GitResult add = co_await std::move(addTask);
        requireGit(add, QStringLiteral("Не удалось подготовить файлы к коммиту"));
        auto venv = checkVenvIndex(git, folder);
        co_await std::move(venv);
    } catch (const GitSyncException &) {
        // Without this clause the catch-all below would turn a message meant for the user into a
        // plain 0.
        throw;
    } catch (...) {
        co_return 0;
    }
    GitResult commit;
    try {
        const QString text = message.trimmed().isEmpty() ? GitSync::defaultCommitMessage() : message.trimmed();
        auto commitTask
            = gitIn(git, folder, appIdentity() + QStringList{QStringLiteral("commit"), QStringLiteral("-m"), text});
        commit = co_await std::move(commitTask);
        if (commit.ok())
            co_return count;
        // Entries git does not stage (a submodule's own untracked files) leave nothing to commit.
        auto stagedTask
            = gitIn(git, folder, {QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--quiet")});
        // diff --quiet exits with 1 when the index differs from HEAD and with 0 when it doesn't.
        // Only 1 proves that there was something to commit and git refused it.
        const GitResult staged = co_await std::move(stagedTask);
        if (staged.exitCode != 1)
            co_return 0;
    } catch (...) {
        co_return 0;
    }
    // Built and thrown outside the try block, since its catch-all would otherwise swallow the
    // refusal and report 0.
    auto refusalTask = commitRefusal(git, folder, commit);
    const QString refusal = co_await std::move(refusalTask);
    throw GitSyncException(refusal);
}

// Asks the upstream first, then origin's branch of the same name. A detached head gives false
// although it may hold commits, which is why pushCommits looks at the branch again after a false
// answer.
QCoro::Task<bool> hasUnpushed(QString git, QString folder)
{
    // The range counts commits reachable from HEAD but not from the upstream; the command fails
    // when no upstream is set, and that leads to the second question.
    auto upstreamTask
        = gitIn(git, folder, {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("@{u}..HEAD")});
    const GitResult upstream = co_await std::move(upstreamTask);
    if (upstream.ok())
        co_return countOf(upstream.outText()) > 0;
    auto branchTask = branchOf(git, folder);
    const QString branch = co_await std::move(branchTask);
    if (branch.isEmpty())
        co_return false;
    auto remoteTask = gitIn(git, folder,
                            {QStringLiteral("rev-list"), QStringLiteral("--count"),
                             QStringLiteral("origin/") + branch + QStringLiteral("..HEAD"), QStringLiteral("--")});
    const GitResult remote = co_await std::move(remoteTask);
    // The count usually fails because origin has no such branch yet, so the whole branch is taken
    // as unsent.
    if (!remote.ok())
        co_return true;
    co_return countOf(remote.outText()) > 0;
}

// A pull after the ignored files in the way of the upstream were set aside;
// they go back where the pull left their place free.
QCoro::Task<GitResult> guardedPull(QString git, QString folder, QStringList pull, RunAuth auth, SyncOutcome *outcome)
{
    auto asideTask = setIgnoredAside(git, folder, QStringLiteral("@{u}"), outcome);
    const QList<SetAside> moved = co_await std::move(asideTask);
    auto pullTask = gitIn(git, folder, pull, remoteCall(auth));
    GitResult result = co_await std::move(pullTask);
    // Runs before the result is examined by anyone, so the files set aside return after a failed
    // pull too.
    putBack(folder, moved, outcome);
    co_return result;
}

// Pulls by fast-forward only: local commits that have diverged from the upstream make git fail
// rather than create a merge, and that failure is returned for the caller to decide on. A branch
// without an upstream is first linked to origin's branch of the same name, if there is one.
QCoro::Task<GitResult> pullTracked(QString git, QString folder, RunAuth auth, SyncOutcome *outcome)
{
    const QStringList pull{QStringLiteral("-c"), QStringLiteral("core.quotepath=false"), QStringLiteral("pull"),
                           QStringLiteral("--ff-only")};
    auto upstreamTask
        = gitIn(git, folder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("@{u}")});
    const GitResult upstream = co_await std::move(upstreamTask);
    if (upstream.ok()) {
        auto pullTask = guardedPull(git, folder, pull, auth, outcome);
        GitResult result = co_await std::move(pullTask);
        co_return result;
    }
    auto branchTask = branchOf(git, folder);
    const QString branch = co_await std::move(branchTask);
    if (!branch.isEmpty()) {
        auto fetchTask = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin")}, remoteCall(auth));
        GitResult fetch = co_await std::move(fetchTask);
        if (!fetch.ok())
            co_return fetch;
        // The fetch above has to come first, as this only looks at the origin branches already
        // known locally.
        auto verifyTask = gitIn(git, folder,
                                {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"),
                                 QStringLiteral("--end-of-options"), QStringLiteral("origin/") + branch});
        const GitResult verify = co_await std::move(verifyTask);
        if (verify.ok()) {
            // The plain pull takes its source from the upstream, so the link is set before it.
            // Later runs then take the short way above, and hasUnpushed can count against it.
            auto setTask = gitIn(
                git, folder,
                {QStringLiteral("branch"), QStringLiteral("--set-upstream-to"), QStringLiteral("origin/") + branch});
            co_await std::move(setTask);
            auto pullTask = guardedPull(git, folder, pull, auth, outcome);
            GitResult result = co_await std::move(pullTask);
            co_return result;
        }
    }
    // Reached on a detached head, or when origin lacks the branch: there is nothing to pull, and
    // exit code 0 keeps callers from treating it as a failure.
    GitResult nothing;
    nothing.exitCode = 0;
    co_return nothing;
}

// Works against origin's branch as last fetched and doesn't fetch itself, so the caller must do
// that first, as pushCommits does. When the rebase stops, it is aborted and the branch returns to
// its earlier commit; the caller still receives the rebase's own result, not the abort's.
QCoro::Task<GitResult> rebaseOnRemote(QString git, QString folder, SyncOutcome *outcome)
{
    // On a detached head this prints the word HEAD, and with no commits yet it fails; the check
    // below turns away both.
    auto headTask
        = gitIn(git, folder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")});
    const GitResult head = co_await std::move(headTask);
    const QString branch = head.outText().trimmed();
    // A detached or unborn head has no branch to put on top of anything.
    if (!head.ok() || branch.isEmpty() || branch == QLatin1String("HEAD"))
        co_return failed(QStringLiteral("no branch to rebase"));
    auto identityTask = hasIdentity(git, folder);
    const bool identity = co_await std::move(identityTask);
    // A rebase writes new commits and needs a committer. The application's identity steps in only
    // when the user has none configured, so the user's own name stays on the work.
    QStringList args = identity ? QStringList() : appIdentity();
    args << QStringLiteral("rebase") << QStringLiteral("origin/") + branch;
    auto asideTask = setIgnoredAside(git, folder, QStringLiteral("origin/") + branch, outcome);
    const QList<SetAside> moved = co_await std::move(asideTask);
    auto rebaseTask = gitIn(git, folder, args);
    GitResult rebase = co_await std::move(rebaseTask);
    if (!rebase.ok()) {
        // The abort comes before putBack, so the files set aside return to the restored tree and
        // not to a half-rebased one.
        auto abortTask = gitIn(git, folder, {QStringLiteral("rebase"), QStringLiteral("--abort")});
        co_await std::move(abortTask);
    }
    putBack(folder, moved, outcome);
    co_return rebase;
}

// Switches to the branch if it exists locally, otherwise creates it at the current commit. Being
// on it already is a quick exit, and a refused checkout is thrown with git's first line.
QCoro::Task<void> toOwnBranch(QString git, QString folder, QString branch, SyncOutcome *outcome)
{
    auto currentTask = branchOf(git, folder);
    const QString current = co_await std::move(currentTask);
    if (current == branch)
        co_return;
    // The full refs/heads/ name makes only a local branch count; a tag or a remote branch of the
    // same name doesn't.
    auto verifyTask = gitIn(git, folder,
                            {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"),
                             QStringLiteral("--end-of-options"), QStringLiteral("refs/heads/") + branch});
    const GitResult verify = co_await std::move(verifyTask);
    // The closing "--" makes git read the name as a branch even when the folder has a file called
    // the same.
    const QStringList args = verify.ok() ? QStringList{QStringLiteral("checkout"), branch, QStringLiteral("--")}
                                         : QStringList{QStringLiteral("checkout"), QStringLiteral("-b"), branch};
    QList<SetAside> moved;
    // A new branch starts at the present commit and changes no files, so only a switch to an
    // existing branch can find ignored files in its way.
    if (verify.ok()) {
        auto asideTask = setIgnoredAside(git, folder, QStringLiteral("refs/heads/") + branch, outcome);
        moved = co_await std::move(asideTask);
    }
    auto checkoutTask = gitIn(git, folder, args);
    const GitResult checkout = co_await std::move(checkoutTask);
    putBack(folder, moved, outcome);
    if (!checkout.ok())
        throw GitSyncException(QStringLiteral("Не получилось перейти в свою ветку ") + branch + QStringLiteral(":\n")
                               + GitSync::firstGitLine(checkout.output()));
}

// Connects a folder to the repository at auth->url. The steps build on each other: init gives the
// remote a place to live, the fetch brings the branches, and only then can the default branch be
// found and checked out over the folder's files. auth serves both ways: its URL is read, and the
// credentials the connection ended with are stored back for later calls.
QCoro::Task<void> adopt(QString git, QString folder, RunAuth *auth, SyncOutcome *outcome)
{
    auto initTask = gitIn(git, folder, {QStringLiteral("init")});
    const GitResult init = co_await std::move(initTask);
    if (!init.ok())
        throw GitSyncException(QStringLiteral("git init не прошёл: ") + init.errText().trimmed());
    const QString url = auth->url;
    auto connectTask
        = authed(url, [git, folder, url](std::optional<GitCredentials> credentials) -> QCoro::Task<GitResult> {
              // The result isn't read, because removing a missing origin simply fails. The step is
              // needed since "remote add" refuses a name already taken, in a folder that had an
              // origin or when this function runs a second time with other credentials.
              auto removeTask
                  = gitIn(git, folder, {QStringLiteral("remote"), QStringLiteral("remove"), QStringLiteral("origin")});
              co_await std::move(removeTask);
              auto addTask = gitIn(git, folder,
                                   {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), url});
              co_await std::move(addTask);
              GitCall call;
              call.credentials = credentials;
              call.remoteUrl = url;
              auto fetchTask = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin")}, call);
              GitResult fetch = co_await std::move(fetchTask);
              co_return fetch;
          });
    const Authed connected = co_await std::move(connectTask);
    auth->credentials = connected.credentials;
    if (!connected.result.ok()) {
        const QString output = connected.result.joined();
        // An access refusal gets its own exception; other fetch failures show git's text.
        if (GitSync::gitAuthFailed(output))
            throw authException(QStringLiteral("подключение папки"), output);
        throw GitSyncException(QStringLiteral("git fetch не прошёл: ")
                               + GitSync::publicGitText(connected.result.errText().trimmed()));
    }
    auto branchTask = defaultBranch(git, folder);
    const QString branch = co_await std::move(branchTask);
    auto remoteTask = gitIn(git, folder, {QStringLiteral("branch"), QStringLiteral("-r")});
    const GitResult remote = co_await std::move(remoteTask);
    // No remote branches after a successful fetch means there is nothing to check out. HEAD is
    // only pointed at a branch that doesn't exist yet, and the next commit creates it.
    if (remote.outText().trimmed().isEmpty()) {
        // An empty repository: the folder's work becomes its first commit.
        auto unbornTask
            = gitIn(git, folder,
                    {QStringLiteral("symbolic-ref"), QStringLiteral("HEAD"), QStringLiteral("refs/heads/") + branch});
        co_await std::move(unbornTask);
        co_return;
    }
    // -B creates the branch or resets it to origin's. Turning core.quotepath off makes git print
    // non-ASCII names as they are instead of as octal escapes, which matters because paths are
    // read from the error text below.
    const QStringList checkout{QStringLiteral("-c"),
                               QStringLiteral("core.quotepath=false"),
                               QStringLiteral("checkout"),
                               QStringLiteral("-B"),
                               branch,
                               QStringLiteral("origin/") + branch,
                               QStringLiteral("--")};
    // Ignored files are handled up front because git may overwrite them on checkout without a
    // word. Untracked files that aren't ignored make it refuse instead, and are handled after that
    // refusal.
    auto asideTask = setIgnoredAside(git, folder, QStringLiteral("origin/") + branch, outcome);
    const QList<SetAside> moved = co_await std::move(asideTask);
    auto firstTask = gitIn(git, folder, checkout);
    GitResult result = co_await std::move(firstTask);
    if (result.ok()) {
        putBack(folder, moved, outcome);
        co_return;
    }
    // git names the files it would not overwrite. They are moved out of the way one by one and,
    // unlike those in moved, aren't passed to putBack. unquotePath is still needed for names with
    // quotes or control characters.
    const QStringList blocked = GitSync::blockedByLocalFiles(result.output());
    for (const QString &path : blocked)
        moveAside(folder, git_listings::unquotePath(path), outcome);
    // If git named no file, nothing has changed and a second try would meet the same error.
    if (!blocked.isEmpty()) {
        auto againTask = gitIn(git, folder, checkout);
        result = co_await std::move(againTask);
    }
    putBack(folder, moved, outcome);
    if (result.ok())
        co_return;
    throw GitSyncException(QStringLiteral("папку не удалось подключить к репозиторию:\n")
                           + GitSync::publicGitText(result.errText().trimmed()));
}

// Moves the user's work from the old branch to target: commit it, start target from origin, merge
// the old branch in. If that merge fails, the folder goes back to the old branch and an exception
// lists the conflicting files. It does nothing on a detached head, on target itself, or on a
// branch that is neither main nor former: with target "dev" and former empty, "main" is left and
// "feature" is not.
QCoro::Task<void> leaveLegacyMain(QString git, QString folder, QString target, QString former, SyncOutcome *outcome)
{
    auto currentTask = branchOf(git, folder);
    const QString previous = co_await std::move(currentTask);
    if (previous.isEmpty() || previous == target
        || !(previous == QLatin1String("main") || (!former.isEmpty() && previous == former)))
        co_return;
    // Committing first makes uncommitted edits part of the merge and stops them from blocking the
    // checkout. An exception here ends the move while the folder is still on its old branch.
    auto commitTask = commitLocalWork(git, folder);
    co_await std::move(commitTask);
    auto verifyTask = gitIn(git, folder,
                            {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"),
                             QStringLiteral("--end-of-options"), QStringLiteral("refs/remotes/origin/") + target});
    const GitResult verify = co_await std::move(verifyTask);
    // When origin doesn't have the target branch yet, its "local" branch is the starting point.
    const QString start = verify.ok() ? QStringLiteral("origin/") + target : QStringLiteral("origin/local");
    auto asideTask = setIgnoredAside(git, folder, start, outcome);
    const QList<SetAside> moved = co_await std::move(asideTask);
    auto checkoutTask
        = gitIn(git, folder, {QStringLiteral("checkout"), QStringLiteral("-B"), target, start, QStringLiteral("--")});
    const GitResult checkout = co_await std::move(checkoutTask);
    if (!checkout.ok()) {
        putBack(folder, moved, outcome);
        throw GitSyncException(QStringLiteral("Проект переехал в Gitea, но перейти в ветку ") + target
                               + QStringLiteral(" не вышло:\n") + GitSync::firstGitLine(checkout.output()));
    }
    // Only a branch that exists on origin can be set as upstream; a target begun from origin/local
    // has no counterpart there yet.
    if (verify.ok()) {
        auto upstreamTask = gitIn(
            git, folder,
            {QStringLiteral("branch"), QStringLiteral("--set-upstream-to"), QStringLiteral("origin/") + target});
        co_await std::move(upstreamTask);
    }
    // The old branch may track paths that the starting point didn't have, so the ignored files are
    // checked a second time, now against what the merge will bring.
    auto mergeAsideTask = setIgnoredAside(git, folder, previous, outcome);
    const QList<SetAside> mergeMoved = co_await std::move(mergeAsideTask);
    auto mergeTask = gitIn(git, folder,
                           ownIdentity()
                               + QStringList{QStringLiteral("merge"), QStringLiteral("--no-edit"),
                                             QStringLiteral("--end-of-options"), previous});
    const GitResult merge = co_await std::move(mergeTask);
    if (merge.ok()) {
        // Files return in the reverse order of their removal: those set aside last come first. The
        // failure path below keeps the same order with three sets.
        putBack(folder, mergeMoved, outcome);
        putBack(folder, moved, outcome);
        co_return;
    }
    // The list must be read before the abort, which clears the unmerged entries from the index.
    auto conflictTask = conflicts(git, folder);
    const QStringList files = co_await std::move(conflictTask);
    auto abortTask = gitIn(git, folder, {QStringLiteral("merge"), QStringLiteral("--abort")});
    co_await std::move(abortTask);
    // The way back to the previous branch is cleared like the way out.
    auto backAsideTask = setIgnoredAside(git, folder, previous, outcome);
    const QList<SetAside> backMoved = co_await std::move(backAsideTask);
    // The abort only undoes the merge and leaves the folder on target, so a checkout is still
    // needed to return.
    auto backTask = gitIn(git, folder, {QStringLiteral("checkout"), previous, QStringLiteral("--")});
    co_await std::move(backTask);
    putBack(folder, backMoved, outcome);
    putBack(folder, mergeMoved, outcome);
    putBack(folder, moved, outcome);
    throw GitSyncException(QStringLiteral("Проект переехал в Gitea, а ваши коммиты в ") + previous
                               + QStringLiteral(" спорят со свежей ") + target + QStringLiteral(". Папка осталась на ")
                               + previous
                               + QStringLiteral(" — ничего не потеряно; решите спор и синхронизируйте снова."),
                           {}, files);
}

// Merges origin's branch and settles conflicts in platform-owned files in the platform's favour.
// An empty list means the merge went through. Otherwise it was aborted, and the list holds the
// paths still in conflict, or a single "?" when git failed without naming a conflict. It works
// with the origin branch already fetched.
QCoro::Task<QStringList> mergeResolvingPlatform(QString git, QString folder, QString branch, SyncOutcome *outcome)
{
    auto asideTask = setIgnoredAside(git, folder, QStringLiteral("origin/") + branch, outcome);
    const QList<SetAside> moved = co_await std::move(asideTask);
    // git wants an identity even for a merge it does not commit.
    auto mergeTask = gitIn(git, folder,
                           appIdentity()
                               + QStringList{QStringLiteral("merge"), QStringLiteral("--no-ff"),
                                             QStringLiteral("--no-commit"), QStringLiteral("--no-overwrite-ignore"),
                                             QStringLiteral("--end-of-options"), QStringLiteral("origin/") + branch});
    const GitResult merge = co_await std::move(mergeTask);
    auto firstTask = conflicts(git, folder);
    const QStringList first = co_await std::move(firstTask);
    const QStringList commitMerge = appIdentity() + QStringList{QStringLiteral("commit"), QStringLiteral("--no-edit")};
    if (merge.ok() && first.isEmpty()) {
        auto commitTask = gitIn(git, folder, commitMerge);
        co_await std::move(commitTask);
        putBack(folder, moved, outcome);
        co_return QStringList();
    }
    QStringList taken;
    for (const QString &path : first) {
        // Files of the user's own are left in conflict here, so a single one is enough to abort
        // the merge below.
        if (!GitSync::platformOwned(path))
            continue;
        // In a merge "theirs" is the side being merged in, here origin's. Literal pathspecs keep
        // special characters in the path from matching other files.
        auto theirsTask = gitIn(git, folder,
                                {QStringLiteral("--literal-pathspecs"), QStringLiteral("checkout"),
                                 QStringLiteral("--theirs"), QStringLiteral("--"), path});
        const GitResult theirs = co_await std::move(theirsTask);
        // This fails when origin's side has deleted the file and there is no version to take. The
        // path stays in conflict and is counted below.
        if (!theirs.ok())
            continue;
        // Adding the file is what marks its conflict as settled in the index.
        auto addTask = gitIn(
            git, folder, {QStringLiteral("--literal-pathspecs"), QStringLiteral("add"), QStringLiteral("--"), path});
        co_await std::move(addTask);
        taken << path;
    }
    // git is asked again instead of subtracting taken from first, so a path whose add failed still
    // counts as open.
    auto remainingTask = conflicts(git, folder);
    const QStringList remaining = co_await std::move(remainingTask);
    // A merge that failed without conflicts (local files in its way) is no resolution either.
    if (!remaining.isEmpty() || (!merge.ok() && first.isEmpty())) {
        // With a platform file and src/a.cpp in conflict, the first is settled and the second
        // remains. The abort then undoes both, and only src/a.cpp is returned.
        auto abortTask = gitIn(git, folder, {QStringLiteral("merge"), QStringLiteral("--abort")});
        co_await std::move(abortTask);
        putBack(folder, moved, outcome);
        co_return remaining.isEmpty() ? QStringList{QStringLiteral("?")} : remaining;
    }
    // The notes are written only once the merge is certain to be kept, so an aborted one leaves no
    // claim in the summary.
    for (const QString &path : taken)
        outcome->keptLocal << path + QStringLiteral(" — взята версия платформы");
    auto commitTask = gitIn(git, folder, commitMerge);
    co_await std::move(commitTask);
    putBack(folder, moved, outcome);
    co_return QStringList();
}

// The keys "ours" and "theirs" are the values resolveConflict accepts as side, and both places
// must change together.
GitSyncException conflictError(const QString &branch, const QStringList &files)
{
    const QList<GitFix> fixes{
        GitFix{QStringLiteral("ours"), QStringLiteral("Оставить мои файлы"),
               QStringLiteral("Спорные файлы останутся вашими. Версия из репозитория ляжет рядом с суффиксом .repo — "
                              "сравните и перенесите нужное."),
               QStringLiteral("git merge -X ours origin/") + branch},
        GitFix{QStringLiteral("theirs"), QStringLiteral("Взять из репозитория"),
               QStringLiteral("Спорные файлы заменятся версией из репозитория. Ваша ляжет рядом с суффиксом .local — "
                              "ничего не пропадёт."),
               QStringLiteral("git merge -X theirs origin/") + branch}};
    return GitSyncException(QStringLiteral("Вы и платформа поменяли одни и те же файлы, и свести их автоматически не "
                                           "вышло. Ничего не потеряно: папка осталась как была. Выберите, чья версия "
                                           "главнее — вторая сохранится рядом отдельным файлом."),
                            fixes, files);
}

// Reads origin's URL from the folder, lets learnFolderHost finish with that URL, and only then
// asks for credentials for it.
QCoro::Task<RunAuth> originAuth(QString git, QString folder, QString projectId)
{
    RunAuth auth;
    auto originTask = originOf(git, folder);
    auth.url = co_await std::move(originTask);
    auto learnTask = learnFolderHost(folder, auth.url, projectId);
    co_await std::move(learnTask);
    auto credentialsTask = credentialsFor(auth.url);
    auth.credentials = co_await std::move(credentialsTask);
    co_return auth;
}

// Sends the branch and reports trouble through outcome->pushError instead of throwing, so a failed
// push doesn't undo the steps before it and the commits wait locally. Refusals are sorted from the
// most specific: another host, an external host, a service host, then a branch that has moved on.
// The last two lead to another attempt, the first two end with advice to the user.
QCoro::Task<void> pushCommits(QString git, QString folder, SyncOutcome *outcome, RunAuth auth, QString cloneUrl)
{
    try {
        // Without a cloneUrl, as in the call from resolveConflict, the auth passed in is replaced
        // by one read from the folder's origin. The host-specific answers below are then skipped
        // too.
        if (cloneUrl.isEmpty()) {
            auto originTask = originAuth(git, folder);
            auth = co_await std::move(originTask);
        }
        auto unpushedTask = hasUnpushed(git, folder);
        const bool unpushed = co_await std::move(unpushedTask);
        if (!unpushed) {
            // A detached head has commits but no branch to push them to:
            // that is said, not passed over as sent.
            if (outcome->committed > 0) {
                auto branchTask = branchOf(git, folder);
                const QString branch = co_await std::move(branchTask);
                if (branch.isEmpty())
                    outcome->pushError = QStringLiteral("папка не на ветке (HEAD отсоединён) — коммит не отправлен");
            }
            co_return;
        }
        // -u records the upstream on the first push, which hasUnpushed and pullTracked rely on
        // later. HEAD stands for the current branch, pushed under its own name.
        const QStringList push{QStringLiteral("push"), QStringLiteral("-u"), QStringLiteral("origin"),
                               QStringLiteral("HEAD")};
        auto pushTask = gitIn(git, folder, push, remoteCall(auth));
        GitResult result = co_await std::move(pushTask);
        // Tested first, because a refusal from a submodule's host would otherwise be blamed on the
        // access to the main repository.
        const QString elsewhere = result.ok() ? QString() : refusedElsewhere(auth.url, result.output());
        if (!elsewhere.isEmpty() && GitSync::gitAuthFailed(result.output())) {
            outcome->pushError = QStringLiteral("нет доступа к ") + elsewhere
                + QStringLiteral(" (подмодуль проекта) — попросите владельца репозитория открыть вам доступ");
            co_return;
        }
        // For an external host nothing is retried: the user is told which token rights are needed.
        if (!result.ok() && !cloneUrl.isEmpty() && isExternal(cloneUrl) && GitSync::gitAuthFailed(result.output())) {
            outcome->pushError = QStringLiteral("нет права записи в ") + GitSync::hostOf(cloneUrl)
                + QStringLiteral(" — выпустите токен с правами repository: Read and Write и укажите "
                                 "его в «Доступ к репозиторию»");
            co_return;
        }
        // The credentials are requested again and the push repeated once. Its result replaces the
        // first, so the check below also sees a rejection that comes only after access was
        // granted.
        if (!result.ok() && !cloneUrl.isEmpty() && isServiceHost(cloneUrl) && GitSync::gitAuthFailed(result.output())) {
            auto freshTask = credentialsFor(cloneUrl, true);
            auth.credentials = co_await std::move(freshTask);
            auto againTask = gitIn(git, folder, push, remoteCall(auth));
            result = co_await std::move(againTask);
        }
        // A rejection means that origin has commits this branch lacks. They are fetched, the local
        // commits are put on top and the push is tried once more. If the rebase fails, result
        // still holds the rejected push, and its first line becomes the error.
        if (!result.ok() && GitSync::pushRejected(result.output())) {
            auto fetchTask = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin")}, remoteCall(auth));
            co_await std::move(fetchTask);
            auto rebaseTask = rebaseOnRemote(git, folder, outcome);
            const GitResult rebase = co_await std::move(rebaseTask);
            if (rebase.ok()) {
                outcome->rebased = true;
                auto againTask = gitIn(git, folder, push, remoteCall(auth));
                result = co_await std::move(againTask);
            }
        }
        if (!result.ok())
            outcome->pushError = GitSync::firstGitLine(result.output());
    } catch (const GitSyncException &error) {
        outcome->pushError = error.message();
    } catch (const std::exception &error) {
        outcome->pushError = QString::fromUtf8(error.what());
    } catch (...) {
        outcome->pushError = QStringLiteral("git push не прошёл");
    }
}

} // namespace git_sync_detail

using namespace git_sync_detail;

// Finishes a conflicted merge with the side the user chose. A trial merge finds the conflicting
// paths, the losing version of each is saved beside the file, the trial is aborted, and a second
// merge lets git settle conflicts by the chosen side. The copies come first because that merge
// leaves the losing text out of the folder's files.
QCoro::Task<SyncOutcome> GitSync::resolveConflict(Project project, QString side)
{
    SyncOutcome outcome;
    // side later becomes an argument of git merge, so anything but the two known words is refused
    // before the folder is touched.
    if (side != QLatin1String("ours") && side != QLatin1String("theirs"))
        throw GitSyncException(QStringLiteral("Неизвестный способ свести правки: ") + side);
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    AppSettings *settings = AppSettings::instance();
    const QString folder = settings ? settings->syncDir(project.id) : QString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw GitSyncException(QStringLiteral("папка проекта не выбрана"));
    auto branchTask = branchOf(git, folder);
    const QString branch = co_await std::move(branchTask);
    if (branch.isEmpty())
        throw GitSyncException(QStringLiteral("в папке нет ветки git"));
    auto authTask = originAuth(git, folder, project.id);
    const RunAuth auth = co_await std::move(authTask);
    auto fetchTask = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin")}, remoteCall(auth));
    co_await std::move(fetchTask);
    const QString theirs = QStringLiteral("origin/") + branch;
    auto asideTask = setIgnoredAside(git, folder, theirs, &outcome);
    const QList<SetAside> moved = co_await std::move(asideTask);
    // Run only to learn which paths conflict. Its result isn't read, since git also exits with an
    // error when it stops at conflicts.
    auto trialTask
        = gitIn(git, folder,
                appIdentity()
                    + QStringList{QStringLiteral("merge"), QStringLiteral("--no-ff"), QStringLiteral("--no-commit"),
                                  QStringLiteral("--end-of-options"), theirs});
    co_await std::move(trialTask);
    auto conflictTask = conflicts(git, folder);
    const QStringList paths = co_await std::move(conflictTask);
    // The copy comes from the side that loses: for "ours" and docs/a.md it is the blob
    // origin/<branch>:docs/a.md, saved under the .repo suffix; for "theirs" it is HEAD:docs/a.md,
    // saved under .local.
    const bool ours = side == QLatin1String("ours");
    QString failure;
    for (const QString &path : paths) {
        // git's own bytes: binaries stay intact.
        auto showTask = gitIn(git, folder,
                              {QStringLiteral("cat-file"), QStringLiteral("blob"),
                               (ours ? theirs : QStringLiteral("HEAD")) + QLatin1Char(':') + path});
        const GitResult shown = co_await std::move(showTask);
        // The losing side may have deleted the file, and then there is no content to keep.
        if (!shown.ok())
            continue;
        // "docs/a.md" gives "docs" and "a.md" gives an empty string, the folder itself. The check
        // keeps the copy from being written through a linked directory that leads out of the
        // project.
        const QString parent = path.contains(QLatin1Char('/')) ? path.section(QLatin1Char('/'), 0, -2) : QString();
        if (!insideFolder(folder, parent)) {
            // The reason is stored rather than thrown, because the trial merge must be aborted and
            // the files set aside returned first.
            failure = linkOutMessage(path);
            break;
        }
        const QString target
            = freeName(folder + QLatin1Char('/') + path, ours ? QStringLiteral(".repo") : QStringLiteral(".local"));
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile file(target);
        // NewOnly refuses a file that already exists, so one that appears after freeName chose the
        // name isn't overwritten. A short write counts as a failure, since an incomplete copy
        // would be the only trace of the losing version.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(shown.out) != shown.out.size()) {
            failure = QStringLiteral("Не удалось сохранить копию ") + path + QStringLiteral(": ") + file.errorString();
            break;
        }
        outcome.keptLocal << QDir(folder).relativeFilePath(target);
    }
    // git won't start another merge while this one is open. The saved copies are untracked, so the
    // abort leaves them in place.
    auto abortTask = gitIn(git, folder, {QStringLiteral("merge"), QStringLiteral("--abort")});
    co_await std::move(abortTask);
    if (!failure.isEmpty()) {
        putBack(folder, moved, &outcome);
        throw GitSyncException(failure);
    }
    auto identityTask = hasIdentity(git, folder);
    const bool identity = co_await std::move(identityTask);
    QStringList args = identity ? QStringList() : appIdentity();
    // -X settles only the hunks that conflict; other changes from both sides are still combined.
    // Here --no-edit takes git's ready message, so no editor opens and waits.
    args << QStringLiteral("merge") << QStringLiteral("--no-ff") << QStringLiteral("-X") << side
         << QStringLiteral("--no-edit") << QStringLiteral("--no-overwrite-ignore") << QStringLiteral("--end-of-options")
         << theirs;
    auto mergeTask = gitIn(git, folder, args);
    const GitResult merge = co_await std::move(mergeTask);
    // Some conflicts can't be settled by -X, such as a file changed on one side and deleted on the
    // other. The merge is then aborted, and the exception shows git's first line.
    if (!merge.ok()) {
        auto abortTask = gitIn(git, folder, {QStringLiteral("merge"), QStringLiteral("--abort")});
        co_await std::move(abortTask);
        putBack(folder, moved, &outcome);
        throw GitSyncException(QStringLiteral("git не смог свести правки даже так:\n") + firstGitLine(merge.output()));
    }
    putBack(folder, moved, &outcome);
    outcome.pulled = true;
    // The merge is already committed, so a push failure doesn't throw here; the caller finds it in
    // outcome.pushError.
    auto pushTask = pushCommits(git, folder, &outcome, auth);
    co_await std::move(pushTask);
    co_return outcome;
}

// Points origin at the project's repository and keeps the earlier one under another name. Returns
// that name, or an empty string when the folder had no origin. The URL is checked before the first
// git command, so a bad one changes nothing.
QCoro::Task<QString> GitSync::switchOrigin(QString folder, QString projectUrl)
{
    const QString url = checkedRepoUrl(projectUrl);
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);
    auto originTask
        = gitIn(git, folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")});
    const GitResult origin = co_await std::move(originTask);
    QString name;
    if (origin.ok()) {
        auto remotesTask = gitIn(git, folder, {QStringLiteral("remote")});
        const GitResult remotes = co_await std::move(remotesTask);
        QStringList names;
        // The final line break also adds an empty name to the list, which no candidate below can
        // equal.
        for (const QString &line : remotes.outText().split(QLatin1Char('\n')))
            names << line.trimmed();
        name = QStringLiteral("before-nolva");
        // Takes the first free name: if the plain one is in use, the suffixes -2, -3 and so on are
        // tried.
        for (int n = 2; names.contains(name); ++n)
            name = QStringLiteral("before-nolva-") + QString::number(n);
        // Renaming keeps the old address and its fetched branches, and frees the name origin for
        // the add below. If it fails, the function throws before anything is added.
        auto renameTask
            = gitIn(git, folder, {QStringLiteral("remote"), QStringLiteral("rename"), QStringLiteral("origin"), name});
        const GitResult renamed = co_await std::move(renameTask);
        if (!renamed.ok())
            throw GitSyncException(QStringLiteral("прежний origin не переименовался: ") + renamed.errText().trimmed());
    }
    auto addTask = gitIn(git, folder, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), url});
    const GitResult added = co_await std::move(addTask);
    if (!added.ok())
        throw GitSyncException(QStringLiteral("репозиторий проекта не подключился: ") + added.errText().trimmed());
    co_return name;
}
