/*
 * Keeps the data behind one project's repository panel and carries out the actions started there.
 * load() reads the service's records and the folder's git state and swaps them in together, and
 * the text and flag getters derive their answers from that data, to be read again after changed().
 * A typical flow asks through a hook, does its work through run() or runStep(), which hold the
 * busy text and turn a failure into a snack, and then loads again. The coroutines wait through a
 * CoGuard because the panel can close in the meantime. setHooks() has to come first, since a
 * question without its hook stops the flow.
 */
#include "services/repository/repo_panel_state.h"
#include "core/async.h"

#include "core/app_settings.h"
#include "models/json_read.h"
#include "services/agents/agent_processes.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_repo.h"
#include "services/express_build/express_actions.h"
#include "services/git_sync/git_sync_hooks.h"
#include "services/repository/merge_request_state.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

// Commits what is uncommitted, then pushes; the push's reason or "".
QCoro::Task<QString> commitAndPush(QString folder, QString cloneUrl, bool external, bool dirty)
{
    // The commit has to finish before the push starts, or the push would leave the fresh work
    // behind. It passes no message of its own, and an exception from it skips the push.
    if (dirty) {
        auto committing = GitSync::commitWork(folder);
        co_await std::move(committing);
    }
    auto pushing = GitSync::pushWork(folder, cloneUrl, external);
    co_return co_await std::move(pushing);
}

} // namespace

RepoPanelState::RepoPanelState(Project project, Action onSync, QObject *parent)
    : QObject(parent), _project(std::move(project)), _onSync(std::move(onSync))
{}

RepoPanelState::~RepoPanelState() = default;

void RepoPanelState::setView(int view)
{
    // A value outside the View range is ignored, and choosing the current view again emits
    // nothing, so the panel is not redrawn without need.
    if (view < Overview || view > Pushes || view == _view)
        return;
    _view = view;
    Q_EMIT changed();
}

void RepoPanelState::toggleKey()
{
    _showKey = !_showKey;
    Q_EMIT changed();
}

// False until a load has succeeded, so everything that chooses between local and main through this
// method answers main before then.
bool RepoPanelState::gitea() const
{
    return _repo && _repo->provider == QLatin1String("gitea");
}

bool RepoPanelState::external() const
{
    return _repo && _repo->provider == QLatin1String("external");
}

bool RepoPanelState::canLead() const
{
    return _mergeInfo && _mergeInfo->canLead;
}

// Decides only which text send() shows after a refused push; it does not stop the push from being
// tried.
bool RepoPanelState::readOnly() const
{
    return _mergeInfo && _mergeInfo->repoRole == QLatin1String("analysts");
}

QString RepoPanelState::myBranch() const
{
    return _mergeInfo ? _mergeInfo->myBranch : QString();
}

// A personal branch wins over the shared one. Without it the answer is local on Gitea and main on
// the other providers.
QString RepoPanelState::workBranch() const
{
    const QString mine = myBranch();
    if (!mine.isEmpty())
        return mine;
    return gitea() ? QStringLiteral("local") : QStringLiteral("main");
}

// An empty result means that no folder is chosen for the project. The flows test for it before
// they hand the path to git.
QString RepoPanelState::dir() const
{
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->syncDir(_project.id) : QString();
}

QStringList RepoPanelState::mainBranches() const
{
    if (gitea())
        return {QStringLiteral("local"), QStringLiteral("dev"), QStringLiteral("prod")};
    return {QStringLiteral("main")};
}

QStringList RepoPanelState::repoBranches() const
{
    return _repo ? _repo->branches : QStringList();
}

QString RepoPanelState::subtitle() const
{
    if (gitea())
        return QStringLiteral("ветки local → dev → prod");
    // external() is true only when _repo holds a record, so the dereferences in this branch always
    // have a value.
    if (external()) {
        QString where = _repo->webUrl;
        if (where.isEmpty())
            where = _repo->cloneUrl;
        return where.isEmpty() ? QStringLiteral("внешний репозиторий")
                               : QStringLiteral("внешний репозиторий · ") + where;
    }
    return QStringLiteral("встроенный git платформы");
}

QString RepoPanelState::webUrl() const
{
    if (!external())
        return {};
    const QString url = _repo->webUrl;
    // The prefix test lets both http and https through; an address of another form, such as an ssh
    // one, gives an empty string.
    return url.startsWith(QLatin1String("http")) ? url : QString();
}

