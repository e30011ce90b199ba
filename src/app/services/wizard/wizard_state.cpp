/*
 * Holds what the wizard page of one project shows and carries out the user's steps on it. A load
 * fetches the wizard record and then the extra data that the selected phase's blocks call for; the
 * result is stored as a snapshot in shared memory, from which the next instance can start. User
 * steps run through a common runner that marks the step as acting, reports the outcome and loads
 * again. Changes in the busy list trigger a delayed load, and two repeating timers follow a
 * running preparation and a conclusion being generated. After a wait, coroutines test a guard
 * before touching the object, which may have gone meanwhile.
 */
#include "services/wizard/wizard_state.h"

#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_planning.h"
#include "services/api/nolva_api_repo.h"
#include "services/api/nolva_api_reviews.h"
#include "services/api/request_path.h"
#include "services/doc_ai/doc_ai.h"
#include "services/wizard/wizard_busy.h"
#include "services/wizard/wizard_timings.h"

#include <QJsonArray>

namespace {

// Texts of the failures this file catches; an unknown one in capitals.
ErrorTextForm wording()
{
    return ErrorTextForm().unknownAs(QStringLiteral("Неизвестная ошибка"));
}

// Turns any failure into the fallback, so one refused request does not spoil the others fetched
// beside it. The task is taken by value so that this coroutine's frame owns it while waiting.
template<typename T>
QCoro::Task<T> orElse(QCoro::Task<T> task, T fallback)
{
    try {
        T value = co_await std::move(task);
        co_return value;
    } catch (...) {
        co_return fallback;
    }
}

// Takes the first entry of the service's list; an empty list means there is no run.
std::optional<PrepRun> latest(const QList<QJsonObject> &runs)
{
    return runs.isEmpty() ? std::nullopt : std::optional<PrepRun>(PrepRun::fromJson(runs.first()));
}

} // namespace

