#include "services/express_build/express_build.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_lanes.h"
#include "services/express_build/express_registry.h"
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

ExpressPulse *g_activity = nullptr;

QJsonValue defined(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// Texts of the failures this file catches; an unknown one in capitals.
ErrorTextForm wording()
{
    return ErrorTextForm().unknownAs(QStringLiteral("Неизвестная ошибка"));
}

QString permissionFile(const QString &folder)
{
    return folder + QStringLiteral("/.claude/settings.local.json");
}

} // namespace

// ---- Registry ----

ExpressBuild::ExpressBuild(ExpressRegistry::Key, const Project &p) : project(p), lastActivity(Clock::instance()->now())
{}

ExpressBuild::~ExpressBuild() = default;

ExpressBuild *ExpressBuild::of(const Project &p)
{
    return ExpressRegistry::of(p);
}

ExpressBuild *ExpressBuild::find(const QString &projectId)
{
    return ExpressRegistry::find(projectId);
}

QList<ExpressBuild *> ExpressBuild::all()
{
    return ExpressRegistry::all();
}

ExpressPulse *ExpressBuild::activity()
{
    if (!g_activity)
        g_activity = new ExpressPulse;
    return g_activity;
}

void ExpressBuild::resetForTests()
{
    ExpressRegistry::resetForTests();
}

// ---- Start, approval, launch and folder preparation (ExpressLaunch) ----

QCoro::Task<bool> ExpressBuild::start(int agentCount, bool grantPermissions, int version, AgentTune tune)
{
    return _launcher.start(agentCount, grantPermissions, version, std::move(tune));
}

QCoro::Task<QJsonObject> ExpressBuild::_prepare(int agentCount, bool reconciled)
{
    return _launcher.prepare(agentCount, reconciled);
}

QCoro::Task<void> ExpressBuild::_prepared()
{
    return _launcher.prepared();
}

QCoro::Task<bool> ExpressBuild::_verifyManualOwner(bool allowReady)
{
    return _launcher.verifyManualOwner(allowReady);
}

void ExpressBuild::releaseInputs()
{
    _launcher.releaseInputs();
}

QCoro::Task<bool> ExpressBuild::approvePlan(std::optional<ExpressPlanRepair> repair)
{
    return _launcher.approvePlan(std::move(repair));
}

void ExpressBuild::_applyPlanRepair(const QString &folder, const QString &expected, const QString &repaired)
{
    ExpressLaunch::applyPlanRepair(folder, expected, repaired);
}

QCoro::Task<void> ExpressBuild::_launch()
{
    return _launcher.launch();
}

QCoro::Task<void> ExpressBuild::resume(int version)
{
    return _launcher.resume(version);
}

QCoro::Task<QString> ExpressBuild::prepareFolder()
{
    return _launcher.prepareFolder();
}

QString ExpressBuild::_agentWorking() const
{
    return _launcher.agentWorking();
}

QStringList ExpressBuild::_laneDirs() const
{
    return _launcher.laneDirs();
}

QCoro::Task<void> ExpressBuild::stopAll()
{
    const QList<ExpressBuild *> builds = ExpressRegistry::all();
    for (ExpressBuild *build : builds) {
        build->_reports.stopRetry();
        build->_stopTicks();
    }
    auto stopping = ExpressRun::stopAppsEverywhere();
    co_await std::move(stopping);
}

QStringList ExpressBuild::workingNow()
{
    QStringList lines;
    const QList<ExpressBuild *> builds = ExpressRegistry::all();
    for (const ExpressBuild *build : builds) {
        if (build->running)
            lines.append(QStringLiteral("Экспресс «") + build->project.name + QStringLiteral("»: сборка v")
                         + QString::number(build->number));
    }
    return lines;
}