QString RepoPanelState::devRow() const
{
    const QStringList toDev = _flow ? _flow->toDev : QStringList();
    if (toDev.isEmpty())
        return QStringLiteral("local → dev: нового нет");
    // The row presents the first entry as the latest commit, so it relies on toDev being ordered
    // newest first. Both values go into one arg() call: with chained calls, a commit title that
    // contains %1 or %2 would itself be filled in.
    return QStringLiteral("local → dev: новых коммитов %1 (последний — «%2»)")
        .arg(QString::number(toDev.size()), toDev.first());
}

QString RepoPanelState::prodRow() const
{
    // A missing flow counts as 0, so the row reads as fully released when the optional flow
    // request failed.
    const int toProd = _flow ? _flow->toProd : 0;
    if (toProd == 0)
        return QStringLiteral("dev → prod: всё выпущено");
    return QStringLiteral("dev → prod: коммитов ждут выпуска ") + QString::number(toProd);
}

// The busy test keeps a second action from being offered while one is running, and an absent flow
// offers nothing.
bool RepoPanelState::canPromote() const
{
    return _busy.isEmpty() && _flow && !_flow->toDev.isEmpty();
}

QString RepoPanelState::branchTitle() const
{
    if (dir().isEmpty())
        return QStringLiteral("Папка проекта не выбрана — синхронизация заведёт её");
    return QStringLiteral("В папке открыта ветка: ") + (_branch.isEmpty() ? QStringLiteral("—") : _branch);
}

QString RepoPanelState::branchNote() const
{
    const QString mine = myBranch();
    if (!mine.isEmpty())
        return QStringLiteral("Ваша рабочая ветка — %1: в local код попадает запросом на слияние.").arg(mine);
    return QStringLiteral("Вы пишете прямо в %1.").arg(gitea() ? QStringLiteral("local") : QStringLiteral("main"));
}

// All three conditions are needed: a branch can have no changed files and no unpushed commits
// counted and still be absent from the repository.
bool RepoPanelState::allSent() const
{
    return _changes.lines.isEmpty() && _changes.unpushed == 0 && _changes.onRemote;
}

QString RepoPanelState::changesSummary() const
{
    if (allSent())
        return QStringLiteral("Всё отправлено: в папке нет изменений, которых нет в репозитории.");
    // Only the parts that apply are joined. Two changed files and one unpushed commit on a branch
    // the repository knows give two parts with one separator; a branch it lacks adds a third.
    QStringList parts;
    if (!_changes.lines.isEmpty())
        parts << QStringLiteral("не закоммичено файлов: ") + QString::number(_changes.lines.size());
    if (_changes.unpushed > 0)
        parts << QStringLiteral("не отправлено коммитов: ") + QString::number(_changes.unpushed);
    if (!_changes.onRemote)
        parts << QStringLiteral("ветки %1 ещё нет в репозитории").arg(_branch);
    return parts.join(QStringLiteral(" · "));
}

QString RepoPanelState::pushLabel() const
{
    return _changes.dirty() ? QStringLiteral("Закоммитить и отправить") : QStringLiteral("Отправить в репозиторий");
}

bool RepoPanelState::hasKey() const
{
    return _connect && !_connect->key.isEmpty();
}

QString RepoPanelState::connectKeyText() const
{
    if (!hasKey())
        return QStringLiteral("—");
    // hasKey() has already proved that _connect is set. The mask is 16 bullets whatever the key's
    // length, so it does not reveal that length.
    return _showKey ? _connect->key : maskedKey();
}

QString RepoPanelState::connectNote() const
{
    QString branch = _connect ? _connect->branch : QString();
    if (branch.isEmpty())
        branch = QStringLiteral("local");
    return QStringLiteral("Ключ один на все ваши компьютеры: откройте проект на другом — здесь будет тот же ключ. "
                          "Логин и ключ уже в команде; git спросит их, только если клонировать по голому адресу. "
                          "Свою работу отправляйте в ветку %1.")
        .arg(branch);
}

// Items keep the order in which the service lists them. An item needs both conditions: one that is
// "ready" but already shipped is left out, and so is an unshipped one in another state.
QList<RepoRelease> RepoPanelState::releaseCandidates(const QJsonObject &releases)
{
    QList<RepoRelease> out;
    for (const QJsonObject &item : json_read::objects(releases.value(QStringLiteral("items")))) {
        RepoRelease r = RepoRelease::fromJson(item);
        if (r.state == QLatin1String("ready") && !r.shipped)
            out << std::move(r);
    }
    return out;
}