// Starts either from a recent snapshot or with a full load. Without a memory from the caller it
// makes its own, so _memory is never null afterwards.
WizardState::WizardState(QString projectId, int eventCount, std::shared_ptr<WizardMemory> memory, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _eventCount(eventCount),
      _memory(memory ? std::move(memory) : std::make_shared<WizardMemory>())
{
    // Single-shot, unlike the two watch timers below, which repeat until their watch function
    // stops them.
    _loadTimer = new ClockTimer(this);
    _loadTimer->setSingleShot(true);
    _loadTimer->setInterval(WizardTimings::debounce);
    connect(_loadTimer, &ClockTimer::timeout, this, [this] { detach(load(), this, QStringLiteral("wizard load")); });
    _prepTimer = new ClockTimer(this);
    _prepTimer->setInterval(WizardTimings::watch);
    connect(_prepTimer, &ClockTimer::timeout, this, &WizardState::prepTick);
    _conclusionTimer = new ClockTimer(this);
    _conclusionTimer->setInterval(WizardTimings::watch);
    connect(_conclusionTimer, &ClockTimer::timeout, this, &WizardState::conclusionTick);

    // The starting point for onBusy(), taken before connecting so that a first signal with an
    // unchanged list causes no load.
    _busyKeys = busyKeys();
    connect(WizardBusy::instance(), &WizardBusy::changed, this, &WizardState::onBusy);

    // A snapshot counts when it was taken at the same event count and is younger than snapshotAge;
    // a differing count means the project has moved on since.
    const auto &last = _memory->last;
    if (last && last->eventCount == _eventCount
        && last->takenAt.msecsTo(Clock::instance()->now())
            < std::chrono::duration_cast<std::chrono::milliseconds>(WizardTimings::snapshotAge).count()) {
        _wizard = last->wizard;
        _phase = last->phase;
        _prepRun = last->prepRun;
        _prepQuestions = last->prepQuestions;
        _changes = last->changes;
        _reviews = last->reviews;
        _conclusion = last->conclusion;
        _critic = last->critic;
        // With the restored kinds marked as loaded, loadExtras() below fetches just what the
        // selected phase still lacks.
        _loaded.unite(last->loaded);
        // Timers are not part of the snapshot, so the watches are started again from the restored
        // run and conclusion.
        watchPrep();
        watchConclusion();
        detach(loadExtras(), this, QStringLiteral("wizard extras"));
        return;
    }
    detach(load(), this, QStringLiteral("wizard load"));
}

// Disconnected here because the base class would do it only after this class's own members are
// destroyed.
WizardState::~WizardState()
{
    disconnect(WizardBusy::instance(), nullptr, this, nullptr);
}

// loadExtras() asks for the critic overview only when the phase has an existing document of one of
// these types.
QStringList WizardState::mainDocumentTypes()
{
    return {QStringLiteral("brd"),          QStringLiteral("frs"),       QStringLiteral("srs"),
            QStringLiteral("requirements"), QStringLiteral("client_tz"), QStringLiteral("spec")};
}

QList<std::pair<QString, QString>> WizardState::componentKinds()
{
    return {{QStringLiteral("backend"), QStringLiteral("бэкенд")},
            {QStringLiteral("web"), QStringLiteral("веб")},
            {QStringLiteral("mobile"), QStringLiteral("мобильное приложение")},
            {QStringLiteral("desktop"), QStringLiteral("десктоп-приложение")},
            {QStringLiteral("library"), QStringLiteral("библиотека")},
            {QStringLiteral("worker"), QStringLiteral("воркер")},
            {QStringLiteral("other"), QStringLiteral("другое")}};
}

// Describes what was added to the infrastructure by a component answer. Clients and libraries are
// listed with their build targets, other kinds as a service. A client "app" with targets ios and
// android reads "app — сборка ios, android". Empty when nothing was added, and the callers then
// show no message.
QString WizardState::infraReport(const QJsonObject &answer)
{
    const QJsonObject infra = record_fields::object(answer, "infra");
    QStringList lines;
    for (const QJsonObject &added : record_fields::objects(infra, "added")) {
        const QString kind = record_fields::text(added, "kind");
        if (kind == QLatin1String("client") || kind == QLatin1String("library")) {
            QStringList targets;
            targets << record_fields::texts(added, "targets");
            lines << record_fields::text(added, "infra") + QStringLiteral(" — сборка ")
                    + targets.join(QStringLiteral(", "));
        } else {
            lines << record_fields::text(added, "infra") + QStringLiteral(" — сервис");
        }
    }
    return lines.isEmpty() ? QString() : QStringLiteral("В «Инфраструктуре»: ") + lines.join(QStringLiteral("; "));
}

QList<WizardPhase> WizardState::phases() const
{
    return _wizard ? _wizard->phases : QList<WizardPhase>();
}

// A default phase stands in when there is no record yet or the selected key is not in it, so
// callers need no null check.
WizardPhase WizardState::selectedPhase() const
{
    return _wizard ? _wizard->phase(_phase).value_or(WizardPhase()) : WizardPhase();
}

// The first phase in record order that contains the block, or "" when none does.
QString WizardState::phaseWith(const QString &kind) const
{
    for (const WizardPhase &p : phases())
        if (p.blocks.contains(kind))
            return p.key;
    return {};
}

QList<WizardBusyItem> WizardState::busy() const
{
    return record_fields::list<WizardBusyItem>(WizardBusy::instance()->busyFor(_projectId));
}

// A compact fingerprint of the busy list. Order counts, so the same items in another order read as
// a change.
QString WizardState::busyKeys() const
{
    QStringList keys;
    for (const QJsonObject &item : WizardBusy::instance()->busyFor(_projectId))
        keys << record_fields::text(item, "key");
    return keys.join(QLatin1Char(','));
}

// WizardBusy signals after every poll and for every project, so the keys are compared first. Going
// from "a,b" to "b" loads again; a mere change of label does not.
void WizardState::onBusy()
{
    const QString keys = busyKeys();
    if (keys == _busyKeys)
        return;
    _busyKeys = keys;
    scheduleLoad();
}

// Goes through the timer instead of calling load() at once, so that triggers close together can
// end in one load.
void WizardState::scheduleLoad()
{
    _loadTimer->start();
}

// One load runs at a time. A call during a running one just leaves a mark and returns at once,
// before fresh data is there; however many such calls come, one more load follows at the end.
QCoro::Task<void> WizardState::load()
{
    if (_loading) {
        _reloadPending = true;
        co_return;
    }
    const CoGuard guard(this);
    _loading = true;
    try {
        auto fetch = NolvaApi::wizard(_projectId);
        QJsonObject record = co_await guard(fetch);
        if (!guard)
            co_return;
        _wizard = WizardRecord::fromJson(record);
        _error.clear();
        // Only the first load picks the phase; later ones keep the one the user selected.
        if (_phase.isEmpty())
            _phase = _wizard->currentPhase;
        // Announced before the extras, so the page can show the record while they are still on
        // their way.
        Q_EMIT changed();
        // Makes loadExtras() fetch every kind again; otherwise it would skip those it already has.
        _loaded.clear();
        auto extras = loadExtras();
        co_await guard(extras);
        Q_EMIT estimateReloadWanted();
    } catch (...) {
        if (!guard)
            co_return;
        // The previous record stays in place, so the page keeps its data beside the error.
        _error = errorText(std::current_exception(), wording());
        Q_EMIT changed();
    }
    // Reached after success and failure alike. If the flag stayed set, each later load() would do
    // no more than mark itself pending.
    _loading = false;
    if (_reloadPending) {
        _reloadPending = false;
        detach(load(), this, QStringLiteral("wizard load"));
    }
}

// Answers nullopt for a failed request, which reloadCritic() uses to tell a failure from an
// overview that is merely empty.
QCoro::Task<std::optional<QJsonObject>> WizardState::readCritic()
{
    const CoGuard guard(this);
    try {
        auto call = NolvaApi::criticOverview(_projectId);
        const QJsonObject overview = co_await guard(call);
        co_return overview;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Fetches what the selected phase needs and _loaded does not yet list, then stores the snapshot.
// Without a team, or with nothing to fetch, it only stores the snapshot. Individual failures are
// swallowed by orElse() and readCritic().
QCoro::Task<void> WizardState::loadExtras()
{
    const CoGuard guard(this);
    if (!_wizard || !_wizard->team) {
        remember();
        co_return;
    }
    // A copy, because the selection may change during the waits; what is fetched and stored below
    // is settled by kinds.
    const WizardPhase selected = selectedPhase();
    const QSet<QString> blocks(selected.blocks.begin(), selected.blocks.end());
    QSet<QString> kinds;
    for (const QString &kind : {QStringLiteral("prep"), QStringLiteral("review"), QStringLiteral("changes")})
        if (blocks.contains(kind) && !_loaded.contains(kind))
            kinds.insert(kind);
    // The critic has no block of its own: it belongs to the documents block, and one existing main
    // document is enough to ask for it.
    if (blocks.contains(QStringLiteral("documents")) && !_loaded.contains(QStringLiteral("critic"))) {
        for (const WizardDocument &d : selected.documents)
            if (d.exists && mainDocumentTypes().contains(d.type)) {
                kinds.insert(QStringLiteral("critic"));
                break;
            }
    }
    if (kinds.isEmpty()) {
        remember();
        co_return;
    }
    const QString project = _projectId;
    // QCoro tasks start when they are created, so this request and the ones below run side by side
    // and are collected afterwards. The optional stays empty when the critic is not wanted.
    std::optional<QCoro::Task<std::optional<QJsonObject>>> critic;
    if (kinds.contains(QStringLiteral("critic")))
        critic.emplace(readCritic());
    // A finished task with an empty list, so that both sides of the conditionals have the same
    // type and the waits below need no cases.
    auto none = []() -> QCoro::Task<QList<QJsonObject>> { co_return QList<QJsonObject>(); };
    const bool prep = kinds.contains(QStringLiteral("prep"));
    const bool review = kinds.contains(QStringLiteral("review"));
    const bool changes = kinds.contains(QStringLiteral("changes"));
    auto runs = prep ? orElse(NolvaApi::prepRuns(project), QList<QJsonObject>()) : none();
    auto questions = prep ? orElse(NolvaApi::prepQuestions(project), QList<QJsonObject>()) : none();
    auto changeList = changes ? orElse(NolvaApi::changes(project), QList<QJsonObject>()) : none();
    auto reviewList = review ? orElse(NolvaApi::reviews(project), QList<QJsonObject>()) : none();
    const QList<QJsonObject> runsGot = co_await guard(runs);
    const QList<QJsonObject> questionsGot = co_await guard(questions);
    const QList<QJsonObject> changesGot = co_await guard(changeList);
    const QList<QJsonObject> reviewsGot = co_await guard(reviewList);
    QJsonObject conclusion;
    // Unlike the lists above, this request starts only when they have all arrived.
    if (review) {
        auto c = orElse(NolvaApi::reviewConclusion(project), QJsonObject());
        conclusion = co_await guard(c);
    }
    std::optional<QJsonObject> overview;
    if (critic)
        overview = co_await guard(*critic);
    // Up to here results are kept in locals; from here the members are filled without a further
    // wait, so no half-stored state is seen.
    if (!guard)
        co_return;
    if (kinds.contains(QStringLiteral("critic")))
        _critic = overview;
    if (prep) {
        _prepRun = latest(runsGot);
        _prepQuestions.clear();
        // Questions already resolved are left out; the page gets the open ones.
        for (const PrepQuestion &q : record_fields::list<PrepQuestion>(questionsGot))
            if (q.state != QLatin1String("resolved"))
                _prepQuestions << q;
    }
    if (changes)
        _changes = record_fields::list<WizardChangeRow>(changesGot);
    if (review) {
        _reviews = record_fields::list<WizardReview>(reviewsGot);
        _conclusion = ConclusionAnswer::fromJson(conclusion);
    }
    // A kind whose request failed is marked too, with the fallback in its field. Selecting a phase
    // will not ask for it again until load() clears the set.
    _loaded.unite(kinds);
    Q_EMIT changed();
    // Both watches read the fields assigned above, so they come after them; the snapshot comes
    // last and takes in everything.
    watchPrep();
    watchConclusion();
    remember();
}

bool WizardState::watchingPrep() const
{
    return _prepTimer->isActive();
}

bool WizardState::watchingConclusion() const
{
    return _conclusionTimer->isActive();
}

// Brings the timer in line with _prepRun and may be called at will. A timer that is already active
// is not started again, which would push its next tick back.
void WizardState::watchPrep()
{
    if (_prepRun && _prepRun->running()) {
        if (!_prepTimer->isActive())
            _prepTimer->start();
    } else {
        _prepTimer->stop();
    }
}

void WizardState::prepTick()
{
    // The object comes in as a parameter and not as a capture: the lambda is destroyed when
    // prepTick() returns, while its coroutine may still be waiting, and captures would be gone by
    // then.
    auto tick = [](WizardState *self) -> QCoro::Task<void> {
        const CoGuard guard(self);
        // A failed request is ignored: the run and the timer stay as they are, and the next tick
        // asks again.
        try {
            auto call = NolvaApi::prepRuns(self->_projectId);
            const QList<QJsonObject> runs = co_await guard(call);
            if (!guard)
                co_return;
            self->_prepRun = latest(runs);
            Q_EMIT self->changed();
            // Once the run has ended or vanished, the timer is stopped first and a full load
            // follows, because the end of a preparation can change more than the run itself.
            if (!self->_prepRun || !self->_prepRun->running()) {
                self->watchPrep();
                detach(self->load(), self, QStringLiteral("wizard load"));
            }
        } catch (...) {
        }
    };
    detach(tick(this), this, QStringLiteral("wizard preparation watch"));
}

// The same scheme as watchPrep(), driven by whether the conclusion is still being generated.
void WizardState::watchConclusion()
{
    if (_conclusion && _conclusion->generating()) {
        if (!_conclusionTimer->isActive())
            _conclusionTimer->start();
    } else {
        _conclusionTimer->stop();
    }
}

// Unlike prepTick(), the end triggers no full load; the last answer is stored and
// watchConclusion() stops the timer. A failed request leaves it ticking.
void WizardState::conclusionTick()
{
    auto tick = [](WizardState *self) -> QCoro::Task<void> {
        const CoGuard guard(self);
        try {
            auto call = NolvaApi::reviewConclusion(self->_projectId);
            const QJsonObject conclusion = co_await guard(call);
            if (!guard)
                co_return;
            self->_conclusion = ConclusionAnswer::fromJson(conclusion);
            Q_EMIT self->changed();
            self->watchConclusion();
        } catch (...) {
        }
    };
    detach(tick(this), this, QStringLiteral("wizard conclusion watch"));
}

// Applies a pushed progress event to the run shown and ignores events of other runs. Only stage
// and progress change here; that the run has ended is found out by prepTick().
void WizardState::onPrepProgress(const QJsonObject &payload)
{
    if (!_prepRun || _prepRun->id != record_fields::text(payload, "run_id"))
        return;
    _prepRun->stage = record_fields::text(payload, "stage");
    _prepRun->progress = record_fields::text(payload, "progress");
    Q_EMIT changed();
}

void WizardState::onOpenBlock(const QJsonObject &args)
{
    openBlock(record_fields::text(args, "block"));
}

// Does nothing when the critic was never loaded for this page. A failed read keeps the old
// overview, whereas loadExtras() would store the empty result.
QCoro::Task<void> WizardState::reloadCritic()
{
    const CoGuard guard(this);
    if (!_loaded.contains(QStringLiteral("critic")))
        co_return;
    auto read = readCritic();
    const std::optional<QJsonObject> overview = co_await guard(read);
    if (!guard || !overview)
        co_return;
    _critic = overview;
    Q_EMIT changed();
    remember();
}

// Reads the conclusion whatever phase is selected. A failure leaves the shown conclusion as it was
// and is not reported.
QCoro::Task<void> WizardState::reloadConclusion()
{
    const CoGuard guard(this);
    try {
        auto call = NolvaApi::reviewConclusion(_projectId);
        const QJsonObject conclusion = co_await guard(call);
        if (!guard)
            co_return;
        _conclusion = ConclusionAnswer::fromJson(conclusion);
        Q_EMIT changed();
        watchConclusion();
        // Stored again so that an instance started from the snapshot does not show the earlier
        // conclusion.
        remember();
    } catch (...) {
    }
}

// The page switches at once and the missing extras follow. The key is not checked; for an unknown
// one selectedPhase() answers with an empty phase.
void WizardState::select(const QString &phase)
{
    _phase = phase;
    Q_EMIT changed();
    detach(loadExtras(), this, QStringLiteral("wizard extras"));
}

void WizardState::openBlock(const QString &kind)
{
    const QString key = phaseWith(kind);
    if (!key.isEmpty())
        select(key);
}

// Replaces the whole snapshot, so the fields here must match those the constructor restores: a new
// field needs a line in both places. Without a record there is nothing worth keeping, and an
// earlier snapshot stays.
void WizardState::remember()
{
    if (!_wizard)
        return;
    WizardSnapshot s;
    s.eventCount = _eventCount;
    // The age is counted from this moment, not from when the record was fetched.
    s.takenAt = Clock::instance()->now();
    s.wizard = *_wizard;
    s.phase = _phase;
    s.prepRun = _prepRun;
    s.prepQuestions = _prepQuestions;
    s.changes = _changes;
    s.reviews = _reviews;
    s.conclusion = _conclusion;
    s.critic = _critic;
    s.loaded = _loaded;
    _memory->last = s;
}

// The common path of the user's steps: mark the key as acting, run the operation, show the done
// text, load again, clear the mark. An empty done text shows nothing, for steps that word their
// own message or need none. A failure is shown as a snack and not passed on, so callers cannot
// tell from the wait whether the step succeeded. The operation is held by value because its
// lambda's captures must live as long as the coroutine it starts.
QCoro::Task<void> WizardState::act(QString key, std::function<QCoro::Task<void>()> operation, QString done)
{
    const CoGuard guard(this);
    _acting = key;
    Q_EMIT changed();
    try {
        auto run = operation();
        co_await guard(run);
        if (!done.isEmpty())
            Q_EMIT snack(done);
        // A failed load does not end in the handler below; load() catches it and puts it in
        // _error.
        auto again = load();
        co_await guard(again);
    } catch (...) {
        // Comes before the message, since emitting a signal needs the living object.
        if (!guard)
            co_return;
        Q_EMIT snack(errorText(std::current_exception(), wording()));
    }
    _acting.clear();
    Q_EMIT changed();
}

// Like act(), but for one document's critic: there is no done text and no full load, just the
// overview is read again. That also happens after a failure, so the page shows the service's
// current state.
QCoro::Task<void> WizardState::runCritic(QString documentId, std::function<QCoro::Task<void>()> request)
{
    const CoGuard guard(this);
    // The document id is part of the key, which tells the document being worked on from the
    // others.
    _acting = QStringLiteral("critic-") + documentId;
    Q_EMIT changed();
    try {
        auto run = request();
        co_await guard(run);
    } catch (...) {
        if (!guard)
            co_return;
        Q_EMIT snack(errorText(std::current_exception(), wording()));
    }
    if (!guard)
        co_return;
    _acting.clear();
    Q_EMIT changed();
    auto again = reloadCritic();
    co_await guard(again);
}

// Returns once the request is accepted and the wizard is loaded again; the components themselves
// appear later, as the message says. The lambda captures a copy of the id and not the object, so
// it can finish without it.
QCoro::Task<void> WizardState::proposeComponents()
{
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("comp"),
        [project]() -> QCoro::Task<void> {
            auto call = NolvaApi::proposeComponents(project);
            (void)co_await std::move(call);
        },
        QStringLiteral("ИИ предлагает компоненты — состав появится через минуту"));
    co_await std::move(t);
}

// An empty id creates a component, any other changes that one; the done text follows the same
// test. The infrastructure report is shown from inside the operation and therefore before the done
// text.
QCoro::Task<void> WizardState::saveComponent(QJsonObject component, QString id)
{
    const QString project = _projectId;
    const CoGuard guard(this);
    const bool created = id.isEmpty();
    auto t = act(
        QStringLiteral("comp"),
        [project, component, id, guard, this]() -> QCoro::Task<void> {
            auto call = NolvaApi::saveComponent(project, component, id);
            const QJsonObject answer = co_await guard(call);
            const QString report = infraReport(answer);
            if (guard && !report.isEmpty())
                Q_EMIT snack(report);
        },
        created ? QStringLiteral("Компонент добавлен") : QStringLiteral("Компонент изменён"));
    co_await guard(t);
}

QCoro::Task<void> WizardState::deleteComponent(QString id)
{
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("comp"),
        [project, id]() -> QCoro::Task<void> {
            auto call = NolvaApi::deleteComponent(project, id);
            (void)co_await std::move(call);
        },
        QStringLiteral("Компонент убран"));
    co_await std::move(t);
}

QCoro::Task<void> WizardState::markLocalChecked()
{
    const QString project = _projectId;
    // The same journal event as NolvaApi::appEvent, through a call whose
    // failure reaches the runner: a refused mark is shown, not reported as done.
    auto t = act(
        QStringLiteral("local"),
        [project]() -> QCoro::Task<void> {
            auto call = RequestPath::send(
                ApiRequest::post(QStringLiteral("/projects/") + apiSegment(project) + QStringLiteral("/app-events"),
                                 {{QStringLiteral("action"), QStringLiteral("app.local.checked")},
                                  {QStringLiteral("title"), QString()}}));
            co_await std::move(call);
        },
        QStringLiteral("Отмечено: проект работает локально"));
    co_await std::move(t);
}

// The audit fields come from a nested object, while the others sit at the top level of the
// version. Changes keep the order the service sent them in.
WizardDocumentVersion WizardDocumentVersion::fromJson(const QJsonObject &o)
{
    WizardDocumentVersion v;
    v.version = record_fields::text(o, "version");
    v.sourceLabel = record_fields::text(o, "source_label");
    v.fileName = record_fields::text(o, "file_name");
    v.author = record_fields::text(o, "author");
    v.createdAt = record_fields::text(o, "created_at");
    const QJsonObject audit = record_fields::object(o, "audit");
    v.auditState = record_fields::text(audit, "state");
    v.auditSummary = record_fields::text(audit, "summary");
    v.contradicted << record_fields::texts(audit, "questions_contradicted");
    v.answered << record_fields::texts(audit, "questions_answered");
    // Filled by position and all three are texts, so a changed field order in the struct would go
    // unnoticed by the compiler.
    for (const QJsonObject &c : record_fields::objects(audit, "changes"))
        v.changes << Change{record_fields::text(c, "kind"), record_fields::text(c, "section"),
                            record_fields::text(c, "what")};
    return v;
}

// The type is part of the key, so _acting tells which document was asked for. The end of the
// request means the work was accepted, not that the document exists.
QCoro::Task<void> WizardState::generateDocument(QString type, QString label)
{
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("gen-") + type,
        [project, type]() -> QCoro::Task<void> {
            auto call = DocAi::generate(project, type);
            co_await std::move(call);
        },
        QStringLiteral("Собираю «") + label + QStringLiteral("» — он появится, когда агент закончит"));
    co_await std::move(t);
}

