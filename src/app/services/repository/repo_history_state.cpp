/*
 * Holds the branches, the chosen ref, the commits or pushes and the folder's checkout of one
 * repository. init() merges the service's branches with the folder's, chooses the ref and goes on
 * to reload(); select() and setPushes() start later reloads, and loadMore() appends pages.
 * `_listSerial` ties each answer to the reload it belongs to, so late ones are dropped.
 * switchFolder() goes through its checks and the confirmation before it touches the folder.
 * setFolder() should come before start(), because init() reads the folder and its branch.
 */
#include "services/repository/repo_history_state.h"
#include "core/async.h"

#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_repo.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"

#include <QRegularExpression>
#include <QTimeZone>

RepoHistoryState::RepoHistoryState(Project project, QObject *parent) : QObject(parent), _project(std::move(project)) {}

RepoHistoryState::~RepoHistoryState() = default;

// Only stores the values and signals. The branch list, `_ref` and `_head` stay as the last init()
// or switch left them.
void RepoHistoryState::setFolder(QString folder, QString folderBranch, int unpushed)
{
    if (folder == _folder && folderBranch == _folderBranch && unpushed == _unpushed)
        return;
    _folder = std::move(folder);
    _folderBranch = std::move(folderBranch);
    _unpushed = unpushed;
    Q_EMIT changed();
}

void RepoHistoryState::setPushes(bool pushes)
{
    if (pushes == _pushes)
        return;
    _pushes = pushes;
    Q_EMIT changed();
    // Before the start only the flag is kept; the reload at the end of init() then follows it.
    if (_started)
        detach(reload(), this, QStringLiteral("repository history"));
}

// The folder's branch comes first, then work, dev and prod, each only if it exists and once. With
// folder branch "dev", work branch "main" and all three present, the result is dev, main, prod.
QStringList RepoHistoryState::mainChips() const
{
    QStringList names;
    for (const RepoBranch &b : _branches)
        names << b.name;
    QStringList out;
    if (!_folderBranch.isEmpty() && names.contains(_folderBranch))
        out << _folderBranch;
    for (const QString &name : {_work, QStringLiteral("dev"), QStringLiteral("prod")}) {
        if (!name.isEmpty() && names.contains(name) && name != _folderBranch && !out.contains(name))
            out << name;
    }
    return out;
}

QStringList RepoHistoryState::otherBranches() const
{
    const QStringList main = mainChips();
    QStringList out;
    for (const RepoBranch &b : _branches) {
        const QString &name = b.name;
        if (!main.contains(name) && !out.contains(name))
            out << name;
    }
    return out;
}

// Shows the chosen branch when it is one of those behind the menu, otherwise their count, as in
// "другие ветки (3)".
QString RepoHistoryState::otherChipText() const
{
    const QStringList others = otherBranches();
    if (others.contains(_ref))
        return _ref;
    return QStringLiteral("другие ветки (%1)").arg(QString::number(others.size()));
}

// On a detached checkout `_head.branch` is empty, so any chosen branch but prod is offered.
bool RepoHistoryState::offersBranchSwitch() const
{
    return !_folder.isEmpty() && !_ref.isEmpty() && _ref != _head.branch && _ref != QLatin1String("prod");
}

// An empty branch alone is not enough: without a sha nothing is known of the checkout, as before
// init() has read it.
bool RepoHistoryState::detached() const
{
    return !_folder.isEmpty() && _head.branch.isEmpty() && !_head.sha.isEmpty();
}

QString RepoHistoryState::detachedText() const
{
    return QStringLiteral("Папка открыта на коммите %1, не на ветке").arg(shortSha(_head.sha));
}

QString RepoHistoryState::unpushedText() const
{
    if (_unpushed <= 0 || _ref != _folderBranch)
        return {};
    return QStringLiteral("В папке ещё не отправлено коммитов: %1 — их здесь пока нет").arg(QString::number(_unpushed));
}

QString RepoHistoryState::shortSha(const QString &sha)
{
    return sha.left(8);
}

QString RepoHistoryState::commitLine(const HistoryCommit &commit)
{
    QString line = QStringLiteral("%1 · %2 · %3").arg(commit.shortSha, commit.author, repoWhen(commit.at));
    if (commit.files > 0)
        line += QStringLiteral(" · файлов %1 +%2 −%3")
                    .arg(QString::number(commit.files), QString::number(commit.additions),
                         QString::number(commit.deletions));
    return line;
}

// Deletion is tested first, so a push marked both deleted and created reads as a deletion.
QString RepoHistoryState::pushTitle(const RepoPush &push)
{
    if (push.deleted)
        return QStringLiteral("Удалена ветка ") + push.branch;
    if (push.created)
        return QStringLiteral("Новая ветка ") + push.branch;
    return QStringLiteral("%1: коммитов %2").arg(push.branch, push.commits);
}

