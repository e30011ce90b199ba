/*
 * Gives commit and push details and file diffs one shape, whether they come from the service or
 * from the folder's git, and words them for display. The factories only capture their arguments;
 * reading begins when the returned callable is invoked. load() turns a failed read of a record
 * into text, while FileDiffState runs its FetchDiff from toggle() and keeps the diff or the error
 * beside the open flag.
 */
#include "services/repository/repo_changes.h"

#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_repo.h"
#include "services/git_sync/local_git.h"
#include "services/repository/repo_history_state.h"

namespace {

// Fields are filled by position, so this order must follow FileChange's declaration; swapped
// neighbours such as additions and deletions could still compile.
FileChange changeRecord(const LocalChange &c)
{
    return {c.path, c.oldPath, c.status, c.additions, c.deletions, c.binary};
}

} // namespace

namespace RepoChanges {

// Exactly one of `record` and `error` is meant to be read: any exception, even from calling an
// empty Fetch, ends as text and leaves `record` unset. `fetch` is taken by value so that the
// callable stays alive in this coroutine's frame while its task runs.
QCoro::Task<Loaded> load(Fetch fetch)
{
    Loaded out;
    try {
        auto reading = fetch();
        out.record = co_await std::move(reading);
    } catch (...) {
        out.error = errorText(std::current_exception());
    }
    co_return out;
}

Fetch serviceCommit(QString projectId, QString sha)
{
    // The captures live in the callable, not in the coroutine's frame. They are read before the
    // first co_await here; code that used them after it would need the callable to be still alive.
    return [projectId, sha]() -> QCoro::Task<ChangeDetails> {
        auto reading = NolvaApi::repoCommit(projectId, sha);
        co_return ChangeDetails::fromJson(co_await std::move(reading));
    };
}

Fetch servicePush(QString projectId, QString pushId)
{
    return [projectId, pushId]() -> QCoro::Task<ChangeDetails> {
        auto reading = NolvaApi::repoPush(projectId, pushId);
        co_return ChangeDetails::fromJson(co_await std::move(reading));
    };
}

// Copies git's answer into the record type the service fills, so the display code below serves
// both. The push fields (pusher, oldSha, newSha) keep their defaults.
Fetch localCommit(QString folder, QString sha)
{
    return [folder, sha]() -> QCoro::Task<ChangeDetails> {
        auto reading = LocalGit::commit(folder, sha);
        const LocalCommitDetails d = co_await std::move(reading);
        ChangeDetails out;
        out.commit = true;
        out.sha = d.sha;
        out.subject = d.subject;
        out.author = d.author;
        out.email = d.email;
        out.at = d.at;
        out.body = d.body;
        out.base = d.base;
        out.branches = d.branches;
        for (const LocalChange &c : d.changes)
            out.changes << changeRecord(c);
        co_return out;
    };
}

FetchDiff serviceDiff(QString projectId)
{
    return [projectId](QString base, QString head, QString path, QString oldPath) -> QCoro::Task<FileDiff> {
        auto reading = NolvaApi::repoDiff(projectId, base, head, path, oldPath);
        co_return FileDiff::fromJson(co_await std::move(reading));
    };
}

FetchDiff localDiff(QString folder)
{
    return [folder](QString base, QString head, QString path, QString oldPath) -> QCoro::Task<FileDiff> {
        auto reading = LocalGit::diff(folder, base, head, path, oldPath);
        const LocalDiff d = co_await std::move(reading);
        co_return FileDiff{d.patch, d.truncated, d.binary};
    };
}

QString headline(const ChangeDetails &record)
{
    return record.subject.isEmpty() ? QString() : QStringLiteral(": ") + record.subject;
}

QString commitInfo(const ChangeDetails &commit)
{
    QStringList lines;
    // One arg() call with all three texts replaces the markers in a single pass, so a "%2" inside
    // an author's name is not replaced again.
    lines << QStringLiteral("%1 <%2> · %3").arg(commit.author, commit.email, RepoHistoryState::repoWhen(commit.at));
    lines << QStringLiteral("коммит ") + commit.sha;
    if (!commit.branches.isEmpty())
        lines << QStringLiteral("есть в ветках: ") + commit.branches.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

QString pushInfo(const ChangeDetails &push)
{
    QString pusher = push.pusher;
    if (pusher.isEmpty())
        pusher = QStringLiteral("кто — неизвестно");
    return QStringLiteral("%1 · %2 · %3 → %4")
        .arg(pusher, RepoHistoryState::repoWhen(push.at), RepoHistoryState::shortSha(push.oldSha),
             RepoHistoryState::shortSha(push.newSha));
}

// Two files with +7 −2 and +3 −0 give "Файлы: 2 · +10 −2". The totals are 64-bit so that many
// large files add up without overflow.
QString filesLine(const ChangeDetails &record)
{
    const QList<FileChange> &changes = record.changes;
    qint64 added = 0, removed = 0;
    for (const FileChange &c : changes) {
        added += c.additions;
        removed += c.deletions;
    }
    return QStringLiteral("Файлы: %1 · +%2 −%3")
        .arg(QString::number(changes.size()), QString::number(added), QString::number(removed));
}

// The match is exact, and an unknown status is shown as it came. changeStatusColor() tests the
// same letters and gives grey for the rest, so a new status needs both.
QString changeStatusLabel(const QString &status)
{
    if (status == QLatin1String("A"))
        return QStringLiteral("добавлен");
    if (status == QLatin1String("M"))
        return QStringLiteral("изменён");
    if (status == QLatin1String("D"))
        return QStringLiteral("удалён");
    if (status == QLatin1String("R"))
        return QStringLiteral("переименован");
    if (status == QLatin1String("C"))
        return QStringLiteral("скопирован");
    return status;
}

QColor changeStatusColor(const QString &status)
{
    if (status == QLatin1String("A"))
        return NolvaTokens::green();
    if (status == QLatin1String("M"))
        return NolvaTokens::blue();
    if (status == QLatin1String("D"))
        return NolvaTokens::red();
    if (status == QLatin1String("R") || status == QLatin1String("C"))
        return NolvaTokens::amber();
    return NolvaTokens::grey();
}

QString changePath(const FileChange &change)
{
    const QString &path = change.path;
    const QString &old = change.oldPath;
    return !old.isEmpty() && old != path ? QStringLiteral("%1 → %2").arg(old, path) : path;
}

QString changeCounts(const FileChange &change)
{
    if (change.binary)
        return QStringLiteral("двоичный");
    return QStringLiteral("+%1 −%2").arg(QString::number(change.additions), QString::number(change.deletions));
}

} // namespace RepoChanges

FileDiffState::FileDiffState(QString base, QString head, FileChange change, RepoChanges::FetchDiff fetch,
                             QObject *parent)
    : QObject(parent), _base(std::move(base)), _head(std::move(head)), _change(std::move(change)),
      _fetch(std::move(fetch))
{}

// The diff is kept after the first success, so closing and opening again reads nothing. A failure
// leaves `_diff` empty, and the next opening tries again: `_loads` is then 2.
QCoro::Task<void> FileDiffState::toggle()
{
    const CoGuard guard(this);
    _open = !_open;
    Q_EMIT changed();
    // Closing does not stop a running read. Reopening meanwhile finds `_fetching` set and waits
    // for that same read instead of starting a second.
    if (!_open || _diff || _fetching || !_fetch)
        co_return;
    _fetching = true;
    ++_loads;
    try {
        auto reading = _fetch(_base, _head, _change.path, _change.oldPath);
        const FileDiff diff = co_await guard(reading);
        _diff = diff;
        _error.clear();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // A failure can arrive after this object is gone too, so the guard is asked before
        // `_error` is touched.
        guard.check();
        _error = errorText(std::current_exception());
    }
    _fetching = false;
    Q_EMIT changed();
}
