/*
 * Moves the legacy service folder to its present place in a project and in its lane worktrees,
 * corrects the ignore rules and commits the result. For one folder, pending tells whether work is
 * due and prepare carries it out; the launcher gathers the folders, holds back while an agent
 * works in them and lets simultaneous callers share one run. An empty string means that the caller
 * may go on, any other is the reason it may not. File failures are thrown, and the launcher turns
 * them into such a reason.
 */
#include "core/app_settings.h"
#include "core/async.h"
#include "services/agents/agent_processes.h"
#include "services/express_build/express_launch.h"

#include "services/express_build/express_build.h"
#include "services/express_build/express_git.h"
#include "services/express_build/express_lanes.h"
#include "services/express_build/express_plan_commit.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

QString joinIds(const QList<qint64> &ids)
{
    QStringList parts;
    for (const qint64 id : ids)
        parts << QString::number(id);
    return parts.join(QStringLiteral(", "));
}

// QFileInfo::exists follows links and is false for a broken one. Testing the link as well keeps
// such a name from being taken as free.
bool existsNoFollow(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// For PLAN.md the names tried are PLAN.md.old, PLAN.md.old2, PLAN.md.old3 and so on, until one is
// not taken.
QString freeOldName(const QString &target)
{
    QString candidate = target + QStringLiteral(".old");
    for (int n = 2; existsNoFollow(candidate); ++n)
        candidate = target + QStringLiteral(".old") + QString::number(n);
    return candidate;
}

void makeParent(const QString &file)
{
    const QString parent = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(parent))
        throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось создать папку"), parent));
}

// QFile::rename does not overwrite, so a target that exists ends in the exception. The callers
// pass a name they have just found free.
void moveFile(const QString &from, const QString &to)
{
    makeParent(to);
    if (!QFile::rename(from, to))
        throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось перенести файл"), from));
}

QString movedMessage(bool folderMoved)
{
    return folderMoved ? QStringLiteral("Служебная папка экспресса: .express → .nolva/express")
                       : QStringLiteral(".gitignore: папка экспресса .nolva/express — в git");
}

} // namespace

// ---- The folder's own steps ----

bool ExpressPaths::_isRepo(const QString &folder)
{
    // Accepts a folder as well as a file: in a linked worktree .git is a small file that points to
    // the real git directory.
    return QFileInfo::exists(folder + QStringLiteral("/.git"));
}

QString ExpressPaths::_read(const QString &file)
{
    return ExpressFiles::readTextOrEmpty(file);
}

QCoro::Task<bool> ExpressPaths::_midway(QString folder)
{
    // Git is asked for the directory because in a worktree it lies outside the folder, and the
    // state files of a merge or rebase are kept there.
    auto asking = ExpressGit::run(folder, {QStringLiteral("rev-parse"), QStringLiteral("--git-dir")});
    const ExpressGitResult result = co_await std::move(asking);
    if (!result.ok || result.out.isEmpty())
        co_return false;
    // The answer may be relative, such as ".git", and is then taken from the folder that was asked
    // about.
    const QString gitDir = QDir::isAbsolutePath(result.out) ? result.out : folder + u'/' + result.out;
    // These files exist while a merge, cherry-pick or revert is unfinished, and the two folders
    // below while a rebase is.
    for (const char *file : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
        if (QFileInfo(gitDir + u'/' + QLatin1String(file)).isFile())
            co_return true;
    }
    for (const char *dir : {"rebase-merge", "rebase-apply"}) {
        if (QFileInfo(gitDir + u'/' + QLatin1String(dir)).isDir())
            co_return true;
    }
    co_return false;
}

// Git resolves the path because worktrees share the info/exclude of the main repository. The path
// comes back even when no such file exists, so callers must allow for that.
QCoro::Task<std::optional<QString>> ExpressPaths::_excludeFile(QString folder)
{
    auto asking = ExpressGit::run(
        folder, {QStringLiteral("rev-parse"), QStringLiteral("--git-path"), QStringLiteral("info/exclude")});
    const ExpressGitResult result = co_await std::move(asking);
    if (!result.ok || result.out.isEmpty())
        co_return std::nullopt;
    co_return QDir::isAbsolutePath(result.out) ? result.out : folder + u'/' + result.out;
}