QString RepoHistoryState::pushSubtitle(const RepoPush &push)
{
    QString pusher = push.pusher;
    if (pusher.isEmpty())
        pusher = QStringLiteral("кто — неизвестно");
    return QStringLiteral("%1 · %2 · %3").arg(pusher, repoWhen(push.at), shortSha(push.newSha));
}

// Both moments are turned to local time before their dates are compared. At UTC+3,
// "2025-03-01T22:30:00Z" is 01:30 on 2 March, so with `now` on that day it reads "сегодня 01:30".
// The year is added only when it differs from the current one.
QString RepoHistoryState::repoWhen(const QString &iso, const QDateTime &now)
{
    QDateTime at = QDateTime::fromString(iso.trimmed(), Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(iso.trimmed(), Qt::ISODate);
    if (!at.isValid())
        return {};
    const QDateTime local = at.toLocalTime();
    const QDateTime today = now.toLocalTime();
    const QString time = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == today.date())
        return QStringLiteral("сегодня ") + time;
    QString day = local.toString(QStringLiteral("dd.MM"));
    if (local.date().year() != today.date().year())
        day += QLatin1Char('.') + QString::number(local.date().year());
    return day + QLatin1Char(' ') + time;
}

// Being static it has no object to guard, so its awaits are plain and the caller guards the whole
// task. Failures other than GitSyncException pass on to the caller.
QCoro::Task<QString> RepoHistoryState::refusedTarget(QString target, bool commit)
{
    if (commit) {
        // Takes short and full hashes: "1a2b3c4" passes, "abc123" with six digits is refused.
        // Whether the commit exists is not asked here.
        static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{7,64}$"));
        if (!hex.match(target).hasMatch())
            co_return QStringLiteral("Недопустимый коммит: ") + target;
        co_return QString();
    }
    // The shape is tested first, so a malformed name is refused without looking for git.
    if (!GitSync::plainBranchShape(target))
        co_return GitSync::badBranchMessage(target);
    try {
        auto finding = GitRunner::find();
        const QString git = co_await std::move(finding);
        auto checking = GitSync::checkBranch(git, target);
        co_await std::move(checking);
    } catch (const GitSyncException &e) {
        co_return e.message();
    }
    co_return QString();
}

HistoryCommit RepoHistoryState::commitRecord(const LocalCommit &c)
{
    return {c.sha, c.shortSha, c.subject, c.author, c.at, c.files, c.additions, c.deletions};
}

// The flag is set before init() runs, so a second call does nothing, even after a failed init(); a
// retry has to call init() itself.
void RepoHistoryState::start()
{
    if (_started)
        return;
    _started = true;
    detach(init(), this, QStringLiteral("repository history"));
}

QCoro::Task<void> RepoHistoryState::init()
{
    const CoGuard guard(this);
    _started = true;
    _loading = true;
    _error.clear();
    Q_EMIT changed();
    try {
        auto reading = NolvaApi::repoBranches(_project.id);
        const QJsonObject answer = co_await guard(reading);
        QList<RepoBranch> branches;
        for (const QJsonObject &item : json_read::objects(answer.value(QStringLiteral("items"))))
            branches << RepoBranch::fromJson(item);
        const QString work = json_read::text(answer.value(QStringLiteral("work_branch")));
        // One copy serves both git calls, so the branches and the head describe the same folder
        // even if setFolder() runs between them.
        const QString folder = _folder;
        auto listing = LocalGit::branches(folder);
        const QStringList local = co_await guard(listing);
        auto heading = LocalGit::head(folder);
        const LocalHead head = co_await guard(heading);
        QStringList names;
        for (const RepoBranch &b : branches)
            names << b.name;
        // With main and dev from the service and dev and test in the folder, `localOnly` becomes
        // test and `branches` main, dev, test. local() later uses this list to decide where
        // commits are read.
        QStringList localOnly;
        for (const QString &name : local) {
            if (!names.contains(name) && !localOnly.contains(name)) {
                localOnly << name;
                branches << RepoBranch{name, true};
                names << name;
            }
        }
        // The members are set only after the last await, so a failure above leaves the earlier
        // branches, ref and head whole.
        _branches = branches;
        _work = work;
        _localOnly = localOnly;
        _head = head;
        _ref = names.contains(_folderBranch) ? _folderBranch : work;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception());
        // reload() is not reached on this path, so the loading flag has to be dropped here.
        _loading = false;
        Q_EMIT changed();
        co_return;
    }
    auto reloading = reload();
    co_await guard(reloading);
}

// `skip` is the number of commits to pass over. A branch found only in the folder is read from its
// git, since the service does not list it; failures go to reload() or loadMore().
QCoro::Task<CommitPage> RepoHistoryState::page(int skip)
{
    const CoGuard guard(this);
    const QString ref = _ref;
    if (local()) {
        auto reading = LocalGit::commits(_folder, ref, skip);
        const LocalCommitPage page = co_await guard(reading);
        CommitPage out;
        for (const LocalCommit &c : page.items)
            out.items << commitRecord(c);
        out.more = page.more;
        co_return out;
    }
    auto reading = NolvaApi::repoCommits(_project.id, ref, skip);
    co_return CommitPage::fromJson(co_await guard(reading));
}