QCoro::Task<void> WizardState::createRepo()
{
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("repo"),
        [project]() -> QCoro::Task<void> {
            auto call = NolvaApi::createRepo(project);
            co_await std::move(call);
        },
        QStringLiteral("Репозиторий создан — синхронизируйте папку с кодом во вкладке «Файлы»"));
    co_await std::move(t);
}

// The caller supplies the done text. The new run is picked up by the load in act(): when the
// selected phase has the "prep" block, loadExtras() reads the runs and starts the watch.
QCoro::Task<void> WizardState::startPrep(QString done)
{
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("prep"),
        [project]() -> QCoro::Task<void> {
            auto call = NolvaApi::startPrep(project);
            (void)co_await std::move(call);
        },
        done);
    co_await std::move(t);
}

QCoro::Task<void> WizardState::answerPrep(QString questionId, QString option, QString answer)
{
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("prep-q"),
        [project, questionId, option, answer]() -> QCoro::Task<void> {
            // The service call takes the answer before the option, the reverse of this method's
            // parameters. Both are texts, so a mix-up would still compile.
            auto call = NolvaApi::answerPrep(project, questionId, answer, option);
            (void)co_await std::move(call);
        },
        QStringLiteral("Ответ принят — подготовка продолжит с ним"));
    co_await std::move(t);
}