// A free target takes the whole folder in one rename. Otherwise the trees are merged file by file,
// and nothing already in the target is overwritten.
void ExpressPaths::_move(const QString &from, const QString &to)
{
    if (!existsNoFollow(to)) {
        makeParent(to);
        if (!QDir().rename(from, to))
            throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось перенести папку"), from));
        return;
    }
    // The list is complete before the first file moves, so the walk does not run over a tree that
    // is changing. Hidden and system entries are included, because the source folder is deleted at
    // the end.
    QStringList files;
    QDirIterator walk(from, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        files << walk.next();
    files.sort();
    const QDir base(from);
    for (const QString &file : std::as_const(files)) {
        // The path below the source is kept: from/a/b.md goes to to/a/b.md.
        const QString target = to + u'/' + base.relativeFilePath(file);
        if (!existsNoFollow(target)) {
            moveFile(file, target);
            continue;
        }
        // The copy in place wins; a differing legacy copy is kept beside it.
        bool same = false;
        try {
            // A comparison that fails counts as different, so the legacy file is kept under an
            // .old name rather than deleted unread.
            same = QFileInfo(target).isFile() && sameContent(file, target);
        } catch (const StateError &) {
            same = false;
        }
        if (!same)
            moveFile(file, freeOldName(target));
    }
    // Must come last. Of the listed files, only those with an identical copy in the target are
    // still here, and they go with the folder.
    if (!QDir(from).removeRecursively())
        throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось удалить папку"), from));
}

QCoro::Task<bool> ExpressPaths::pending(QString folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        co_return false;
    // Comes before the repository test, because the move is due in folders without git too.
    if (existsNoFollow(legacyDirIn(folder)))
        co_return true;
    if (!_isRepo(folder))
        co_return false;
    // fixIgnore gives a value only when the text has to change, so having one is itself the sign
    // of pending work.
    if (fixIgnore(_read(folder + QStringLiteral("/.gitignore"))).has_value())
        co_return true;
    // Left for last since it needs a git call; the tests above often settle the answer without
    // one.
    auto finding = _excludeFile(folder);
    const auto exclude = co_await std::move(finding);
    co_return exclude &&QFileInfo::exists(*exclude) && fixIgnore(_read(*exclude)).has_value();
}

QCoro::Task<QString> ExpressPaths::prepare(QString folder, QString email)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        co_return QString();
    const QString legacy = legacyDirIn(folder);
    const QString current = dirIn(folder);
    // Without git there are no ignore rules to correct and nothing to commit, so the move is all
    // there is.
    if (!_isRepo(folder)) {
        if (existsNoFollow(legacy)) {
            ExpressFiles::refuseLinkOut(current);
            _move(legacy, current);
        }
        co_return QString();
    }
    // Comes before the first write, so a folder in the middle of a merge is left as it was and the
    // same work is still pending later.
    auto probing = _midway(folder);
    if (co_await std::move(probing))
        co_return QStringLiteral("в папке идёт слияние или перенос коммитов — служебная папка экспресса переедет, "
                                 "когда он закончится");
    auto finding = _excludeFile(folder);
    // Ignore rules are corrected before the git add calls below, which refuse a path that is still
    // ignored. The exclude file belongs to the local repository and is never committed, so it does
    // not join the paths.
    if (const auto exclude = co_await std::move(finding)) {
        if (const auto fixed = fixIgnore(_read(*exclude)))
            ExpressFiles::writeInPlace(*exclude, fixed->toUtf8());
    }
    const QString ignoreFile = folder + QStringLiteral("/.gitignore");
    const auto ignore = fixIgnore(_read(ignoreFile));
    if (ignore)
        ExpressFiles::writeInPlace(ignoreFile, ignore->toUtf8());

    QStringList paths;
    bool folderMoved = false;
    if (existsNoFollow(legacy)) {
        auto listing
            = ExpressGit::run(folder, {QStringLiteral("ls-files"), QStringLiteral("--"), QStringLiteral(".express")});
        const bool tracked = (co_await std::move(listing)).out.size() > 0;
        ExpressFiles::refuseLinkOut(current);
        // git mv does not create missing parent folders, so .nolva has to exist first.
        if (!QDir().mkpath(folder + QStringLiteral("/.nolva")))
            throw ExpressFileError(
                ExpressFiles::withPath(QStringLiteral("Не удалось создать папку"), folder + "/.nolva"));
        bool gitMoved = false;
        // Only for a free target: given an existing folder, git mv would put the source inside it,
        // as .nolva/express/.express. If the command is not used or fails, _move does the work on
        // disk.
        if (tracked && !existsNoFollow(current)) {
            auto moving = ExpressGit::run(
                folder, {QStringLiteral("mv"), QStringLiteral(".express"), QStringLiteral(".nolva/express")});
            gitMoved = (co_await std::move(moving)).ok;
        }
        if (!gitMoved)
            _move(legacy, current);
        for (const char *name : {"BUILD.md", "LANE.md"}) {
            const QString file = folder + u'/' + gitPath(folder, QLatin1String(name));
            if (!QFileInfo(file).isFile())
                continue;
            const QString text = _read(file);
            // The moved texts may still name the old place. A file is written only if the
            // replacement changed something.
            const QString fixed = fixText(text);
            if (fixed != text)
                ExpressFiles::writeInPlace(file, fixed.toUtf8());
        }
        if (tracked) {
            // git mv has already updated the index. After a plain move the index still lists the
            // old paths, so the removal and the new files are staged here.
            if (!gitMoved) {
                auto still = ExpressGit::run(
                    folder, {QStringLiteral("ls-files"), QStringLiteral("--"), QStringLiteral(".express")});
                // Asked again because git add fails on a path that is neither in the index nor on
                // disk.
                if (!(co_await std::move(still)).out.isEmpty()) {
                    auto removing = ExpressGit::run(folder,
                                                    {QStringLiteral("add"), QStringLiteral("-A"), QStringLiteral("--"),
                                                     QStringLiteral(".express")});
                    co_await std::move(removing);
                }
                auto adding = ExpressGit::run(folder,
                                              {QStringLiteral("add"), QStringLiteral("-A"), QStringLiteral("--"),
                                               QStringLiteral(".nolva/express")});
                co_await std::move(adding);
            }
            paths << QStringLiteral(".nolva/express");
            folderMoved = true;
            // The old path joins the commit only if HEAD has it. A folder that was staged but
            // never committed matches nothing after the move, and git would refuse the whole
            // commit over that one path.
            auto inHead = ExpressGit::run(folder,
                                          {QStringLiteral("rev-parse"), QStringLiteral("-q"),
                                           QStringLiteral("--verify"), QStringLiteral("HEAD:.express")});
            if ((co_await std::move(inHead)).ok)
                paths << QStringLiteral(".express");
        }
    }
    if (ignore) {
        auto adding
            = ExpressGit::run(folder, {QStringLiteral("add"), QStringLiteral("--"), QStringLiteral(".gitignore")});
        co_await std::move(adding);
        paths << QStringLiteral(".gitignore");
    }
    if (!paths.isEmpty()) {
        const QString author = email.isEmpty() ? QString::fromUtf16(ExpressPlanCommit::fallbackEmail) : email;
        // The --only option keeps the user's other staged changes out of this commit, and
        // --no-verify skips the pre-commit and commit-msg hooks, so a project's own checks cannot
        // stop the move.
        QStringList args{QStringLiteral("-c"),          QStringLiteral("user.name=Nolva Helper"),
                         QStringLiteral("-c"),          QStringLiteral("user.email=") + author,
                         QStringLiteral("commit"),      QStringLiteral("-q"),
                         QStringLiteral("--no-verify"), QStringLiteral("-m"),
                         movedMessage(folderMoved),     QStringLiteral("--only"),
                         QStringLiteral("--")};
        args += paths;
        auto committing = ExpressGit::run(folder, args);
        const ExpressGitResult committed = co_await std::move(committing);
        // Nothing is rolled back at this point: the files stay in their new place and the returned
        // text says that just the commit is missing.
        if (!committed.ok)
            co_return QStringLiteral("Служебная папка экспресса перенесена, но не закоммичена: ") + committed.err;
    }
    co_return QString();
}

