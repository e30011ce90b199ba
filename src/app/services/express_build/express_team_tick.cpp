// The tick of team mode: the main agent's assignments, each lane's next
// item, reminders, stuck agents and their cards, kick and stop.
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"

#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/ports/settings_notices.h"
#include "services/project_events/project_hooks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace {

QString waitingLimit()
{
    return QStringLiteral("Ждёт автопродолжения после лимита");
}

QString loginNote(const ExpressAgent &service)
{
    // Every id other than "codex" gets the second name, so callers first make sure that the id is
    // not empty.
    const QString who = service.loginExpiredAgent() == QLatin1String("codex") ? QStringLiteral("Codex")
                                                                              : QStringLiteral("Claude Code");
    return QStringLiteral("вход в ") + who + QStringLiteral(" истёк");
}

bool stalled(const ExpressAgent &service)
{
    // An agent without a valid last activity does not count as stalled and is not interrupted. The
    // comparison is strict: silence of exactly the limit still passes.
    const QDateTime last = service.lastActivity();
    return last.isValid()
        && last.msecsTo(Clock::instance()->now()) > std::chrono::milliseconds(ExpressBuild::stall).count();
}

QString summaryText(const QJsonArray &summary)
{
    // One compact string lets tick() compare the whole summary before and after with a plain
    // inequality.
    return QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact));
}

template<typename Pairs>
void removeKey(Pairs &pairs, const QString &key)
{
    pairs.removeIf([&](const auto &pair) { return pair.first == key; });
}

template<typename Pairs>
void putKey(Pairs &pairs, const QString &key, const QString &value)
{
    // Replaces the value in place or appends, so putting a key again adds no second entry: [(A,
    // c1)] with A and c2 becomes [(A, c2)].
    for (auto &pair : pairs) {
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    }
    pairs.append({key, value});
}

template<typename Pairs>
bool hasKey(const Pairs &pairs, const QString &key)
{
    for (const auto &pair : pairs) {
        if (pair.first == key)
            return true;
    }
    return false;
}

} // namespace

// ---- Plan queries ----

QList<LaneItem> ExpressLanes::itemsOf(const LanePlan &plan, const QString &lane)
{
    // Keeps the plan's order, which decides what is handed out first. An empty lane selects the
    // main agent's own items.
    QList<LaneItem> out;
    for (const LaneItem &item : plan.items) {
        if (item.lane == lane)
            out.append(item);
    }
    return out;
}

bool ExpressLanes::closed(const LanePlan &plan, const QString &id)
{
    // An id that is not in the plan is not closed. A blocked item is, so marking it blocked also
    // settles a merge.
    const LaneItem *item = plan.item(id);
    return item && (item->state == QLatin1String("done") || item->state == QLatin1String("blocked"));
}

bool ExpressLanes::finished(const LanePlan &plan)
{
    // A plan without items is not finished; otherwise a version that has no plan yet could be sent
    // to finishing.
    if (plan.items.isEmpty())
        return false;
    for (const LaneItem &item : plan.items) {
        if (item.state == QLatin1String("todo"))
            return false;
    }
    return true;
}

QStringList ExpressLanes::blockingItems(const LanePlan &plan)
{
    QStringList out;
    for (const LaneItem &blocked : plan.items) {
        if (blocked.state != QLatin1String("blocked"))
            continue;
        for (const LaneItem &todo : plan.items) {
            if (todo.state != QLatin1String("todo"))
                continue;
            if (todo.after.contains(blocked.id) || (todo.afterAll && !blocked.lane.isEmpty())) {
                out.append(blocked.id);
                break;
            }
        }
    }
    return out;
}

// ---- Helpers ----

ExpressAgent *ExpressLanes::main() const
{
    return _build->coding();
}

ExpressAgent *ExpressLanes::serviceOf(const LaneAgent &lane) const
{
    return _build->laneCoding(lane.id);
}

int ExpressLanes::savedAgents(const QString &folder, int version)
{
    const auto root = ExpressFiles::readObjectOrNone(ExpressPaths::path(folder, QStringLiteral("lanes.json")));
    if (!root)
        return 1;
    const QJsonValue stored = root->value(QLatin1String("version"));
    const QJsonValue agents = root->value(QLatin1String("agents"));
    // Every mismatch falls back to one agent. With version 3 and 4 agents stored, version 3 gets 4
    // and version 4 gets 1; a stored count of 100 is cut to 64.
    if (!stored.isDouble() || stored.toDouble() != double(version) || !agents.isDouble())
        return 1;
    // A stored count below one still names one agent.
    return int(std::clamp<qint64>(json_read::integer(agents, 1), 1, 64));
}

