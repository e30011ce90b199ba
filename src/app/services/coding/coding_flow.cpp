// The epic flow of the project and the epic commands.
#include "services/coding/coding_flow.h"

#include "core/clock.h"
#include "services/coding/coding_service.h"

#include "core/async.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/nolva_api_agents.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_planning.h"
#include "services/api/nolva_api_repo.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/review_files.h"
#include "services/coding/work_paths.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_runner.h"
#include "services/git_sync/git_sync.h"
#include "services/git_sync/sync_outcome.h"
#include "services/telemetry/telemetry.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

QString noFolderText()
{
    return QStringLiteral("Сначала выберите папку проекта во вкладке «Файлы» (кнопка «Синхронизация»)");
}

// Carries a finished user-facing text out of the preparation steps of runCommand to its catch
// block, where it becomes the kept notice. The UTF-8 copy is a member, so the pointer returned by
// what() stays valid for as long as the exception lives.
struct CommandFailure : std::exception
{
    // The parameter is already moved from when bytes is initialised, hence this->text. This relies
    // on text being declared before bytes.
    explicit CommandFailure(QString text) : text(std::move(text)), bytes(this->text.toUtf8()) {}
    const char *what() const noexcept override { return bytes.constData(); }
    QString text;
    QByteArray bytes;
};

} // namespace

// Runs four requests one after another, each in its own try block: a failed one keeps its former
// values and the next still runs. Only the first reports its failure, through _flowError.
// ContextGone is rethrown everywhere, as it ends the whole load rather than one request.
QCoro::Task<void> CodingFlow::loadFlow()
{
    const CoGuard guard(&_svc);
    const QString projectId = _svc.project().id;
    _svc.notify();
    try {
        auto fetching = NolvaApi::codingFlow(projectId);
        QJsonObject flow = co_await guard(fetching);
        _flow = flow;
        _flowRecord = CodingFlowRecord::fromJson(flow);
        _flowError.clear();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // The failure can arrive after a suspension, so the guard is checked before any member is
        // written.
        guard.check();
        _flowError = errorText(std::current_exception(), CodingHooks::failureWording());
    }
    try {
        auto fetching = NolvaApi::mergeInfo(projectId);
        const QJsonObject info = co_await guard(fetching);
        _myBranch = json_read::text(info.value(QLatin1String("my_branch")));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
    }
    try {
        auto fetching = NolvaApi::prepQuestions(projectId);
        const QList<QJsonObject> questions = co_await guard(fetching);
        // Ids of the questions that hold up a stalled entry. They come from _flow, which is still
        // the previous load's when the first request failed, and they let a question through the
        // filter below whatever its origin.
        QSet<QString> named;
        if (_flow)
            for (const QJsonValue &v : _flow->value(QLatin1String("stalled")).toArray()) {
                const QJsonObject o = v.toObject();
                if (o.value(QLatin1String("question")).toBool())
                    named.insert(json_read::text(o.value(QLatin1String("question_id"))));
            }
        QList<QJsonObject> open;
        for (const QJsonObject &q : questions) {
            if (json_read::text(q.value(QLatin1String("state"))) != QLatin1String("open"))
                continue;
            // Only a missing or null duplicate_of keeps the question; any other value drops it as
            // a repeat.
            const QJsonValue dup = q.value(QLatin1String("duplicate_of"));
            if (!dup.isUndefined() && !dup.isNull())
                continue;
            const QString origin = json_read::text(q.value(QLatin1String("origin")));
            // An open question from some other origin that is not critical is listed only if a
            // stalled entry names it; a critical one is listed in any case.
            if (q.value(QLatin1String("critical")).toBool() || origin == QLatin1String("dev_agent")
                || origin == QLatin1String("review") || named.contains(json_read::text(q.value(QLatin1String("id")))))
                open << q;
        }
        // Both lists are replaced together from the same filtered set, so the raw questions and
        // the records keep matching by position.
        _openQuestions = open;
        _openQuestionRecords = DevQuestion::readAll(open);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
    }
    try {
        auto fetching = NolvaApi::docsImpact(projectId);
        const QJsonObject impact = co_await guard(fetching);
        QList<ImpactTask> tasks;
        for (const QJsonObject &task : json_read::objects(impact.value(QLatin1String("tasks"))))
            tasks << ImpactTask::fromJson(task);
        _impactTasks = tasks;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
    }
    _svc.notify();
    // Comes last, so that it sees whatever flow, questions and impact tasks this load brought,
    // even if some of the requests failed.
    maybeResume();
}