// Sends a review request or a check of an existing review. A check without a review id, or an
// unknown action, sends nothing, yet runCritic() still reads the overview again.
QCoro::Task<void> WizardState::criticStep(QString documentId, QString action, QString reviewId, QStringList checks)
{
    const QString project = _projectId;
    auto t = runCritic(documentId, [project, documentId, action, reviewId, checks]() -> QCoro::Task<void> {
        if (action == QLatin1String("review")) {
            auto call = NolvaApi::criticReview(project, documentId, false);
            (void)co_await std::move(call);
        } else if (action == QLatin1String("check") && !reviewId.isEmpty()) {
            auto call = NolvaApi::criticCheck(project, reviewId, QJsonArray::fromStringList(checks));
            (void)co_await std::move(call);
        }
    });
    co_await std::move(t);
}

QCoro::Task<void> WizardState::changeStep(ChangeStep step, QString changeId, QString done)
{
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("change"),
        [project, changeId, step]() -> QCoro::Task<void> {
            // Exactly one of the four calls is made. Reject is the last branch without a test of
            // its own, so a step added to the enum would reject the change unless it gets its own
            // branch here.
            auto call = step == ChangeStep::Audit ? NolvaApi::changeTechAudit(project, changeId)
                : step == ChangeStep::Retry       ? NolvaApi::retryChange(project, changeId)
                : step == ChangeStep::Apply       ? NolvaApi::applyChange(project, changeId)
                                                  : NolvaApi::rejectChange(project, changeId);
            (void)co_await std::move(call);
        },
        done);
    co_await std::move(t);
}