QStringList ExpressLanes::_unmet(const LaneItem &item, const LaneAgent *lane) const
{
    // The lane's own finished ids go along to the dependency check, so its next item need not wait
    // for the merge of work the lane already holds. Without a lane the set stays empty.
    QSet<QString> localDone;
    if (lane)
        localDone = QSet<QString>(lane->done.begin(), lane->done.end());
    return plan.unmet(item, localDone);
}

void ExpressLanes::_notice(const QString &title, const QString &text)
{
    // Without a registered notices port the notice is dropped and the caller carries on.
    if (SettingsNotices *notices = Ports::get<SettingsNotices>())
        notices->post(ProjectNotice{_build->project().id,
                                    _build->project().name,
                                    QStringLiteral("coding"),
                                    QStringLiteral("Экспресс: ") + title,
                                    text,
                                    true,
                                    {}});
}

void ExpressLanes::_stuck(LaneAgent &lane, const QString &text)
{
    // The state lasts across ticks, since _tickLane() gives a stuck lane no work; kick() sets it
    // back to idle. The card needs the lane's agent, while the notice is posted without one too.
    lane.state = QStringLiteral("stuck");
    lane.stuck = text;
    if (ExpressAgent *service = serviceOf(lane))
        service->reportExpressAction(QStringLiteral("Задача дорожки «") + lane.title + QStringLiteral("» не выполнена"),
                                     QStringLiteral("Повторить"), text);
    _notice(QStringLiteral("Помощник «") + lane.title + QStringLiteral("» встал"), text);
}

QJsonObject ExpressLanes::_laneStatus(const LaneAgent &lane) const
{
    // A file that can't be read gives an empty object, which matches no assigned item, so
    // _tickLane() treats the item as not yet marked.
    return ExpressFiles::readObjectOrNone(ExpressPaths::path(laneDir(lane.id), QStringLiteral("lane-status.json")))
        .value_or(QJsonObject());
}

QCoro::Task<QString> ExpressLanes::_git(QString folder, QStringList args)
{
    // Folder and arguments are taken by value, so they live in the coroutine's frame and don't
    // depend on the caller's temporaries.
    auto running = run(std::move(folder), std::move(args));
    const ExpressGitResult result = co_await std::move(running);
    // A failed command's output (git rev-parse prints its argument back) is no answer.
    co_return result.ok ? result.out : QString();
}

bool ExpressLanes::_occupied(const LaneAgent &lane) const
{
    const ExpressAgent *service = serviceOf(lane);
    // An assigned item counts even while the agent is idle between turns; otherwise another lane
    // could take its place before the reminder goes out.
    return (service && service->busy()) || !lane.item.isEmpty();
}

QString ExpressLanes::blockedReason() const
{
    const QStringList blocking = blockingItems(plan);
    // Reported only when nothing is moving: an open task of the main agent or a busy agent may
    // still clear the block.
    if (blocking.isEmpty() || !task.isEmpty())
        return {};
    if (const ExpressAgent *service = main(); service && service->busy())
        return {};
    for (const auto &lane : laneAgents) {
        if (const ExpressAgent *service = serviceOf(*lane); service && service->busy())
            return {};
    }
    return QStringLiteral("Оставшиеся задачи ждут заблокированные пункты: ") + blocking.join(QStringLiteral(", "))
        + u'.';
}

QString ExpressLanes::_retryText() const
{
    const QString n = QString::number(_build->number());
    if (task == QLatin1String("plan"))
        return QStringLiteral("Раздела «Версия ") + n
            + QStringLiteral("» в `.nolva/express/PLAN.md` ещё нет — допиши план дорожками и закоммить.");
    if (task == QLatin1String("merge")) {
        QStringList open;
        // Names only what is still open: if A1 and B2 were sent and A1 is closed, the reminder
        // lists B2 alone.
        for (const auto &[lane, item] : sent) {
            if (!closed(plan, item))
                open.append(item);
        }
        return QStringLiteral("Не все пункты отмечены в `.nolva/express/PLAN.md` после слияния: ")
            + open.join(QStringLiteral(", ")) + QStringLiteral(". Влей ветки помощников и отметь их.");
    }
    if (task == QLatin1String("finish"))
        return QStringLiteral(
            "Версия не закончена: в `.nolva/express/status.json` не «done». Заверши по разделу «Готово».");
    // What remains is an "item:" task, whose id comes from mainItem().
    return QStringLiteral("Пункт ") + mainItem()
        + QStringLiteral(" ещё не отмечен в `.nolva/express/PLAN.md` — продолжи его.");
}

