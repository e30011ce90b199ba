// The tick loop: turn ends, the one-at-a-time check of the status file
// and HEAD, wakes, stalls, rotation and the queued change applied between
// turns.
#include "services/express_build/express_ticks.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_lanes.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/express_common/free_ports.h"
#include "services/express_common/json_text.h"
#include "services/git_sync/git_sync.h"
#include "services/local_runs/express_run.h"
#include "services/ports/settings_notices.h"
#include "services/project_events/project_hooks.h"
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <array>

using namespace std::chrono_literals;

namespace {

// Texts of the failures this file catches; an unknown one in capitals.
ErrorTextForm wording()
{
    return ErrorTextForm().unknownAs(QStringLiteral("Неизвестная ошибка"));
}

} // namespace

// The first test that matches wins, so their order is the priority: an ended turn of the session's
// own chat beats a blocked status, and that beats a dead session. Stalled needs a busy agent, Idle
// an agent that is not busy and has a live session. No member is read, so the answer depends on
// the inputs alone.
std::optional<WakeReason> ExpressTicks::wakeReason(const WakeInputs &in)
{
    // A signal from another chat, or one that arrives when the agent is busy again, is passed over
    // here; the tests below still decide by state and quiet time.
    if (in.signal && *in.signal == in.sessionChat && !in.busy)
        return WakeReason::Signal;
    if (in.blocked)
        return WakeReason::Blocked;
    if (!in.busy && !in.alive)
        return WakeReason::Dead;
    // Without a valid activity time the quiet time is 0, so neither Stalled nor Idle can result.
    const qint64 quiet = in.lastActivity.isValid() ? in.lastActivity.msecsTo(in.now) : 0;
    if (in.busy && quiet > std::chrono::milliseconds(ExpressBuild::stall).count())
        return WakeReason::Stalled;
    // The pause depends on who drives the ticks. Quiet time exactly equal to the pause does not
    // wake yet.
    const auto pause = in.helperTicks ? std::chrono::milliseconds(ExpressBuild::apiTickPause)
                                      : std::chrono::milliseconds(ExpressBuild::idle);
    if (!in.busy && in.alive && quiet > pause.count())
        return WakeReason::Idle;
    return std::nullopt;
}

// Quiet time starts at construction, so _lastActivity is valid before the first check.
ExpressTicks::ExpressTicks(ExpressBuild &build) : _build(build), _lastActivity(Clock::instance()->now()) {}

// Leaves _wakeCount alone, unlike noteActivity(), so the limit on fruitless wakes still holds
// after it.
void ExpressTicks::touch()
{
    _lastActivity = Clock::instance()->now();
}

void ExpressTicks::noteActivity()
{
    _wakeCount = 0;
    touch();
}

void ExpressTicks::restartWakes()
{
    _wakeBlocked = false;
    noteActivity();
}

// With the remembered status text and HEAD empty, the first check that reads either one treats it
// as a change and posts it. A pending turn end is dropped too, so it cannot wake the agent in the
// new attempt.
void ExpressTicks::forgetAttempt()
{
    _signalledChat.reset();
    _recheck = false;
    _lastStatusText.clear();
    _lastHead.clear();
}

// Clearing _running matters as much as stopping the timer: a check that is suspended tests it
// before it wakes the agent, and codexTurnDone() ignores turn ends while it is false.
void ExpressTicks::stopTicks()
{
    if (_timer) {
        _timer->stop();
        // Deletion is deferred because a check started by this timer's own timeout can get here
        // while that signal is still being delivered.
        _timer->deleteLater();
        _timer = nullptr;
    }
    _running = false;
}

// Does not set _running. Until markRunning() has been called, a timeout's check ends at the top of
// _check().
void ExpressTicks::startTicks()
{
    if (_timer) {
        _timer->stop();
        _timer->deleteLater();
    }
    _timer = new ClockTimer(&_build);
    _timer->setInterval(std::chrono::milliseconds(_build.tickInterval));
    // The build is the connection's context, so the lambda with its captured this is not called
    // once the build is destroyed.
    QObject::connect(_timer, &ClockTimer::timeout, &_build,
                     [this] { detach(check(), &_build, QStringLiteral("express tick")); });
    _timer->start();
}

