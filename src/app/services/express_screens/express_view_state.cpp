#include "services/express_screens/express_view_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/throttled_listenable.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_express.h"
#include "services/coding/coding_service.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/express_screens/express_fix_flow.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/version_launch.h"
#include "services/local_runs/version_runs.h"
#include "services/ports/prototype_engine.h"

#include <QDateTime>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>

namespace {

QJsonObject mapOf(const QJsonValue &v)
{
    return v.isObject() ? v.toObject() : QJsonObject();
}

QString textOf(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

int intOf(const QJsonObject &o, const char *key)
{
    return record_fields::integer(o.value(QLatin1String(key)), 0);
}

// The finished text of the exception being handled.
QString handledText()
{
    return errorText(std::current_exception(), ErrorTextForm().unknownAs(QString()));
}

} // namespace

std::function<bool(const QJsonObject &)> ExpressScreenState::criticWorking;

ExpressTimings &ExpressTimings::current()
{
    static ExpressTimings timings;
    return timings;
}

void ExpressTimings::reset()
{
    current() = ExpressTimings();
}

ExpressScreenState::ExpressScreenState(const Project &project, ExpressCallbacks callbacks, QObject *parent)
    : QObject(parent), _project(project), _callbacks(std::move(callbacks))
{}

ExpressScreenState::~ExpressScreenState()
{
    dispose();
}

// ---- Pure view values ----

const QStringList &ExpressScreenState::stepIds()
{
    static const QStringList ids{QStringLiteral("start"),     QStringLiteral("idea"),   QStringLiteral("interview"),
                                 QStringLiteral("audit"),     QStringLiteral("brief"),  QStringLiteral("components"),
                                 QStringLiteral("prototype"), QStringLiteral("build"),  QStringLiteral("building"),
                                 QStringLiteral("show"),      QStringLiteral("iterate")};
    return ids;
}

QStringList ExpressScreenState::stepIdsOf(int step)
{
    const QStringList &ids = stepIds();
    switch (step) {
    case 1:
        return ids.mid(0, 5);
    case 2:
        return ids.mid(5, 2);
    case 3:
        return {ids.at(7)};
    case 4:
        return {ids.at(8)};
    case 5:
        return ids.mid(9, 2);
    default:
        return {};
    }
}

ExpressMark ExpressScreenState::markFor(const QStringList &ids, const QString &next)
{
    if (ids.contains(next))
        return ExpressMark::Current;
    const qsizetype at = stepIds().indexOf(next);
    qsizetype highest = -1;
    for (const QString &id : ids)
        highest = std::max(highest, stepIds().indexOf(id));
    return highest < at ? ExpressMark::Done : ExpressMark::Todo;
}

QString ExpressScreenState::operationName(const QString &operationId)
{
    const QString head = operationId.section(QLatin1Char(':'), 0, 0);
    static const QList<std::pair<QStringList, QString>> names{
        {{QStringLiteral("components"), QStringLiteral("component"), QStringLiteral("keep"), QStringLiteral("drop")},
         QStringLiteral("Состав компонентов")},
        {{QStringLiteral("accept"), QStringLiteral("choose"), QStringLiteral("ds")}, QStringLiteral("Выбор дизайна")},
        {{QStringLiteral("audit"), QStringLiteral("decide")}, QStringLiteral("Решение по аудиту")},
        {{QStringLiteral("critic")}, QStringLiteral("Проверка брифа")},
        {{QStringLiteral("build")}, QStringLiteral("Подготовить план")},
        {{QStringLiteral("plan")}, QStringLiteral("Начать сборку")},
        {{QStringLiteral("fix")}, QStringLiteral("Зафиксировать версию")},
        {{QStringLiteral("deploy")}, QStringLiteral("Развернуть версию")},
        {{QStringLiteral("changes"), QStringLiteral("iterate")}, QStringLiteral("Изменения версии")},
        {{QStringLiteral("brief")}, QStringLiteral("Обновить бриф")},
        {{QStringLiteral("takeover")}, QStringLiteral("Продолжить на этой машине")},
    };
    for (const auto &[heads, name] : names)
        if (heads.contains(head))
            return name;
    return QStringLiteral("Обновить проект");
}

int ExpressScreenState::stepOfCard(const QString &key)
{
    const QString head = key.section(QLatin1Char('/'), 0, 0);
    if (head == QLatin1String("critic") || head == QLatin1String("audit") || head == QLatin1String("load"))
        return 1;
    if (head == QLatin1String("design") || head == QLatin1String("mockup"))
        return 2;
    if (head == QLatin1String("plan") || head == QLatin1String("environment"))
        return 3;
    if (head == QLatin1String("run"))
        return 5;
    if (head == QLatin1String("stage")) {
        static const QRegularExpression design(QStringLiteral("^stage/(?:choose|accept|component|ds|keep|drop)"));
        if (design.match(key).hasMatch())
            return 2;
        if (key.startsWith(QLatin1String("stage/build")) || key.startsWith(QLatin1String("stage/plan")))
            return 3;
        if (key.startsWith(QLatin1String("stage/iterate")) || key.startsWith(QLatin1String("stage/deploy")))
            return 5;
        return 1;
    }
    return 4;
}

QString ExpressScreenState::stamp(const QDateTime &at)
{
    return at.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString ExpressScreenState::firstStepTitle(int number)
{
    return number < 2 ? QStringLiteral("Идея и интервью") : QStringLiteral("Интервью по правкам");
}

QString ExpressScreenState::telemetryScreen(const QString &next)
{
    return QStringLiteral("project/express/") + (stepIds().contains(next) ? next : QStringLiteral("other"));
}

std::optional<QString> ExpressScreenState::mockupDraftId(const QJsonObject &latest, const QJsonObject &approved)
{
    return ::mockupDraftId(latest, approved);
}

bool ExpressScreenState::criticWatchNeeded(const QJsonObject &record)
{
    const QJsonObject critic = mapOf(record.value(QLatin1String("critic")));
    const QString nextAction = textOf(mapOf(critic.value(QLatin1String("next"))), "action");
    const bool criticWorking = (ExpressScreenState::criticWorking && ExpressScreenState::criticWorking(critic))
        || nextAction == QLatin1String("wait") || critic.value(QLatin1String("running")).isObject();
    const QString agent
        = textOf(mapOf(mapOf(record.value(QLatin1String("interview"))).value(QLatin1String("agent"))), "state");
    const QString brief
        = textOf(mapOf(mapOf(record.value(QLatin1String("version"))).value(QLatin1String("brief_operation"))), "state");
    return criticWorking || agent == QLatin1String("thinking") || brief == QLatin1String("running")
        || brief == QLatin1String("retrying");
}

// ---- Derived values ----

ExpressBuildViewState *ExpressScreenState::build() const
{
    return ExpressBuildViewState::of(_project);
}

QList<ExpressActionCard> ExpressScreenState::openCards() const
{
    QList<ExpressActionCard> out;
    for (const QJsonObject &card : ExpressActions::instance()->local())
        if (textOf(card, "project") == _project.id)
            out.append(ExpressActionCard::fromJson(card));
    return out;
}

void ExpressScreenState::reportCard(const Project &project, int version, const QString &source, const QString &command,
                                    const QString &detail, const QString &title)
{
    ExpressActions::instance()->report(project, source, command, detail, title, version);
}

void ExpressScreenState::resolveCard(const QString &projectId, const QString &source)
{
    ExpressActions::instance()->resolve(projectId, source);
}

bool ExpressScreenState::cardCompleted(const QString &source, const QJsonObject &version)
{
    return ExpressActions::completed(source, version);
}

QJsonObject ExpressScreenState::version() const
{
    return _express ? mapOf(_express->value(QLatin1String("version"))) : QJsonObject();
}

int ExpressScreenState::number() const
{
    return intOf(version(), "number");
}

QString ExpressScreenState::versionState() const
{
    return textOf(version(), "state");
}

QString ExpressScreenState::next() const
{
    const QJsonObject record = express();
    const QString readiness = textOf(mapOf(record.value(QLatin1String("readiness"))), "step");
    if (!readiness.isEmpty())
        return readiness;
    const QString fallback = textOf(mapOf(record.value(QLatin1String("next"))), "step");
    return fallback.isEmpty() ? QStringLiteral("start") : fallback;
}

QString ExpressScreenState::nextAction() const
{
    const QJsonObject record = express();
    const QString action = textOf(mapOf(record.value(QLatin1String("readiness"))), "action");
    return action.isEmpty() ? textOf(mapOf(record.value(QLatin1String("next"))), "hint") : action;
}

QString ExpressScreenState::folder() const
{
    AppSettings *settings = AppSettings::instance();
    return settings ? settings->syncDir(_project.id) : QString();
}

bool ExpressScreenState::awaitingPlanApproval() const
{
    ExpressBuild *b = ExpressBuild::of(_project);
    return b && b->number() == number() && b->awaitingPlanApproval();
}

bool ExpressScreenState::planning() const
{
    ExpressBuild *b = ExpressBuild::of(_project);
    return b && b->planning();
}

ExpressVersionFacts ExpressVersionFacts::from(const QJsonObject &version)
{
    ExpressVersionFacts f;
    f.number = intOf(version, "number");
    f.state = textOf(version, "state");
    f.deviceId = textOf(version, "device_id");
    f.ownerId = textOf(version, "owner_id");
    f.attemptId = textOf(version, "attempt_id");
    f.revision = textOf(version, "revision");
    const QJsonObject build = mapOf(version.value(QLatin1String("build")));
    for (const QJsonValue &v : {build.value(QLatin1String("commit_sha")), version.value(QLatin1String("plan_sha")),
                                version.value(QLatin1String("source_sha"))}) {
        if (v.isString() && !v.toString().isEmpty()) {
            f.recoveryCommit = v.toString();
            break;
        }
    }
    f.planMd = textOf(build, "plan_md");
    f.acceptedPlanMd = textOf(version, "accepted_plan_md");
    const QJsonValue completion = version.value(QLatin1String("completion_block"));
    if (completion.isString())
        f.completionBlock = completion.toString();
    const QJsonValue agents = version.value(QLatin1String("agents"));
    if (agents.isDouble())
        f.agents = record_fields::integer(agents, 0);
    return f;
}

ExpressVersionFacts ExpressScreenState::versionFacts() const
{
    return ExpressVersionFacts::from(version());
}

QString ExpressScreenState::auditBlock() const
{
    return textOf(express(), "audit_block");
}

QStringList ExpressScreenState::designBlock() const
{
    QStringList out;
    for (const QJsonValue &item : express().value(QLatin1String("design_block")).toArray())
        out << json_read::text(item);
    return out;
}

ExpressBriefRecord ExpressBriefRecord::from(const QJsonValue &brief)
{
    ExpressBriefRecord r;
    if (!brief.isObject())
        return r;
    const QJsonObject o = brief.toObject();
    r.present = true;
    r.version = textOf(o, "version");
    r.updatedAt = QDateTime::fromString(textOf(o, "updated_at"), Qt::ISODateWithMs);
    r.content = textOf(o, "content_md");
    return r;
}

ExpressBriefRecord ExpressScreenState::brief() const
{
    return ExpressBriefRecord::from(express().value(QLatin1String("brief")));
}

QString ExpressScreenState::originalIdea() const
{
    return textOf(express(), "original_idea");
}

bool ExpressScreenState::zeroMissing() const
{
    return express().value(QLatin1String("zero_missing")) == QJsonValue(true);
}

std::optional<int> ExpressScreenState::recordAgents() const
{
    const QJsonValue agents = express().value(QLatin1String("agents"));
    if (agents.isDouble())
        return record_fields::integer(agents, 0);
    return std::nullopt;
}

QString ExpressScreenState::branch() const
{
    return textOf(express(), "branch");
}

QString ExpressScreenState::reportMd() const
{
    return textOf(version(), "report_md");
}

bool ExpressScreenState::reloadPending() const
{
    return _reloadTimer && _reloadTimer->isActive();
}

bool ExpressScreenState::criticWatching() const
{
    return _criticTimer && _criticTimer->isActive();
}

bool ExpressScreenState::questionsRefreshing() const
{
    return _questionsTimer && _questionsTimer->isActive();
}

// ---- Setters ----

void ExpressScreenState::setError(const QString &error)
{
    _error = error;
    Q_EMIT changed();
}

void ExpressScreenState::setBusy(const QString &busy)
{
    _busy = busy;
    Q_EMIT changed();
}

void ExpressScreenState::setNotice(const QString &notice)
{
    _notice = notice;
    Q_EMIT changed();
}

void ExpressScreenState::setIdeaOpen(bool open)
{
    _ideaOpen = open;
    Q_EMIT changed();
}

void ExpressScreenState::setAgentsChoice(int agents)
{
    _agentsChoice = agents;
    Q_EMIT changed();
}

void ExpressScreenState::setFix(const QString &stage, const QString &error)
{
    _fixStage = stage;
    _fixError = error;
    Q_EMIT changed();
}

void ExpressScreenState::setStepOpen(int step, bool open)
{
    if (open) {
        _closed.remove(step);
        _opened.insert(step);
    } else {
        _opened.remove(step);
        _closed.insert(step);
    }
    Q_EMIT changed();
}

bool ExpressScreenState::stepOpen(int step, ExpressMark mark, bool expandByDefault) const
{
    if (mark == ExpressMark::Current)
        return true;
    if (_closed.contains(step))
        return false;
    if (_opened.contains(step))
        return true;
    return expandByDefault;
}

void ExpressScreenState::designScrolled()
{
    _designFocusPending = false;
}

// ---- Life-cycle ----

void ExpressScreenState::initState()
{
    ensureSignals();
    _questionsTimer = new ClockTimer(this);
    _questionsTimer->setInterval(ExpressTimings::current().questionsRefresh);
    connect(_questionsTimer, &ClockTimer::timeout, this, &ExpressScreenState::refreshQuestions);
    _questionsTimer->start();
    detach(ExpressActions::instance()->flush(), this, QStringLiteral("express actions flush"));
    detach(load(), this, QStringLiteral("express load"));
}

void ExpressScreenState::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    for (ClockTimer **timer : {&_reloadTimer, &_questionsTimer, &_criticTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    if (_signals) {
        _signals->dispose();
        _signals->deleteLater();
        _signals = nullptr;
    }
}

void ExpressScreenState::ensureSignals()
{
    if (_signals || _disposed)
        return;
    QList<QObject *> sources{ExpressBuild::of(_project), CodingService::activity()};
    _signals = new ThrottledListenable(sources, this);
    _signalsListener = _signals->addListener([guard = CoGuard(this), this] {
        if (guard)
            Q_EMIT changed();
    });
}

void ExpressScreenState::scheduleLoad()
{
    if (_disposed)
        return;
    if (!_reloadTimer) {
        _reloadTimer = new ClockTimer(this);
        _reloadTimer->setSingleShot(true);
        connect(_reloadTimer, &ClockTimer::timeout, this, [this] {
            _reloadTimer->deleteLater();
            _reloadTimer = nullptr;
            detach(load(), this, QStringLiteral("express load"));
        });
    }
    _reloadTimer->start(ExpressTimings::current().reloadDebounce);
}

void ExpressScreenState::showDesignStep()
{
    if (_disposed)
        return;
    _designFocusPending = true;
    _closed.remove(2);
    _opened.insert(2);
    Q_EMIT changed();
}

QCoro::Task<void> ExpressScreenState::load()
{
    CoGuard guard(this);
    const int seq = ++_loadSeq;
    const QString projectId = _project.id;
    try {
        auto recordTask = NolvaApi::express(projectId);
        QJsonObject record = co_await guard(recordTask);
        QMap<QString, ExpressDesignBrief> briefs = _briefs;
        try {
            auto briefsTask = NolvaApi::designBriefs(projectId);
            const QList<QJsonObject> list = co_await guard(briefsTask);
            briefs = ExpressDesignBrief::byComponent(list);
        } catch (...) {
            // The previous briefs stay.
        }
        guard.check();
        if (superseded(seq))
            co_return;
        _express = record;
        _record = ExpressRecord::fromJson(record);
        _briefs = briefs;
        _error.clear();
        Q_EMIT changed();

        ExpressActions *actions = ExpressActions::instance();
        // A critic's review of a prototype draft that is no longer shown
        // goes, and the card it raised with it.
        if (PrototypeEngine *engine = Ports::get<PrototypeEngine>()) {
            const QList<ExpressMockup> mockups = _record.mockups;
            for (const ExpressMockup &mockup : mockups) {
                if (!mockup.hasComponent)
                    continue;
                const QString component = mockup.componentId;
                if (engine->retireSemanticReview(projectId, component, mockup.draftId.value_or(QString())))
                    actions->resolve(projectId, QStringLiteral("mockup/") + component);
            }
        }
        actions->resolve(projectId, QStringLiteral("load"));
        watchCritic();

        ExpressBuild *b = ExpressBuild::of(_project);
        try {
            auto prepare = b->prepareFolder();
            co_await guard(prepare);
        } catch (...) {
            // The preparation is tried again with the next load.
        }
        guard.check();
        if (superseded(seq))
            co_return;
        const QJsonObject v = version();
        const int recordNumber = intOf(v, "number");
        b->followVersion(recordNumber);
        actions->reconcile(projectId, v, b->number() == recordNumber && b->awaitingPlanApproval());
        detach(b->retryReports(), b, QStringLiteral("express reports"));
        detach(b->reviewPlan(), b, QStringLiteral("express plan review"));
        if (textOf(v, "state") == QLatin1String("building"))
            b->takeFolderStatus(recordNumber);
        Q_EMIT loaded(seq);
    } catch (const ContextGone &) {
        co_return;
    } catch (...) {
        const QString text = handledText();
        if (!guard.alive() || superseded(seq))
            co_return;
        ExpressActions::instance()->report(_project, QStringLiteral("load"), QStringLiteral("Проверить снова"), text,
                                           QStringLiteral("Состояние экспресса не получено"), 0);
        _error = text;
        Q_EMIT changed();
        Q_EMIT loaded(seq);
    }
}

void ExpressScreenState::watchCritic()
{
    if (_disposed)
        return;
    if (!criticWatchNeeded(express())) {
        if (_criticTimer) {
            _criticTimer->stop();
            _criticTimer->deleteLater();
            _criticTimer = nullptr;
        }
        return;
    }
    if (_criticTimer)
        return;
    _criticTimer = new ClockTimer(this);
    _criticTimer->setInterval(ExpressTimings::current().criticWatch);
    connect(_criticTimer, &ClockTimer::timeout, this, [this] {
        if (_busy.isEmpty())
            scheduleLoad();
    });
    _criticTimer->start();
}

void ExpressScreenState::refreshQuestions()
{
    ExpressBuild *b = ExpressBuild::of(_project);
    const QList<QJsonObject> open = b->questions();
    if (open.isEmpty())
        return;
    if (b->running()) {
        bool all = true;
        for (const QJsonObject &q : open)
            all = all && b->canAnswer(json_read::text(q.value(QLatin1String("text"))));
        if (all)
            return;
    }
    detach(b->refreshTaskQuestions(), b, QStringLiteral("express task questions"));
}

// ---- Operations ----

QCoro::Task<void> ExpressScreenState::act(QString operationId, Operation operation, QString componentId, QString done)
{
    CoGuard guard(this);
    const bool perComponent = !componentId.isEmpty();
    if (perComponent && _busyComponents.contains(componentId))
        co_return;
    if (perComponent) {
        _busyComponents.insert(componentId);
        _componentErrors.remove(componentId);
    } else {
        _busy = operationId;
        _error.clear();
    }
    _notice.clear();
    Q_EMIT changed();

    const Project project = _project;
    const int versionNumber = number();
    const QString stage = operationId == QLatin1String("build") ? QStringLiteral("plan") : QStringLiteral("start");
    ExpressActions *actions = ExpressActions::instance();
    std::optional<qint64> attempt;
    if (operationId == QLatin1String("build") || operationId == QLatin1String("plan"))
        attempt = actions->beginAttempt(project.id, versionNumber,
                                        operationId == QLatin1String("build") ? QStringLiteral("prepare_plan")
                                                                              : QStringLiteral("start_build"),
                                        stage);
    bool failed = false;
    QString failure;
    try {
        auto task = operation();
        co_await guard(task);
    } catch (...) {
        failed = true;
        failure = handledText();
    }

    if (!failed) {
        if (operationId == QLatin1String("build")) {
            if (ExpressBuild *b = ExpressBuild::find(project.id))
                b->recordPlanResult(attempt, versionNumber);
        } else {
            actions->finishAttempt(attempt, QStringLiteral("succeeded"), stage);
            if (operationId != QLatin1String("fix"))
                actions->resolve(project.id, QStringLiteral("stage/") + operationId);
        }
        if (guard.alive() && !_disposed) {
            if (!done.isEmpty())
                _notice = done;
            auto reload = load();
            co_await guard(reload);
        }
    } else {
        actions->finishAttempt(attempt, QStringLiteral("failed"), stage,
                               ExpressAttemptEnd{operationId == QLatin1String("build")
                                                     ? QStringLiteral("plan_failed")
                                                     : QStringLiteral("start_failed")});
        if (guard.alive() && !_disposed) {
            const bool quiet = operationId == QLatin1String("fix")
                || (operationId == QLatin1String("plan")
                    && actions->pending(project.id, QStringLiteral("environment/start-build")))
                || (operationId == QLatin1String("build") && actions->pending(project.id, QStringLiteral("plan")));
            if (!quiet)
                actions->report(project, QStringLiteral("stage/") + operationId, QStringLiteral("Открыть этап"),
                                failure,
                                QStringLiteral("Не удалось завершить действие «%1»").arg(operationName(operationId)),
                                versionNumber);
            if (perComponent)
                _componentErrors.insert(componentId, failure);
            else
                _error = failure;
        }
    }
    if (guard.alive() && !_disposed) {
        if (perComponent)
            _busyComponents.remove(componentId);
        else
            _busy.clear();
        Q_EMIT changed();
    }
}

void ExpressScreenState::focusStep(const QString &key, std::function<void()> then)
{
    if (_disposed)
        return;
    const int step = stepOfCard(key);
    _closed.remove(step);
    _opened.insert(step);
    Q_EMIT changed();
    // Queued with this as its context: dropped if this is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, key, step, then] {
            if (_disposed)
                return;
            Q_EMIT scrollToStep(step, ExpressTimings::current().focusScroll);
            if (key == QLatin1String("load"))
                detach(load(), this, QStringLiteral("express load"));
            if (then)
                then();
        },
        Qt::QueuedConnection);
}

void ExpressScreenState::fix(std::shared_ptr<ExpressFixQuestions> questions)
{
    if (_disposed || !_busy.isEmpty())
        return;
    const CoGuard guard(this);
    ExpressFixHooks hooks;
    hooks.setStage = [guard, this](const QString &stage) {
        if (guard)
            setFix(stage, _fixError);
    };
    hooks.setError = [guard, this](const QString &error) {
        if (guard)
            setFix(_fixStage, error);
    };
    hooks.setNotice = [guard, this](const QString &notice) {
        if (guard)
            setNotice(notice);
    };
    hooks.setRun = [guard, this](int number, const QJsonObject &run) {
        if (!guard || _disposed)
            return;
        _fixRuns.insert(number, run);
        Q_EMIT changed();
    };
    const Project project = _project;
    const ExpressFixRecord record = ExpressFixRecord::from(express());
    _fixError.clear();
    detach(act(QStringLiteral("fix"),
               [questions, project, record, hooks]() -> QCoro::Task<void> {
                   auto run = ExpressFixFlow::run(project, record, hooks, questions);
                   co_await std::move(run);
               }),
           this, QStringLiteral("express fix"));
}

QCoro::Task<void> ExpressScreenState::saveBrief(QString content)
{
    const QString projectId = _project.id;
    return act(
        QStringLiteral("brief"),
        [projectId, content]() -> QCoro::Task<void> {
            auto send = NolvaApi::expressBrief(projectId, content);
            co_await std::move(send);
        },
        {}, QStringLiteral("Бриф сохранён новой версией"));
}

void ExpressScreenState::runTechAudit()
{
    const QString projectId = _project.id;
    const int n = number();
    detach(act(QStringLiteral("audit"),
               [projectId, n]() -> QCoro::Task<void> {
                   auto t = NolvaApi::expressTechAudit(projectId, n);
                   co_await std::move(t);
               }),
           this, QStringLiteral("express audit"));
}

void ExpressScreenState::decideAudit(QMap<QString, QString> choices)
{
    QJsonObject decisions;
    for (auto it = choices.cbegin(); it != choices.cend(); ++it)
        decisions.insert(it.key(), it.value());
    const QString projectId = _project.id;
    const int n = number();
    detach(act(QStringLiteral("decide"),
               [projectId, n, decisions]() -> QCoro::Task<void> {
                   auto t = NolvaApi::expressDecideAudit(projectId, n, decisions);
                   co_await std::move(t);
               }),
           this, QStringLiteral("express audit decision"));
}

QCoro::Task<QString> ExpressScreenState::acceptedPlan(ExpressBuildViewState *build, QJsonObject version)
{
    QPointer<ExpressBuildViewState> alive(build);
    QString plan = alive ? alive->acceptedPlan(version) : QString();
    const QString revision = textOf(version, "revision");
    if (plan.isEmpty() && !revision.isEmpty() && alive) {
        auto read = NolvaApi::expressRevision(alive->project().id, intOf(version, "number"), revision);
        const QJsonObject record = co_await std::move(read);
        plan = textOf(record, "plan_md");
    }
    co_return plan;
}

namespace {

VersionLaunchTarget launchTargetOf(const QJsonObject &v)
{
    return VersionLaunchTarget::express(
        textOf(v, "device_id"), textOf(mapOf(v.value(QLatin1String("build"))), "commit_sha"),
        textOf(v, "state") == QLatin1String("ready"), textOf(v, "commit_sha"), textOf(v, "git_tag"));
}

} // namespace

ExpressLaunchTarget ExpressScreenState::launchTarget() const
{
    const VersionLaunchTarget target = launchTargetOf(version());
    return ExpressLaunchTarget{target.tag, target.sha, target.useWorkspace};
}

void ExpressScreenState::startLaunch()
{
    const QString state = versionState();
    if (_disposed || !_busy.isEmpty() || (state != QLatin1String("ready") && state != QLatin1String("fixed")))
        return;
    VersionLaunchSession *session = VersionRuns::session(_project, QStringLiteral("v") + QString::number(number()));
    detach(session->start(launchTargetOf(version())), session, QStringLiteral("express version launch"));
}

namespace {

// The build agent's answer to a task of the run: "" when it took it.
QCoro::Task<QString> askBuildAgent(QPointer<ExpressBuild> build, QString text, QString label)
{
    if (!build)
        co_return QStringLiteral("Сборка этого проекта недоступна.");
    auto asking = build->askAgent(text, label);
    const bool taken = co_await std::move(asking);
    if (taken)
        co_return QString();
    const QString reason = build ? build->message() : QString();
    co_return reason.isEmpty() ? QStringLiteral("Агент не получил задание. Проверьте чат сборки и повторите.") : reason;
}

} // namespace

QCoro::Task<QString> ExpressScreenState::moveToFreePort(Project project, QString component)
{
    QPointer<ExpressBuild> build(ExpressBuild::of(project));
    auto moving = ExpressRun::of(project)->moveToFreePort(
        component, [build](QString text, QString label) { return askBuildAgent(build, text, label); });
    co_return co_await std::move(moving);
}

void ExpressScreenState::openAgentChat(const QString &lane)
{
    if (CodingService *coding = CodingService::of(_project))
        coding->setViewLane(lane);
    if (_callbacks.openCoding)
        _callbacks.openCoding(false);
}