// ---- Tick ----

QCoro::Task<void> ExpressLanes::tick()
{
    // The tick suspends many times, so a second call can arrive in between. It returns at once and
    // is not queued.
    if (ticking)
        co_return;
    ExpressBuild *build = _build;
    if (!build->canDispatch())
        co_return;
    QPointer<ExpressBuild> held(build);
    ExpressLanes *self = this;
    // True while the build exists and still holds this very object. After a wait this must be
    // asked before members are touched; when it is false, even the ticking flag is left alone.
    auto alive = [held, self] { return held && held->lanes() == self; };
    ticking = true;
    // Taken before load(), so a change that loading brings in also counts as news at the end.
    const QString before = summaryText(summary());
    try {
        load();
        auto preparing = prepareForPlan();
        co_await std::move(preparing);
        if (!alive())
            co_return;
        plan = ExpressPlan::parseLanePlan(build->readPlan(), build->number());
        // Called for every heading before the first lane is ticked, since the loop below looks
        // lanes up with find() and skips those it can't find.
        for (const LaneInfo &info : std::as_const(plan.lanes))
            agent(info.id, info.title);
        // Iterates over a copy and finds each lane by id anew, because the waits inside the loop
        // give other code a chance to change the plan or the lanes.
        const QList<LaneInfo> headings = plan.lanes;
        for (const LaneInfo &info : headings) {
            LaneAgent *lane = find(info.id);
            if (!lane)
                continue;
            auto one = _tickLane(lane);
            co_await std::move(one);
            if (!alive())
                co_return;
        }
        // Runs after the lanes, so an item that a lane finished in this tick can go to merging in
        // the same tick.
        auto mainPart = _tickMain();
        co_await std::move(mainPart);
        if (!alive())
            co_return;
        save();
    } catch (...) {
        // Without this reset, one failed step would leave the flag set and every later tick would
        // return at its first line.
        if (alive()) {
            ticking = false;
            build->notifyListeners();
        }
        throw;
    }
    ticking = false;
    build->notifyListeners();
    // The report goes out only when the summary changed, and detached, so the tick does not wait
    // for it.
    if (summaryText(summary()) != before)
        detach(build->post(), build, QStringLiteral("express status report"));
}