QCoro::Task<void> WizardState::decideChangeAudit(QString changeId, QHash<QString, QString> choice)
{
    const QString project = _projectId;
    // Turned into JSON before the step starts, so the request works on its own copy of the
    // choices.
    QJsonObject decisions;
    for (auto it = choice.cbegin(); it != choice.cend(); ++it)
        decisions.insert(it.key(), it.value());
    auto t = act(
        QStringLiteral("change"),
        [project, changeId, decisions]() -> QCoro::Task<void> {
            auto call = NolvaApi::decideChangeAudit(project, changeId, decisions);
            (void)co_await std::move(call);
        },
        QStringLiteral("Решения приняты — агент переписывает разбор правки по ним"));
    co_await std::move(t);
}

// The callback gets the number of the new change and is called even if this object has gone while
// waiting, so it must not rely on it. It may be empty, and it is not called when the request
// fails. The message needs the number, hence the empty done text.
QCoro::Task<void> WizardState::createChange(QString text, std::function<void(const QString &number)> created)
{
    const QString project = _projectId;
    const CoGuard guard(this);
    auto t = act(
        QStringLiteral("change"),
        [project, text, created, guard, this]() -> QCoro::Task<void> {
            auto call = NolvaApi::createChange(project, text);
            const QJsonObject answer = co_await guard.outlive(call); // the caller hears of the change in any case
            const QString number = record_fields::text(answer, "number");
            if (created)
                created(number);
            if (guard)
                Q_EMIT snack(QStringLiteral("Правка №") + number
                             + QStringLiteral(" заведена — агент разбирает её по документам"));
        },
        QString());
    co_await guard(t);
}