// ---- The build's preparation ----

QStringList ExpressLaunch::laneDirs() const
{
    const QString folder = _build.dir();
    QStringList out;
    if (folder.isEmpty())
        return out;
    const QDir root(ExpressLanes::lanesRoot(folder));
    if (!root.exists())
        return out;
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString lane = root.filePath(name);
        // A linked worktree has a .git file and not a folder, so plain folders and separate clones
        // under the lanes root are left out.
        if (QFileInfo(lane + QStringLiteral("/.git")).isFile())
            out << lane;
    }
    return out;
}

// Returns the reason as text, empty when nobody works here. The build's own state is asked first
// and the process list last.
QString ExpressLaunch::agentWorking() const
{
    if (_build.running())
        return QStringLiteral("идёт сборка экспресса");
    bool busy = _build.agentBusy();
    if (_build.lanes()) {
        for (const auto &lane : _build.lanes()->laneAgents) {
            const ExpressAgent *agent = _build.laneCoding(lane->id);
            busy = busy || (agent && agent->busy());
        }
    }
    if (busy)
        return QStringLiteral("в чате с ИИ или у помощника сборки работает агент");
    // The build's own session may stay open while idle, and a busy one was reported above. Without
    // this exception its process would be taken for a foreign agent and block the move.
    QSet<qint64> own;
    if (const ExpressAgent *agent = _build.coding()) {
        if (const auto pid = agent->sessionPid())
            own.insert(*pid);
    }
    const QList<qint64> others = AgentProcesses::agentsIn(_build.dir(), own);
    if (!others.isEmpty())
        return QStringLiteral("в папке работает агент (процесс ") + joinIds(others) + u')';
    return {};
}