// Works as a ladder: the first case that applies sets the state and returns, so at most one
// instruction goes out per tick. Cases where the agent can't take work come first, then the check
// of the open task, then the choice of the next one: plan, merge, own item, finish.
QCoro::Task<void> ExpressLanes::_tickMain()
{
    ExpressBuild *build = _build;
    if (build->retryingLane(QString()))
        co_return;
    ExpressAgent *service = main();
    if (!service)
        co_return;
    QPointer<ExpressAgent> held(service);
    // Open questions hold back an idle agent only; a busy one goes on and is shown as working.
    if (!service->busy() && !build->questions().isEmpty()) {
        state = QStringLiteral("asking");
        note = QStringLiteral("ждёт ответа на шаге «Сборка»");
        co_return;
    }
    if (service->asking()) {
        state = QStringLiteral("asking");
        note = QStringLiteral("спрашивает разрешения — откройте чат сборки");
        co_return;
    }
    if (service->busy()) {
        state = QStringLiteral("working");
        if (stalled(*service)) {
            auto unsticking = _unstick(service);
            co_await std::move(unsticking);
        }
        co_return;
    }
    if (!service->limitNote().isEmpty() || build->waitingForLimit(QString())) {
        state = QStringLiteral("limit");
        // The agent's own note comes first; the general text serves when only the build knows of
        // the wait.
        note = service->limitNote().isEmpty() ? waitingLimit() : service->limitNote();
        co_return;
    }
    if (!service->loginExpiredAgent().isEmpty()) {
        state = QStringLiteral("login");
        note = loginNote(*service);
        co_return;
    }
    if (service->stoppedByHand()) {
        state = QStringLiteral("stopped");
        note = QStringLiteral("остановлен вручную");
        co_return;
    }
    // The reminders are already used up in this state, so going on would raise the same card and
    // notice at every tick.
    if (state == QLatin1String("stuck"))
        co_return;
    const QString n = QString::number(build->number());
    if (!task.isEmpty()) {
        // Each task has its own proof: a plan needs at least one item, a merge needs every sent
        // item closed, finishing needs "done" in the status, and an own item must be closed. An
        // unknown task stays undone.
        bool done = false;
        if (task == QLatin1String("plan")) {
            done = !plan.items.isEmpty();
        } else if (task == QLatin1String("merge")) {
            done = true;
            for (const auto &[lane, item] : sent)
                done = done && closed(plan, item);
        } else if (task == QLatin1String("finish")) {
            done = json_read::text(build->readStatus().value(QLatin1String("state"))) == QLatin1String("done");
        } else if (task.startsWith(QLatin1String("item:"))) {
            done = closed(plan, mainItem());
        }
        // Two reminders, one per tick: the count goes 0 to 1, then 1 to 2, and the third check
        // that finds the task undone makes the agent stuck.
        if (!done && reminders < 2) {
            ++reminders;
            auto reminding = _instruct(_retryText(), QStringLiteral("Напоминание"));
            co_await std::move(reminding);
            co_return;
        }
        if (!done) {
            const QString line = mainLine();
            state = QStringLiteral("stuck");
            note = QStringLiteral("поручение не выполнено после ") + QString::number(reminders)
                + QStringLiteral(" напоминаний: ") + line;
            if (held)
                held->reportExpressAction(QStringLiteral("Поручение главного агента не выполнено"),
                                          QStringLiteral("Повторить"), note);
            _notice(QStringLiteral("Главный агент встал"), note);
            co_return;
        }
        // No return here: a settled task makes room for the next one within the same tick.
        task.clear();
        sent.clear();
        reminders = 0;
    }
    if (plan.items.isEmpty()) {
        task = QStringLiteral("plan");
        auto asking = _instruct(
            QStringLiteral("Составь план версии ") + n
                + QStringLiteral(
                    " по `.nolva/express/BUILD.md` — раздел «Сборка командой агентов»: пункты "
                    "дорожками, договорённости частей — твоими первыми пунктами. Только план, код не пиши."),
            QStringLiteral("Составить план v") + n + QStringLiteral(" дорожками"));
        co_await std::move(asking);
        co_return;
    }
    // Each entry holds the lane, the item and then the commit or the reason. Closed items can
    // still be listed when a lane's tick returned before its cleanup, as during a retry, so they
    // are filtered out here.
    QList<QStringList> ready;
    QList<QStringList> blocked;
    for (const auto &lane : laneAgents) {
        for (const auto &[item, commit] : lane->ready) {
            if (!closed(plan, item))
                ready.append({lane->id, item, commit});
        }
        for (const auto &[item, reason] : lane->blocked) {
            if (!closed(plan, item))
                blocked.append({lane->id, item, reason});
        }
    }
    if (!ready.isEmpty() || !blocked.isEmpty()) {
        // The task and the sent pairs are set before the instruction goes out, as later ticks
        // judge the merge by them. Blocked items are sent too, since the main agent has to mark
        // them in the plan.
        task = QStringLiteral("merge");
        sent.clear();
        for (const QStringList &triple : std::as_const(ready))
            sent.append({triple[0], triple[1]});
        for (const QStringList &triple : std::as_const(blocked))
            sent.append({triple[0], triple[1]});
        auto merging = _instruct(_mergeText(ready, blocked), QStringLiteral("Влить дорожки"));
        co_await std::move(merging);
        co_return;
    }
    for (const LaneItem &item : itemsOf(plan, QString())) {
        // Takes the first own item whose dependencies are met and returns, so the main agent has
        // one item at a time. An item still waiting is passed over, unlike in a lane.
        if (item.state != QLatin1String("todo") || !plan.unmet(item).isEmpty())
            continue;
        task = QStringLiteral("item:") + item.id;
        auto working
            = _instruct(QStringLiteral("Выполни пункт ") + item.id
                            + QStringLiteral(" по `.nolva/express/BUILD.md` (ты — главный агент): ") + item.title,
                        QStringLiteral("Пункт ") + item.id);
        co_await std::move(working);
        co_return;
    }
    bool lanesFree = true;
    for (const auto &lane : laneAgents) {
        const ExpressAgent *laneService = serviceOf(*lane);
        // Closed items alone are not enough for finishing: a lane that is busy or still holds an
        // item may yet add commits.
        lanesFree = lanesFree && !(laneService && laneService->busy()) && lane->item.isEmpty();
    }
    if (finished(plan) && lanesFree) {
        task = QStringLiteral("finish");
        auto finishing = _instruct(
            QStringLiteral("Все пункты версии ") + n
                + QStringLiteral(" влиты или заблокированы — заверши версию по разделу «Готово» "
                                 "`.nolva/express/BUILD.md`. Сохрани итоговые статус, план, отчёт и доказательства в "
                                 "Git вместе с готовым кодом и опубликуй коммит в рабочую ветку."),
            QStringLiteral("Завершить версию ") + n);
        co_await std::move(finishing);
        co_return;
    }
    state = QStringLiteral("waiting");
    const QString reason = blockedReason();
    note = reason.isEmpty() ? QStringLiteral("ждёт помощников") : reason;
}