// Not a coroutine itself: it hands back the task of approveComponents(), which holds the request
// function by value. Only the state is sent, as a change to the existing component.
QCoro::Task<void> WizardState::approveComponent(QString id)
{
    const QString project = _projectId;
    return approveComponents([project, id] {
        return NolvaApi::saveComponent(project, QJsonObject{{QStringLiteral("state"), QStringLiteral("approved")}}, id);
    });
}

QCoro::Task<void> WizardState::approveAllComponents()
{
    const QString project = _projectId;
    return approveComponents([project] { return NolvaApi::approveAllComponents(project); });
}

// Shared by the approval of one and of all components; they differ in the request alone. The only
// message on success is the infrastructure report, and none appears when nothing was added.
QCoro::Task<void> WizardState::approveComponents(std::function<QCoro::Task<QJsonObject>()> request)
{
    const CoGuard guard(this);
    auto t = act(
        QStringLiteral("comp"),
        [request, guard, this]() -> QCoro::Task<void> {
            auto call = request();
            const QJsonObject answer = co_await guard(call);
            const QString report = infraReport(answer);
            if (guard && !report.isEmpty())
                Q_EMIT snack(report);
        },
        QString());
    co_await guard(t);
}

// No message of its own. The load in act() fetches the conclusion when the selected phase has the
// "review" block, and the watch starts if it is being generated.
QCoro::Task<void> WizardState::startConclusion()
{
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("conclusion"),
        [project]() -> QCoro::Task<void> {
            auto call = NolvaApi::startConclusion(project);
            (void)co_await std::move(call);
        },
        QString());
    co_await std::move(t);
}