// Does nothing for a project without a service or whose flow was never loaded, so a refresh never
// triggers a first load. The id is taken by value because the coroutine may outlive the caller's
// string.
QCoro::Task<void> CodingFlow::refreshFlow(QString projectId)
{
    QPointer<CodingService> svc = CodingService::find(projectId);
    if (!svc || !svc->flow())
        co_return;
    auto loading = svc->loadFlow();
    co_await std::move(loading);
}

QList<QJsonObject> CodingFlow::epics() const
{
    QList<QJsonObject> out;
    if (!_flow)
        return out;
    for (const QJsonValue &v : _flow->value(QLatin1String("epics")).toArray())
        if (v.isObject())
            out << v.toObject();
    return out;
}

// Gives nothing before the first load, for an empty "current" and for an id that matches none of
// the listed epics.
std::optional<QJsonObject> CodingFlow::currentEpic() const
{
    const QString id = _flow ? json_read::text(_flow->value(QLatin1String("current"))) : QString();
    if (id.isEmpty())
        return std::nullopt;
    for (const QJsonObject &e : epics())
        if (json_read::text(e.value(QLatin1String("id"))) == id)
            return e;
    return std::nullopt;
}

QStringList CodingFlow::myComponents() const
{
    QStringList out;
    if (!_flow)
        return out;
    for (const QJsonValue &v : _flow->value(QLatin1String("my_components")).toArray())
        out << json_read::text(v);
    return out;
}

// Compares components only when both sides name one. With my components "app" and "web", an epic
// of "server" is not mine, while an epic without a component is; with no components of my own,
// every epic is mine.
bool CodingFlow::isMine(const QJsonObject &epic) const
{
    const QString component = json_read::text(epic.value(QLatin1String("component")));
    const QStringList mine = myComponents();
    if (!mine.isEmpty() && !component.isEmpty())
        return mine.contains(component);
    return true;
}

// Syncs the folder, fetches the agent's prompt, picks the chat and sends, in that order. Any
// failure but ContextGone ends as a kept notice, so callers need no handler of their own. The
// arguments are taken by value since they are used after suspensions.
QCoro::Task<void> CodingFlow::runCommand(QString command, QJsonObject epic, QString label)
{
    const CoGuard guard(&_svc);
    // A non-empty _prepStage marks a command still in preparation, when no turn need be running
    // yet. Nothing suspends between this check and the first stage being set, so two commands
    // cannot both pass; the second is dropped silently.
    if (_svc.busy() || !_prepStage.isEmpty())
        co_return;
    const QString id = json_read::text(epic.value(QLatin1String("id")));
    Telemetry::command(QStringLiteral("coding.") + command, {}, _svc.project().id);
    _svc.keepNotice(QString());
    try {
        const QString folder = _svc.workDir();
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            throw CommandFailure(noFolderText());
        _prepStage = QStringLiteral("синхронизирую папку проекта");
        _svc.notify();
        // A non-empty note does not stop the command. It is held until the command's chat has been
        // chosen and is then appended there, before the prompt goes out.
        auto syncing = syncFolder(folder);
        const QString note = co_await guard(syncing);
        // The independent review runs before the prompt is requested; when it returns false, the
        // command ends here and no review chat is opened.
        if (command == QLatin1String("review")) {
            auto reviewing = independentReview(epic);
            const bool goOn = co_await guard(reviewing);
            if (!goOn)
                co_return;
        }
        _prepStage = QStringLiteral("готовлю задание агенту");
        _svc.notify();
        auto fetching = NolvaApi::codingCommand(_svc.project().id, command, id);
        const QJsonObject answer = co_await guard(fetching);
        if (command == QLatin1String("review")) {
            auto opening = openReviewChat(epic, folder, answer);
            co_await guard(opening);
        } else {
            // An epic keeps one chat across commands: an existing one is switched to, and only the
            // first command makes a new one, titled with the epic's id and title.
            ChatPtr chat = _svc.chatFor(id);
            if (!chat) {
                const QString title = json_read::text(epic.value(QLatin1String("title")));
                auto making = _svc.newChat(id, QStringLiteral("dev"), id + QStringLiteral(" · ") + title);
                chat = co_await guard(making);
            } else {
                auto switching = _svc.switchTo(chat);
                co_await guard(switching);
            }
            // Remembers which review this rework answers; phaseOf hands the id to epicPhase.
            if (command == QLatin1String("rework"))
                chat->reworkFor = json_read::text(answer.value(QLatin1String("review_id")));
        }
        if (!note.isEmpty() && _svc.chatStore().current())
            _svc.chatStore().current()->append(CodingMsg::make(QStringLiteral("status"), note));
        _prepStage.clear();
        SendOptions options;
        options.label = label;
        auto sending = _svc.send(json_read::text(answer.value(QLatin1String("prompt"))), options);
        co_await guard(sending);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _prepStage.clear();
        _svc.keepNotice(errorText(std::current_exception(), CodingHooks::failureWording()));
        _svc.notify();
    }
}