// Moves one lane forward: it first settles the assigned item, then hands out the next one or ends
// the session. For states other than stuck, the lane's stuck text serves as the note that explains
// the state. An early return leaves the rest to a later tick.
QCoro::Task<void> ExpressLanes::_tickLane(LaneAgent *lane)
{
    ExpressBuild *build = _build;
    if (build->retryingLane(lane->id))
        co_return;
    // Done before the agent is looked up, so entries closed in the plan stop waiting for a merge
    // even in a lane without an agent.
    for (const LaneItem &item : std::as_const(plan.items)) {
        if (closed(plan, item.id)) {
            removeKey(lane->ready, item.id);
            removeKey(lane->blocked, item.id);
        }
    }
    ExpressAgent *service = serviceOf(*lane);
    if (!service)
        co_return;
    QPointer<ExpressAgent> held(service);
    if (service->asking()) {
        lane->state = QStringLiteral("asking");
        lane->stuck = QStringLiteral("спрашивает разрешения — откройте его чат");
        co_return;
    }
    if (service->busy()) {
        lane->state = QStringLiteral("working");
        lane->stuck.clear();
        if (stalled(*service)) {
            auto unsticking = _unstick(service);
            co_await std::move(unsticking);
        }
        co_return;
    }
    if (!service->limitNote().isEmpty() || build->waitingForLimit(lane->id)) {
        lane->state = QStringLiteral("limit");
        lane->stuck = service->limitNote().isEmpty() ? waitingLimit() : service->limitNote();
        co_return;
    }
    if (!service->loginExpiredAgent().isEmpty()) {
        lane->state = QStringLiteral("login");
        lane->stuck = loginNote(*service);
        co_return;
    }
    if (service->stoppedByHand()) {
        lane->state = QStringLiteral("stopped");
        lane->stuck = QStringLiteral("остановлен вручную");
        co_return;
    }
    // Tested after the busy case, so a stuck lane whose agent is working again has already left
    // this state as "working".
    if (lane->state == QLatin1String("stuck"))
        co_return;

    QPointer<ExpressBuild> alive(build);
    const QString folder = laneDir(lane->id);
    if (!lane->item.isEmpty()) {
        const QJsonObject status = _laneStatus(*lane);
        // The file may still describe the previous item: with A2 assigned, a "done" for A1 must
        // not settle A2.
        const bool same = json_read::text(status.value(QLatin1String("item"))) == lane->item;
        const QString marked = json_read::text(status.value(QLatin1String("state")));
        if (same && (marked == QLatin1String("done") || marked == QLatin1String("blocked")))
            service->logTickChecks(status);
        // Replaced as a whole from the file, so answered questions disappear; entries that are not
        // objects are skipped.
        lane->questions.clear();
        for (const QJsonValue &entry : status.value(QLatin1String("questions")).toArray()) {
            if (entry.isObject())
                lane->questions.append(entry.toObject());
        }
        if (same && marked == QLatin1String("done")) {
            // Counts the commits in the lane that the build's branch lacks. "2" makes the item
            // ready with the HEAD commit; "0", or the empty answer of a failed command, reads as
            // zero and puts the item among the blocked.
            auto counting = _git(
                folder,
                {QStringLiteral("rev-list"), QStringLiteral("--count"), build->branch() + QStringLiteral("..HEAD")});
            const QString count = co_await std::move(counting);
            auto reading = _git(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
            const QString head = co_await std::move(reading);
            // The lane may have gone during the two git calls, so this comes before it is touched
            // again.
            if (!alive || build->lanes() != this)
                co_return;
            if (count.toLongLong() > 0 && !head.isEmpty()) {
                // The id stays here after the merge entry is removed, which keeps the item from
                // being handed out twice.
                if (!lane->done.contains(lane->item))
                    lane->done.append(lane->item);
                putKey(lane->ready, lane->item, head);
            } else {
                putKey(lane->blocked, lane->item,
                       QStringLiteral("Дорожка отметила пункт готовым, но не передала новый коммит в ")
                           + branchOf(lane->id) + u'.');
            }
        } else if (same && marked == QLatin1String("blocked")) {
            const QString reason = json_read::text(status.value(QLatin1String("note"))).trimmed();
            putKey(lane->blocked, lane->item, reason.isEmpty() ? QStringLiteral("помощник не справился") : reason);
        } else {
            // Two reminders, then stuck. The item stays assigned in both cases, so the lane keeps
            // its place among the occupied ones.
            if (lane->reminders < 2) {
                ++lane->reminders;
                auto reminding = _send(lane,
                                       QStringLiteral("Пункт ") + lane->item
                                           + QStringLiteral(" ещё не отмечен в `.nolva/express/lane-status.json`. "
                                                            "Продолжи его по `.nolva/express/LANE.md` и отметь."),
                                       QStringLiteral("Продолжить пункт ") + lane->item);
                co_await std::move(reminding);
            } else {
                QString text = QStringLiteral("пункт ") + lane->item + QStringLiteral(" не закончен после ")
                    + QString::number(lane->reminders) + QStringLiteral(" напоминаний");
                const QString error = held ? held->notice() : QString();
                if (!error.isEmpty())
                    text += QStringLiteral(": ") + error;
                _stuck(*lane, text);
            }
            co_return;
        }
        // Released only after the result is stored as ready or blocked. The lane then goes on to
        // its next item in the same tick.
        lane->item.clear();
        lane->reminders = 0;
    }

    const LaneItem *candidate = nullptr;
    const QList<LaneItem> own = itemsOf(plan, lane->id);
    for (const LaneItem &item : own) {
        if (item.state == QLatin1String("todo") && !lane->done.contains(item.id) && !hasKey(lane->blocked, item.id)) {
            // Points into the plan, not into the local copy. Only the first open item is
            // considered: if it has to wait, the lane waits and does not jump to a later one.
            candidate = plan.item(item.id);
            break;
        }
    }
    if (candidate) {
        // Copied, because the wait for _prepare() could let the plan be replaced and leave the
        // pointer dangling.
        const LaneItem next = *candidate;
        const QStringList unmet = _unmet(next, lane);
        if (!unmet.isEmpty()) {
            lane->state = QStringLiteral("waiting");
            lane->stuck
                = QStringLiteral("пункт ") + next.id + QStringLiteral(" ждёт ") + unmet.join(QStringLiteral(", "));
            co_return;
        }
        int occupied = 0;
        for (const auto &other : laneAgents) {
            // Counts the other lanes only, neither this one nor the main agent. With a limit of 2,
            // one occupied lane lets this one start, while two leave it queued.
            if (other.get() != lane && _occupied(*other))
                ++occupied;
        }
        if (occupied < build->agents()) {
            auto preparing = _prepare(lane);
            const QString error = co_await std::move(preparing);
            if (!alive || build->lanes() != this)
                co_return;
            // The item is assigned only after preparation succeeds, so a failure here makes the
            // lane stuck without holding a place.
            if (!error.isEmpty()) {
                _stuck(*lane, error);
                co_return;
            }
            lane->item = next.id;
            lane->reminders = 0;
            auto sending = _send(lane,
                                 QStringLiteral("Пункт ") + next.id + QStringLiteral(": ") + next.title
                                     + QStringLiteral("\n\nВыполни его по `.nolva/express/LANE.md`."),
                                 QStringLiteral("Пункт ") + next.id);
            co_await std::move(sending);
            co_return;
        }
        lane->state = QStringLiteral("queued");
        lane->stuck = QStringLiteral("ждёт свободного места: одновременно — ") + QString::number(build->agents());
        co_return;
    }
    // With nothing left to hand out, the lane is done only if no result of its own still waits for
    // the main agent to merge or mark.
    if (lane->ready.isEmpty() && lane->blocked.isEmpty()) {
        lane->state = QStringLiteral("done");
        lane->stuck.clear();
    } else {
        QStringList ids;
        for (const auto &pair : std::as_const(lane->ready))
            ids.append(pair.first);
        for (const auto &pair : std::as_const(lane->blocked))
            ids.append(pair.first);
        lane->state = QStringLiteral("merging");
        lane->stuck = QStringLiteral("ждёт слияния: ") + ids.join(QStringLiteral(", "));
    }
    // A lane without a next item needs no live session, whether it is done or waiting for the
    // merge.
    if (held && held->hasLiveSession()) {
        auto stopping = held->stop(false);
        co_await std::move(stopping);
    }
}

QCoro::Task<void> ExpressLanes::_unstick(ExpressAgent *service)
{
    QPointer<ExpressAgent> held(service);
    auto interrupting = service->interrupt();
    co_await std::move(interrupting);
    const Stopwatch watch;
    // Gives the interrupt a limited time to take effect and polls meanwhile; the pointer is tested
    // each round because the agent can go away during the sleep. One that is still busy afterwards
    // is stopped. Giving it work again is left to a later tick.
    while (held && held->busy() && watch.elapsed() < ExpressBuild::interruptWait) {
        auto waiting = Clock::sleep(ExpressBuild::interruptPoll);
        co_await std::move(waiting);
    }
    if (held && held->busy()) {
        auto stopping = held->stop(false);
        co_await std::move(stopping);
    }
}

// ---- Kick and stop ----

QCoro::Task<void> ExpressLanes::kick(bool retryBlocked)
{
    ExpressBuild *build = _build;
    QPointer<ExpressBuild> held(build);
    ExpressLanes *self = this;
    // Resets only the states that need a person's push. The others, such as "limit" or "asking",
    // are worked out anew by the tick below.
    auto reset = [](QString &value) {
        if (value == QLatin1String("stuck") || value == QLatin1String("login") || value == QLatin1String("stopped"))
            value = QStringLiteral("idle");
    };
    load();
    // With the count at zero, a task that had got stuck gets two new reminders before it is given
    // up again.
    reminders = 0;
    if (ExpressAgent *service = main())
        service->clearHalt();
    reset(state);
    for (const auto &lane : laneAgents) {
        lane->reminders = 0;
        if (ExpressAgent *service = serviceOf(*lane))
            service->clearHalt();
        reset(lane->state);
        // A lane in another state keeps its note until the tick replaces it.
        if (lane->state == QLatin1String("idle"))
            lane->stuck.clear();
    }
    auto ticking = tick();
    co_await std::move(ticking);
    if (!held || held->lanes() != self)
        co_return;
    const QString reason = blockedReason();
    // Asked after the tick, which may have handed out work; blockedReason() is then empty and no
    // extra check is requested.
    if (retryBlocked && !reason.isEmpty() && build->questions().isEmpty() && build->canDispatch()) {
        const QString ids = blockingItems(plan).join(QStringLiteral(", "));
        // No task is set for this request, so later ticks neither test its result nor remind the
        // agent of it.
        auto asking = _instruct(
            QStringLiteral("Проверь блокировку пунктов ") + ids
                + QStringLiteral(
                    " по `.nolva/express/PLAN.md` и `.nolva/express/status.json`. Сверь HEAD, коммиты дорожек и "
                    "доказательства передачи. Если блокировка снята, влей подтверждённые изменения и проверь "
                    "результат. Если работу можно продолжить в дорожке, верни её пункт в [ ] с пояснением. Если "
                    "причина осталась, оставь [!] и опиши, что ещё мешает. Не отмечай пункт готовым без проверки и "
                    "не обходи зависимости."),
            QStringLiteral("Перепроверить блокировку: ") + ids);
        co_await std::move(asking);
    }
}

QCoro::Task<void> ExpressLanes::stopAll()
{
    // Collected first because each stop suspends and the lane list may change meanwhile; agents
    // that are gone by their turn are skipped. The main agent is not among them.
    QList<QPointer<ExpressAgent>> services;
    for (const auto &lane : laneAgents) {
        if (ExpressAgent *service = serviceOf(*lane))
            services.append(service);
    }
    for (const QPointer<ExpressAgent> &service : std::as_const(services)) {
        if (!service)
            continue;
        auto stopping = service->stop(false);
        co_await std::move(stopping);
    }
}