// ---- Tick ----

void ExpressTicks::codexTurnDone(const QString &chatId, const QString &lane)
{
    // A turn end outside a run is dropped, not kept for the next launch.
    if (!_running)
        return;
    bool buildChat = false;
    for (const ExpressAgent::Chat &chat : _build.versionChats())
        buildChat = buildChat || chat.id == chatId;
    if (_build.lanes()) {
        if (!lane.isEmpty() || buildChat) {
            // In team mode the check is only asked for another round and no chat is named, because
            // the lanes, not the wake decision, drive the agents.
            _recheck = true;
            detach(check(), &_build, QStringLiteral("express tick"));
        }
    } else if (buildChat) {
        // Set before check() is called: if a check is already running, the new call returns at
        // once and the running one finds the signal when its round ends.
        _signalledChat = chatId;
        detach(check(), &_build, QStringLiteral("express tick"));
    }
}

// Runs _check() in rounds. _checking keeps a second caller out across the awaits, so timer ticks
// that come during a check are dropped, while turn ends leave a flag that brings another round.
QCoro::Task<void> ExpressTicks::check()
{
    if (_checking || !_build.confirmed())
        co_return;
    const CoGuard guard(&_build);
    _checking = true;
    try {
        for (;;) {
            // Both flags are taken before the round starts, so a turn end during its awaits is
            // still seen by the test below. Two turn ends in one round give one more round, not
            // two, and the later chat id replaces the earlier.
            _recheck = false;
            const std::optional<QString> signal = std::exchange(_signalledChat, std::nullopt);
            auto ticking = _check(signal);
            co_await guard(ticking);
            if (!((_signalledChat.has_value() || _recheck) && _running))
                break;
        }
    } catch (const ContextGone &) {
        // The build is gone, and this object with it, so _checking must not be written here.
        throw;
    } catch (...) {
        // If the flag stayed set, every later check() would return at its first test and the build
        // would get no more ticks.
        _checking = false;
        throw;
    }
    _checking = false;
}