QCoro::Task<QString> ExpressLaunch::prepareFolder()
{
    const CoGuard guard(&_build);
    // Callers that arrive during a run join it instead of starting a second one, which would move
    // the same files at the same time.
    if (!_folderPreparation) {
        auto reason = std::make_shared<QString>();
        _preparationReason = reason;
        // The lambda captures nothing on purpose: parameters are copied into the coroutine's
        // frame, while captures would vanish with this temporary lambda at the first suspension.
        auto run = [](QPointer<ExpressBuild> self, std::shared_ptr<QString> out) -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto preparing = self->launcher()._prepareFolder();
            *out = co_await std::move(preparing);
        };
        _folderPreparation = Completion::of(run(QPointer<ExpressBuild>(&_build), reason));
    }
    // Local copies, because the first waiter to resume resets the field, and a new run may replace
    // the stored reason before the other waiters read theirs.
    const Completion shared = *_folderPreparation;
    const std::shared_ptr<QString> reason = _preparationReason;
    // The first waiter to come back clears the field, whatever the outcome.
    auto clear = [this, shared] {
        // The comparison keeps a late waiter from clearing a newer run that has started since.
        if (_folderPreparation && *_folderPreparation == shared)
            _folderPreparation.reset();
    };
    try {
        auto waiting = shared.wait();
        co_await guard(waiting);
    } catch (...) {
        // Has to precede clear, which touches members that are gone if the build is.
        guard.check();
        clear();
        throw;
    }
    guard.check();
    clear();
    co_return *reason;
}

QCoro::Task<QString> ExpressLaunch::_prepareFolder()
{
    const CoGuard guard(&_build);
    const QString folder = _build.dir();
    if (folder.isEmpty())
        co_return QString();
    // The project folder comes first, then its lanes in order of name.
    QStringList candidates{folder};
    candidates += laneDirs();
    QStringList todo;
    for (const QString &candidate : std::as_const(candidates)) {
        auto asking = ExpressPaths::pending(candidate);
        const bool due = co_await guard(asking);
        if (due)
            todo << candidate;
    }
    if (todo.isEmpty())
        co_return QString();
    // Asked only when some folder needs work, so a running agent does not hold up a launch with
    // nothing to move.
    const QString busy = agentWorking();
    if (!busy.isEmpty())
        co_return busy;
    AppSettings *settings = AppSettings::instance();
    const QString email = settings ? settings->userEmail() : QString();
    for (const QString &candidate : std::as_const(todo)) {
        QString answer;
        try {
            auto preparing = ExpressPaths::prepare(candidate, email);
            answer = co_await guard(preparing);
        } catch (const std::exception &error) {
            // Ends the run if the build went away during the wait; otherwise the failure becomes
            // this folder's answer.
            guard.check();
            answer = QString::fromUtf8(error.what());
        }
        if (answer.isEmpty())
            continue;
        // An answer stops the launch only if the folder still needs work. A move that succeeded
        // while its commit failed leaves nothing pending, so the loop goes on to the next folder.
        auto again = ExpressPaths::pending(candidate);
        const bool still = co_await guard(again);
        // Stops at the first folder that is still not ready; the remaining ones wait for the next
        // call.
        if (still)
            co_return answer;
    }
    co_return QString();
}