// act() fetches the conclusion only by way of the selected phase, and its load may be put off when
// another is running, so the conclusion is read once more afterwards. As act() swallows failures,
// this happens after a refused decision too.
QCoro::Task<void> WizardState::decideRequirement(QString gapId, QString decision, QString note)
{
    const CoGuard guard(this);
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("conclusion"),
        [project, gapId, decision, note]() -> QCoro::Task<void> {
            auto call = NolvaApi::decideRequirement(project, gapId, decision, note);
            (void)co_await std::move(call);
        },
        QString());
    co_await guard(t);
    if (!guard)
        co_return;
    auto again = reloadConclusion();
    co_await guard(again);
}

// The message lists the ids of the epics the service put into the plan, for example "E-1, E-2",
// and so is built from the answer instead of being passed as the done text.
QCoro::Task<void> WizardState::applyConclusion(QString conclusionId, bool force)
{
    const QString project = _projectId;
    const CoGuard guard(this);
    auto t = act(
        QStringLiteral("conclusion"),
        [project, conclusionId, force, guard, this]() -> QCoro::Task<void> {
            auto call = NolvaApi::applyConclusion(project, conclusionId, force);
            const QList<QJsonObject> applied = co_await guard(call);
            QStringList names;
            for (const QJsonObject &e : applied)
                names << record_fields::text(e, "id");
            if (guard)
                Q_EMIT snack(QStringLiteral("В план внесены эпики: ") + names.join(QStringLiteral(", ")));
        },
        QString());
    co_await guard(t);
}

