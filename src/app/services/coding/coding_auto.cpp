// Continuous development over the project's epics, with the documents and
// the audit steps that close a development cycle.
#include "services/coding/coding_flow.h"

#include "services/coding/coding_service.h"

#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/api_error.h"
#include "services/api/nolva_api_planning.h"
#include "services/api/nolva_api_projects.h"
#include "services/api/nolva_api_reviews.h"
#include "services/coding/coding_hooks.h"
#include "services/ports/reviews.h"
#include "services/telemetry/telemetry.h"

#include <QJsonArray>

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds stepDelay{2000};
constexpr std::chrono::milliseconds pollEvery{4000};
// One hour, which the text autoDocs shows on a timeout also states; change them together.
constexpr std::chrono::seconds prepWait{3600};
constexpr std::chrono::seconds conclusionWait{600};
// Rounds 1 and 2 may add epics for gaps without a person; from round 3 on the audit stops and
// asks.
constexpr int autoRounds = 3;
// Reviews allowed per epic in one run: the fifth still starts, the sixth attempt stops the run.
// The reason text in autoStep spells the 5 out, so it must follow this value.
constexpr int maxReviews = 5;

QString textOf(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

} // namespace

bool CodingFlow::developmentPaused() const
{
    return CodingHooks::developmentPaused(_svc.project().id);
}

// Begins a fresh run: clears the counters and the last stop's report, then takes the first step at
// once instead of waiting for the timer. It does nothing while a run is already on, for an express
// project or when development is paused.
QCoro::Task<void> CodingFlow::startAuto(bool keepSkipped)
{
    const CoGuard guard(&_svc);
    if (_auto || _svc.project().isExpress() || developmentPaused())
        co_return;
    _auto = true;
    _autoAttention = false;
    _autoFinished = false;
    _stopReport.reset();
    // skipStopped, retryStopped and maybeResume pass true, since they continue an earlier run and
    // the epics set aside there must stay aside.
    if (!keepSkipped)
        _skipped.clear();
    // loadDecided uses this moment to pick out the questions that belong to this run.
    _autoStartedAt = Clock::instance()->now();
    _autoNote = QStringLiteral("смотрю, с чего продолжить");
    _lastDone.clear();
    _idleTurns.clear();
    _emptyReviews.clear();
    _reviewCount.clear();
    _docsTried = false;
    Telemetry::command(QStringLiteral("coding.auto"), {}, _svc.project().id);
    detach(NolvaApi::appEvent(_svc.project().id, QStringLiteral("app.coding.auto")), &_svc,
           QStringLiteral("coding auto event"));
    _svc.notify();
    auto stepping = autoStep();
    co_await guard(stepping);
}

// Schedules the next step rather than calling it, so a step never nests inside the one that asked
// for it. Restarting the single-shot timer folds several calls within two seconds into one step.
void CodingFlow::autoNext()
{
    if (!_auto)
        return;
    if (!_autoTimer) {
        _autoTimer = new ClockTimer(&_svc);
        _autoTimer->setSingleShot(true);
        QObject::connect(_autoTimer, &ClockTimer::timeout, &_svc,
                         [this] { detach(autoStep(), &_svc, QStringLiteral("continuous development step")); });
    }
    _autoTimer->stop();
    _autoTimer->start(stepDelay);
}

// Picks the epic to work on: the current one unless it was skipped, otherwise the first in list
// order that is mine, not skipped, not blocked and not accepted. None means either that no current
// epic exists or that only skipped ones are left; autoStep tells the two apart by asking
// currentEpic again.
std::optional<QJsonObject> CodingFlow::autoEpic() const
{
    const std::optional<QJsonObject> current = currentEpic();
    if (!current)
        return std::nullopt;
    if (!_skipped.contains(textOf(*current, "id")))
        return current;
    for (const QJsonObject &e : epics()) {
        if (_skipped.contains(textOf(e, "id")) || e.value(QLatin1String("blocked")).toBool() || !isMine(e))
            continue;
        if (textOf(e.value(QLatin1String("review")).toObject(), "verdict") == QLatin1String("accepted"))
            continue;
        return e;
    }
    return std::nullopt;
}