// One round: read the status text and HEAD, post them if either changed, then apply a queued
// change, tick the lanes, or decide whether the single agent needs rotating or waking. It suspends
// many times, so state is tested again after an await before it is acted on.
QCoro::Task<void> ExpressTicks::_check(std::optional<QString> signal)
{
    const CoGuard guard(&_build);
    if (!_running || _build.paused() || _build.dir().isEmpty() || _build.delivery().installing())
        co_return;
    // The text is read before the await and that same text is posted and remembered. If the agent
    // rewrites the status meanwhile, the next round sees a difference again.
    const QString raw = _build.readStatusText();
    Stopwatch watch;
    auto reading = _build.workspaceHead();
    const QString head = co_await guard(reading);
    if (ExpressAgent *agent = _build.coding())
        agent->logTickPhase(QStringLiteral("git rev-parse HEAD"), head, watch.elapsed());
    // The ticks may have been stopped while HEAD was being read.
    if (!_running)
        co_return;

    // Either one is enough: a new commit with an unchanged status counts as progress, and so does
    // a status edit without a commit. Progress sets the wake count back to 0.
    if (raw != _lastStatusText || head != _lastHead) {
        const QString previousHead = _lastHead;
        _lastActivity = Clock::instance()->now();
        _wakeCount = 0;
        // Text that does not parse as an object becomes an empty status, whose state is neither
        // "done" nor "blocked".
        const QJsonObject next = json_read::parseObject(raw).value_or(QJsonObject());
        // Returns before _lastStatusText and _lastHead are set, so a foreign status is never
        // remembered as accepted and is looked at again in the next round.
        if (_build.foreignStatus(next))
            co_return;
        // The task questions are looked at again on the first change and
        // when the previous status asked something.
        const bool refreshQuestions = _lastStatusText.isEmpty() || !_build.questions().isEmpty();
        // Must follow the refreshQuestions line, which needs the questions of the previous status.
        _build.setStatus(next);
        if (ExpressAgent *agent = _build.coding())
            agent->logTickChecks(_build.status());
        const QString state = json_read::text(_build.status().value(QLatin1String("state")));
        const bool done = state == QLatin1String("done");
        if (done)
            _build.setReport(_build.readReport());
        watch.restart();
        bool posted = false;
        try {
            auto posting = _build.post(head, previousHead);
            posted = co_await guard(posting);
        } catch (const ExpressFileError &error) {
            // The exception may have come out of an await, so the build is checked before its
            // members are used.
            guard.check();
            _build.setMessage(
                QStringLiteral("Ход пока не сохранён локально. Проверьте свободное место и доступ к папке: ")
                + error.message());
            _build.card(QStringLiteral("sync/report"), QStringLiteral("Проверить снова"), _build.message(),
                        QStringLiteral("Сохраните ход на этой машине"));
            _build.notifyListeners();
            // The remembered text and HEAD are still the old ones, so the next round finds the
            // same change and tries to save it again.
            co_return;
        }
        if (!posted)
            co_return;
        // Remembered only after the post succeeded. Set earlier, a failed post would look like an
        // accepted one and the change would not be posted again.
        _lastHead = head;
        _lastStatusText = raw;
        if (ExpressAgent *agent = _build.coding())
            agent->logTickPhase(QStringLiteral("сохранение статуса"), {}, watch.elapsed());
        const QList<QJsonObject> open = _build.questions();
        if (!_build.activeRevision().isEmpty() && (refreshQuestions || !open.isEmpty()))
            detach(_build.refreshTaskQuestions(), &_build, QStringLiteral("task questions"));
        // Once nothing blocks, the last notice is forgotten, so the same block coming back later
        // is announced again.
        if (state != QLatin1String("blocked") && open.isEmpty())
            _lastBlockedNotice.reset();
        if (done) {
            // This makes _running false, so the code below relies on the local done to let the
            // lanes finish.
            stopTicks();
        } else if (state == QLatin1String("blocked") || !open.isEmpty()) {
            // The key holds version, revision, current item and first question. Three status edits
            // with the same key give one notice; a new question or another current item gives a
            // second.
            BlockedNoticeKey key{_build.number(), _build.activeRevision(),
                                 json_read::text(_build.status().value(QLatin1String("current"))),
                                 open.isEmpty()
                                     ? std::nullopt
                                     : std::optional<QString>(open.first().value(QLatin1String("text")).toString())};
            if (key != _lastBlockedNotice) {
                _lastBlockedNotice = key;
                if (key.question) {
                    _build.notice(QStringLiteral("express"), QStringLiteral("Агенту нужен ответ"), *key.question,
                                  false);
                } else {
                    QString text = json_read::text(_build.status().value(QLatin1String("note"))).trimmed();
                    // A blocked status without a note is announced by its current item instead.
                    if (text.isEmpty())
                        text = key.current;
                    _build.notice(QStringLiteral("express"), QStringLiteral("Сборка заблокирована"), text, true);
                }
            }
        }
        _build.notifyListeners();
        // A waiting change goes before the lanes and before any wake, so the agent is not sent on
        // with a plan about to be replaced.
        if (_build.waitingForChange()) {
            auto applying = applyQueuedChange();
            co_await guard(applying);
            co_return;
        }
        if (_build.lanes()) {
            // Team mode: the lanes drive their agents; a done status ends their work.
            auto team = done ? _build.lanes()->finish() : _build.lanes()->tick();
            co_await guard(team);
            co_return;
        }
        // After a change the agent is evidently working, so a timer round ends here. A round
        // started by a turn end goes on, because the agent now needs its next message.
        if (!(signal && !done))
            co_return;
    }

    if (_build.waitingForChange()) {
        auto applying = applyQueuedChange();
        co_await guard(applying);
        co_return;
    }
    // An answer given elsewhere (the service's page) reaches an open question here.
    if (_running && !_build.activeRevision().isEmpty() && !_build.questions().isEmpty()) {
        auto refreshing = _build.refreshTaskQuestions();
        co_await guard(refreshing);
    }
    // In team mode the lanes are ticked in unchanged rounds too, and the rotation and wakes below
    // are left to the single agent.
    if (_running && _build.lanes()) {
        auto team = _build.lanes()->tick();
        co_await guard(team);
        co_return;
    }
    if (!_running)
        co_return;
    ExpressAgent *agent = _build.coding();
    // While a retry, a limit or a halt holds the agent, the round ends without using up a wake.
    if (!agent || _build.retryingLane(QString()) || _build.waitingForLimit(QString()) || !agent->limitNote().isEmpty()
        || agent->halted())
        co_return;
    const bool blocked = json_read::text(_build.status().value(QLatin1String("state"))) == QLatin1String("blocked");
    // A blocked build goes on only after allowBlockedWake() and once the agent is idle. The
    // permission stays set while the agent is busy, so it is not lost.
    if (blocked && (!_wakeBlocked || agent->busy()))
        co_return;
    const QDateTime now = Clock::instance()->now();
    // Takes the later of the two times, so both fresh agent output and a fresh wake or saved
    // status put off the quiet-time reasons.
    QDateTime activity = agent->lastActivity();
    if (!activity.isValid() || (_lastActivity.isValid() && _lastActivity > activity))
        activity = _lastActivity;
    // Rotation comes before the wake decision: an idle session at or over the context limit is
    // replaced at once, without waiting for the pause and without counting as a wake. A busy agent
    // is left to end its turn first.
    if (!agent->busy() && agent->hasLiveSession() && agent->usageTokens() >= _build.contextLimit()) {
        _wakeBlocked = false;
        auto rotating = rotate();
        co_await guard(rotating);
        co_return;
    }
    const auto sessionChat = agent->sessionChat();
    WakeInputs in;
    in.blocked = blocked;
    in.signal = signal;
    in.sessionChat = sessionChat ? sessionChat->id : QString();
    in.busy = agent->busy();
    in.alive = agent->hasLiveSession();
    in.lastActivity = activity;
    in.now = now;
    in.helperTicks = agent->tickedByHelper();
    const auto reason = wakeReason(in);
    if (!reason)
        co_return;
    // Two wakes without a change of status or HEAD are allowed. With _wakeCount at 0 and then 1
    // the agent is woken; at 2 the third reason stops the build instead.
    if (_wakeCount < 2) {
        // The permission is used up by this one wake, so a status that remains blocked waits for
        // another answer. The wake is counted before the await, even if wake() then finds a reason
        // to send nothing.
        _wakeBlocked = false;
        ++_wakeCount;
        // Quiet time restarts here. Otherwise the next timer round could find the same old
        // activity and spend the second wake almost at once.
        _lastActivity = now;
        auto waking = wake(*reason == WakeReason::Signal ? QStringLiteral("сигнал") : QStringLiteral("таймер"));
        co_await guard(waking);
        co_return;
    }
    // Stopped before the message is shown, so no later round wakes the agent again. The text says
    // 3, that is _wakeCount at 2 plus the attempt that was refused.
    stopTicks();
    _build.setMessage(QStringLiteral("Сборка встала: ") + QString::number(_wakeCount + 1)
                      + QStringLiteral(" раза подряд без нового пункта. Откройте чат «") + _build.chatTitle()
                      + QStringLiteral("» в «Чатах» → «С ИИ» — что мешает агенту — и продолжите кнопкой."));
    agent->reportExpressAction(QStringLiteral("Задача осталась незавершённой"), QStringLiteral("Повторить"),
                               _build.message());
    _build.notice(QStringLiteral("coding"), QStringLiteral("Экспресс: сборка встала"), _build.message(), true);
    _build.notifyListeners();
}

