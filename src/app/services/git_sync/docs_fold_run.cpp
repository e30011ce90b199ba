// Folding a differently cased documents folder in the repository: the new
// tree is built in a temporary index, committed on top of the remote tip and
// pushed; only then is the local folder brought in line.
#include "services/git_sync/git_sync_internal.h"

#include "core/clock.h"
#include "services/git_sync/git_listings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace git_sync_detail {

namespace {

// Empty outside tests, which leaves the real check in force. A replacement lets a test play a disk
// that ignores case, or one that does not.
std::function<bool(const QString &, const QString &)> g_sameDirectory;

// Same device and inode mean one directory under two spellings, as Docs and docs are on a disk
// that ignores case. A path that cannot be read counts as different.
bool sameDirectory(const QString &a, const QString &b)
{
    if (g_sameDirectory)
        return g_sameDirectory(a, b);
    struct stat x
    {};
    struct stat y
    {};
    if (::stat(QFile::encodeName(a).constData(), &x) != 0 || ::stat(QFile::encodeName(b).constData(), &y) != 0)
        return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// rename() moves a link itself, not what it points to. On POSIX it also replaces an existing file
// without asking, which is why the merge loop in foldLocal tests the target first.
void renameOrThrow(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw GitSyncException(QStringLiteral("Не удалось перенести ") + from + QStringLiteral(" в ") + to
                               + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
}

// exists() follows links and is false for one whose target is gone; the second test makes such a
// link count as occupying its name.
bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// With Docs among the folders, Docs/a/b.md becomes docs/a/b.md. The slash in the test keeps
// Docsy/b.md from matching, and other paths come back unchanged.
QString foldedTarget(const QString &path, const QStringList &folders)
{
    for (const QString &name : folders) {
        if (path.startsWith(name + QLatin1Char('/')))
            return QStringLiteral("docs/") + path.mid(name.size() + 1);
    }
    return path;
}

// The local follow-up after the fold commit is on the remote.
QCoro::Task<void> foldLocal(QString git, QString folder, QString branch, QString base, DocsFold plan, RunAuth auth,
                            SyncOutcome *outcome)
{
    auto fetchTask = gitIn(git, folder, {QStringLiteral("fetch"), QStringLiteral("origin")}, remoteCall(auth));
    co_await std::move(fetchTask);
    auto headTask = gitIn(git, folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const GitResult head = co_await std::move(headTask);
    auto branchTask = branchOf(git, folder);
    const QString current = co_await std::move(branchTask);
    // Goes on only when the folder stands exactly at the commit the fold was built on, and on the
    // same branch. The reset below then leaves no local commit behind; in other cases the folder
    // is not touched here.
    if (head.outText().trimmed() != base || current != branch)
        co_return;

    // Uncommitted work under the folded folders and docs/ before anything is replaced.
    QStringList scope{QStringLiteral("--literal-pathspecs"),
                      QStringLiteral("status"),
                      QStringLiteral("--porcelain=v1"),
                      QStringLiteral("-z"),
                      QStringLiteral("--untracked-files=all"),
                      QStringLiteral("--"),
                      QStringLiteral("docs")};
    scope << plan.folders;
    auto statusTask = gitIn(git, folder, scope);
    const GitResult status = co_await std::move(statusTask);
    QSet<QString> edited;
    // Entries with a D in their code are left out, since a deleted file has no content to save.
    for (const auto &entry : git_listings::parseStatusZ(status.out)) {
        if (!entry.code.contains(QLatin1Char('D')))
            edited.insert(entry.path);
    }

    // The user's ignored files where the fold puts files are kept beside them.
    auto asideTask = setIgnoredAside(git, folder, QStringLiteral("origin/") + branch, outcome);
    const QList<SetAside> moved = co_await std::move(asideTask);
    // --mixed moves the branch and the index to the folded state but leaves the files on disk
    // alone, so the user's edits are still there to be copied below.
    auto resetTask = gitIn(
        git, folder,
        {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--mixed"), QStringLiteral("origin/") + branch});
    const GitResult reset = co_await std::move(resetTask);
    // The files set aside have to return before requireGit reports the failure.
    if (!reset.ok())
        putBack(folder, moved, outcome);
    requireGit(reset, QStringLiteral("git reset"));
    // Read after the reset, so this is the content of docs/ as the fold left it, and thus what the
    // final checkout will write.
    auto trackedTask = gitIn(git, folder,
                             {QStringLiteral("--literal-pathspecs"), QStringLiteral("ls-files"), QStringLiteral("-z"),
                              QStringLiteral("--"), QStringLiteral("docs")});
    const GitResult trackedList = co_await std::move(trackedTask);
    const QStringList trackedPaths = git_listings::splitNul(trackedList.out);
    const QSet<QString> tracked(trackedPaths.cbegin(), trackedPaths.cend());

    for (const QString &path : edited) {
        const QString target = foldedTarget(path, plan.folders);
        const QString source = folder + QLatin1Char('/') + path;
        if (!QFileInfo(source).isFile() || QFileInfo(source).isSymLink())
            continue;
        // A copy is made only where the edit would be lost: the target is tracked and the final
        // checkout writes it, or a file already stands at the new place. A new Docs/note.md with
        // no docs/note.md present is simply moved along with its folder.
        const bool replaced
            = tracked.contains(target) || (target != path && present(folder + QLatin1Char('/') + target));
        if (!replaced)
            continue;
        // docs/a/b.md gives docs/a. The parent is tested before anything is written, so a linked
        // folder cannot lead the copy outside the project.
        const QString parent = target.section(QLatin1Char('/'), 0, -2);
        if (!insideFolder(folder, parent))
            throw GitSyncException(linkOutMessage(target));
        const QString copy = freeName(folder + QLatin1Char('/') + target, QStringLiteral(".local"));
        // docs/ or a folder inside it may not exist yet at this point.
        QDir().mkpath(QFileInfo(copy).absolutePath());
        if (!QFile::copy(source, copy))
            throw GitSyncException(QStringLiteral("Не удалось сохранить вашу версию ") + path);
        outcome->keptLocal << path + QStringLiteral(" → ") + QDir(folder).relativeFilePath(copy);
    }

    const QString docs = folder + QStringLiteral("/docs");
    // Three cases for each folder: it is docs/ itself under another spelling, docs/ does not exist
    // and the folder takes its name, or both exist and the files are merged one by one. With Docs
    // and DOCS on a disk that tells case apart and no docs/, the first is renamed and the second
    // is merged into it.
    for (const QString &name : plan.folders) {
        const QString other = folder + QLatin1Char('/') + name;
        const QFileInfo otherInfo(other);
        // A linked folder is not walked: its files are not the repository's.
        if (otherInfo.isSymLink() || !otherInfo.isDir())
            continue;
        if (QFileInfo(docs).isSymLink() && !insideFolder(folder, QStringLiteral("docs")))
            throw GitSyncException(linkOutMessage(QStringLiteral("docs")));
        // Goes through a third name because renaming a directory to another spelling of itself can
        // succeed without changing anything: both names already lead to the same entry.
        if (QFileInfo(docs).isDir() && sameDirectory(docs, other)) {
            const QString step = folder + QStringLiteral("/.docs-fold-")
                + QString::number(Clock::instance()->now().toMSecsSinceEpoch() * 1000);
            renameOrThrow(other, step);
            renameOrThrow(step, docs);
            continue;
        }
        // Uses present() so that a broken link called docs counts as taken and is not renamed
        // over.
        if (!present(docs)) {
            renameOrThrow(other, docs);
            continue;
        }
        // Links are moved as links, never followed.
        QDirIterator it(other, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // The list is complete before the first move, because moving files would change the
        // directories under the running iterator.
        QStringList files;
        while (it.hasNext()) {
            const QString entry = it.next();
            const QFileInfo info = it.fileInfo();
            // A link to a directory is listed like a file. Real directories are left out: the
            // needed ones are created under docs/ and the rest go with the old folder.
            if (info.isSymLink() || !info.isDir())
                files << entry;
        }
        for (const QString &file : files) {
            const QString relative = QDir(other).relativeFilePath(file);
            const QString target = docs + QLatin1Char('/') + relative;
            const QString parent = (QStringLiteral("docs/") + relative).section(QLatin1Char('/'), 0, -2);
            if (!insideFolder(folder, parent))
                throw GitSyncException(linkOutMessage(QStringLiteral("docs/") + relative));
            // An edited copy was kept beside the target above.
            if (present(target)) {
                QFile::remove(file);
                continue;
            }
            QDir().mkpath(QFileInfo(target).absolutePath());
            renameOrThrow(file, target);
        }
        // Reached after each listed file was moved or removed, so what is left is the directories.
        // A failed rename throws before this and the remaining files stay.
        QDir(other).removeRecursively();
    }
    // Writes docs/ from the index, which the reset brought to the folded state. This gives the
    // files the versions chosen for conflicts, whatever the renames left on disk; edits to them
    // were copied aside above.
    auto checkoutTask = gitIn(git, folder, {QStringLiteral("checkout"), QStringLiteral("--"), QStringLiteral("docs")});
    const GitResult checkout = co_await std::move(checkoutTask);
    putBack(folder, moved, outcome);
    requireGit(checkout, QStringLiteral("git checkout -- docs"));
}

} // namespace

// Passing an empty function brings the real check back.
void setSameDirectoryForTests(std::function<bool(const QString &, const QString &)> test)
{
    g_sameDirectory = std::move(test);
}

// Gives the committer date of the newest commit reachable from ref that touched path. The date is
// invalid when git fails or no commit matches, so callers must allow for that.
QCoro::Task<QDateTime> lastChange(QString git, QString folder, QString ref, QString path)
{
    auto task
        = gitIn(git, folder,
                {QStringLiteral("--literal-pathspecs"), QStringLiteral("log"), QStringLiteral("-1"),
                 QStringLiteral("--format=%cI"), QStringLiteral("--end-of-options"), ref, QStringLiteral("--"), path});
    const GitResult result = co_await std::move(task);
    if (!result.ok())
        co_return QDateTime();
    co_return QDateTime::fromString(result.outText().trimmed(), Qt::ISODate);
}

// Listing, dates, new tree and parent commit are taken from one hash, base, so a fetch in between
// cannot mix two states. The order matters: questions come first, then the commit, the push, and
// the local folder last. A stop before the push leaves the remote and the user's files as they
// were.
QCoro::Task<void> foldDocs(QString git, QString folder, QString branch, SyncOutcome *outcome, DocsChooser chooser,
                           RunAuth auth)
{
    auto baseTask = gitIn(git, folder,
                          {QStringLiteral("rev-parse"), QStringLiteral("-q"), QStringLiteral("--verify"),
                           QStringLiteral("--end-of-options"), QStringLiteral("origin/") + branch});
    const GitResult baseResult = co_await std::move(baseTask);
    // The branch is not on origin, so there is nothing to fold.
    if (!baseResult.ok())
        co_return;
    const QString base = baseResult.outText().trimmed();
    auto listTask = gitIn(git, folder,
                          {QStringLiteral("-c"), QStringLiteral("core.quotepath=false"), QStringLiteral("ls-tree"),
                           QStringLiteral("-r"), QStringLiteral("-l"), QStringLiteral("-z"), base});
    const GitResult listing = co_await std::move(listTask);
    requireGit(listing, QStringLiteral("git ls-tree"));
    DocsFold plan = planDocsFold(TreeEntry::parse(listing.outText(), true));
    if (!plan.needed())
        co_return;
    const QString names = plan.folders.join(QStringLiteral(", "));
    DocsChoice choice;
    if (!plan.conflicts.isEmpty()) {
        // Writes the dates into the plan itself, because the chooser is handed these same entries.
        for (DocsDuplicate &duplicate : plan.conflicts) {
            auto docsTask = lastChange(git, folder, base, duplicate.docsEntry.path);
            duplicate.docsChanged = co_await std::move(docsTask);
            auto otherTask = lastChange(git, folder, base, duplicate.otherEntry.path);
            duplicate.otherChanged = co_await std::move(otherTask);
        }
        // A caller that cannot ask passes no chooser and gets the conflict as an error; no version
        // is picked for the user.
        if (!chooser)
            throw GitSyncException(QStringLiteral("В репозитории две папки документов — ") + names
                                   + QStringLiteral(" и docs — и в них есть файлы с одинаковыми именами, но разным "
                                                    "содержимым (")
                                   + QString::number(plan.conflicts.size())
                                   + QStringLiteral("). Откройте «Файлы» → «Синхронизировать»: Helper спросит, какую "
                                                    "версию оставить."));
        auto choosing = chooser(plan.conflicts);
        const std::optional<DocsChoice> chosen = co_await std::move(choosing);
        // No value means that nothing was chosen. The new tree has not been started yet, so there
        // is nothing to undo.
        if (!chosen)
            throw GitSyncException(QStringLiteral("Синхронизация остановлена: не выбрано, какие версии документов "
                                                  "оставить. Папка ")
                                   + names + QStringLiteral(" осталась как была."));
        choice = *chosen;
    }
    // Declared outside the block because only the hash is needed later; the temporary folder with
    // its index is deleted when the block ends.
    QString commit;
    {
        QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/nolva-docs-fold-XXXXXX"));
        if (!temporary.isValid())
            throw GitSyncException(QStringLiteral("Не удалось создать временную папку: ") + temporary.errorString());
        GitCall withIndex;
        // Points git at an index of its own, so the user's staged changes stay as they are.
        // read-tree, update-index and write-tree must all get withIndex; without it one of them
        // would work on the real index.
        withIndex.env.insert(QStringLiteral("GIT_INDEX_FILE"), temporary.filePath(QStringLiteral("index")));
        auto readTask = gitIn(git, folder, {QStringLiteral("read-tree"), base}, withIndex);
        const GitResult read = co_await std::move(readTask);
        if (!read.ok())
            throw GitSyncException(QStringLiteral("git read-tree: ") + GitSync::firstGitLine(read.errText()));
        // The edits go in through standard input, NUL-separated to match -z, so unusual characters
        // in names need no quoting and a long plan meets no limit on arguments.
        auto updateTask = GitRunner::runInput(git,
                                              {QStringLiteral("-C"), folder, QStringLiteral("update-index"),
                                               QStringLiteral("-z"), QStringLiteral("--index-info")},
                                              docsFoldIndexInfo(plan, choice), withIndex);
        const GitResult update = co_await std::move(updateTask);
        if (!update.ok())
            throw GitSyncException(QStringLiteral("git update-index: ") + GitSync::firstGitLine(update.errText()));
        auto treeTask = gitIn(git, folder, {QStringLiteral("write-tree")}, withIndex);
        const GitResult tree = co_await std::move(treeTask);
        if (!tree.ok())
            throw GitSyncException(QStringLiteral("git write-tree: ") + GitSync::firstGitLine(tree.errText()));
        // commit-tree writes a commit with base as its parent but moves no branch, so until the
        // push the local branch does not know of it.
        auto commitTask
            = gitIn(git, folder,
                    appIdentity()
                        + QStringList{QStringLiteral("commit-tree"), tree.outText().trimmed(), QStringLiteral("-p"),
                                      base, QStringLiteral("-m"),
                                      QStringLiteral("Папка ") + names
                                          + QStringLiteral(" приведена к docs — служебная папка документов")});
        const GitResult made = co_await std::move(commitTask);
        if (!made.ok())
            throw GitSyncException(QStringLiteral("git commit-tree: ") + GitSync::firstGitLine(made.errText()));
        commit = made.outText().trimmed();
    }
    // Pushes the bare hash to the branch without force. If someone has pushed since base was read,
    // the remote refuses and its newer commits are kept.
    auto pushTask
        = gitIn(git, folder,
                {QStringLiteral("push"), QStringLiteral("origin"), commit + QStringLiteral(":refs/heads/") + branch},
                remoteCall(auth));
    const GitResult push = co_await std::move(pushTask);
    if (!push.ok())
        throw GitSyncException(
            QStringLiteral("В репозитории папка ") + names
            + QStringLiteral(" вместо docs. На маке и Windows она ложится с docs в одну папку, и "
                             "синхронизация не проходит. Helper перенёс бы её в docs, но репозиторий "
                             "не принял изменение: ")
            + GitSync::firstGitLine(push.errText() + push.outText()));
    // Runs only after the remote has accepted the commit. It may return without touching the
    // folder, and the fold is still reported below because the repository has changed.
    auto localTask = foldLocal(git, folder, branch, base, plan, auth, outcome);
    co_await std::move(localTask);
    // Dropped duplicates are not counted: 3 moves, 2 drops and 1 conflict give 4, whichever
    // version was kept.
    outcome->foldedFiles = int(plan.moves.size() + plan.conflicts.size());
    outcome->foldedFrom = names;
}

} // namespace git_sync_detail
