// One folder synchronisation: the repository record, the published
// documents, clone or connect or pull, the own branch, commit and push, new
// documents offered for upload and the documents copy brought up to date.
// Runs of one folder are queued; runs of different folders go side by side.
// A run that finds the folder as the last complete run left it, on both
// sides, stops after those checks.
#include "services/git_sync/git_sync_internal.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/local_store.h"
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_projects.h"
#include "services/api/nolva_api_repo.h"
#include "services/git_sync/git_listings.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/ports/documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QPointer>

#include <coroutine>
#include <deque>
#include <memory>

using namespace git_sync_detail;

namespace {

// The folder queue: one run at a time per folder, in call order.
struct Waiter
{
    // Null until the run suspends. If release() comes before that, it only sets ready, and
    // await_ready then lets the run go on without suspending.
    std::coroutine_handle<> handle;
    bool ready = false;
};

struct FolderQueue
{
    // Stays true while a turn passes from one run to the next and turns false only when release()
    // finds nobody waiting.
    bool busy = false;
    std::deque<std::shared_ptr<Waiter>> waiting;
};

// Look an entry up again by key after an await instead of keeping the reference: inserting another
// folder can move the hash's values.
QHash<QString, FolderQueue> &queues()
{
    static QHash<QString, FolderQueue> all;
    return all;
}

// Holds a queued run until release() marks its Waiter ready. The shared pointer keeps the Waiter
// alive once it has been taken off the queue.
struct TurnAwaiter
{
    std::shared_ptr<Waiter> waiter;
    bool await_ready() const noexcept { return waiter->ready; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
};

// Ends the current run's turn. With A running and B and C waiting, A's call takes B off the front
// and leaves busy true, so a new run D still lines up behind C. Call it once per turn, with the
// key the turn was taken under, or the waiting runs never resume.
void release(const QString &key)
{
    FolderQueue &queue = queues()[key];
    if (queue.waiting.empty()) {
        queue.busy = false;
        return;
    }
    const std::shared_ptr<Waiter> next = queue.waiting.front();
    queue.waiting.pop_front();
    next->ready = true;
    if (next->handle) {
        // Resumed from the event loop, not from inside the run that ended.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next->handle.resume(); }, Qt::QueuedConnection);
    }
}

// Two spellings of one folder, such as a path through a symbolic link, must give one key, or two
// runs would work in it at once. Only an existing folder has a canonical path, so one still to be
// cloned falls back to its cleaned absolute path.
QString queueKey(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

// What a folder looked like when its last run had done every step: its
// branch, commit, upstream and remote refs, with the run's parameters. A
// later run that finds the same, with nothing changed in the work tree,
// has nothing to pull, commit or push.
QHash<QString, QByteArray> &settledFolders()
{
    static QHash<QString, QByteArray> all;
    // The initialiser runs on the first call only, so the reset is registered once however often
    // the hash is asked for.
    static const bool registered = [] {
        TestResets::add(QStringLiteral("GitSyncSettled"), [] { settledFolders().clear(); });
        return true;
    }();
    Q_UNUSED(registered);
    return all;
}

// The folder's state as settledFolders() keeps it, or empty when the work
// tree has changes, the branch has no upstream or differs from it.
QCoro::Task<QByteArray> settledState(QString git, QString folder, QByteArray run)
{
    // With -z the entries are separated by NUL bytes and file names come unquoted. The branch
    // headers name the commit, branch and upstream, which is how these get into the returned
    // state.
    auto statusTask = gitIn(
        git, folder,
        {QStringLiteral("status"), QStringLiteral("--porcelain=v2"), QStringLiteral("--branch"), QStringLiteral("-z")});
    const GitResult status = co_await std::move(statusTask);
    if (!status.ok())
        co_return {};
    bool upstream = false;
    bool even = false;
    for (const QByteArray &entry : status.out.split('\0')) {
        if (entry.isEmpty())
            continue;
        // Headers start with "# ". Anything else is a changed, unmerged or untracked path, so the
        // folder is not settled.
        if (!entry.startsWith("# "))
            co_return {};
        upstream = upstream || entry.startsWith("# branch.upstream ");
        // Ahead and behind counts: one unpushed commit reads "+1 -0" and leaves even false. Git
        // omits this header when the upstream ref does not exist, which also gives an empty state.
        even = even || entry == "# branch.ab +0 -0";
    }
    if (!upstream || !even)
        co_return {};
    // The refs of every origin branch are recorded, not just the upstream, so a fetch that moves
    // another branch, such as the default one, makes the state differ as well.
    auto refsTask = gitIn(git, folder,
                          {QStringLiteral("for-each-ref"), QStringLiteral("--format=%(objectname) %(refname)"),
                           QStringLiteral("refs/remotes/origin")});
    const GitResult refs = co_await std::move(refsTask);
    if (!refs.ok())
        co_return {};
    co_return run + '\n' + status.out + '\n' + refs.out;
}

// Whether the agent-rule step changed what git tracks or would add.
QCoro::Task<bool> rulesChanged(QString git, QString folder)
{
    // Limited to the paths listed here, changed or untracked. A failed status counts as a change,
    // so the run commits and pushes as usual instead of skipping those steps on no evidence.
    auto task = gitIn(git, folder,
                      {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--"),
                       QStringLiteral("AGENTS.md"), QStringLiteral("CLAUDE.md"), QStringLiteral(".gitignore"),
                       QStringLiteral(".claude"), QStringLiteral(".agents")});
    const GitResult status = co_await std::move(task);
    co_return !status.ok() || !git_listings::nonBlankLines(status.outText()).isEmpty();
}

QString text(const QJsonObject &record, const char *key)
{
    // A missing key, a null or a number reads as an empty string, so callers need to test for
    // emptiness only.
    const QJsonValue value = record.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

bool hasEntries(const QString &folder)
{
    // Hidden and system entries count too: git clone refuses a target that is not empty, so a
    // folder holding a single dotfile has to be connected instead. A missing path or a plain file
    // gives false.
    const QFileInfo info(folder);
    return info.isDir()
        && !QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

// Arguments are taken by value because the run starts this task detached and may end before it
// does. A failure is dropped, since the synchronisation itself is already done.
QCoro::Task<void> reportEvent(QString projectId, QString title)
{
    try {
        auto task = NolvaApi::appEvent(projectId, QStringLiteral("app.files.sync"), title);
        co_await std::move(task);
    } catch (...) {
    }
}

// Does the work of one turn; the caller must hold the folder's queue. Repository access, pull and
// conflict failures are thrown and end the run, while failures of publishing, the local store,
// uploads and the documents copy are swallowed or noted in the outcome so that the git work still
// completes.
QCoro::Task<SyncOutcome> runOnce(Project project, QString folder, SyncOptions options)
{
    SyncOutcome outcome;
    // Captures options by reference, which holds across awaits because the parameter lives in this
    // coroutine's frame.
    const auto stage = [&options](const QString &text) {
        if (options.onStage)
            options.onStage(text);
    };
    auto findTask = GitRunner::find();
    const QString git = co_await std::move(findTask);

    stage(QStringLiteral("обновляю файлы платформы в репозитории"));
    auto recordTask = NolvaApi::repo(project.id);
    QJsonObject record = co_await std::move(recordTask);
    // The record is read a second time after creation, because the steps below need the clone
    // address of the new repository.
    if (!record.value(QStringLiteral("exists")).toBool()) {
        stage(QStringLiteral("создаю репозиторий проекта"));
        auto createTask = NolvaApi::createRepo(project.id);
        co_await std::move(createTask);
        auto againTask = NolvaApi::repo(project.id);
        record = co_await std::move(againTask);
    }
    // Comes before the fetch, so files published to the repository now can arrive in this same
    // run. A failure leaves platformFiles at its initial value and the run goes on.
    try {
        auto publishTask = NolvaApi::publishDocs(project.id);
        outcome.platformFiles = co_await std::move(publishTask);
    } catch (...) {
    }
    const QString given = text(record, "clone_url").trimmed();
    if (given.isEmpty())
        throw GitSyncException(QStringLiteral("у проекта нет адреса репозитория"));
    const QString url = GitSync::checkedRepoUrl(given);
    const QString webUrl = text(record, "web_url").trimmed();
    const QString provider = text(record, "provider");
    const bool gitea = provider == QLatin1String("gitea");
    noteRecord(url, provider == QLatin1String("external"));

    // The caller's choice wins over the branch the service names. If neither gives one, the name
    // stays empty and the run keeps to the branch the folder is on. A name from either source goes
    // through checkBranch before other git commands use it.
    QString myBranch = options.myBranch.trimmed();
    if (myBranch.isEmpty()) {
        try {
            auto infoTask = NolvaApi::mergeInfo(project.id);
            const QJsonObject info = co_await std::move(infoTask);
            myBranch = text(info, "my_branch").trimmed();
        } catch (...) {
        }
    }
    if (!myBranch.isEmpty()) {
        auto checkTask = GitSync::checkBranch(git, myBranch);
        co_await std::move(checkTask);
    }

    RunAuth auth;
    auth.url = url;
    auto credentialsTask = credentialsFor(url);
    auth.credentials = co_await std::move(credentialsTask);

    // From here an exception leaves the folder without a settled entry, so the next run does every
    // step.
    const QString key = queueKey(folder);
    // Taken out until this run has done every step again.
    const QByteArray lastSettled = settledFolders().take(key);
    // The run's own parameters: a run given others does every step.
    const QByteArray run = (url + QLatin1Char('\n') + myBranch + QLatin1Char('\n') + provider + QLatin1Char('\n')
                            + text(record, "former_branch").trimmed())
                               .toUtf8();
    // Nothing changed on either side since the last complete run.
    bool settled = false;
    if (QFileInfo(folder + QStringLiteral("/.git")).isDir()) {
        stage(QStringLiteral("забираю свежее из репозитория"));
        auto originTask = originOf(git, folder);
        const QString origin = co_await std::move(originTask);
        // Origin may match either the clone address or the web address of the project. A folder
        // whose git has no origin counts as foreign too. The exception comes before the fetch or
        // any commit, so the user's own repository is left as it was.
        const bool foreign = origin.isEmpty()
            || (!GitSync::sameGitRepo(origin, url) && (webUrl.isEmpty() || !GitSync::sameGitRepo(origin, webUrl)));
        if (foreign)
            throw GitForeignOrigin(GitSync::publicGitUrl(origin), GitSync::publicGitUrl(url));
        // Same repository under another spelling, for instance its web address: origin is
        // rewritten so that later commands that go through origin use the checked address.
        if (origin != url) {
            auto setTask = gitIn(git, folder,
                                 {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), url});
            co_await std::move(setTask);
        }
        auto fetchTask = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin")}, remoteCall(auth));
        const GitResult fetch = co_await std::move(fetchTask);
        // A failed fetch does not end the run here; the pull below meets the same remote and
        // reports the error. It does rule out settled, because old remote refs would match the old
        // state and hide new commits.
        if (fetch.ok() && !lastSettled.isEmpty()) {
            auto stateTask = settledState(git, folder, run);
            const QByteArray now = co_await std::move(stateTask);
            settled = now == lastSettled;
        }
        if (settled) {
            // As a pull that found nothing new.
            outcome.pulled = true;
        } else {
            if (fetch.ok()) {
                auto branchTask = defaultBranch(git, folder);
                const QString branch = co_await std::move(branchTask);
                auto foldTask = foldDocs(git, folder, branch, &outcome, options.chooseDocs, auth);
                co_await std::move(foldTask);
            }
            if (gitea) {
                auto legacyTask = leaveLegacyMain(git, folder, myBranch.isEmpty() ? QStringLiteral("local") : myBranch,
                                                  text(record, "former_branch").trimmed(), &outcome);
                co_await std::move(legacyTask);
            }
            // Local work is committed before the branch change and the pull, since git refuses a
            // rebase over uncommitted changes and a merge that would overwrite them.
            auto commitTask = commitLocalWork(git, folder);
            outcome.committed = co_await std::move(commitTask);
            if (!myBranch.isEmpty()) {
                stage(QStringLiteral("перехожу в свою ветку ") + myBranch);
                auto ownTask = toOwnBranch(git, folder, myBranch, &outcome);
                co_await std::move(ownTask);
            }
            auto pullTask = pullTracked(git, folder, auth, &outcome);
            GitResult pull = co_await std::move(pullTask);
            // A refusal is sorted by who refused. Another address than the project's gets its own
            // error, and an external host means the user has to enter an access. Only for the
            // service's own host are credentials requested anew and the pull tried once more; a
            // second refusal ends the run. The new credentials stay in auth, so the push uses them
            // as well.
            if (!pull.ok() && GitSync::gitAuthFailed(pull.output())) {
                const QString elsewhere = refusedElsewhere(url, pull.output());
                if (!elsewhere.isEmpty())
                    throw elsewhereException(elsewhere, pull.joined());
                if (!isServiceHost(url))
                    throw accessNeeded(url, pull.joined());
                auto freshTask = credentialsFor(url, true);
                auth.credentials = co_await std::move(freshTask);
                auto againTask = pullTracked(git, folder, auth, &outcome);
                pull = co_await std::move(againTask);
                if (!pull.ok() && GitSync::gitAuthFailed(pull.output())) {
                    const QString later = refusedElsewhere(url, pull.output());
                    if (!later.isEmpty())
                        throw elsewhereException(later, pull.joined());
                    throw authException(QStringLiteral("обновление"), pull.joined());
                }
            }
            if (!pull.ok()) {
                // Files that stand in the way of the pull are set aside rather than overwritten,
                // then the pull is repeated once. Git quotes unusual names in its messages, hence
                // the unquoting. A tracked file that was moved would otherwise read as deleted, so
                // the moved paths are restored from HEAD first.
                const QStringList blocked = GitSync::blockedByLocalFiles(pull.output());
                if (!blocked.isEmpty()) {
                    QStringList moved;
                    for (const QString &path : blocked) {
                        moved << git_listings::unquotePath(path);
                        moveAside(folder, moved.last(), &outcome);
                    }
                    auto restoreTask = restoreFromHead(git, folder, moved);
                    co_await std::move(restoreTask);
                    auto againTask = pullTracked(git, folder, auth, &outcome);
                    pull = co_await std::move(againTask);
                }
            }
            bool pulled = pull.ok();
            // Looks at the latest pull, which may be the repeated one. A rebase is tried first,
            // and a merge that settles platform files only if it fails. An empty list from the
            // merge means nothing is left in dispute, and the outcome then says rebased as well.
            if (!pull.ok() && GitSync::divergedBranches(pull.output())) {
                stage(QStringLiteral("переношу свою работу поверх свежего"));
                auto rebaseTask = rebaseOnRemote(git, folder, &outcome);
                const GitResult rebase = co_await std::move(rebaseTask);
                if (!rebase.ok()) {
                    stage(QStringLiteral("развожу спорные файлы"));
                    auto branchTask = branchOf(git, folder);
                    const QString branch = co_await std::move(branchTask);
                    // Placeholder for the case without a current branch, such as a detached HEAD:
                    // no merge is tried and the list stays non-empty, so the conflict error is
                    // thrown.
                    QStringList remaining{QStringLiteral("?")};
                    if (!branch.isEmpty()) {
                        auto mergeTask = mergeResolvingPlatform(git, folder, branch, &outcome);
                        remaining = co_await std::move(mergeTask);
                    }
                    if (!remaining.isEmpty())
                        throw conflictError(branch, remaining);
                }
                outcome.rebased = true;
                pulled = true;
            }
            if (!pulled) {
                // The branch is not on the remote (yet, or any more): nothing to pull.
                const QString err = pull.errText();
                // For example, an own branch that was never pushed. pulled stays false in the
                // outcome and the run goes on to the push. Any other failure is thrown, with its
                // text passed through publicGitText first.
                if (!err.contains(QLatin1String("couldn't find remote ref"))
                    && !err.contains(QLatin1String("but no such ref was fetched")))
                    throw GitSyncException(QStringLiteral("git pull не прошёл:\n")
                                           + GitSync::publicGitText(pull.joined()));
            } else {
                outcome.pulled = true;
            }
        }
    } else {
        if (hasEntries(folder)) {
            stage(QStringLiteral("подключаю репозиторий к папке"));
            auto adoptTask = adopt(git, folder, &auth, &outcome);
            co_await std::move(adoptTask);
        } else {
            stage(QStringLiteral("клонирую репозиторий в папку"));
            // The command is a callable taking credentials, so authed decides what to present and
            // returns what it used for the later steps. "--" keeps an address or folder that
            // begins with a dash from being read as an option.
            auto cloneTask = authed(url, [git, url, folder](std::optional<GitCredentials> credentials) {
                GitCall call;
                call.credentials = credentials;
                call.remoteUrl = url;
                return GitRunner::run(git, {QStringLiteral("clone"), QStringLiteral("--"), url, folder}, call);
            });
            const Authed clone = co_await std::move(cloneTask);
            auth.credentials = clone.credentials;
            if (!clone.result.ok()) {
                const QString output = clone.result.joined();
                if (GitSync::gitAuthFailed(output))
                    throw authException(QStringLiteral("клонирование"), output);
                throw GitSyncException(QStringLiteral("git clone не прошёл:\n") + GitSync::publicGitText(output));
            }
        }
        // Set for a connected folder as well as for a cloned one.
        outcome.cloned = true;
        auto branchTask = defaultBranch(git, folder);
        const QString branch = co_await std::move(branchTask);
        // A remote whose HEAD names a missing branch leaves the clone unborn:
        // the default branch is checked out instead.
        auto headTask = gitIn(
            git, folder,
            {QStringLiteral("rev-parse"), QStringLiteral("-q"), QStringLiteral("--verify"), QStringLiteral("HEAD")});
        const GitResult head = co_await std::move(headTask);
        // rev-parse --verify fails while HEAD has no commit. -B creates the branch or resets it to
        // the remote one, and the closing "--" marks the name as a revision, not a path.
        if (!head.ok()) {
            auto checkoutTask = gitIn(git, folder,
                                      {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-B"), branch,
                                       QStringLiteral("origin/") + branch, QStringLiteral("--")});
            co_await std::move(checkoutTask);
        }
        auto foldTask = foldDocs(git, folder, branch, &outcome, options.chooseDocs, auth);
        co_await std::move(foldTask);
    }

    QDir().mkpath(folder + QStringLiteral("/docs"));
    QDir().mkpath(folder + QStringLiteral("/.nolva"));
    // The local store is a side matter here: if it cannot be moved into the folder, the
    // synchronisation carries on.
    try {
        auto storeTask = LocalStore::adopt(project.id, folder + QStringLiteral("/.nolva"), project.slug);
        outcome.movedToStore = co_await std::move(storeTask);
    } catch (...) {
    }
    stage(QStringLiteral("обновляю правила для агента"));
    auto writeTask = writeAgentRules(folder, gitea, project.id);
    co_await std::move(writeTask);
    stage(QStringLiteral("отправляю изменения в репозиторий"));
    bool toSend = true;
    // The rules are written even in a settled run and may differ from the last ones, so only a
    // change in them makes such a run commit and push.
    if (settled) {
        auto rulesTask = rulesChanged(git, folder);
        toSend = co_await std::move(rulesTask);
    }
    if (toSend) {
        // Picks up what the steps after the first commit wrote, such as folded documents and agent
        // rules. After a clone or connect it is this function's only commitLocalWork call. The
        // result is added to the earlier figure, not put in its place.
        auto secondCommit = commitLocalWork(git, folder);
        outcome.committed += co_await std::move(secondCommit);
        auto pushTask = pushCommits(git, folder, &outcome, auth, url);
        co_await std::move(pushTask);
    }
    // Nothing was sent, so the state taken out at the start still holds and goes back. After a
    // push it is read anew, because the push moved the remote ref. A push error, or an empty state
    // from a changed work tree, stores nothing and the next run does every step.
    if (!toSend) {
        settledFolders().insert(key, lastSettled);
    } else if (outcome.pushError.isEmpty()) {
        auto stateTask = settledState(git, folder, run);
        const QByteArray state = co_await std::move(stateTask);
        if (!state.isEmpty())
            settledFolders().insert(key, state);
    }

    // Held across the awaits below: a port replaced meanwhile is not called.
    QPointer<Documents> docs = Ports::get<Documents>();
    if (options.confirmUpload && docs) {
        stage(QStringLiteral("ищу новые файлы в папке"));
        QStringList candidates;
        try {
            auto newTask = docs->newOwnFiles(project.id, folder);
            candidates = co_await std::move(newTask);
        } catch (...) {
        }
        // The question shows absolute paths while the upload needs relative ones, so this maps
        // them back: "/work/p/docs/a.pdf" gives "docs/a.pdf" for folder "/work/p".
        QHash<QString, QString> relativeOf;
        QStringList full;
        for (const QString &relative : candidates) {
            const QString path = folder + QLatin1Char('/') + relative;
            relativeOf.insert(path, relative);
            full << path;
        }
        if (!full.isEmpty()) {
            auto confirmTask = options.confirmUpload(full);
            const QStringList chosen = co_await std::move(confirmTask);
            if (!chosen.isEmpty()) {
                stage(QStringLiteral("загружаю файлы на платформу"));
                for (const QString &path : chosen) {
                    // A chosen path that was not among the candidates gives an empty relative path
                    // and is counted in uploaded instead of docsUploaded.
                    const QString relative = relativeOf.value(path);
                    DocumentUploadOptions upload;
                    upload.path = relative;
                    // Each file has its own try, so one failed upload is noted by name and the
                    // rest still go.
                    try {
                        auto uploadTask
                            = NolvaApi::uploadDocument(project.id, path, QFileInfo(path).fileName(), upload);
                        co_await std::move(uploadTask);
                        if (relative.isEmpty())
                            ++outcome.uploaded;
                        else
                            ++outcome.docsUploaded;
                    } catch (...) {
                        QString why = errorText(std::current_exception());
                        // The prefix is 11 characters long: "Exception: no space" becomes "no
                        // space".
                        if (why.startsWith(QLatin1String("Exception: ")))
                            why = why.mid(11);
                        outcome.uploadErrors << QFileInfo(path).fileName() + QStringLiteral(": ") + why;
                    }
                }
            }
        }
    }
    // Tested again because the port may have gone during the question or the uploads. It runs in
    // settled runs too, since documents on the platform can change without a commit, and after the
    // uploads so that new documents are taken into account.
    if (docs) {
        stage(QStringLiteral("сверяю документы с платформой"));
        try {
            auto docsTask = docs->sync(project.id, folder);
            outcome.docChanges += co_await std::move(docsTask);
        } catch (...) {
            outcome.docsError = errorText(std::current_exception());
        }
    }
    // Not awaited: the caller gets the outcome without waiting for the event to be delivered.
    if (!options.quiet)
        detach(reportEvent(project.id, outcome.message()), nullptr, QStringLiteral("sync app event"));
    co_return outcome;
}

} // namespace

QCoro::Task<SyncOutcome> GitSync::sync(Project project, QString folder, SyncOptions options)
{
    folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Computed once and reused for release(). Cloning creates the folder, after which queueKey()
    // could return a different, canonical path and the turn would never be ended.
    const QString key = queueKey(folder);
    FolderQueue &queue = queues()[key];
    // No await stands between this test and setting busy, so another call on the same thread
    // cannot slip in. A run that waited does not set busy, because release() left it true for it.
    if (queue.busy) {
        auto waiter = std::make_shared<Waiter>();
        queue.waiting.push_back(waiter);
        // A local, not a temporary: GCC 12 may destroy a co_await temporary twice.
        TurnAwaiter turn{waiter};
        co_await turn;
    } else {
        queue.busy = true;
    }
    // The exception is kept and rethrown after release(), so success and failure share one release
    // and a failed run does not block those behind it.
    std::exception_ptr failure;
    SyncOutcome outcome;
    try {
        auto task = runOnce(std::move(project), folder, std::move(options));
        outcome = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    release(key);
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}