// Frees the agent from a turn that hangs, picks the build chat and sends the next tick message.
// The agent is held by QPointer and tested after awaits, because it can disappear while the build
// lives on.
QCoro::Task<void> ExpressTicks::wake(QString reason)
{
    const CoGuard guard(&_build);
    if (!_build.confirmed() || !_running || _build.paused() || _build.waitingForLimit(QString()))
        co_return;
    QPointer<ExpressAgent> agent(_build.coding());
    if (!agent)
        co_return;
    // The interrupt is given interruptWait to take effect, polled every interruptPoll. An agent
    // still busy after that is stopped.
    if (agent->busy()) {
        auto interrupting = agent->interrupt();
        co_await guard(interrupting);
        const Stopwatch since;
        while (agent && agent->busy() && since.elapsed() < std::chrono::milliseconds(_build.interruptWait)) {
            auto pausing = Clock::sleep(_build.interruptPoll);
            co_await guard(pausing);
        }
        if (agent && agent->busy()) {
            auto stopping = agent->stop(false);
            co_await guard(stopping);
        }
    }
    if (!agent)
        co_return;
    // Asked before a possible stop below, and used twice: to decide on that stop and to choose the
    // short or full message.
    const bool resume = agent->canResumeExpressContext();
    if (agent->tickedByHelper() && !resume && !agent->busy()) {
        auto stopping = agent->stop(true);
        co_await guard(stopping);
    }
    if (_running && agent && !agent->halted()) {
        auto taking = _build.buildChat();
        const ExpressAgent::Chat chat = co_await guard(taking);
        if (!agent)
            co_return;
        auto switching = agent->switchTo(chat.id);
        co_await guard(switching);
        // The run may have ended or the agent become busy during the awaits. nextMessage() records
        // what was sent, so it is called only once sending is certain.
        if (agent && _build.confirmed() && _running && !agent->halted() && !agent->busy()) {
            auto sending
                = agent->send(nextMessage(resume), _build.chatTitle() + QStringLiteral(": продолжить"), reason, {});
            co_await guard(sending);
            _build.copyNotice();
        }
    }
    _build.notifyListeners();
}