QString ExpressBuild::statusFor(const QString &projectId)
{
    const ExpressBuild *build = find(projectId);
    if (!build)
        return {};
    if (!build->stageText.isEmpty())
        return build->stageText;
    if (!build->running)
        return {};
    const QString version = QStringLiteral("сборка v") + QString::number(build->number);
    if (build->status.value(QLatin1String("state")) == QLatin1String("blocked")
        || (build->lanes && !build->lanes->blockedReason().isEmpty()))
        return version + QStringLiteral(" заблокирована");
    QString line = version;
    const QJsonValue total = build->status.value(QLatin1String("total"));
    if (total.isDouble() && total.toDouble() > 0)
        line += QStringLiteral(": ") + json_read::text(build->status.value(QLatin1String("done")))
            + QStringLiteral(" из ") + json_read::text(total);
    int helpers = 0;
    if (build->lanes) {
        for (const auto &lane : build->lanes->laneAgents) {
            const ExpressAgent *agent = build->laneCoding(lane->id);
            helpers += agent && agent->busy() ? 1 : 0;
        }
    }
    if (helpers >= 1)
        line += QStringLiteral(" · помощников за работой: ") + QString::number(helpers);
    if (const ExpressAgent *agent = build->coding()) {
        if (!agent->limitNote().isEmpty()) {
            const QString who = agent->limitAgent();
            line += QStringLiteral(" · лимит ") + (who.isEmpty() ? QStringLiteral("Claude") : who);
        }
        const QString expired = agent->loginExpiredAgent();
        if (!expired.isEmpty())
            line += expired == QLatin1String("codex") ? QStringLiteral(" · вход в Codex истёк")
                                                      : QStringLiteral(" · вход в Claude Code истёк");
        if (agent->stoppedByHand())
            line += QStringLiteral(" · агент остановлен вручную");
    }
    return line;
}

void ExpressBuild::notifyListeners()
{
    Q_EMIT changed();
    activity()->raise();
}

// ---- Derived values ----

