/*
 * Reads a local repository by running git and turning its output into plain structures, and
 * switches the folder to another branch or commit. Each query checks its references, runs git
 * through runLocal and hands the text to a parse function. The format functions and the parsers
 * are two halves of one contract: field order and separator must change in both together. Read
 * failures either give empty values or throw StateError, while blockers and checkout report
 * through a returned text that is empty on success. checkout asks blockers first and only then
 * touches the folder.
 */
#include "services/git_sync/local_git.h"

#include "core/shell_env.h"
#include "core/state_error.h"
#include "services/agents/agent_processes.h"
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/git_sync/git_sync_internal.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The outcome of one git run. The output is kept twice: decoded for line-based parsing, and as raw
// bytes for the lists that -z separates with NUL.
struct LocalResult
{
    QString err; // first line of the trimmed error output
    bool ok = false;
    QString out;
    QByteArray raw;
};

// Trimming comes first, so leading blank lines do not produce an empty message.
QString firstLine(const QString &text)
{
    return text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

// git found on the login shell's search path, run with -C folder. Never throws.
QCoro::Task<LocalResult> runLocal(QString folder, QStringList args)
{
    // Folder and arguments are taken by value because the coroutine goes on using them after it
    // has been suspended, when the caller's temporaries may be gone.
    LocalResult result;
    try {
        auto pathTask = ShellEnv::path();
        const QString searchPath = co_await std::move(pathTask);
        QString git = ShellEnv::which(QStringLiteral("git"), searchPath);
        // If the login shell's path has no git, the lookup is repeated without an explicit path.
        if (git.isEmpty())
            git = ShellEnv::which(QStringLiteral("git"));
        if (git.isEmpty()) {
            result.err = QStringLiteral("git не найден");
            co_return result;
        }
        auto task = GitRunner::run(git, QStringList{QStringLiteral("-C"), folder} + args);
        const GitResult run = co_await std::move(task);
        result.ok = run.ok();
        result.err = firstLine(run.errText());
        result.raw = run.out;
        result.out = run.outText();
    } catch (const std::exception &error) {
        result.ok = false;
        result.err = QString::fromUtf8(error.what());
    }
    co_return result;
}

// Text that is not a number counts as 0. That covers the "-" which git prints in place of line
// counts for binary files.
int number(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// Checks only the shape: not empty, no leading "-" that git would read as an option, no control
// characters. Whether the reference exists is for git to say.
bool refShape(const QString &ref)
{
    if (ref.isEmpty() || ref.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : ref) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace

// The id git gives to a tree without files. parseShow uses it as the base of a commit that has no
// parent, so the diff shows every file of that commit as added.
QString LocalGit::emptyTree()
{
    return QStringLiteral("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
}

// The ASCII unit separator, which hardly occurs in typed text. The parsers still allow for it
// inside a subject.
QChar LocalGit::separator()
{
    return QChar(31);
}

// Each commit starts with "@@" and a separator, which lets parseLog tell a new commit from the
// statistics lines printed after the previous one. The fields are full id, short id, subject,
// author and ISO date.
QString LocalGit::logFormat()
{
    const QString us = separator();
    return QStringLiteral("--format=@@") + us + QStringLiteral("%H") + us + QStringLiteral("%h") + us
        + QStringLiteral("%s") + us + QStringLiteral("%an") + us + QStringLiteral("%aI");
}

// The fields are id, subject, author, e-mail, ISO date, parent ids and body. The body is last
// because it may span lines and contain anything.
QString LocalGit::showFormat()
{
    const QString us = separator();
    return QStringLiteral("--format=%H") + us + QStringLiteral("%s") + us + QStringLiteral("%an") + us
        + QStringLiteral("%ae") + us + QStringLiteral("%aI") + us + QStringLiteral("%P") + us + QStringLiteral("%b");
}

// Looks for .git directly in the folder, so a subfolder of a repository does not count. It may be
// a directory or a file, as in a linked worktree.
bool LocalGit::isRepo(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo::exists(folder + QStringLiteral("/.git"));
}

// The two halves are independent. With a detached HEAD symbolic-ref fails, leaving the branch
// empty and the id set; in a new repository without commits the branch is known and the id stays
// empty.
QCoro::Task<LocalHead> LocalGit::head(QString folder)
{
    LocalHead head;
    if (!isRepo(folder))
        co_return head;
    auto branchTask = runLocal(
        folder,
        {QStringLiteral("symbolic-ref"), QStringLiteral("--short"), QStringLiteral("-q"), QStringLiteral("HEAD")});
    const LocalResult branch = co_await std::move(branchTask);
    auto shaTask = runLocal(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const LocalResult sha = co_await std::move(shaTask);
    if (branch.ok)
        head.branch = branch.out.trimmed();
    if (sha.ok)
        head.sha = sha.out.trimmed();
    co_return head;
}

// Lists local branches only. An empty list can mean no repository, a failed command or no branches
// yet.
QCoro::Task<QStringList> LocalGit::branches(QString folder)
{
    QStringList names;
    if (!isRepo(folder))
        co_return names;
    auto task = runLocal(
        folder,
        {QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname:short)"), QStringLiteral("refs/heads")});
    const LocalResult result = co_await std::move(task);
    if (!result.ok)
        co_return names;
    for (const QString &line : result.out.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            names << line.trimmed();
    }
    co_return names;
}

// Git leaves out parts that are zero, so each number is searched for separately and defaults to 0:
// "3 files changed, 10 insertions(+)" gives 3, 10 and 0. Text without a summary gives three zeros.
void LocalGit::parseShortstat(const QString &text, LocalCommit *commit)
{
    static const QRegularExpression files(QStringLiteral("(\\d+) files? changed"));
    static const QRegularExpression added(QStringLiteral("(\\d+) insertions?\\(\\+\\)"));
    static const QRegularExpression removed(QStringLiteral("(\\d+) deletions?\\(-\\)"));
    const auto take = [&text](const QRegularExpression &pattern) {
        const auto match = pattern.match(text);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    };
    commit->files = take(files);
    commit->additions = take(added);
    commit->deletions = take(removed);
}

LocalCommitPage LocalGit::parseLog(const QString &output)
{
    const QString start = QStringLiteral("@@") + separator();
    QList<LocalCommit> parsed;
    QStringList block;
    // Turns the collected block into a commit and empties it. The first line holds the fields, the
    // remaining lines the statistics. A block with fewer than five fields is dropped.
    const auto finish = [&] {
        if (block.isEmpty())
            return;
        const QStringList fields = block.first().mid(start.size()).split(separator());
        if (fields.size() >= 5) {
            LocalCommit commit;
            commit.sha = fields.at(0);
            commit.shortSha = fields.at(1);
            commit.at = fields.last();
            commit.author = fields.at(fields.size() - 2);
            // Ids are counted from the front, date and author from the back, and whatever lies
            // between is the subject. A subject containing one separator makes six fields, and the
            // middle two are joined again.
            commit.subject = fields.mid(2, fields.size() - 4).join(separator());
            parseShortstat(block.mid(1).join(QLatin1Char(' ')), &commit);
            parsed << commit;
        }
        block.clear();
    };
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(start)) {
            finish();
            block << line;
        } else if (!block.isEmpty()) {
            // Lines before the first marker belong to no commit and are ignored.
            block << line;
        }
    }
    // No marker follows the last commit, so it has to be closed here.
    finish();
    LocalCommitPage page;
    // Entries beyond pageSize are not returned; they only show that a further page exists. For
    // this commits() must request more than pageSize entries.
    page.more = parsed.size() > pageSize;
    page.items = parsed.mid(0, pageSize);
    return page;
}

LocalCommitDetails LocalGit::parseShow(const QString &output)
{
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(?:[+-]\\d{2}:\\d{2}|Z)$"));
    static const QRegularExpression parents(QStringLiteral("^(?:[0-9a-f]{40,64}(?: [0-9a-f]{40,64})*)?$"));
    const QStringList f = output.split(separator());
    LocalCommitDetails details;
    details.sha = f.value(0).trimmed();
    // Subject and names may hold the separator too: the date and the
    // parent list, which cannot, fix where the fields are.
    int k = -1;
    // The date is field 4 at the earliest, and each separator in the fields before it moves it one
    // further. The first fitting pair of date and parent list wins, so similar text in the body is
    // not reached.
    for (int i = 4; i + 1 < f.size(); ++i) {
        if (iso.match(f.at(i)).hasMatch() && parents.match(f.at(i + 1).trimmed()).hasMatch()) {
            k = i;
            break;
        }
    }
    QString parentList;
    if (k > 0) {
        // With the date at k=4 the subject is the single field 1; at k=5 it is fields 1 and 2
        // joined. Author and e-mail are always the two fields before the date.
        details.subject = f.mid(1, k - 3).join(separator());
        details.author = f.at(k - 2);
        details.email = f.at(k - 1);
        details.at = f.at(k);
        parentList = f.at(k + 1);
        details.body = f.mid(k + 2).join(separator()).trimmed();
    } else {
        // No recognisable date: the fields are taken at their usual places. value() gives an empty
        // string for a missing index, so short output does not fail.
        details.subject = f.value(1);
        details.author = f.value(2);
        details.email = f.value(3);
        details.at = f.value(4);
        parentList = f.value(5);
        if (f.size() >= 7)
            details.body = f.mid(6).join(separator()).trimmed();
    }
    // A merge lists several parents; the first one becomes the base, so its changes are those it
    // brought to the branch merged into.
    details.base = parentList.trimmed().section(QLatin1Char(' '), 0, 0);
    if (details.base.isEmpty())
        details.base = emptyTree();
    return details;
}

// Joins two NUL-separated lists of the same diff: numstat supplies line counts and nameStatus
// decides which files appear and in what order. The new path is the key between them.
QList<LocalChange> LocalGit::parseChanges(const QByteArray &numstat, const QByteArray &nameStatus)
{
    struct Counts
    {
        QString additions;
        QString deletions;
    };
    QHash<QString, Counts> counts;
    const QList<QByteArray> stats = numstat.split('\0');
    for (qsizetype i = 0; i < stats.size(); ++i) {
        const QString token = QString::fromUtf8(stats.at(i));
        const QStringList fields = token.split(QLatin1Char('\t'));
        // The empty piece after the final NUL has too few fields and is skipped here.
        if (fields.size() < 3)
            continue;
        // A path may itself contain tabs, so everything after the second tab is put back together.
        QString path = fields.mid(2).join(QLatin1Char('\t'));
        if (path.isEmpty()) {
            // A rename or copy: the old and the new path follow as entries.
            if (i + 2 >= stats.size())
                break;
            // For a rename numstat sends "5 TAB 2 TAB" with an empty path, then the old path and
            // the new path as separate entries. The new path is stored, and the index skips both
            // so that they are not read as records.
            path = QString::fromUtf8(stats.at(i + 2));
            i += 2;
        }
        counts.insert(path, Counts{fields.at(0), fields.at(1)});
    }
    QList<LocalChange> changes;
    const QList<QByteArray> names = nameStatus.split('\0');
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString status = QString::fromUtf8(names.at(i));
        if (status.isEmpty())
            continue;
        LocalChange change;
        // A rename carries a similarity score, such as R100; only the letter is kept.
        change.status = status.left(1);
        if ((status.startsWith(QLatin1Char('R')) || status.startsWith(QLatin1Char('C'))) && i + 2 < names.size()) {
            change.oldPath = QString::fromUtf8(names.at(i + 1));
            change.path = QString::fromUtf8(names.at(i + 2));
            i += 2;
        } else if (i + 1 < names.size()) {
            change.path = QString::fromUtf8(names.at(i + 1));
            i += 1;
        } else {
            break;
        }
        // A file without counts gets zeros, so the list is still complete when numstat was not
        // available.
        const Counts c = counts.value(change.path, Counts{QStringLiteral("0"), QStringLiteral("0")});
        change.additions = number(c.additions);
        change.deletions = number(c.deletions);
        change.binary = c.additions == QLatin1String("-");
        changes << change;
    }
    return changes;
}

// Returns one page of history; a negative skip is treated as 0. --end-of-options keeps the
// reference from being read as an option, and the final "--" keeps it from being read as a file
// name. Throws StateError for a malformed reference or a failed git.
QCoro::Task<LocalCommitPage> LocalGit::commits(QString folder, QString ref, int skip)
{
    if (!refShape(ref))
        throw StateError(QStringLiteral("git log ") + ref + QStringLiteral(": недопустимая ссылка"));
    auto task = runLocal(folder,
                         {QStringLiteral("log"), QStringLiteral("--max-count=31"),
                          QStringLiteral("--skip=") + QString::number(std::max(0, skip)), QStringLiteral("--shortstat"),
                          logFormat(), QStringLiteral("--end-of-options"), ref, QStringLiteral("--")});
    const LocalResult result = co_await std::move(task);
    if (!result.ok)
        throw StateError(QStringLiteral("git log ") + ref + QStringLiteral(": ") + result.err);
    co_return parseLog(result.out);
}

QCoro::Task<LocalCommitDetails> LocalGit::commit(QString folder, QString id)
{
    if (!refShape(id))
        throw StateError(QStringLiteral("git show ") + id + QStringLiteral(": недопустимая ссылка"));
    auto showTask = runLocal(
        folder, {QStringLiteral("show"), QStringLiteral("-s"), showFormat(), QStringLiteral("--end-of-options"), id});
    const LocalResult show = co_await std::move(showTask);
    if (!show.ok)
        throw StateError(QStringLiteral("git show ") + id + QStringLiteral(": ") + show.err);
    LocalCommitDetails details = parseShow(show.out);
    // The id git reported is preferred to the one passed in, so a branch name is resolved once and
    // the later commands keep to the same commit even if the branch moves.
    const QString target = details.sha.isEmpty() ? id : details.sha;
    // Both diffs must use the same base, target and -M. If only one detected renames, the paths
    // would not match in parseChanges.
    auto numstatTask = runLocal(folder,
                                {QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("-z"),
                                 QStringLiteral("-M"), details.base, target, QStringLiteral("--")});
    const LocalResult numstat = co_await std::move(numstatTask);
    auto statusTask = runLocal(folder,
                               {QStringLiteral("diff"), QStringLiteral("--name-status"), QStringLiteral("-z"),
                                QStringLiteral("-M"), details.base, target, QStringLiteral("--")});
    const LocalResult status = co_await std::move(statusTask);
    // Only the show command is essential. Without numstat the counts are zero, without name-status
    // there are no changes, and without the branch query the branch list is empty.
    if (status.ok)
        details.changes = parseChanges(numstat.ok ? numstat.raw : QByteArray(), status.raw);
    auto branchTask = runLocal(
        folder,
        {QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)"), QStringLiteral("--contains"), target});
    const LocalResult branch = co_await std::move(branchTask);
    if (branch.ok) {
        for (const QString &line : branch.out.split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                details.branches << line.trimmed();
        }
    }
    co_return details;
}

QCoro::Task<LocalDiff> LocalGit::diff(QString folder, QString from, QString to, QString path, QString oldPath)
{
    if (!refShape(from) || !refShape(to))
        throw StateError(QStringLiteral("git diff: недопустимая ссылка"));
    QStringList args{QStringLiteral("diff"), QStringLiteral("-M"), QStringLiteral("--end-of-options"), from, to,
                     QStringLiteral("--")};
    // For a rename both paths are needed: limited to the new one alone, git would show the file as
    // entirely added. ":(literal)" stops characters such as "*" or "[" in a file name from acting
    // as a pattern.
    if (!oldPath.isEmpty() && oldPath != path)
        args << QStringLiteral(":(literal)") + oldPath;
    args << QStringLiteral(":(literal)") + path;
    auto task = runLocal(folder, args);
    const LocalResult result = co_await std::move(task);
    if (!result.ok)
        throw StateError(QStringLiteral("git diff: ") + result.err);
    LocalDiff diff;
    diff.patch = result.out;
    if (diff.patch.size() > patchLimit) {
        diff.patch.truncate(patchLimit);
        diff.truncated = true;
    }
    // Judged on the full output, not on the patch that may have been cut to patchLimit.
    diff.binary = result.out.contains(QLatin1String("Binary files"));
    co_return diff;
}

// Returns the first reason why the folder must not be switched now, or an empty string when there
// is none. A failed git status is itself a reason, so an unknown state does not count as free.
QCoro::Task<QString> LocalGit::blockers(Project project, QString folder)
{
    if (!isRepo(folder))
        co_return QStringLiteral("Папка проекта не выбрана или в ней нет git");
    auto task = runLocal(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")});
    const LocalResult status = co_await std::move(task);
    if (!status.ok)
        co_return QStringLiteral("git status: ") + status.err;
    int count = 0;
    // One non-empty line stands for one entry. Untracked files are included, ignored ones are not;
    // checkout deals with those itself.
    for (const QString &line : status.out.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            ++count;
    }
    if (count > 0)
        co_return QStringLiteral("В папке не закоммичено файлов: ") + QString::number(count)
            + QStringLiteral(" — сначала закоммитьте или отправьте их, иначе они перемешаются с другой версией кода");
    if (GitSyncHooks::busyFor(project.id))
        co_return QStringLiteral("В чате с ИИ работает агент — дождитесь конца хода или остановите его");
    if (GitSyncHooks::expressRunning(project.id))
        co_return QStringLiteral("Идёт сборка экспресса — агент работает в папке; остановите сборку на шаге «Сборка»");
    const QList<qint64> agents = AgentProcesses::agentsIn(folder, GitSyncHooks::ownProcessesFor(project.id));
    if (!agents.isEmpty()) {
        QStringList pids;
        for (const qint64 pid : agents)
            pids << QString::number(pid);
        co_return QStringLiteral("В папке работает агент (процесс ") + pids.join(QStringLiteral(", "))
            + QStringLiteral(") — дождитесь, пока он закончит");
    }
    co_return QString();
}

QCoro::Task<QString> LocalGit::checkout(Project project, QString folder, QString target, bool detach)
{
    // Asked again right here, so the switch does not depend on an earlier answer that may have
    // gone stale.
    auto blocking = blockers(project, folder);
    const QString reason = co_await std::move(blocking);
    if (!reason.isEmpty())
        co_return reason;
    if (!refShape(target))
        co_return QStringLiteral("Не переключилось: недопустимое имя ") + target;
    QStringList args{QStringLiteral("checkout")};
    if (detach)
        args << QStringLiteral("--detach");
    // checkout takes no --end-of-options; the target cannot start with "-".
    args << target << QStringLiteral("--");
    // The user's ignored files where the target puts files are kept beside them.
    QString git;
    // Declared outside the try block, because the files must be put back after the checkout. It
    // stays empty if setting them aside threw.
    QList<git_sync_detail::SetAside> moved;
    try {
        auto findTask = GitRunner::find();
        git = co_await std::move(findTask);
        auto asideTask = git_sync_detail::setIgnoredAside(git, folder, target, nullptr);
        moved = co_await std::move(asideTask);
    } catch (const GitSyncException &error) {
        co_return QStringLiteral("Не переключилось: ") + error.message();
    } catch (const std::exception &) {
        // Without the sync's git nothing is set aside; the checkout itself answers.
    }
    auto task = runLocal(folder, args);
    const LocalResult result = co_await std::move(task);
    // Runs before the result is examined, so the files return after a failed checkout as well as
    // after a successful one.
    git_sync_detail::putBack(folder, moved, nullptr);
    if (result.ok)
        co_return QString();
    co_return QStringLiteral("Не переключилось: ") + result.err;
}