// Builds the text and also records the revision and HEAD it was built for, so calling it without
// sending would make the next message leave things out. Without helper ticks it returns the fixed
// loop command and records nothing.
QString ExpressTicks::nextMessage(bool resume)
{
    const QString folder = _build.dir();
    if (!_build.usesHelperTicks())
        return ExpressPaths::taskText(folder, QStringLiteral("/loop Выполни один тик по .nolva/express/BUILD.md"));
    const QString kitRevision = _build.revision();
    // The short form needs a resumable context that was already told of this very revision. An
    // empty revision never qualifies, even though it would equal the initial empty
    // _lastRevisionSent.
    const bool shortForm = resume && !kitRevision.isEmpty() && kitRevision == _lastRevisionSent;
    _lastRevisionSent = kitRevision;
    // Exchanged before the full form returns, so a later short message names the changes since
    // that full one.
    const QString previousHead = std::exchange(_lastHeadSent, _lastHead);
    const QString tick = QStringLiteral("Выполни один тик по .nolva/express/BUILD.md. Цикла `/loop` нет: тики даёт "
                                        "Nolva Helper — сделай этот тик и закончи ход, следующий не планируй.");
    if (!shortForm) {
        return ExpressPaths::taskText(
            folder,
            tick
                + QStringLiteral(" Новая сессия или редакция: прочитай весь комплект, текущие решения, ответы, "
                                 "план и состояние версии ")
                + QString::number(_build.number()) + u'.');
    }
    const QString plan = _build.readPlan();
    const LanePlan lanePlan = ExpressPlan::parseLanePlan(plan, _build.number());
    const QList<PlanItem> items = ExpressPlan::parsePlan(plan, _build.number());
    qsizetype next = -1;
    bool anyTodo = false;
    for (qsizetype i = 0; i < lanePlan.items.size(); ++i) {
        const LaneItem &item = lanePlan.items.at(i);
        if (item.state != QLatin1String("todo"))
            continue;
        anyTodo = true;
        if (lanePlan.unmet(item).isEmpty()) {
            next = i;
            break;
        }
    }
    QStringList lines{tick,
                      QStringLiteral("Версия ") + QString::number(_build.number())
                          + QStringLiteral(", редакция задания ") + kitRevision + u'.'};
    if (next < 0 && anyTodo)
        lines.append(
            QStringLiteral("Все оставшиеся пункты ждут зависимостей. Сохрани причину блокировки и закончи ход."));
    if (next >= 0) {
        const LaneItem &item = lanePlan.items.at(next);
        // The index comes from the lane plan but is used on the list of the other parser, so its
        // range is tested first.
        if (next < items.size()) {
            const PlanItem &planItem = items.at(next);
            lines.append(QStringLiteral("Следующий открытый пункт ") + item.id + QStringLiteral(": ") + planItem.text
                         + QStringLiteral(". Проверка: ") + planItem.check + u'.');
        }
        if (!item.after.isEmpty())
            lines.append(QStringLiteral("Зависит от: ") + item.after.join(QStringLiteral(", ")) + u'.');
    }
    // The range is named only if HEAD moved between two messages; the first message has no earlier
    // HEAD to compare with.
    if (!previousHead.isEmpty() && previousHead != _lastHead)
        lines.append(QStringLiteral("Изменения: git diff --stat ") + previousHead + QStringLiteral("..HEAD."));
    lines.append(QStringLiteral("Проверь новые ответы и изменения решений рядом с ")
                 + ExpressPaths::gitPath(folder, QStringLiteral("BUILD.md"))
                 + QStringLiteral(". Полный план и договорённости доступны там же."));
    return ExpressPaths::taskText(folder, lines.join(u'\n'));
}