QString ExpressBuild::dir() const
{
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        return {};
    QString folder = settings->syncDir(project.id);
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

ExpressDelivery ExpressBuild::delivery() const
{
    return ExpressDelivery(dir(), number);
}

QString ExpressBuild::chatTitle() const
{
    return QStringLiteral("Сборка v") + QString::number(number);
}

qint64 ExpressBuild::contextLimit() const
{
    AppSettings *settings = AppSettings::instance();
    return qint64(settings ? settings->expressContextK() : 250) * 1000;
}

bool ExpressBuild::paused() const
{
    AppSettings *settings = AppSettings::instance();
    return pauseRequested || (settings && settings->developmentPaused(project.id));
}

QString ExpressBuild::receiptText(const QString &key) const
{
    if (dir().isEmpty())
        return {};
    try {
        return json_read::text(delivery().state().value(key));
    } catch (const StateError &) {
        return {};
    }
}

bool ExpressBuild::confirmed() const
{
    return !dir().isEmpty() && number > 0 && receiptText(QStringLiteral("phase")) == QLatin1String("building");
}

QString ExpressBuild::activeRevision() const
{
    return receiptText(QStringLiteral("revision"));
}

bool ExpressBuild::foreignStatus(const QJsonObject &s) const
{
    const QJsonValue version = s.value(QLatin1String("version"));
    return version.isDouble() && json_read::integer(version) != number;
}

std::optional<QJsonObject> ExpressBuild::queuedChange() const
{
    if (dir().isEmpty() || number == 0)
        return std::nullopt;
    try {
        const QJsonValue change = delivery().state().value(QLatin1String("queued_change"));
        if (change.isObject())
            return change.toObject();
    } catch (const StateError &) {
    }
    return std::nullopt;
}

bool ExpressBuild::waitingForChange() const
{
    return queuedChange().has_value() || applyingChange;
}

bool ExpressBuild::pendingReports() const
{
    if (dir().isEmpty() || number <= 0)
        return false;
    try {
        return !delivery().pending().isEmpty();
    } catch (const StateError &) {
        return false;
    }
}

bool ExpressBuild::canDispatch() const
{
    return !paused()
        && (receiptText(QStringLiteral("phase")) == QLatin1String("building") || (running && bool(onDelivered)));
}

// ---- Files of the express folder ----

QString ExpressBuild::readStatusText() const
{
    const QString folder = dir();
    return folder.isEmpty()
        ? QString()
        : ExpressFiles::readTextOrEmpty(ExpressPaths::existing(folder, QStringLiteral("status.json")));
}

QJsonObject ExpressBuild::readStatus() const
{
    return json_read::parseObject(readStatusText()).value_or(QJsonObject());
}

QString ExpressBuild::readPlan() const
{
    const QString folder = dir();
    return folder.isEmpty() ? QString()
                            : ExpressFiles::readTextOrEmpty(ExpressPaths::existing(folder, QStringLiteral("PLAN.md")));
}

QString ExpressBuild::readReport() const
{
    const QString folder = dir();
    return folder.isEmpty()
        ? QString()
        : ExpressFiles::readTextOrEmpty(ExpressPaths::existing(folder, QStringLiteral("REPORT.md")));
}

QCoro::Task<QString> ExpressBuild::workspaceHead() const
{
    const QString folder = dir();
    if (folder.isEmpty())
        co_return QString();
    auto head = ExpressGit::run(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const ExpressGitResult result = co_await std::move(head);
    co_return result.ok ? result.out : QString();
}

// ---- Kit install and layout ----

QCoro::Task<void> ExpressBuild::install(QJsonObject task)
{
    const CoGuard guard(this);
    const ExpressDelivery target = delivery();
    target.install(task);
    QJsonObject laidOut = task;
    laidOut.insert(QStringLiteral("files"), QJsonObject());
    auto laying = layout(laidOut);
    co_await std::move(laying);
    guard.check();
    const QString folder = target.folder();
    setMode(int(json_read::integer(task.value(QLatin1String("agents")), 1)),
            ExpressPaths::taskPrompt(folder, json_read::text(task.value(QLatin1String("lane_prompt"))),
                                     ExpressDelivery::hasPinnedInputs(folder)));
    const qint64 eventSeq = json_read::integer(task.value(QLatin1String("event_seq")), 0);
    const QJsonObject receipt = target.state();
    const bool same = defined(receipt.value(QLatin1String("attempt_id"))) == defined(task.value("attempt_id"))
        && defined(receipt.value(QLatin1String("revision"))) == defined(task.value("revision"));
    const qint64 previousSeq = same ? json_read::integer(receipt.value(QLatin1String("seq"))) : 0;
    QJsonObject patch;
    if (!same) {
        ++generation;
        signalledChat.reset();
        recheck = false;
        lastStatusText.clear();
        lastHead.clear();
        for (const char *key :
             {"launch_ack", "rejected_result", "queued_change", "acceptance", "last_commit", "saved_git_denial"})
            patch.insert(QLatin1String(key), QJsonValue::Null);
    }
    patch.insert(QStringLiteral("seq"), double(std::max(previousSeq, eventSeq)));
    for (const char *key : {"revision", "attempt_id", "phase", "device_id", "source_sha", "plan_sha", "plan_md"})
        patch.insert(QLatin1String(key), defined(task.value(QLatin1String(key))));
    if (AppSettings *settings = AppSettings::instance())
        patch.insert(QStringLiteral("device_id"), settings->deviceId());
    target.update(patch);
    notifyListeners();
}

QCoro::Task<void> ExpressBuild::layout(QJsonObject task)
{
    const CoGuard guard(this);
    if (task.contains(QLatin1String("branch"))) {
        const QString named = json_read::text(task.value(QLatin1String("branch")));
        if (!named.isEmpty()) {
            auto checking = _launcher.checkedBranch(named);
            co_await std::move(checking);
            guard.check();
        }
        branch = named;
    }
    const QString folder = dir();
    ExpressFiles::refuseLinkOut(ExpressPaths::dirIn(folder));
    if (!QDir().mkpath(ExpressPaths::dirIn(folder)))
        throw ExpressFileError(
            ExpressFiles::withPath(QStringLiteral("Не удалось создать папку"), ExpressPaths::dirIn(folder)));
    const QString statusFile = ExpressPaths::path(folder, QStringLiteral("status.json"));
    if (QFileInfo::exists(statusFile)) {
        const QJsonObject stale
            = json_read::parseObject(ExpressFiles::readTextOrEmpty(statusFile)).value_or(QJsonObject());
        if (foreignStatus(stale) || stale.value(QLatin1String("state")) == QLatin1String("done")) {
            OrderedJson planning;
            planning.add(QStringLiteral("version"), number)
                .add(QStringLiteral("state"), QStringLiteral("planning"))
                .add(QStringLiteral("done"), 0)
                .add(QStringLiteral("total"), 0)
                .add(QStringLiteral("current"), QString())
                .add(QStringLiteral("note"), QString());
            ExpressFiles::writeAtomic(statusFile, planning.text().toUtf8());
        }
    }
    const QString prompt = ExpressPaths::taskPrompt(folder, json_read::text(task.value(QLatin1String("prompt"))),
                                                    ExpressDelivery::hasPinnedInputs(folder));
    ExpressFiles::writeAtomic(ExpressPaths::path(folder, QStringLiteral("BUILD.md")), prompt.toUtf8());
    const QString portsFile = ExpressPaths::path(folder, QStringLiteral("ports.json"));
    if (!QFileInfo::exists(portsFile)) {
        auto taking = freePorts();
        const auto ports = co_await std::move(taking);
        guard.check();
        OrderedJson map;
        for (const auto &[name, port] : ports)
            map.add(name, port);
        ExpressFiles::writeAtomic(portsFile, map.text(2).toUtf8());
    }
}

void ExpressBuild::setMode(int agentCount, QString prompt)
{
    agents = std::max(1, agentCount);
    lanePrompt = std::move(prompt);
    if (agents > 1 && !lanePrompt.isEmpty()) {
        if (!lanes)
            lanes = std::make_unique<ExpressLanes>(this);
        lanes->save();
    } else {
        lanes.reset();
    }
}

QCoro::Task<QList<QPair<QString, int>>> ExpressBuild::freePorts(QStringList names)
{
    return ExpressPorts::freePorts(names.isEmpty() ? ExpressPorts::defaultNames() : names);
}

bool ExpressBuild::permissionsGranted(const QString &folder)
{
    const auto rules = ExpressFiles::readObjectOrNone(permissionFile(folder));
    if (!rules)
        return false;
    const QJsonArray allow
        = json_read::object(rules->value(QLatin1String("permissions"))).value(QLatin1String("allow")).toArray();
    return allow.contains(QStringLiteral("Bash(docker compose:*)"));
}

// ---- Plan ----

bool ExpressBuild::hasPlanningTask() const
{
    return !dir().isEmpty() && !delivery().installing()
        && receiptText(QStringLiteral("phase")) == QLatin1String("planning");
}

bool ExpressBuild::awaitingPlanApproval() const
{
    if (dir().isEmpty() || delivery().installing() || planning || _agentBusy() || running)
        return false;
    const QString phase = receiptText(QStringLiteral("phase"));
    if (phase != QLatin1String("planning") && phase != QLatin1String("launching"))
        return false;
    return !ExpressPlan::parsePlan(readPlan(), number).isEmpty();
}

std::optional<PlanDraft> ExpressBuild::planDraft() const
{
    AppSettings *settings = AppSettings::instance();
    if (!settings || !awaitingPlanApproval() || !hasPlanningTask())
        return std::nullopt;
    QJsonObject receipt;
    try {
        receipt = delivery().state();
    } catch (const StateError &) {
        return std::nullopt;
    }
    const QString revision = json_read::text(receipt.value(QLatin1String("revision")));
    const QString attempt = json_read::text(receipt.value(QLatin1String("attempt_id")));
    const QString device = json_read::text(receipt.value(QLatin1String("device_id")));
    if (revision.isEmpty() || attempt.isEmpty() || device.isEmpty() || device != settings->deviceId())
        return std::nullopt;
    if (!json_read::text(receipt.value(QLatin1String("plan_sha"))).isEmpty())
        return std::nullopt;
    const QJsonValue ack = receipt.value(QLatin1String("launch_ack"));
    if (!ack.isUndefined() && !ack.isNull())
        return std::nullopt;
    return PlanDraft{settings->tabsScope(), attempt, device, dir(), revision, readPlan(), number};
}

std::optional<ExpressPlanReview> ExpressBuild::planReview() const
{
    if (!review)
        return std::nullopt;
    const auto current = planDraft();
    if (!current || current != reviewedDraft)
        return std::nullopt;
    return review;
}

QCoro::Task<std::optional<ExpressPlanReview>> ExpressBuild::checkDraft(PlanDraft draft)
{
    auto asking = NolvaApi::expressOperation(project.id, draft.version, QStringLiteral("plan-check"),
                                             {{QStringLiteral("revision"), draft.revision},
                                              {QStringLiteral("attempt_id"), draft.attemptId},
                                              {QStringLiteral("device_id"), draft.deviceId},
                                              {QStringLiteral("plan_md"), draft.plan}});
    auto bounded = waitWithin(std::move(asking), std::chrono::milliseconds(planCheckWait));
    const QJsonObject answer = co_await std::move(bounded);
    co_return ExpressPlanReview::parse(answer);
}

QCoro::Task<void> ExpressBuild::reviewPlan()
{
    const CoGuard guard(this);
    const auto draft = planDraft();
    if (!draft || draft == reviewedDraft)
        co_return;
    reviewedDraft = draft;
    review.reset();
    try {
        auto checking = checkDraft(*draft);
        const auto result = co_await std::move(checking);
        guard.check();
        if (reviewedDraft == draft && planDraft() == draft) {
            review = result;
            if (result)
                notifyListeners();
        }
    } catch (const ContextGone &) {
        throw;
    } catch (const ApiError &error) {
        guard.check();
        // 404: the service offers no check for this draft; it stays checked.
        if (error.status() != 404 && reviewedDraft == draft)
            reviewedDraft.reset();
    } catch (...) {
        guard.check();
        if (reviewedDraft == draft)
            reviewedDraft.reset();
    }
}

// ---- Tick ----

QString ExpressBuild::revision() const
{
    const QString active = activeRevision();
    if (!active.isEmpty())
        return active;
    const QString folder = dir();
    if (folder.isEmpty())
        return {};
    const QString build = ExpressPaths::existing(folder, QStringLiteral("BUILD.md"));
    if (!QFileInfo(build).isFile())
        return {};
    try {
        return ExpressFiles::fileSha256(build);
    } catch (const StateError &) {
        return {};
    }
}

// ---- Reports ----

QCoro::Task<bool> ExpressBuild::post(std::optional<QString> head, std::optional<QString> previous)
{
    return _reports.post(std::move(head), std::move(previous));
}

// ---- Questions ----

QString ExpressBuild::questionScope() const
{
    const QString folder = dir();
    const QJsonValue attempt = folder.isEmpty() ? QJsonValue(QJsonValue::Null) : [&] {
        try {
            return defined(delivery().state().value(QLatin1String("attempt_id")));
        } catch (const StateError &) {
            return QJsonValue(QJsonValue::Null);
        }
    }();
    const QJsonArray scope{folder,
                           number,
                           activeRevision(),
                           attempt,
                           defined(status.value(QLatin1String("tick"))),
                           defined(status.value(QLatin1String("current")))};
    return QString::fromUtf8(QJsonDocument(scope).toJson(QJsonDocument::Compact));
}

QList<QJsonObject> ExpressBuild::questions() const
{
    QList<QJsonObject> open;
    const QString state = json_read::text(status.value(QLatin1String("state")));
    if (state != QLatin1String("building") && state != QLatin1String("blocked"))
        return open;
    const bool sameScope = answeredScope == questionScope();
    for (const QJsonValue &entry : status.value(QLatin1String("questions")).toArray()) {
        const QJsonValue text = entry.toObject().value(QLatin1String("text"));
        if (!entry.isObject() || !text.isString() || text.toString().trimmed().isEmpty())
            continue;
        if (sameScope && answeredQuestions.contains(text.toString()))
            continue;
        open.append(entry.toObject());
    }
    return open;
}

// ---- Cards ----

void ExpressBuild::_card(const QString &source, const QString &command, const QString &detail, const QString &title,
                         const QJsonObject &checkpoint)
{
    ExpressActions::instance()->report(project, source, command, detail, title, number, checkpoint);
}

void ExpressBuild::_resolve(const QString &source)
{
    ExpressActions::instance()->resolve(project.id, source);
}

bool ExpressBuild::_agentBusy() const
{
    ExpressAgent *agent = coding();
    return agent && agent->busy();
}

// ---- Agents ----

AgentTune ExpressBuild::agentTune() const
{
    if (!dir().isEmpty() && number > 0) {
        try {
            const QJsonValue stored = delivery().state().value(QLatin1String("agent_tune"));
            const QJsonValue agent = stored.toObject().value(QLatin1String("agent"));
            if (agent.isString() && !agent.toString().isEmpty()) {
                if (const auto tune = AgentTune::fromJson(stored))
                    return *tune;
            }
        } catch (const StateError &) {
        }
    }
    return AgentTune::of(QStringLiteral("express_build"));
}

bool ExpressBuild::usesHelperTicks() const
{
    const QString agent = agentTune().agent();
    if (agent != QLatin1String("claude") && agent != QLatin1String("claude-server"))
        return true;
    AppSettings *settings = AppSettings::instance();
    return settings && settings->autoContinueLimits();
}

ExpressAgent *ExpressBuild::coding() const
{
    return ExpressAgents::of(project);
}

ExpressAgent *ExpressBuild::laneCoding(const QString &lane) const
{
    return ExpressAgents::of(project, lane);
}

QList<ExpressAgent::Chat> ExpressBuild::_versionChats() const
{
    QList<ExpressAgent::Chat> out;
    ExpressAgent *agent = coding();
    if (!agent)
        return out;
    const QString title = chatTitle();
    const QString rotated = title + QStringLiteral(" · ");
    for (const ExpressAgent::Chat &chat : agent->chats()) {
        if (chat.kind == QLatin1String("express") && (chat.title == title || chat.title.startsWith(rotated)))
            out.append(chat);
    }
    return out;
}

QCoro::Task<ExpressAgent::Chat> ExpressBuild::_chat()
{
    const CoGuard guard(this);
    ExpressAgent *agent = coding();
    if (!agent)
        throw ExpressBuildException(QStringLiteral("Чаты агента недоступны."));
    QPointer<ExpressAgent> held(agent);
    auto loading = agent->load();
    co_await std::move(loading);
    guard.check();
    const auto chats = _versionChats();
    if (!chats.isEmpty())
        co_return chats.first();
    if (!held)
        throw ExpressBuildException(QStringLiteral("Чаты агента недоступны."));
    auto making = held->newChat(chatTitle(), QStringLiteral("express"));
    ExpressAgent::Chat made = co_await std::move(making);
    guard.check();
    co_return made;
}

void ExpressBuild::_notice(const QString &kind, const QString &title, const QString &text, bool error)
{
    if (SettingsNotices *notices = Ports::get<SettingsNotices>())
        notices->post(ProjectNotice{project.id, project.name, kind, title, text, error, {}});
}

void ExpressBuild::_copyNotice()
{
    ExpressAgent *agent = coding();
    if (agent && !agent->notice().isEmpty())
        message = agent->notice();
}

// ---- Plan request ----

QCoro::Task<bool> ExpressBuild::planPrepared(QString feedback)
{
    const CoGuard guard(this);
    if (running || planning)
        co_return false;
    ExpressAgent *agent = coding();
    if (agent && agent->busy()) {
        const auto chat = agent->sessionChat();
        message = QStringLiteral("Агент занят в чате «") + (chat ? chat->title : QString())
            + QStringLiteral("». Дождитесь конца хода и повторите подготовку.");
        notifyListeners();
        co_return false;
    }
    planning = true;
    message.clear();
    notifyListeners();
    const int version = number;
    const QString kitRevision = activeRevision();
    const QString attempt = receiptText(QStringLiteral("attempt_id"));
    auto delivered = std::make_shared<bool>(false);

    // The finish step, once: after the turn that got the request, or at once.
    auto finish = [this, version, kitRevision, attempt, delivered]() {
        planning = false;
        if (number == version && activeRevision() == kitRevision && receiptText(QStringLiteral("attempt_id")) == attempt
            && !running) {
            ExpressAgent *agentNow = coding();
            if (!ExpressPlan::parsePlan(readPlan(), number).isEmpty() && message.isEmpty()) {
                _resolve(QStringLiteral("plan"));
                _resolve(QStringLiteral("stage/build"));
                detach(reviewPlan(), this, QStringLiteral("plan check"));
            } else {
                const bool limited = agentNow && !agentNow->limitNote().isEmpty();
                const bool halted = agentNow && agentNow->halted();
                if (message.isEmpty()) {
                    if (agentNow && !agentNow->notice().isEmpty())
                        message = agentNow->notice();
                    else if (limited)
                        message = agentNow->limitNote();
                    else if (halted)
                        message = QStringLiteral("Подготовка плана остановлена. Возобновите работу агента.");
                    else if (*delivered)
                        message = QStringLiteral("Агент закончил ход, но не сохранил раздел «Версия ")
                            + QString::number(number)
                            + QStringLiteral("» с задачами в PLAN.md. Посмотрите ответ в чате или повторите "
                                             "подготовку.");
                    else
                        message = QStringLiteral(
                            "Агент не получил задание на подготовку плана. Проверьте чат и повторите подготовку.");
                }
                if (!limited && !halted)
                    _card(QStringLiteral("plan"), QStringLiteral("Открыть план"), message,
                          QStringLiteral("План задач не получен"));
            }
        }
        notifyListeners();
    };

    bool waiting = false;
    try {
        const QString folder = dir();
        const QString express = QStringLiteral(".nolva/express");
        QString text = QStringLiteral("Составь план версии ") + QString::number(version) + QStringLiteral(" по ")
            + express + QStringLiteral("/BUILD.md. ");
        if (lanes)
            text += QStringLiteral("Разложи независимые пункты по дорожкам. ");
        text += QStringLiteral("Сохрани план с номерами и командами проверок в ") + express
            + QStringLiteral("/PLAN.md. В ") + express
            + QStringLiteral("/environment.json укажи development_os, development_abi, target_os и target_abi "
                             "списками строк, например \"target_os\":[\"windows\"], \"target_abi\":[\"amd64\"]. "
                             "Укажи tools (имя программы → требуемая подстрока версии, пустая для любой), target, "
                             "external_test_environment и test_endpoints (список согласованных адресов готовности "
                             "тестового контура без секретов). Сверь ОС, порты и доступы с интервью. Сохрани "
                             "изменения плана по инструкции и закончи ход. Реализация начнётся отдельной командой "
                             "пользователя.");
        if (!feedback.isEmpty())
            text += QStringLiteral("\nУточнение команды к плану: ") + feedback;
        auto preparing = GitSync::prepareExpressGit(folder);
        co_await std::move(preparing);
        guard.check();
        if (lanes) {
            auto excluding = lanes->prepareForPlan();
            co_await std::move(excluding);
            guard.check();
        }
        auto taking = _chat();
        const ExpressAgent::Chat chat = co_await std::move(taking);
        guard.check();
        QPointer<ExpressAgent> target(coding());
        if (!target)
            throw ExpressBuildException(QStringLiteral("Чаты агента недоступны."));
        auto switching = target->switchTo(chat.id);
        co_await std::move(switching);
        guard.check();
        if (!target)
            throw ExpressBuildException(QStringLiteral("Чаты агента недоступны."));
        auto sending = target->send(ExpressPaths::taskText(folder, text),
                                    QStringLiteral("Составить план v") + QString::number(version), QString(),
                                    [delivered] { *delivered = true; });
        co_await std::move(sending);
        guard.check();
        _copyNotice();
        if (*delivered && target && target->busy()) {
            waiting = true;
            // The finish step once the turn ended, or when the agent went away.
            auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
            auto once = std::make_shared<bool>(false);
            auto settle = [=]() {
                if (*once)
                    return;
                *once = true;
                for (const QMetaObject::Connection &c : *connections)
                    disconnect(c);
                if (guard)
                    finish();
            };
            (*connections)[0] = connect(target.data(), &ExpressAgent::changed, this, [=]() {
                if (target && !target->busy())
                    settle();
            });
            (*connections)[1] = connect(target.data(), &QObject::destroyed, this, settle);
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        message = errorText(std::current_exception(), wording());
        waiting = false;
    }
    if (!waiting)
        finish();
    notifyListeners();
    co_return message.isEmpty();
}

// ---- Team messages ----

QCoro::Task<bool> ExpressBuild::say(QString text, QString lane)
{
    return _messages.say(std::move(text), std::move(lane));
}

// ---- Tick ----

QCoro::Task<void> ExpressBuild::wake(QString reason)
{
    return _ticks.wake(std::move(reason));
}

// ---- Checkpoints, rotation and queued changes ----

QJsonObject ExpressBuild::retryCheckpoint(const QString &lane) const
{
    if (dir().isEmpty())
        return {};
    QJsonObject receipt;
    try {
        receipt = delivery().state();
    } catch (const StateError &) {
    }
    ExpressAgent *agent = lane.isEmpty() ? coding() : laneCoding(lane);
    const std::optional<QDateTime> reset = agent ? agent->retryAfter() : std::nullopt;
    QString task;
    if (!lane.isEmpty()) {
        if (lanes) {
            if (const LaneAgent *laneAgent = lanes->find(lane))
                task = laneAgent->item;
        }
    } else {
        task = json_read::text(status.value(QLatin1String("current")));
    }
    return QJsonObject{
        {QStringLiteral("attempt_id"), json_read::text(receipt.value(QLatin1String("attempt_id")))},
        {QStringLiteral("revision"), json_read::text(receipt.value(QLatin1String("revision")))},
        {QStringLiteral("retry_after"),
         reset && reset->isValid() ? QJsonValue(AgentContinuation::timeText(*reset)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("task"), task},
    };
}

QJsonObject ExpressBuild::limitCheckpoint(const QString &lane) const
{
    if (dir().isEmpty() || number <= 0)
        return {};
    const QString phase = receiptText(QStringLiteral("phase"));
    if (phase != QLatin1String("building") && phase != QLatin1String("planning"))
        return {};
    if (phase == QLatin1String("building") && status.value(QLatin1String("state")) == QLatin1String("done"))
        return {};
    QJsonObject checkpoint = retryCheckpoint(lane);
    checkpoint.insert(QStringLiteral("version"), number);
    checkpoint.insert(QStringLiteral("phase"), phase);
    AppSettings *settings = AppSettings::instance();
    checkpoint.insert(QStringLiteral("device"), settings ? settings->deviceId() : QString());
    return checkpoint;
}

QList<ContinuationPtr> ExpressBuild::continuations() const
{
    QList<ContinuationPtr> out;
    for (const ContinuationPtr &continuation : AgentResume::instance()->forProject(project.id)) {
        if (continuation && continuation->express())
            out.append(continuation);
    }
    return out;
}

bool ExpressBuild::waitingForLimit(const QString &lane) const
{
    for (const ContinuationPtr &continuation : continuations()) {
        if (continuation->lane == lane)
            return true;
    }
    return false;
}