QString RepoPanelState::branchName(const QString &typed)
{
    // The plus sign makes a whole run of unsuitable characters one match, so "fix  login" with two
    // spaces becomes "fix-login" and not "fix--login". The expression is static so that it is
    // compiled once.
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9._/-]+"));
    // Trimming comes before the replacement; otherwise outer spaces would turn into hyphens, and a
    // blank input would become "-" instead of the empty name that newBranch() treats as a cancel.
    QString name = typed.trimmed();
    name.replace(outside, QStringLiteral("-"));
    return name;
}

// For callers that cannot await: the load runs detached, tied to this object and labelled with the
// given text.
void RepoPanelState::startLoad()
{
    detach(load(), this, QStringLiteral("repository panel load"));
}

QCoro::Task<void> RepoPanelState::load()
{
    const CoGuard guard(this);
    // The serial tells loads apart. If load 1 is still waiting when load 2 begins, _loadSerial is
    // 2, and load 1 finds at its end that 1 no longer matches, so it drops its answer even if it
    // arrives last.
    const quint64 serial = ++_loadSerial;
    const QString id = _project.id;
    const QString folder = dir();
    // Counted apart from the serial because loads may overlap: loading() stays true until the last
    // of them has ended.
    ++_loads;
    bool ok = false;
    QString failure;
    // Results are gathered in locals and reach the members only after every required step has
    // succeeded, so the getters never see a new repository beside old merge requests.
    RepoRecord repo;
    MergeInfo info;
    std::optional<RepoFlow> flow;
    std::optional<RepoConnect> connect;
    QString branch;
    LocalChanges changes;
    try {
        auto repoTask = NolvaApi::repo(id);
        repo = RepoRecord::fromJson(co_await guard(repoTask));
        auto infoTask = NolvaApi::mergeInfo(id);
        info = MergeInfo::fromJson(co_await guard(infoTask));
        // Only the Gitea provider has the local, dev and prod flow, so the others are not asked
        // and _flow ends up empty for them.
        if (repo.provider == QLatin1String("gitea")) {
            try {
                auto flowTask = NolvaApi::repoFlow(id);
                flow = RepoFlow::fromJson(co_await guard(flowTask));
            } catch (...) {
                // Optional: the panel shows no flow.
            }
            // The catch-all above also swallows the signal that the panel is gone. Checking here
            // raises it again, so that the load stops instead of going on with the next request.
            guard.check();
        }
        // An external repository gets no connection data, and neither does one that does not exist
        // yet; _connect is then empty and the key shows as a dash.
        if (repo.exists && repo.provider != QLatin1String("external")) {
            try {
                auto connectTask = NolvaApi::repoConnect(id);
                connect = RepoConnect::fromJson(co_await guard(connectTask));
            } catch (...) {
                // Optional: the panel shows no connection card.
            }
            guard.check();
        }
        // Unlike the two optional requests, a failure of either folder reading fails the whole
        // load.
        auto branchTask = GitSync::currentBranch(folder);
        branch = co_await guard(branchTask);
        auto changesTask = GitSync::localChanges(folder);
        changes = co_await guard(changesTask);
        ok = true;
    } catch (const ContextGone &) {
        // This handler must stay ahead of the catch-all. The object may be destroyed by now, so
        // nothing below, not even the counter, may be touched.
        throw;
    } catch (const GitSyncException &e) {
        guard.check();
        failure = e.message();
    } catch (...) {
        guard.check();
        failure = withoutException(errorText(std::current_exception()));
    }
    // Lowered before the serial is compared, so that an outdated load also stops counting as
    // running.
    --_loads;
    // A newer load began meanwhile: its answer is the one that counts.
    if (serial == _loadSerial) {
        // A failure sets only _error and leaves the records of the last good load in place, so the
        // panel can go on showing them. The next success clears the error.
        if (ok) {
            _repo = repo;
            _mergeInfo = info;
            _flow = flow;
            _connect = connect;
            _branch = branch;
            _changes = changes;
            _error.clear();
        } else {
            _error = failure;
        }
    }
    // Emitted by outdated loads too, because loading() may have changed even when the records have
    // not.
    Q_EMIT changed();
}