QCoro::Task<void> ExpressTicks::rotate()
{
    const CoGuard guard(&_build);
    if (!_build.confirmed() || !_running)
        co_return;
    QPointer<ExpressAgent> agent(_build.coding());
    if (!agent)
        co_return;
    auto loading = agent->load();
    co_await guard(loading);
    // Counted before the new chat exists: with 2 chats of this version the new title ends in 3.
    const qsizetype count = _build.versionChats().size();
    if (!agent)
        co_return;
    auto stopping = agent->stop(false);
    co_await guard(stopping);
    if (!agent)
        co_return;
    auto making = agent->newChat(_build.chatTitle() + QStringLiteral(" · ") + QString::number(count + 1),
                                 QStringLiteral("express"));
    const ExpressAgent::Chat chat = co_await guard(making);
    if (!agent)
        co_return;
    auto switching = agent->switchTo(chat.id);
    co_await guard(switching);
    // Making the chat took time, so quiet time counts from here. _wakeCount is not reset, as a new
    // session is not progress.
    _lastActivity = Clock::instance()->now();
    if (agent && _build.confirmed() && _running) {
        // The new chat knows nothing of the build, so it gets the full message.
        auto sending
            = agent->send(nextMessage(false), _build.chatTitle() + QStringLiteral(": новая сессия"), QString(), {});
        co_await guard(sending);
        _build.copyNotice();
    }
    _build.notifyListeners();
}