// One decision of the run: reload the flow, choose an epic and start the command its phase calls
// for. With no epic to choose, it stops, brings the documents up to date or audits the finished
// work. It is entered from startAuto and from the timer, and every path that needs a person ends
// in autoStop.
QCoro::Task<void> CodingFlow::autoStep()
{
    const CoGuard guard(&_svc);
    const QString reviewing = _pendingReview ? _pendingReview->epic : _reviewEpic;
    // A step that arrives while a turn, a preparation or a review is under way returns without
    // queuing another one, so two commands don't overlap.
    if (!_auto || _svc.busy() || !_prepStage.isEmpty() || !reviewing.isEmpty())
        co_return;
    auto loading = loadFlow();
    co_await guard(loading);
    // The run can be stopped while the flow loads, so the flag is read again after the wait; the
    // same check follows the long waits further down.
    if (!_auto)
        co_return;
    if (!_flow) {
        autoStop(QStringLiteral("Эпики не загрузились: ") + _flowError, true);
        co_return;
    }
    const QList<QJsonObject> all = epics();
    if (all.isEmpty()) {
        autoStop(QStringLiteral("Эпиков нет — их собирает подготовка к разработке в ИИ-мастере"), true);
        co_return;
    }
    const std::optional<QJsonObject> chosen = autoEpic();
    if (!chosen) {
        // A current epic exists but autoEpic refused it, so the open work left for this developer
        // consists of skipped epics. The ids are sorted because a QSet has no stable order and the
        // text would otherwise vary.
        if (currentEpic()) {
            QStringList ids(_skipped.begin(), _skipped.end());
            std::sort(ids.begin(), ids.end());
            autoStop(QStringLiteral("Остались только пропущенные эпики: ") + ids.join(QStringLiteral(", "))
                         + QStringLiteral(" — вернитесь к ним кнопкой «Продолжить разработку»"),
                     true);
            co_return;
        }
        // Starts as true, so it stays true when none of the epics is mine; one epic of mine
        // without an accepted verdict turns it false.
        bool mineAccepted = true;
        bool othersOpen = false;
        for (const QJsonObject &e : all) {
            const bool accepted
                = textOf(e.value(QLatin1String("review")).toObject(), "verdict") == QLatin1String("accepted");
            if (isMine(e))
                mineAccepted = mineAccepted && accepted;
            else if (!accepted)
                othersOpen = true;
        }
        if (mineAccepted && othersOpen) {
            autoStop(QStringLiteral("Ваши эпики приняты — остальные делают другие разработчики по своим компонентам"),
                     false, true);
            co_return;
        }
        const QJsonArray stalled = _flow->value(QLatin1String("stalled")).toArray();
        const int pending = record_fields::integer(_flow->value(QLatin1String("decisions_pending")), 0);
        // Stalled epics are split by whether questions are open. With open questions only a person
        // can move the work on, so their ids are remembered for maybeResume and the run stops.
        if (!stalled.isEmpty() && !_openQuestions.isEmpty()) {
            waitForAnswers();
            postQuestionsStop(
                std::nullopt,
                QStringLiteral(
                    "⏸ **Кодинг стоит:** вся оставшаяся работа ждёт ответа "
                    "человека. "
                    "Ответьте на вопросы — и разработка продолжится сама."));
            autoStop(QStringLiteral("Разработка продолжится сама, когда ответите на вопросы"));
            co_return;
        }
        if (!stalled.isEmpty()) {
            // Preparation was already run since the last workable epic and the epics are still
            // stalled; running it again would loop, so a person is asked to look.
            if (_docsTried) {
                autoStop(QStringLiteral("Эпики по-прежнему заблокированы, хотя вопросов без ответа нет — посмотрите "
                                        "подготовку в ИИ-мастере"),
                         true);
                co_return;
            }
            auto docs = autoDocs(pending);
            co_await guard(docs);
            co_return;
        }
        // Nothing is stalled, but decisions still wait to be written into the documents. This is
        // tried once before the audit; if some remain pending afterwards, the audit goes ahead
        // anyway.
        if (pending >= 1 && !_docsTried) {
            auto docs = autoDocs(pending);
            co_await guard(docs);
            co_return;
        }
        auto audit = autoAudit();
        co_await guard(audit);
        co_return;
    }
    const QJsonObject epic = *chosen;
    // Work has been found again, so a later stall may run the preparation once more.
    _docsTried = false;
    const QString id = textOf(epic, "id");
    QString command;
    switch (phaseOf(epic)) {
    case EpicPhase::notStarted:
        command = QStringLiteral("start");
        break;
    case EpicPhase::inProgress:
        command = QStringLiteral("continue");
        break;
    case EpicPhase::readyForReview:
        command = QStringLiteral("review");
        break;
    case EpicPhase::reworkNeeded:
        command = QStringLiteral("rework");
        break;
    // The epic is already being handled, so there is no command to give and the run stays on
    // without stopping.
    case EpicPhase::working:
    case EpicPhase::reviewing:
        co_return;
    }
    // Takes the larger of the flow's own count and the computed progress, so a lagging source
    // doesn't make finished tasks look undone.
    const int done
        = int(std::max<qint64>(json_read::integer(epic.value(QLatin1String("tasks_done"))), progressOf(epic).done()));
    if (command == QLatin1String("continue")) {
        const auto last = _lastDone.constFind(id);
        // Counts turns in a row that left the number of finished tasks unchanged. If "start"
        // recorded 0 and the next step still sees 0, idle becomes 1; another such step makes it 2.
        // Reaching 1 task instead sets it back to 0. Without an earlier record the count begins at
        // 0.
        _idleTurns[id] = last != _lastDone.constEnd() && *last == done ? _idleTurns.value(id) + 1 : 0;
        const int idle = _idleTurns.value(id);
        const bool critical = std::any_of(_openQuestions.cbegin(), _openQuestions.cend(), [](const QJsonObject &q) {
            return q.value(QLatin1String("critical")).toBool();
        });
        // One idle turn is enough to stop when a critical question is open, because another turn
        // would probably meet the same question. Without one, the agent gets a second try.
        if (idle >= 1 && critical) {
            waitForAnswers();
            postQuestionsStop(epic,
                              QStringLiteral("⏸ **") + id + QStringLiteral(" ждёт ответа:** агент упёрся в вопросы (")
                                  + QString::number(_openQuestions.size())
                                  + QStringLiteral("). Ответьте — и разработка продолжится сама."));
            autoStop(id + QStringLiteral(" ждёт ответа на вопросы — ответьте, и разработка продолжится сама"));
            co_return;
        }
        // The open questions are remembered here too, so an answer to one of them can restart the
        // run even though this stop asks for a person's decision.
        if (idle >= 2) {
            waitForAnswers();
            report(epic, QStringLiteral("два хода подряд агент не закрыл ни одной задачи"));
            autoStop(id
                         + QStringLiteral(": два хода подряд агент не закрыл ни одной задачи — посмотрите его чат и "
                                          "решите, что дальше"),
                     true);
            co_return;
        }
    }
    // Recorded only after the idle check, which needs the value from the previous step.
    _lastDone[id] = done;
    if (command == QLatin1String("review")) {
        // Counted before the review starts, so attempts are counted and not verdicts. The counters
        // last for one run, as startAuto clears them.
        const int count = ++_reviewCount[id];
        if (count > maxReviews) {
            report(epic, QStringLiteral("ревью было уже 5 раз, а эпик не принят"));
            autoStop(id + QStringLiteral(": ревью было уже ") + QString::number(maxReviews)
                         + QStringLiteral(" раз, а эпик не принят — посмотрите вердикты в чатах ревью"),
                     true);
            co_return;
        }
    }
    static const QHash<QString, QString> titles{
        {QStringLiteral("start"), QStringLiteral("Начать эпик")},
        {QStringLiteral("continue"), QStringLiteral("Продолжить эпик")},
        {QStringLiteral("review"), QStringLiteral("Ревью эпика")},
        {QStringLiteral("rework"), QStringLiteral("На доработку")},
    };
    const QString label = titles.value(command) + QStringLiteral(": ") + id + QStringLiteral(" «")
        + textOf(epic, "title") + QStringLiteral("»");
    _autoNote = label;
    _svc.notify();
    auto running = runCommand(command, epic, label);
    co_await guard(running);
    // A notice left behind while the service is idle means the command did not get going; the run
    // stops with that text instead of waiting for a turn that is not running.
    if (!_svc.notice().isEmpty() && !_svc.busy())
        autoStop(_svc.notice(), true);
}