QCoro::Task<QString> CodingFlow::syncFolder(QString folder)
{
    if (_syncHook) {
        // The hook is copied because a coroutine lambda's captures live in the callable: the copy
        // keeps them alive until the note arrives, even if setSyncFolder replaces the member
        // meanwhile.
        auto hook = _syncHook;
        auto running = hook(folder);
        const QString note = co_await std::move(running);
        co_return note;
    }
    auto running = syncFolderDirect(folder);
    const QString note = co_await std::move(running);
    co_return note;
}

// Turns the outcome into a note instead of failing: empty after a full sync, one text when only
// the push failed, another when the sync itself threw. Only ContextGone passes through to the
// caller.
QCoro::Task<QString> CodingFlow::syncFolderDirect(QString folder)
{
    try {
        auto syncing = GitSync::sync(_svc.project(), folder);
        const SyncOutcome outcome = co_await std::move(syncing);
        if (!outcome.pushError.isEmpty())
            co_return QStringLiteral("Работа агента не отправлена на платформу: ") + outcome.pushError
                + QStringLiteral(". Она закоммичена в папке и уйдёт со следующей синхронизацией; доска эпиков "
                                 "увидит её только после отправки.");
        co_return QString();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        co_return QStringLiteral("Синхронизация перед командой не прошла: ")
            + errorText(std::current_exception(), CodingHooks::failureWording())
            + QStringLiteral(". Агент работает с тем, что есть в папке; свести папку можно во вкладке «Файлы».");
    }
}

// Git gets 30 seconds; a missing git, a failed call and a folder without commits all give the same
// empty string. The trim removes the newline git prints after the id.
QCoro::Task<QString> CodingFlow::head(QString folder)
{
    try {
        auto finding = GitRunner::find();
        const QString git = co_await std::move(finding);
        auto running
            = GitRunner::run(git, {QStringLiteral("-C"), folder, QStringLiteral("rev-parse"), QStringLiteral("HEAD")},
                             GitCall::within(std::chrono::seconds(30)));
        const GitResult result = co_await std::move(running);
        if (!result.ok())
            co_return QString();
        co_return result.outText().trimmed();
    } catch (...) {
        co_return QString();
    }
}

// Unlike runCommand, it throws to the caller, also when there is no branch of the user. The folder
// is synced to that branch first, so the request is opened only after the sync has returned.
QCoro::Task<MergeRequest> CodingFlow::requestMerge(QString title)
{
    const CoGuard guard(&_svc);
    if (_myBranch.isEmpty())
        throw GitSyncException(QStringLiteral("командный режим не включён — пушим в main"));
    // A copy, because loadFlow may replace _myBranch during the sync; the sync and the merge
    // request must name the same branch.
    const QString branch = _myBranch;
    SyncOptions options;
    options.myBranch = branch;
    auto syncing = GitSync::sync(_svc.project(), _svc.workDir(), options);
    co_await guard(syncing);
    auto opening = NolvaApi::openMergeRequest(_svc.project().id, branch, title);
    const QJsonObject record = co_await guard(opening);
    co_return MergeRequest::fromJson(record);
}