// Sends the queued change to the service and installs the task it answers with. It does nothing
// while the main agent or a lane is busy; the change stays queued and later rounds try again.
QCoro::Task<void> ExpressTicks::applyQueuedChange()
{
    const CoGuard guard(&_build);
    const auto change = _build.queuedChange();
    if (!change || _applyingChange || _build.agentBusy())
        co_return;
    if (_build.lanes()) {
        for (const auto &lane : _build.lanes()->laneAgents) {
            ExpressAgent *agent = _build.laneCoding(lane->id);
            if (agent && agent->busy())
                co_return;
        }
    }
    // Keeps a second call out during the awaits below. Each early return and the end must clear
    // it, or no later change could be applied.
    _applyingChange = true;
    try {
        // The report queue is delivered first.
        auto delivering = _build.retryReports();
        co_await guard(delivering);
        // Reports that are still undelivered hold the change back, so it stays queued until they
        // have gone out.
        if (_build.pendingReports()) {
            _applyingChange = false;
            _build.notifyListeners();
            co_return;
        }
        auto reading = _build.workspaceHead();
        const QString head = co_await guard(reading);
        const QString turn = json_read::text(change->value(QLatin1String("turn_id")));
        // Only a change without a turn id needs the service's state. If revision and attempt there
        // match the local ones and HEAD is neither empty nor the published commit, HEAD is posted
        // first.
        if (turn.isEmpty() && _build.confirmed()) {
            auto asking = NolvaApi::express(_build.project().id);
            const QJsonObject state = co_await guard(asking);
            const QJsonObject version = json_read::object(state.value(QLatin1String("version")));
            QString published = json_read::text(
                json_read::object(version.value(QLatin1String("build"))).value(QLatin1String("commit_sha")));
            // A version without a build commit is compared by its plan commit.
            if (published.isEmpty())
                published = json_read::text(version.value(QLatin1String("plan_sha")));
            if (json_read::text(version.value(QLatin1String("revision"))) == _build.activeRevision()
                && json_read::text(version.value(QLatin1String("attempt_id")))
                    == _build.receiptText(QStringLiteral("attempt_id"))
                && !head.isEmpty() && head != published) {
                auto posting = _build.postLocalCheckpoint(head);
                co_await guard(posting);
                if (_build.pendingReports()) {
                    _applyingChange = false;
                    _build.notifyListeners();
                    co_return;
                }
            }
        }
        QJsonObject body = json_read::object(change->value(QLatin1String("data")));
        body.insert(QStringLiteral("source_sha"), head);
        // For example, a turn id of 7 gives "changes/7/decide", and no turn id gives
        // "plan-change".
        const QString operation = turn.isEmpty() ? QStringLiteral("plan-change")
                                                 : QStringLiteral("changes/") + turn + QStringLiteral("/decide");
        auto deciding = NolvaApi::expressOperation(_build.project().id, _build.number(), operation, body);
        const QJsonObject answer = co_await guard(deciding);
        // The ticks stop only after the service has answered; a failed request leaves them
        // running. They stop before the agent does, so that a round cannot wake it during the
        // install.
        stopTicks();
        if (ExpressAgent *agent = _build.coding()) {
            auto stopping = agent->stop(true);
            co_await guard(stopping);
        }
        auto installing = _build.install(json_read::object(answer.value(QLatin1String("task"))));
        co_await guard(installing);
        // Cleared only after the install succeeded, so an error before this point keeps the change
        // queued.
        _build.delivery().update({{QStringLiteral("queued_change"), QJsonValue::Null}});
        _build.resolve(QStringLiteral("change/apply"));
        _build.resolve(QStringLiteral("build/incomplete"));
        auto planningTask = _build.planPrepared();
        const bool asked = co_await guard(planningTask);
        if (!asked)
            _build.card(QStringLiteral("stage/build"), QStringLiteral("Повторить"), _build.message(),
                        QStringLiteral("Подготовьте новую редакцию плана"));
    } catch (const ContextGone &) {
        // The build no longer exists, so neither the flag nor the message below may be touched.
        throw;
    } catch (...) {
        guard.check();
        _build.setMessage(errorText(std::current_exception(), wording()));
        _build.card(QStringLiteral("change/apply"), QStringLiteral("Проверить снова"), _build.message(),
                    QStringLiteral("Проверьте применение уточнения"));
    }
    _applyingChange = false;
    _build.notifyListeners();
}