// Stopping by hand also forgets the awaited questions. Otherwise maybeResume would start the run
// again as soon as one of them was answered.
void CodingFlow::stopAuto()
{
    _svc.events().setAnsweredKeys({});
    autoStop(QStringLiteral("Остановлено — продолжить можно той же кнопкой"), false, false, false);
}

// Keeps what a person needs to decide about a stuck epic: its id and title, the reason and the
// agent's last words. The decided questions are fetched separately and join the report later, so
// it can be shown without them.
void CodingFlow::report(const QJsonObject &epic, const QString &reason)
{
    StopReport r;
    r.epicId = textOf(epic, "id");
    r.epicTitle = textOf(epic, "title");
    r.reason = reason;
    if (const ChatPtr chat = _svc.chatFor(r.epicId)) {
        // Walks from the newest message back and takes the first assistant message with text,
        // passing over blank ones. Without a chat or such a message, lastWords stays empty.
        for (auto it = chat->messages.crbegin(); it != chat->messages.crend(); ++it) {
            if (it->role != QLatin1String("assistant"))
                continue;
            const QString words = it->text.trimmed();
            if (words.isEmpty())
                continue;
            r.lastWords = words.size() > 2000 ? words.left(2000) + QStringLiteral("…") : words;
            break;
        }
    }
    // Must be set before loadDecided starts, which returns at once when there is no report.
    _stopReport = r;
    detach(loadDecided(), &_svc, QStringLiteral("decided questions"));
}