// Reads the conclusion again after the step for the same reason as decideRequirement(), also when
// the step failed.
QCoro::Task<void> WizardState::finishConclusion(QString conclusionId, QString note)
{
    const CoGuard guard(this);
    const QString project = _projectId;
    auto t = act(
        QStringLiteral("conclusion"),
        [project, conclusionId, note]() -> QCoro::Task<void> {
            auto call = NolvaApi::finishConclusion(project, conclusionId, note);
            (void)co_await std::move(call);
        },
        QStringLiteral("Разработка завершена. Перечень отклонений — в «Файлах»"));
    co_await guard(t);
    if (!guard)
        co_return;
    auto again = reloadConclusion();
    co_await guard(again);
}

// A plain read past act(): no acting mark, no reload, and a failure reaches the caller as an
// exception instead of a snack.
QCoro::Task<QList<WizardDocumentVersion>> WizardState::documentVersions(QString documentId)
{
    const CoGuard guard(this);
    auto call = NolvaApi::documentVersions(_projectId, documentId);
    const QList<QJsonObject> answer = co_await guard(call);
    QList<WizardDocumentVersion> versions;
    for (const QJsonObject &v : answer)
        versions << WizardDocumentVersion::fromJson(v);
    co_return versions;
}

// Fetches one change in full for the caller and leaves _changes untouched; failures reach the
// caller here as well.
QCoro::Task<WizardChange> WizardState::change(QString changeId)
{
    const CoGuard guard(this);
    auto call = NolvaApi::change(_projectId, changeId);
    const QJsonObject answer = co_await guard(call);
    co_return WizardChange::fromJson(answer);
}

namespace {

// Reads the document list of a change, which has the same form in the proposal and in the applied
// result. The edits start empty and are filled from the nested list.
QList<WizardChange::Document> changeDocuments(const QJsonValue &v)
{
    QList<WizardChange::Document> out;
    for (const QJsonObject &d : json_read::objects(v)) {
        WizardChange::Document doc{record_fields::text(d, "title"),
                                   record_fields::boolean(d, "new_document"),
                                   record_fields::text(d, "why"),
                                   {}};
        for (const QJsonObject &e : record_fields::objects(d, "edits"))
            doc.edits << WizardChange::Edit{record_fields::text(e, "action"), record_fields::text(e, "section"),
                                            record_fields::text(e, "note")};
        out << doc;
    }
    return out;
}

} // namespace

// Gathers one flat record from several nested objects: the proposal, the technical audit, the
// applied result and the outcome.
WizardChange WizardChange::fromJson(const QJsonObject &o)
{
    WizardChange c;
    c.id = record_fields::text(o, "id");
    c.number = record_fields::text(o, "number");
    c.text = record_fields::text(o, "text");
    c.note = record_fields::text(o, "note");
    c.state = record_fields::text(o, "state");
    c.auditBlock = record_fields::text(o, "audit_block");
    const QJsonObject proposal = record_fields::object(o, "proposal");
    c.proposalSummary = record_fields::text(proposal, "summary");
    c.needsNewWork = record_fields::boolean(proposal, "needs_new_work");
    c.workSummary = record_fields::text(proposal, "work_summary");
    c.affectsEstimate = record_fields::boolean(proposal, "affects_estimate");
    c.documents = changeDocuments(proposal.value(QLatin1String("documents")));
    const QJsonObject audit = record_fields::object(o, "tech_audit");
    c.auditState = record_fields::text(audit, "state");
    c.auditError = record_fields::text(audit, "error");
    c.auditSummary = record_fields::text(audit, "summary");
    for (const QJsonObject &p : record_fields::objects(audit, "items")) {
        // Filled by position with six texts and an empty option list, so the order must follow the
        // struct; swapped texts would still compile.
        Point point{record_fields::text(p, "id"),
                    record_fields::text(p, "change"),
                    record_fields::text(p, "risk"),
                    record_fields::text(p, "impact"),
                    record_fields::text(p, "recommended"),
                    record_fields::text(p, "why"),
                    {}};
        for (const QJsonObject &opt : record_fields::objects(p, "options"))
            point.options << Option{record_fields::text(opt, "id"),     record_fields::text(opt, "title"),
                                    record_fields::text(opt, "effort"), record_fields::text(opt, "what"),
                                    record_fields::text(opt, "pros"),   record_fields::text(opt, "cons")};
        c.points << point;
    }
    // A map with free keys, so every entry is copied as it comes, with its value read as text.
    const QJsonObject decisions = record_fields::object(audit, "decisions");
    for (auto it = decisions.begin(); it != decisions.end(); ++it)
        c.decisions.insert(it.key(), json_read::text(it.value()));
    // Only the number of questions is kept, not their ids; a missing list counts as 0.
    c.auditQuestions = int(audit.value(QLatin1String("question_ids")).toArray().size());
    c.applied = changeDocuments(record_fields::object(o, "applied").value(QLatin1String("documents")));
    c.newIds << record_fields::texts(record_fields::object(o, "outcome").value(QLatin1String("new_ids")));
    return c;
}