QString RepoPanelState::withoutException(QString text)
{
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    // 11 is the length of "Exception: " with its space. "Exception: no access" becomes "no
    // access"; text in front of the marker stays, and a second marker is kept.
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

void RepoPanelState::setBusy(const QString &busy)
{
    _busy = busy;
    Q_EMIT changed();
}

// An empty text is dropped, so callers can pass a reason on without testing it first.
void RepoPanelState::snack(const QString &text) const
{
    if (_hooks.snack && !text.isEmpty())
        _hooks.snack(text);
}

QCoro::Task<bool> RepoPanelState::confirm(QString title, QString text)
{
    // Without the hook the answer is no, so promotion, release, key rotation and the move cannot
    // start unasked.
    if (!_hooks.confirm)
        co_return false;
    const CoGuard guard(this);
    auto asking = _hooks.confirm(std::move(title), std::move(text));
    const bool yes = co_await guard(asking);
    co_return yes;
}

QCoro::Task<bool> RepoPanelState::runStep(QString busy, std::function<QCoro::Task<void>()> action)
{
    const CoGuard guard(this);
    // run() returns an optional of the action's result, and an optional of void cannot exist, so
    // the action is wrapped to return true. The wrapper holds its own copy of the action: a lambda
    // coroutine reads its captures from the closure object, which has to live until the step ends.
    auto running = run<bool>(std::move(busy), [action]() -> QCoro::Task<bool> {
        auto step = action();
        co_await std::move(step);
        co_return true;
    });
    const std::optional<bool> done = co_await guard(running);
    // The wrapped value is always true, so having a value at all is what marks success; an empty
    // result means run() has already shown the failure.
    co_return done.has_value();
}

QCoro::Task<void> RepoPanelState::promote()
{
    const CoGuard guard(this);
    // Taken before the question, so the number in the dialog is also the fallback for the final
    // message if the service's answer carries no count.
    const int n = _flow ? int(_flow->toDev.size()) : 0;
    auto asking = confirm(QStringLiteral("Выложить в dev?"),
                          QStringLiteral("Новые коммиты local (%1) уйдут в dev, и сборка выложит окружение dev.")
                              .arg(QString::number(n)));
    if (!co_await guard(asking))
        co_return;
    guard.check();
    const QString id = _project.id;
    // The lambda captures a copy of the id rather than this, so the request does not depend on the
    // panel staying open.
    auto promoting = run<QJsonObject>(QStringLiteral("выкладываю в dev"), [id] { return NolvaApi::promoteToDev(id); });
    const std::optional<QJsonObject> result = co_await guard(promoting);
    if (result) {
        const QJsonValue commits = result->value(QStringLiteral("commits"));
        const qint64 moved = json_read::number(commits) ? json_read::count(commits) : n;
        snack(QStringLiteral("Выложено в dev: коммитов ") + QString::number(moved));
    }
    // Reached after a failed promotion as well, so the rows show what the service really holds.
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<void> RepoPanelState::ship()
{
    const CoGuard guard(this);
    const QString id = _project.id;
    auto reading = run<QJsonObject>(QStringLiteral("читаю версии"), [id] { return NolvaApi::releases(id); });
    const std::optional<QJsonObject> releases = co_await guard(reading);
    // run() has already shown the failure. The early exits up to the shipping call skip the
    // reload, since only reading and asking has happened so far.
    if (!releases)
        co_return;
    const QList<RepoRelease> candidates = releaseCandidates(*releases);
    if (candidates.isEmpty()) {
        snack(QStringLiteral("Готовой невыпущенной версии нет — соберите её в разделе версий из закрытых эпиков"));
        co_return;
    }
    if (!_hooks.pickRelease)
        co_return;
    auto picking = _hooks.pickRelease(candidates);
    const std::optional<RepoRelease> release = co_await guard(picking);
    if (!release)
        co_return;
    const QString version = release->version;
    auto asking
        = confirm(QStringLiteral("Выпустить версию %1?").arg(version),
                  QStringLiteral("dev сольётся в prod, на коммит встанет метка v%1, появится выпуск с заметками, "
                                 "и запустится сборка prod.")
                      .arg(version));
    if (!co_await guard(asking))
        co_return;
    guard.check();
    // The version is only for the texts; the service is told the release by its id.
    const QString releaseId = release->id;
    auto shipping = run<QJsonObject>(QStringLiteral("выпускаю ") + version,
                                     [id, releaseId] { return NolvaApi::shipRelease(id, releaseId); });
    const std::optional<QJsonObject> shipped = co_await guard(shipping);
    if (shipped) {
        QString note = QStringLiteral("Версия %1 выпущена: метка %2")
                           .arg(json_read::text(shipped->value(QStringLiteral("version"))),
                                json_read::text(shipped->value(QStringLiteral("tag"))));
        // The build is mentioned only when the service reports it as queued; any other value
        // leaves the sentence without that ending.
        if (json_read::text(shipped->value(QStringLiteral("build"))) == QLatin1String("queued"))
            note += QStringLiteral(", сборка prod запущена");
        snack(note);
    }
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<void> RepoPanelState::syncNow()
{
    const CoGuard guard(this);
    // The synchronisation comes from the constructor and may be empty; then only the reload is
    // left.
    if (_onSync) {
        auto syncing = runStep(QStringLiteral("синхронизирую"), _onSync);
        co_await guard(syncing);
    }
    auto reloading = load();
    co_await guard(reloading);
}

// switchTo() and pull() ask this before they change files under a running agent. The checks go
// from the chat to the express build to processes found in the folder, and the first hit is the
// one reported.
QCoro::Task<QString> RepoPanelState::workInFolder(Project project, QString folder)
{
    if (GitSyncHooks::busyFor(project.id))
        co_return QStringLiteral("В чате с ИИ работает агент — дождитесь конца хода или остановите его");
    if (GitSyncHooks::expressRunning(project.id))
        co_return QStringLiteral("Идёт сборка экспресса — агент работает в папке; остановите сборку на шаге «Сборка»");
    const QList<qint64> agents = AgentProcesses::agentsIn(folder, GitSyncHooks::ownProcessesFor(project.id));
    if (!agents.isEmpty()) {
        // All process numbers are named: agents 410 and 512 appear as "410, 512".
        QStringList pids;
        for (const qint64 pid : agents)
            pids << QString::number(pid);
        co_return QStringLiteral("В папке работает агент (процесс %1) — дождитесь, пока он закончит")
            .arg(pids.join(QStringLiteral(", ")));
    }
    co_return QString();
}

QCoro::Task<void> RepoPanelState::switchTo(QString branch)
{
    const CoGuard guard(this);
    const QString folder = dir();
    if (folder.isEmpty()) {
        snack(QStringLiteral("Сначала выберите папку проекта синхронизацией"));
        co_return;
    }
    auto checking = workInFolder(_project, folder);
    const QString reason = co_await guard(checking);
    if (!reason.isEmpty()) {
        snack(reason);
        co_return;
    }
    auto switching = runStep(QStringLiteral("перехожу в ") + branch,
                             [folder, branch] { return GitSync::switchBranch(folder, branch); });
    // The outcome is not examined: on failure runStep() has shown the reason, and the reload reads
    // the folder's actual branch in either case.
    co_await guard(switching);
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<void> RepoPanelState::pull(QString branch)
{
    const CoGuard guard(this);
    const QString folder = dir();
    if (folder.isEmpty()) {
        snack(QStringLiteral("Сначала выберите папку проекта синхронизацией"));
        co_return;
    }
    auto checking = workInFolder(_project, folder);
    const QString reason = co_await guard(checking);
    if (!reason.isEmpty()) {
        snack(reason);
        co_return;
    }
    auto pulling = run<QStringList>(QStringLiteral("забираю ") + branch,
                                    [folder, branch] { return GitSync::pullBranch(folder, branch); });
    const std::optional<QStringList> conflicts = co_await guard(pulling);
    // No value means that the pull itself failed and was reported. An empty list is different: it
    // means that the merge went through without conflicts.
    if (!conflicts)
        co_return;
    if (conflicts->isEmpty())
        snack(QStringLiteral("%1 влита в %2").arg(branch, _branch));
    else
        snack(QStringLiteral("С %1 спорят файлы: %2 — слияние отменено, папка как была")
                  .arg(branch, conflicts->join(QStringLiteral(", "))));
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<void> RepoPanelState::newBranch()
{
    const CoGuard guard(this);
    if (!_hooks.askBranch)
        co_return;
    const QString mine = myBranch();
    // The part before the first slash of the personal branch is reused, so new branches stay in
    // the same group. With "dev7/work" the prefix is "dev7", and typing "fix login" leads to
    // "dev7/fix-login". A personal branch without a slash gives no prefix.
    const QString prefix = mine.contains(QLatin1Char('/')) ? mine.section(QLatin1Char('/'), 0, 0) : QString();
    auto asking = _hooks.askBranch(prefix);
    const std::optional<QString> typed = co_await guard(asking);
    // A dismissed dialog and a blank name both end as an empty string, so one test covers them.
    // The name is cleaned before the prefix is added.
    const QString name = branchName(typed.value_or(QString()));
    if (name.isEmpty())
        co_return;
    // switchTo() brings the checks for the folder and for working agents as well as the reload, so
    // none of them is repeated here.
    auto switching = switchTo(prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name);
    co_await guard(switching);
}

QCoro::Task<void> RepoPanelState::commit()
{
    const CoGuard guard(this);
    if (!_hooks.askMessage)
        co_return;
    const QString folder = dir();
    // The number of files in the dialog comes from the last load; the number in the closing
    // message is the one that the commit itself returns.
    auto asking = _hooks.askMessage(int(_changes.lines.size()), GitSync::defaultCommitMessage());
    const std::optional<QString> message = co_await guard(asking);
    if (!message)
        co_return;
    const QString text = *message;
    auto committing
        = run<int>(QStringLiteral("создаю коммит"), [folder, text] { return GitSync::commitWork(folder, text); });
    const std::optional<int> files = co_await guard(committing);
    // An empty optional is a failure already reported by run(), while 0 is a successful call that
    // found nothing to commit.
    if (files) {
        if (*files < 1)
            snack(QStringLiteral("Коммитить нечего — изменений нет"));
        else
            snack(
                QStringLiteral("Коммит создан: файлов %1 — отправьте его в репозиторий").arg(QString::number(*files)));
    }
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<void> RepoPanelState::send()
{
    const CoGuard guard(this);
    const QString folder = dir();
    // Everything the push needs is copied out of the members here, because the action runs without
    // access to this object.
    const QString cloneUrl = _repo ? _repo->cloneUrl : QString();
    const bool isExternal = external();
    const bool dirty = _changes.dirty();
    auto sending = run<QString>(QStringLiteral("отправляю в репозиторий"), [folder, cloneUrl, isExternal, dirty] {
        return commitAndPush(folder, cloneUrl, isExternal, dirty);
    });
    const std::optional<QString> reason = co_await guard(sending);
    // Three outcomes are told apart: no value is an exception that run() has reported, an empty
    // string is a successful push, and any other text is the reason for a refusal.
    if (reason) {
        if (reason->isEmpty()) {
            // Only a successful push resolves this express action; a refusal or a failure leaves
            // it as it was.
            ExpressActions::instance()->resolve(_project.id, QStringLiteral("git/publish"));
            snack(QStringLiteral("Отправлено в репозиторий: ветка ") + _branch);
        } else if (readOnly()) {
            snack(QStringLiteral("Репозиторий не принял: у вас в проекте роль аналитика — права только на чтение"));
        } else {
            snack(QStringLiteral("Не отправлено: ") + *reason);
        }
    }
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<void> RepoPanelState::copy(QString text, QString message)
{
    if (_hooks.copy)
        _hooks.copy(text);
    snack(message);
    // Nothing is awaited here; co_return is what makes the function a coroutine with the same
    // return type as the other flows.
    co_return;
}

QCoro::Task<void> RepoPanelState::rotateKey()
{
    const CoGuard guard(this);
    auto asking
        = confirm(QStringLiteral("Выпустить новый ключ?"),
                  QStringLiteral("Прежний ключ перестанет работать на всех ваших компьютерах: там, где он сохранён "
                                 "(склонированные папки, связка ключей), git попросит новый. Синхронизацию в "
                                 "Helper это не затронет — у неё свой ключ."));
    if (!co_await guard(asking))
        co_return;
    guard.check();
    auto rotating = run<QString>(QStringLiteral("выпускаю ключ"), [] { return NolvaApi::rotateGitKey(); });
    const std::optional<QString> issued = co_await guard(rotating);
    if (!issued)
        co_return;
    // The issued key itself is not stored. The reload fetches the connection data again, so the
    // panel already has the fresh data when the message appears.
    auto reloading = load();
    co_await guard(reloading);
    snack(QStringLiteral("Новый ключ выпущен — прежний больше не работает"));
}

QList<RepoMergeRequest> RepoPanelState::requests() const
{
    return _mergeInfo ? _mergeInfo->items : QList<RepoMergeRequest>();
}

QList<RepoMergeRequest> RepoPanelState::openRequests() const
{
    QList<RepoMergeRequest> out;
    for (const RepoMergeRequest &r : requests()) {
        if (!r.finished())
            out << r;
    }
    return out;
}

QList<RepoMergeRequest> RepoPanelState::finishedRequests() const
{
    QList<RepoMergeRequest> out;
    for (const RepoMergeRequest &r : requests()) {
        // The first 30 finished requests in the service's order are kept. With 42 finished ones
        // this list has 30 entries while finishedCount() still says 42, which lets the panel tell
        // that some are not listed.
        if (r.finished() && out.size() < shownFinished)
            out << r;
    }
    return out;
}

int RepoPanelState::finishedCount() const
{
    int n = 0;
    for (const RepoMergeRequest &r : requests())
        n += r.finished() ? 1 : 0;
    return n;
}

QString RepoPanelState::noRequestsText() const
{
    // Finished requests count too, so a project whose requests are all closed gets no such line.
    if (!requests().isEmpty())
        return {};
    const QString mine = myBranch();
    if (!mine.isEmpty())
        return QStringLiteral(
                   "Запросов нет. Работа идёт в %1 — когда будет готово, откройте запрос, его посмотрит ведущий.")
            .arg(mine);
    return QStringLiteral("Запросов нет. Вы работаете прямо в %1 — запросы открывают разработчики из своих веток.")
        .arg(gitea() ? QStringLiteral("local") : QStringLiteral("main"));
}

QString RepoPanelState::requestHeading() const
{
    return QStringLiteral("Запрос на слияние %1 → %2")
        .arg(myBranch(), gitea() ? QStringLiteral("local") : QStringLiteral("main"));
}

// Needs a loaded record, a provider other than Gitea, a service that has Gitea available and a
// user who may lead.
bool RepoPanelState::offersMove() const
{
    return _repo && !gitea() && _repo->giteaAvailable && canLead();
}

QString RepoPanelState::moveTitle() const
{
    if (!external())
        return QStringLiteral("Репозиторий во встроенном git платформы");
    QString where = _repo->webUrl;
    if (where.isEmpty())
        where = _repo->cloneUrl;
    return QStringLiteral("Внешний репозиторий · ") + where;
}

QCoro::Task<void> RepoPanelState::openRequest()
{
    const CoGuard guard(this);
    const QString folder = dir();
    if (folder.isEmpty()) {
        snack(QStringLiteral("Сначала выберите папку проекта синхронизацией"));
        co_return;
    }
    if (!_hooks.askRequestTitle)
        co_return;
    auto asking = _hooks.askRequestTitle(requestHeading());
    const std::optional<QString> answer = co_await guard(asking);
    if (!answer)
        co_return;
    const Project project = _project;
    // Branch, title and project are copied before the work begins, so a load that finishes
    // meanwhile cannot change what is being opened.
    const QString branch = myBranch();
    const QString title = answer->trimmed();
    auto opening = run<QJsonObject>(QStringLiteral("отправляю ветку"), [project, folder, branch, title] {
        return syncAndOpen(project, folder, branch, title);
    });
    const std::optional<QJsonObject> opened = co_await guard(opening);
    if (opened)
        snack(QStringLiteral("Открыт запрос !%1 — его посмотрит ведущий")
                  .arg(json_read::text(opened->value(QStringLiteral("number")))));
    // Also runs when opening failed, since the synchronisation that comes first may already have
    // changed the folder.
    auto reloading = load();
    co_await guard(reloading);
}

// Being static, it works only on its arguments and needs no guard. An exception from either step
// travels to run() in openRequest(), which shows it.
QCoro::Task<QJsonObject> RepoPanelState::syncAndOpen(Project project, QString folder, QString branch, QString title)
{
    SyncOptions options;
    options.myBranch = branch;
    options.quiet = true;
    auto syncing = GitSync::sync(project, folder, std::move(options));
    // The synchronisation must complete first, so that the request is opened for the branch's
    // current work; if it throws, no request is opened.
    co_await std::move(syncing);
    auto opening = NolvaApi::openMergeRequest(project.id, branch, title);
    co_return co_await std::move(opening);
}

QCoro::Task<void> RepoPanelState::showRequest(int number)
{
    const CoGuard guard(this);
    if (_hooks.showRequest) {
        auto showing = _hooks.showRequest(number);
        co_await guard(showing);
    }
    // The dialog may have changed the request, so the lists are read again once it closes. Without
    // the hook this is a plain reload.
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<void> RepoPanelState::migrate()
{
    const CoGuard guard(this);
    // The two texts differ in what happens to the clone address: it changes for an external
    // repository and stays the same for the built-in one.
    const QString text = external()
        ? QStringLiteral(
            "Сначала платформа заберёт свежий код из внешнего репозитория, потом история уедет в Gitea: рабочая ветка "
            "проекта станет local, рядом появятся dev и prod, остальные ветки и метки внешнего репозитория переедут "
            "как есть. Права выдадутся по составу проекта, сборки переключатся на Gitea. Внешний репозиторий останется "
            "как был — вебхук в нём снимите сами. Адрес клонирования станет адресом платформы: папку каждого "
            "разработчика Helper переключит только с его разрешения, прежний адрес останется в git под именем "
            "«before-nolva». Отменить перенос нельзя.")
        : QStringLiteral(
            "История кода уедет в Gitea: рабочая ветка main станет local, рядом появятся dev и prod. Эпики, домены и "
            "требования переедут в репозиторий документов, права выдадутся по составу проекта, сборки переключатся на "
            "Gitea. Прежние запросы на слияние закроются. Адрес клонирования не меняется — Helper разработчиков сам "
            "перейдёт на нужную ветку. Отменить перенос нельзя.");
    auto asking = confirm(QStringLiteral("Перенести репозиторий в Gitea?"), text);
    if (!co_await guard(asking))
        co_return;
    guard.check();
    const QString id = _project.id;
    auto moving = run<QJsonObject>(QStringLiteral("переношу в Gitea"), [id] { return NolvaApi::moveToGitea(id); });
    const std::optional<QJsonObject> moved = co_await guard(moving);
    if (moved) {
        snack(QStringLiteral("Перенесено в Gitea: веток %1, файлов документов %2")
                  .arg(QString::number(moved->value(QStringLiteral("branches")).toArray().size()),
                       QString::number(json_read::count(moved->value(QStringLiteral("docs"))))));
        // Without a chosen folder there is nothing local to bring over to the new branches, so
        // only the records are reloaded.
        if (!dir().isEmpty()) {
            auto following = syncAfterMove();
            co_await guard(following);
        }
    }
    auto reloading = load();
    co_await guard(reloading);
}

QCoro::Task<void> RepoPanelState::syncAfterMove()
{
    const CoGuard guard(this);
    const Project project = _project;
    const QString folder = dir();
    // The captures live in the closure, not in the coroutine's frame. The first call uses this
    // local object, which lasts until the function ends, and runStep() gets its own copy for the
    // second.
    const auto quietSync = [project, folder]() -> QCoro::Task<void> {
        SyncOptions options;
        options.quiet = true;
        auto syncing = GitSync::sync(project, folder, std::move(options));
        co_await std::move(syncing);
    };
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // question is asked after the try block.
    std::optional<GitForeignOrigin> foreign;
    // Not sent through run(), which would reduce GitForeignOrigin to a snack text and lose the
    // data that the question needs.
    try {
        auto first = quietSync();
        co_await guard(first);
    } catch (const GitForeignOrigin &e) {
        foreign.emplace(e);
    } catch (const GitSyncException &e) {
        guard.check();
        snack(e.message());
        co_return;
    } catch (...) {
        // The catch-all also receives the signal that the panel has closed; the check raises it
        // again before a member is used.
        guard.check();
        snack(withoutException(errorText(std::current_exception())));
        co_return;
    }
    guard.check();
    // No stored exception means that the first synchronisation succeeded and the folder already
    // follows the move. Without the hook a foreign origin is left alone.
    if (!foreign || !_hooks.switchOrigin)
        co_return;
    auto asking = _hooks.switchOrigin(*foreign, folder);
    const bool switched = co_await guard(asking);
    if (!switched)
        co_return;
    // The second attempt runs only after the folder has been pointed at the project's repository.
    // It goes through runStep(), so it has a busy text and its failure becomes a snack; migrate()
    // reloads afterwards.
    auto again = runStep(QStringLiteral("перевожу папку на local"), quietSync);
    co_await guard(again);
}