// Adds to the report the questions from development or review that were settled by default,
// without a person's choice, during this run. Failures other than ContextGone are dropped, leaving
// the report without the list.
QCoro::Task<void> CodingFlow::loadDecided()
{
    const CoGuard guard(&_svc);
    if (!_stopReport)
        co_return;
    std::optional<QDateTime> since;
    // Allows a minute before the start: for a run begun at 12:00:00, a question created at
    // 11:59:30 counts and one from 11:59:00 does not.
    if (_autoStartedAt)
        since = _autoStartedAt->addSecs(-60);
    try {
        auto fetching = NolvaApi::prepQuestions(_svc.project().id);
        const QList<QJsonObject> questions = co_await guard(fetching);
        QList<QJsonObject> decided;
        for (const QJsonObject &q : questions) {
            const QString origin = textOf(q, "origin");
            if (origin != QLatin1String("dev_agent") && origin != QLatin1String("review"))
                continue;
            if (textOf(q, "state") == QLatin1String("open"))
                continue;
            if (!q.value(QLatin1String("decision")).toObject().value(QLatin1String("by_default")).toBool())
                continue;
            if (since) {
                const QDateTime created = QDateTime::fromString(textOf(q, "created_at"), Qt::ISODateWithMs);
                // A question whose creation time cannot be parsed is kept rather than lost.
                if (created.isValid() && created <= *since)
                    continue;
            }
            decided << q;
        }
        // The report may have been dismissed or reset while the questions were loading, so it is
        // checked again before being written to.
        if (_stopReport) {
            _stopReport->decided = DevQuestion::readAll(decided);
            _svc.notify();
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
    }
}

// Sets the reported epic aside and goes on with the others. The id is taken before the report is
// reset, and startAuto gets true because false would empty the set just extended.
QCoro::Task<void> CodingFlow::skipStopped()
{
    if (!_stopReport)
        co_return;
    _skipped.insert(_stopReport->epicId);
    _stopReport.reset();
    auto starting = startAuto(true);
    co_await std::move(starting);
}

// Gives the reported epic another chance with fresh counters, while other skipped epics stay
// skipped. Unlike skipStopped, it starts a run even without a report.
QCoro::Task<void> CodingFlow::retryStopped()
{
    if (_stopReport)
        _skipped.remove(_stopReport->epicId);
    _stopReport.reset();
    auto starting = startAuto(true);
    co_await std::move(starting);
}

void CodingFlow::dismissAutoNote()
{
    _stopReport.reset();
    _autoNote.clear();
    _autoAttention = false;
    _autoFinished = false;
    _svc.notify();
}

// Replaces the remembered ids with those of the questions open right now. maybeResume later
// compares this set with the open questions to notice an answer; with no open questions the set is
// empty and nothing resumes by itself.
void CodingFlow::waitForAnswers()
{
    QSet<QString> keys;
    for (const QJsonObject &q : _openQuestions)
        keys.insert(textOf(q, "id"));
    _svc.events().setAnsweredKeys(keys);
}

// Puts the message into the epic's chat, or into the current chat when there is no epic or it has
// no chat. With neither, the message is dropped and the stop is seen only through the note.
void CodingFlow::postQuestionsStop(const std::optional<QJsonObject> &epic, const QString &text)
{
    ChatPtr chat = epic ? _svc.chatFor(textOf(*epic, "id")) : ChatPtr();
    if (!chat)
        chat = _svc.chatStore().current();
    if (!chat)
        return;
    chat->append(CodingMsg::make(QStringLiteral("status"), text, {}, QStringLiteral("questions")));
    _svc.chatStore().saveLater(chat);
    _svc.notify();
}

// Restarts a run that stopped for questions once at least one of them is no longer open. With q1
// and q2 remembered and only q2 still open, it resumes; with both open it keeps waiting. Questions
// opened later don't matter, since only remembered ids are compared.
void CodingFlow::maybeResume()
{
    const QSet<QString> answeredKeys = _svc.events().answeredKeys();
    if (answeredKeys.isEmpty() || _auto || _svc.busy() || !_prepStage.isEmpty() || !_flow || !currentEpic())
        return;
    QSet<QString> open;
    for (const QJsonObject &q : _openQuestions)
        open.insert(textOf(q, "id"));
    const bool allOpen = std::all_of(answeredKeys.cbegin(), answeredKeys.cend(),
                                     [&open](const QString &k) { return open.contains(k); });
    if (allOpen)
        return;
    // Cleared before the start, so a further call finds an empty set and doesn't start a second
    // run for the same answer.
    _svc.events().setAnsweredKeys({});
    detach(startAuto(true), &_svc, QStringLiteral("continuous development"));
}

// ---- Documents and audit ----

QCoro::Task<void> CodingFlow::autoDocs(int pending)
{
    const CoGuard guard(&_svc);
    // Set before the request, so the following step knows an attempt was made whatever comes of
    // it.
    _docsTried = true;
    _autoNote = pending < 1 ? QStringLiteral("снимаю блокировки эпиков — идёт подготовка")
                            : QStringLiteral("вношу в документацию ответы на вопросы (") + QString::number(pending)
            + QStringLiteral(") — идёт подготовка");
    _svc.notify();
    try {
        auto starting = NolvaApi::startPrep(_svc.project().id);
        co_await guard(starting);
    } catch (const ContextGone &) {
        throw;
    } catch (const ApiError &e) {
        guard.check();
        // Status 409 is a conflict and not treated as a failure: the code goes on to wait for the
        // run the server has, just as if it had started one.
        if (e.status() != 409) {
            autoStop(QStringLiteral("Решения не внеслись в документацию: ") + e.message(), true);
            co_return;
        }
    } catch (...) {
        guard.check();
        autoStop(QStringLiteral("Решения не внеслись в документацию: ")
                     + errorText(std::current_exception(), CodingHooks::failureWording()),
                 true);
        co_return;
    }
    auto waiting = waitPrep();
    const std::optional<QJsonObject> run = co_await guard(waiting);
    // waitPrep returns nothing both when the run is stopped and when time is up. Checking the flag
    // first keeps a stop by the user from being reported as a timeout.
    if (!_auto)
        co_return;
    if (!run) {
        autoStop(QStringLiteral("Подготовка идёт дольше часа — посмотрите её в ИИ-мастере"), true);
        co_return;
    }
    if (textOf(*run, "state") == QLatin1String("failed")) {
        QString error = textOf(run->value(QLatin1String("summary")).toObject(), "error");
        if (error.isEmpty())
            error = QStringLiteral("подготовка не прошла");
        autoStop(QStringLiteral("Решения не внеслись в документацию: ") + error
                     + QStringLiteral(". Если ответ расходится с утверждённым — оформите правку заказчика; "
                                      "подробности — ИИ-мастер → подготовка"),
                 true);
        co_return;
    }
    _autoNote = QStringLiteral("ответы на вопросы внесены в документацию");
    _svc.notify();
    autoNext();
}

// Polls until the first listed run is in a state other than "running", and returns it whether it
// succeeded or failed; autoDocs looks at the state. An empty list counts as not finished yet.
// Returns nothing at the deadline or when continuous development is turned off.
QCoro::Task<std::optional<QJsonObject>> CodingFlow::waitPrep()
{
    const CoGuard guard(&_svc);
    const QDateTime deadline = Clock::instance()->now().addSecs(prepWait.count());
    while (_auto && Clock::instance()->now() < deadline) {
        // A failed poll is ignored and repeated after the pause, so a short network fault doesn't
        // end the wait; only the deadline bounds repeated failures. ContextGone must still get
        // through.
        try {
            auto fetching = NolvaApi::prepRuns(_svc.project().id);
            const QList<QJsonObject> runs = co_await guard(fetching);
            if (!runs.isEmpty() && textOf(runs.first(), "state") != QLatin1String("running"))
                co_return runs.first();
            const QString progress = runs.isEmpty()
                ? QString()
                : textOf(runs.first().value(QLatin1String("summary")).toObject(), "progress");
            if (!progress.isEmpty() && _auto) {
                _autoNote = QStringLiteral("вношу в документацию ответы на вопросы: ") + progress;
                _svc.notify();
            }
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
        }
        auto sleeping = Clock::sleep(pollEvery);
        co_await guard(sleeping);
    }
    co_return std::nullopt;
}

// Closes a cycle when no epic is left to do: syncs the folder, runs the full review, waits for its
// conclusion and acts on it. The outcome is either new epics and another cycle, or a stop that
// says who has to decide what.
QCoro::Task<void> CodingFlow::autoAudit()
{
    const CoGuard guard(&_svc);
    // A flow that gives no round counts as the first.
    qint64 round = 1;
    if (_flow && _flow->contains(QLatin1String("round")))
        round = json_read::integer(_flow->value(QLatin1String("round")));
    _autoNote = QStringLiteral("все эпики приняты — сверяю сделанное с запланированным");
    _svc.notify();
    auto syncing = syncFolder(_svc.workDir());
    co_await guard(syncing);
    FullReviewOutcome full;
    if (auto *reviews = Ports::get<Reviews>()) {
        auto reviewing = reviews->runFullReview(_svc.project());
        full = co_await guard(reviewing);
    } else {
        full.error = ReviewsPort::fullReviewMissing();
    }
    if (!_auto)
        co_return;
    if (!full.ok) {
        autoStop(QStringLiteral("Сверка не прошла: ") + full.error, true);
        co_return;
    }
    const QString conclusionId = full.conclusionId;
    _autoNote = QStringLiteral("подвожу итог сверки: что не сошлось и какие эпики это закроют");
    _svc.notify();
    auto waiting = waitConclusion(conclusionId);
    const std::optional<QJsonObject> answer = co_await guard(waiting);
    if (!_auto)
        co_return;
    // A missing answer becomes a null value, so the check below covers a timeout, an answer
    // without a conclusion and one still being generated. Past that check, answer is certain to
    // hold a value.
    const QJsonValue conclusionValue = answer ? answer->value(QLatin1String("conclusion")) : QJsonValue();
    if (!conclusionValue.isObject() || textOf(conclusionValue.toObject(), "state") == QLatin1String("generating")) {
        autoStop(QStringLiteral("Итог сверки не подвёлся — посмотрите его в ИИ-мастере"), true);
        co_return;
    }
    const QJsonObject conclusion = conclusionValue.toObject();
    const qsizetype epicsCount = conclusion.value(QLatin1String("epics")).toArray().size();
    const QJsonObject decisions = answer->value(QLatin1String("decisions")).toObject();
    QStringList stuck;
    for (const QJsonValue &v : conclusion.value(QLatin1String("gaps")).toArray()) {
        const QJsonObject gap = v.toObject();
        const QString gapId = textOf(gap, "id");
        // A stuck gap counts only while nobody has decided on it; decisions are keyed by gap id.
        if (gap.value(QLatin1String("stuck")).toBool() && !decisions.contains(gapId))
            stuck << gapId;
    }
    const QString blocked = textOf(*answer, "blocked");
    const bool proposed = textOf(conclusion, "state") == QLatin1String("proposed");
    const QString roundText = QString::number(round);
    // The order of these branches matters. A block is reported before the round limit is looked
    // at, and undecided stuck gaps are caught before the branch that takes zero epics to mean that
    // development is finished.
    if (proposed && epicsCount >= 1 && !blocked.isEmpty()) {
        autoStop(QStringLiteral("Круг ") + roundText + QStringLiteral(": эпики сами не вносятся — ") + blocked
                     + QStringLiteral(". Решите в ИИ-мастере: «Ещё круг» или «Завершить с известными пробелами»"),
                 true);
    } else if (proposed && epicsCount == 0 && !stuck.isEmpty()) {
        autoStop(QStringLiteral("Требования не прошли и после доработки (") + QString::number(stuck.size())
                     + QStringLiteral(": ") + stuck.mid(0, 5).join(QStringLiteral(", "))
                     + QStringLiteral(") — решите по каждому в ИИ-мастере: принять, в следующую версию, спросить "
                                      "заказчика или доделать ещё раз"),
                 true);
    } else if (!proposed || epicsCount == 0) {
        // Reached when nothing is proposed, or when the proposal has no epics and no stuck gap
        // awaits a decision. The last argument marks the run as finished rather than interrupted.
        autoStop(QStringLiteral("Разработка закончена: все эпики приняты, сверка пробелов не нашла. Дальше — локальная "
                                "проверка: «Инфраструктура» → «Локально»"),
                 false, true);
    } else if (round < autoRounds && answer->value(QLatin1String("can_act")).toBool()) {
        // Epics are proposed, nothing blocks them, the round is below the limit and the server
        // lets this user act, so they enter the plan without a person.
        try {
            auto applying = NolvaApi::applyConclusion(_svc.project().id, textOf(conclusion, "id"), false);
            co_await guard(applying);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            guard.check();
            autoStop(QStringLiteral("Эпики на пробелы не внеслись: ")
                         + errorText(std::current_exception(), CodingHooks::failureWording()),
                     true);
            co_return;
        }
        // Names the round about to begin: after the audit of round 1 the note speaks of round 2.
        _autoNote = QStringLiteral("круг ") + QString::number(round + 1)
            + QStringLiteral(": эпики на пробелы внесены в план");
        _svc.notify();
        autoNext();
    } else if (round < autoRounds) {
        // Same round limit, but this user may not apply the conclusion, so the proposal is left to
        // the lead developer.
        autoStop(QStringLiteral("Итог сверки предлагает эпики на пробелы (") + QString::number(epicsCount)
                     + QStringLiteral(") — внести их в план может ведущий разработчик в ИИ-мастере"),
                 true);
    } else {
        autoStop(QStringLiteral("Круг ") + roundText + QStringLiteral(": сверка снова нашла пробелы (эпиков: ")
                     + QString::number(epicsCount) + QStringLiteral("). Кругов без человека было уже ")
                     + QString::number(autoRounds) + QStringLiteral(" — посмотрите итог в ИИ-мастере"),
                 true);
    }
}

// Polls for the conclusion of one review, for up to ten minutes. It returns the whole answer,
// because autoAudit also reads the decisions, the block and the right to act that stand beside the
// conclusion.
QCoro::Task<std::optional<QJsonObject>> CodingFlow::waitConclusion(QString conclusionId)
{
    const CoGuard guard(&_svc);
    const QDateTime deadline = Clock::instance()->now().addSecs(conclusionWait.count());
    while (_auto && Clock::instance()->now() < deadline) {
        try {
            auto fetching = NolvaApi::reviewConclusion(_svc.project().id);
            const QJsonObject answer = co_await guard(fetching);
            const QJsonObject conclusion = answer.value(QLatin1String("conclusion")).toObject();
            // A conclusion with another id belongs to a different review and is waited out. With
            // an empty id whichever conclusion comes is accepted.
            const bool other = !conclusionId.isEmpty() && textOf(conclusion, "id") != conclusionId;
            if (!other && textOf(conclusion, "state") != QLatin1String("generating"))
                co_return answer;
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
        }
        auto sleeping = Clock::sleep(pollEvery);
        co_await guard(sleeping);
    }
    co_return std::nullopt;
}