// Each call takes a new serial, and only the newest may set the list, the error or the loading
// flag. If reload 4 is still waiting when select() starts reload 5, the answer to 4 no longer
// matches and is dropped. The old list stays until new data arrives, and also after a failure.
QCoro::Task<void> RepoHistoryState::reload()
{
    const CoGuard guard(this);
    const quint64 serial = ++_listSerial;
    _loading = true;
    // A page still loading now has an outdated serial and will not clear this flag itself, so
    // further paging would stay blocked without this line.
    _loadingMore = false;
    _error.clear();
    Q_EMIT changed();
    try {
        if (_pushes) {
            auto reading = NolvaApi::repoPushes(_project.id);
            const QList<QJsonObject> pushes = co_await guard(reading);
            if (serial == _listSerial) {
                _pushList.clear();
                for (const QJsonObject &p : pushes)
                    _pushList << RepoPush::fromJson(p);
            }
        } else {
            auto reading = page(0);
            const CommitPage answer = co_await guard(reading);
            if (serial == _listSerial) {
                _commits = answer.items;
                _more = answer.more;
            }
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        if (serial == _listSerial)
            _error = errorText(std::current_exception());
    }
    if (serial == _listSerial)
        _loading = false;
    Q_EMIT changed();
}

QCoro::Task<void> RepoHistoryState::loadMore()
{
    const CoGuard guard(this);
    // One page at a time: a second press while it loads would take it twice.
    if (_loadingMore || _loading || !_more)
        co_return;
    // The serial is read, not raised: a reload makes this page outdated, but a page never makes a
    // reload outdated.
    const quint64 serial = _listSerial;
    _loadingMore = true;
    Q_EMIT changed();
    try {
        // The commits already held are the offset: with 50 in the list, the next page skips 50. A
        // failure leaves `_more` set, so the page can be asked for again.
        auto reading = page(int(_commits.size()));
        const CommitPage answer = co_await guard(reading);
        if (serial == _listSerial) {
            _commits += answer.items;
            _more = answer.more;
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        if (serial == _listSerial)
            _error = errorText(std::current_exception());
    }
    if (serial == _listSerial)
        _loadingMore = false;
    Q_EMIT changed();
}

void RepoHistoryState::select(const QString &name)
{
    if (name == _ref)
        return;
    // page() reads `_ref`, so it must be set before the reload starts.
    _ref = name;
    detach(reload(), this, QStringLiteral("repository history"));
}

// The order matters: the target's shape, then what blocks the folder, then the user's consent, and
// only then the checkout. Each step that says no ends the switch with the folder untouched.
QCoro::Task<void> RepoHistoryState::switchFolder(QString target, bool commit)
{
    const CoGuard guard(this);
    // The copy keeps the checks, the checkout and the head reading on one folder, even if
    // setFolder() runs while the confirmation is open.
    const QString folder = _folder;
    if (folder.isEmpty())
        co_return;
    const QString label = commit ? QStringLiteral("коммит ") + shortSha(target) : QStringLiteral("ветку ") + target;
    // Uses `this`, so after a wait it may be called only once the guard has let the coroutine go
    // on.
    const auto snack = [this](const QString &text) {
        if (_hooks.snack)
            _hooks.snack(text);
    };
    // Names from the service become git arguments only in a checked shape.
    auto checking = refusedTarget(target, commit);
    const QString refused = co_await guard(checking);
    if (!refused.isEmpty()) {
        snack(refused);
        co_return;
    }
    auto blocking = LocalGit::blockers(_project, folder);
    const QString reason = co_await guard(blocking);
    if (!reason.isEmpty()) {
        snack(QStringLiteral("Папку нельзя переключить: ") + reason);
        co_return;
    }
    // Without a confirmation hook nothing is switched, since nobody could agree to it.
    if (!_hooks.confirmSwitch)
        co_return;
    auto asking = _hooks.confirmSwitch(label, target, commit);
    const bool yes = co_await guard(asking);
    if (!yes)
        co_return;
    auto switching = LocalGit::checkout(_project, folder, target, commit);
    // An empty text means the checkout succeeded; anything else is the reason shown to the user.
    const QString failure = co_await guard(switching);
    if (!failure.isEmpty()) {
        snack(failure);
        co_return;
    }
    snack(QStringLiteral("Папка переключена на ") + label);
    auto heading = LocalGit::head(folder);
    // The head is read again so that detached() and offersBranchSwitch() match the new checkout
    // before the signal and the hook run. `_folderBranch` is not changed here; it comes through
    // setFolder().
    _head = co_await guard(heading);
    Q_EMIT changed();
    if (_hooks.changed)
        _hooks.changed();
}