QCoro::Task<QStringList> CodingFlow::pullMain()
{
    const QString folder = _svc.workDir();
    if (folder.isEmpty())
        throw GitSyncException(QStringLiteral("папка проекта не выбрана"));
    auto pulling = GitSync::pullMain(folder);
    QStringList files = co_await std::move(pulling);
    co_return files;
}

// ---- Epic progress ----

bool CodingFlow::dropReviewOf(const ChatPtr &chat)
{
    if (!_pendingReview || !chat || _pendingReview->chatId != chat->id)
        return false;
    _pendingReview.reset();
    return true;
}

// Reads the epic's progress file again only when its modification time differs from the cached
// one, as phaseOf may ask often. An epic without a path or a project without a folder gives empty
// progress and is not cached.
EpicProgress CodingFlow::progressOf(const QJsonObject &epic)
{
    const QString path = json_read::text(epic.value(QLatin1String("path")));
    const QString folder = _svc.workDir();
    if (path.isEmpty() || folder.isEmpty())
        return {};
    const QString full = folder + QLatin1Char('/') + path;
    std::optional<QDateTime> modified;
    const QFileInfo info(full);
    if (info.exists()) {
        const QDateTime t = info.lastModified();
        if (t.isValid())
            modified = t;
    }
    const auto cached = _progressCache.constFind(full);
    // A missing file has no time and is cached that way too, so two absent times match. Deleting
    // or creating the file changes the value and forces a new entry.
    if (cached != _progressCache.constEnd() && cached->first == modified)
        return cached->second;
    const EpicProgress progress = modified ? EpicProgress::read(folder, path) : EpicProgress();
    _progressCache.insert(full, {modified, progress});
    return progress;
}

// Combines the service's record of the epic with the progress file in the folder, which can be
// ahead of it, and leaves the decision to epicPhase.
EpicPhase CodingFlow::phaseOf(const QJsonObject &epic)
{
    const QString id = json_read::text(epic.value(QLatin1String("id")));
    const ChatPtr chat = _svc.chatStore().chatFor(id);
    const EpicProgress progress = progressOf(epic);
    // The larger count wins: 3 done on the service and 5 in the file give 5.
    const int done
        = int(std::max<qint64>(json_read::integer(epic.value(QLatin1String("tasks_done"))), progress.done()));
    const int total
        = progress.fromFile() ? progress.total() : record_fields::integer(epic.value(QLatin1String("tasks_total")), 0);
    const QString status = furtherStatus(progress.status, json_read::text(epic.value(QLatin1String("status"))));
    // An epic with no tasks is never all done: 0 of 0 fails the first test. With 5 done of 5 it
    // holds.
    const bool allDone = total >= 1 && done >= total;
    std::optional<QJsonObject> review;
    if (epic.value(QLatin1String("review")).isObject())
        review = epic.value(QLatin1String("review")).toObject();
    const QString rework = chat ? chat->reworkFor : QString();
    // A running turn counts only in this epic's own development chat; a review chat or another
    // epic's turn does not.
    const bool working = _svc.busy() && _svc.sessionChat() && _svc.sessionChat()->kind == QLatin1String("dev")
        && _svc.sessionChat()->epic == id;
    // A pending review chat takes precedence; _reviewEpic is consulted only without one.
    const QString reviewed = _pendingReview ? _pendingReview->epic : _reviewEpic;
    const bool reviewing = !reviewed.isEmpty() && reviewed == id;
    return epicPhase(allDone, bool(chat), review, reviewing, rework, status, working);
}

// ---- Continuous development ----

void CodingFlow::autoStop(const QString &note, bool attention, bool finished, bool notifyUser)
{
    // The timer is stopped even when development is already off. The rest is skipped then, so a
    // second stop neither overwrites the first note nor posts another notice.
    if (_autoTimer)
        _autoTimer->stop();
    if (!_auto)
        return;
    _auto = false;
    _autoNote = note;
    _autoAttention = attention;
    _autoFinished = finished;
    _svc.notify();
    if (notifyUser)
        _svc.postNotice(finished ? QStringLiteral("Разработка: круг закончен")
                                 : QStringLiteral("Разработка остановилась"),
                        note, attention);
}
