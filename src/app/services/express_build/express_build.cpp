/*
 * Holds the state of one project's build and hands the longer flows to its parts for launching,
 * planning, messages, reports and ticks. Values such as phase, revision and queued change are read
 * from the receipt of the current folder and version at each call, and the getters here treat an
 * unreadable receipt as an absent value. install takes in a task in a fixed order: kit, layout,
 * team mode, then the receipt, after which listeners are told. Lanes exist only while the team has
 * more than one agent and a lane prompt.
 */
#include "services/express_build/express_build.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "models/record_fields.h"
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

// One object for all builds, created on first use by activity(). It belongs to no single build, so
// a listener can connect once and hear about every one.
ExpressPulse *g_activity = nullptr;

// Qt treats undefined and null as different, and inserting an undefined value into a QJsonObject
// removes the key. As null, a field missing from the task equals a null one in the receipt, and
// install's patch keeps the key.
QJsonValue defined(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

QString permissionFile(const QString &folder)
{
    return folder + QStringLiteral("/.claude/settings.local.json");
}

} // namespace

// ---- Registry ----

ExpressBuild::ExpressBuild(ExpressRegistry::Key, const Project &p) : _project(p) {}

// std::unique_ptr needs the complete ExpressLanes type to delete the lanes, and its header is
// included here.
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

void ExpressBuild::releaseInputs()
{
    _launcher.releaseInputs();
}

QCoro::Task<bool> ExpressBuild::approvePlan(std::optional<ExpressPlanRepair> repair)
{
    return _launcher.approvePlan(std::move(repair));
}

QCoro::Task<void> ExpressBuild::resume(int version)
{
    return _launcher.resume(version);
}

QCoro::Task<QString> ExpressBuild::prepareFolder()
{
    return _launcher.prepareFolder();
}

QCoro::Task<void> ExpressBuild::stopAll()
{
    // Retries and ticks are stopped in every build before the first await. In the reverse order
    // they could go on working while the apps are being stopped.
    const QList<ExpressBuild *> builds = ExpressRegistry::all();
    for (ExpressBuild *build : builds) {
        build->_reports.stopRetry();
        build->_ticks.stopTicks();
    }
    auto stopping = ExpressRun::stopAppsEverywhere();
    co_await std::move(stopping);
}

QStringList ExpressBuild::workingNow()
{
    QStringList lines;
    const QList<ExpressBuild *> builds = ExpressRegistry::all();
    for (const ExpressBuild *build : builds) {
        if (build->running())
            lines.append(QStringLiteral("Экспресс «") + build->project().name + QStringLiteral("»: сборка v")
                         + QString::number(build->number()));
    }
    return lines;
}

// The first match decides: stage text, nothing for an idle build, blocked, then progress with its
// additions. A full line reads "сборка v3: 4 из 10 · помощников за работой: 2".
QString ExpressBuild::statusFor(const QString &projectId)
{
    const ExpressBuild *build = find(projectId);
    if (!build)
        return {};
    if (!build->stageText().isEmpty())
        return build->stageText();
    if (!build->running())
        return {};
    const QString version = QStringLiteral("сборка v") + QString::number(build->number());
    // Either the agent's status or the lanes can block the build. This hides progress, limits and
    // login notes.
    if (build->status().value(QLatin1String("state")) == QLatin1String("blocked")
        || (build->lanes() && !build->lanes()->blockedReason().isEmpty()))
        return version + QStringLiteral(" заблокирована");
    QString line = version;
    const QJsonValue total = build->status().value(QLatin1String("total"));
    // A total of 0, as layout writes for a fresh plan, shows no count instead of "0 из 0".
    if (total.isDouble() && total.toDouble() > 0)
        line += QStringLiteral(": ") + json_read::text(build->status().value(QLatin1String("done")))
            + QStringLiteral(" из ") + json_read::text(total);
    int helpers = 0;
    if (build->lanes()) {
        for (const auto &lane : build->lanes()->laneAgents) {
            // A lane may have no agent, which counts as not working.
            const ExpressAgent *agent = build->laneCoding(lane->id);
            helpers += agent && agent->busy() ? 1 : 0;
        }
    }
    if (helpers >= 1)
        line += QStringLiteral(" · помощников за работой: ") + QString::number(helpers);
    if (const ExpressAgent *agent = build->coding()) {
        if (!agent->limitNote().isEmpty()) {
            // A limit without a named agent is shown as Claude's.
            const QString who = agent->limitAgent();
            line += QStringLiteral(" · лимит ") + (who.isEmpty() ? QStringLiteral("Claude") : who);
        }
        const QString expired = agent->loginExpiredAgent();
        // Any name other than "codex" is worded as Claude Code.
        if (!expired.isEmpty())
            line += expired == QLatin1String("codex") ? QStringLiteral(" · вход в Codex истёк")
                                                      : QStringLiteral(" · вход в Claude Code истёк");
        if (agent->stoppedByHand())
            line += QStringLiteral(" · агент остановлен вручную");
    }
    return line;
}

// Tells this build's own listeners first and then those that follow all builds through the shared
// pulse.
void ExpressBuild::notifyListeners()
{
    Q_EMIT changed();
    activity()->raise();
}

void ExpressBuild::followVersion(int version)
{
    // A running build keeps its number, because the receipt, the chat title and the status check
    // all depend on it.
    if (!running())
        _number = version;
}

void ExpressBuild::takeFolderStatus(int version)
{
    if (running())
        return;
    // Must be set before the status is judged, since foreignStatus compares with it. After a
    // switch to version 5, a status.json of version 4 is taken as empty.
    _number = version;
    const QJsonObject folderStatus = readStatus();
    _status = foreignStatus(folderStatus) ? QJsonObject() : folderStatus;
    notifyListeners();
}

// ---- Derived values ----

QString ExpressBuild::dir() const
{
    AppSettings *settings = AppSettings::instance();
    if (!settings)
        return {};
    QString folder = settings->syncDir(_project.id);
    // Trailing slashes go so that "/home/u/app//" and "/home/u/app" give the same folder, which
    // approvePlan compares as text. A lone "/" is kept.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

ExpressDelivery ExpressBuild::delivery() const
{
    // Bound to the folder and number of this moment. Code that awaits keeps one object, as install
    // does, so that it goes on working with the same version's receipt.
    return ExpressDelivery(dir(), _number);
}

QString ExpressBuild::chatTitle() const
{
    // versionChats finds a version's chats by this text, so changing the wording would cut
    // existing chats off from their build.
    return QStringLiteral("Сборка v") + QString::number(_number);
}

qint64 ExpressBuild::contextLimit() const
{
    AppSettings *settings = AppSettings::instance();
    // The setting counts thousands: 250, also used without settings, gives 250000. The widening to
    // qint64 comes before the multiplication.
    return qint64(settings ? settings->expressContextK() : 250) * 1000;
}

bool ExpressBuild::paused() const
{
    AppSettings *settings = AppSettings::instance();
    return _lifecycle.pauseRequested() || (settings && settings->developmentPaused(_project.id));
}

// Gives an empty string for no folder, an unreadable receipt and a missing key alike, so callers
// can't tell these apart.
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
    return !dir().isEmpty() && _number > 0 && receiptText(QStringLiteral("phase")) == QLatin1String("building");
}

QString ExpressBuild::activeRevision() const
{
    return receiptText(QStringLiteral("revision"));
}

bool ExpressBuild::foreignStatus(const QJsonObject &s) const
{
    // A status without a numeric version isn't foreign. With number 5, version 4 is foreign, while
    // version 5 and no version are not.
    const QJsonValue version = s.value(QLatin1String("version"));
    return version.isDouble() && json_read::integer(version) != _number;
}

std::optional<QJsonObject> ExpressBuild::queuedChange() const
{
    if (dir().isEmpty() || _number == 0)
        return std::nullopt;
    try {
        const QJsonValue change = delivery().state().value(QLatin1String("queued_change"));
        // Only an object counts, so the null that install writes for a new attempt reads as no
        // queued change.
        if (change.isObject())
            return change.toObject();
    } catch (const StateError &) {
    }
    return std::nullopt;
}

bool ExpressBuild::waitingForChange() const
{
    // Covers both stages: the change still stored in the receipt and the change being applied by
    // the ticks.
    return queuedChange().has_value() || _ticks.applyingChange();
}

bool ExpressBuild::pendingReports() const
{
    if (dir().isEmpty() || _number <= 0)
        return false;
    try {
        return !delivery().pending().isEmpty();
    } catch (const StateError &) {
        return false;
    }
}

// Before the phase is "building", orders may go out only while the build runs and the approval's
// callback is set. That lets the first order through during "launching"; a pause stops both cases.
bool ExpressBuild::canDispatch() const
{
    return !paused()
        && (receiptText(QStringLiteral("phase")) == QLatin1String("building")
            || (running() && bool(_launcher.onDelivered())));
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
    // Text that isn't a JSON object gives an empty object, the same as no folder.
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

// Empty without a folder and when git fails, for example in a repository that has no commit yet.
QCoro::Task<QString> ExpressBuild::workspaceHead() const
{
    const CoGuard guard(this);
    const QString folder = dir();
    if (folder.isEmpty())
        co_return QString();
    auto head = ExpressGit::run(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    const ExpressGitResult result = co_await guard(head);
    co_return result.ok ? result.out : QString();
}

// ---- Kit install and layout ----

QCoro::Task<void> ExpressBuild::install(QJsonObject task)
{
    const CoGuard guard(this);
    // Taken once, so the receipt read and written after the awaits belongs to the version that was
    // installed.
    const ExpressDelivery target = delivery();
    target.install(task);
    // The kit was handed over whole just above; layout gets a copy with an empty files object.
    QJsonObject laidOut = task;
    laidOut.insert(QStringLiteral("files"), QJsonObject());
    auto laying = layout(laidOut);
    co_await guard(laying);
    const QString folder = target.folder();
    // A task without a number of agents means one agent.
    setMode(record_fields::integer(task.value(QLatin1String("agents")), 1),
            ExpressPaths::taskPrompt(folder, json_read::text(task.value(QLatin1String("lane_prompt"))),
                                     ExpressDelivery::hasPinnedInputs(folder)));
    const qint64 eventSeq = json_read::integer(task.value(QLatin1String("event_seq")), 0);
    const QJsonObject receipt = target.state();
    // The same attempt sent again keeps its progress; a different attempt or revision counts as
    // new and starts clean.
    const bool same = defined(receipt.value(QLatin1String("attempt_id"))) == defined(task.value("attempt_id"))
        && defined(receipt.value(QLatin1String("revision"))) == defined(task.value("revision"));
    // With 12 stored and event_seq 9, the same attempt stays at 12, while a new one starts at 9.
    const qint64 previousSeq = same ? json_read::integer(receipt.value(QLatin1String("seq"))) : 0;
    QJsonObject patch;
    if (!same) {
        // A new generation makes current() in approvePlan false, so an approval begun for the
        // former attempt stops at its next check.
        ++_generation;
        _ticks.forgetAttempt();
        // These belong to the former attempt. Null marks them as absent for readers such as
        // queuedChange.
        for (const char *key :
             {"launch_ack", "rejected_result", "queued_change", "acceptance", "last_commit", "saved_git_denial"})
            patch.insert(QLatin1String(key), QJsonValue::Null);
    }
    patch.insert(QStringLiteral("seq"), double(std::max(previousSeq, eventSeq)));
    for (const char *key : {"revision", "attempt_id", "phase", "device_id", "source_sha", "plan_sha", "plan_md"})
        patch.insert(QLatin1String(key), defined(task.value(QLatin1String(key))));
    // Has to follow the loop, so that this device's id replaces the one from the task. Without
    // settings the task's value stays.
    if (AppSettings *settings = AppSettings::instance())
        patch.insert(QStringLiteral("device_id"), settings->deviceId());
    // Written in one call after layout and setMode, so if either of them throws, this patch
    // doesn't reach the receipt.
    target.update(patch);
    notifyListeners();
}

QCoro::Task<void> ExpressBuild::layout(QJsonObject task)
{
    const CoGuard guard(this);
    // A task without the key keeps the present branch, while an empty name clears it. A new name
    // is stored only after its check has returned.
    if (task.contains(QLatin1String("branch"))) {
        const QString named = json_read::text(task.value(QLatin1String("branch")));
        if (!named.isEmpty()) {
            auto checking = _launcher.checkedBranch(named);
            co_await guard(checking);
        }
        _branch = named;
    }
    const QString folder = dir();
    // Comes before mkpath, so a refusal leaves no folder behind.
    ExpressFiles::refuseLinkOut(ExpressPaths::dirIn(folder));
    if (!QDir().mkpath(ExpressPaths::dirIn(folder)))
        throw ExpressFileError(
            ExpressFiles::withPath(QStringLiteral("Не удалось создать папку"), ExpressPaths::dirIn(folder)));
    const QString statusFile = ExpressPaths::path(folder, QStringLiteral("status.json"));
    if (QFileInfo::exists(statusFile)) {
        const QJsonObject stale
            = json_read::parseObject(ExpressFiles::readTextOrEmpty(statusFile)).value_or(QJsonObject());
        // A status of another version, or a finished one, would show old progress for the new plan
        // and is reset to planning. An unfinished status of this version stays, so laying out
        // again doesn't lose its progress.
        if (foreignStatus(stale) || stale.value(QLatin1String("state")) == QLatin1String("done")) {
            OrderedJson planning;
            planning.add(QStringLiteral("version"), _number)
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
    // Without a revision in the receipt, revision() is the hash of this file, so a different
    // prompt also gives a different revision.
    ExpressFiles::writeAtomic(ExpressPaths::path(folder, QStringLiteral("BUILD.md")), prompt.toUtf8());
    const QString portsFile = ExpressPaths::path(folder, QStringLiteral("ports.json"));
    // Ports are chosen once per folder; later layouts keep the file and with it the same ports.
    if (!QFileInfo::exists(portsFile)) {
        auto taking = freePorts();
        const auto ports = co_await guard(taking);
        OrderedJson map;
        for (const auto &[name, port] : ports)
            map.add(name, port);
        ExpressFiles::writeAtomic(portsFile, map.text(2).toUtf8());
    }
}

void ExpressBuild::setMode(int agentCount, QString prompt)
{
    // A count of 0 or less becomes 1. A team of 3 with an empty lane prompt still counts 3 agents
    // but has no lanes.
    _agents = std::max(1, agentCount);
    _lanePrompt = std::move(prompt);
    if (_agents > 1 && !_lanePrompt.isEmpty()) {
        // Existing lanes are kept and saved again, so a change of size or prompt doesn't discard
        // their agents.
        if (!_lanes)
            _lanes = std::make_unique<ExpressLanes>(this);
        _lanes->save();
    } else {
        _lanes.reset();
    }
}

QCoro::Task<QList<QPair<QString, int>>> ExpressBuild::freePorts(QStringList names)
{
    // An empty list of names stands for the default ones.
    return ExpressPorts::freePorts(names.isEmpty() ? ExpressPorts::defaultNames() : names);
}

bool ExpressBuild::permissionsGranted(const QString &folder)
{
    const auto rules = ExpressFiles::readObjectOrNone(permissionFile(folder));
    if (!rules)
        return false;
    const QJsonArray allow
        = json_read::object(rules->value(QLatin1String("permissions"))).value(QLatin1String("allow")).toArray();
    // Looks for this exact entry. A list that holds only "Bash(docker:*)" gives false, as does a
    // missing file.
    return allow.contains(QStringLiteral("Bash(docker compose:*)"));
}

// ---- Tick ----

QString ExpressBuild::revision() const
{
    // The receipt's revision comes first. Without one, the SHA-256 of BUILD.md stands in, and
    // without a readable BUILD.md the result is empty.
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

// ---- Cards ----

void ExpressBuild::card(const QString &source, const QString &command, const QString &detail, const QString &title,
                        const QJsonObject &checkpoint)
{
    ExpressActions::instance()->report(_project, source, command, detail, title, _number, checkpoint);
}

void ExpressBuild::resolve(const QString &source)
{
    ExpressActions::instance()->resolve(_project.id, source);
}

bool ExpressBuild::agentBusy() const
{
    ExpressAgent *agent = coding();
    return agent && agent->busy();
}

// ---- Agents ----

AgentTune ExpressBuild::agentTune() const
{
    if (!dir().isEmpty() && _number > 0) {
        try {
            const QJsonValue stored = delivery().state().value(QLatin1String("agent_tune"));
            // A stored tune counts only if it names an agent and can be parsed. Otherwise, and
            // with an unreadable receipt, the general "express_build" tune applies.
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
    // Agents other than these two use helper ticks whatever the settings say. For these two the
    // automatic continuation setting decides, and without settings the answer is false.
    if (agent != QLatin1String("claude") && agent != QLatin1String("claude-server"))
        return true;
    AppSettings *settings = AppSettings::instance();
    return settings && settings->autoContinueLimits();
}

ExpressAgent *ExpressBuild::coding() const
{
    return ExpressAgents::of(_project);
}

ExpressAgent *ExpressBuild::laneCoding(const QString &lane) const
{
    return ExpressAgents::of(_project, lane);
}

QList<ExpressAgent::Chat> ExpressBuild::versionChats() const
{
    QList<ExpressAgent::Chat> out;
    ExpressAgent *agent = coding();
    if (!agent)
        return out;
    const QString title = chatTitle();
    // The separator keeps versions apart: for v1, "Сборка v1 · 2" matches, but "Сборка v12"
    // doesn't, as a bare prefix test would allow.
    const QString rotated = title + QStringLiteral(" · ");
    for (const ExpressAgent::Chat &chat : agent->chats()) {
        if (chat.kind == QLatin1String("express") && (chat.title == title || chat.title.startsWith(rotated)))
            out.append(chat);
    }
    return out;
}

QCoro::Task<ExpressAgent::Chat> ExpressBuild::buildChat()
{
    const CoGuard guard(this);
    ExpressAgent *agent = coding();
    if (!agent)
        throw ExpressBuildException(QStringLiteral("Чаты агента недоступны."));
    // The agent may be destroyed while its chats load, so it is held weakly and tested again
    // before a chat is made.
    QPointer<ExpressAgent> held(agent);
    // The chats must be loaded before the search, otherwise an existing chat of this version could
    // be missed and a second one made.
    auto loading = agent->load();
    co_await guard(loading);
    const auto chats = versionChats();
    if (!chats.isEmpty())
        co_return chats.first();
    if (!held)
        throw ExpressBuildException(QStringLiteral("Чаты агента недоступны."));
    auto making = held->newChat(chatTitle(), QStringLiteral("express"));
    ExpressAgent::Chat made = co_await guard(making);
    co_return made;
}

void ExpressBuild::notice(const QString &kind, const QString &title, const QString &text, bool error)
{
    // Without a registered notices port the notice is dropped and the build goes on.
    if (SettingsNotices *notices = Ports::get<SettingsNotices>())
        notices->post(ProjectNotice{_project.id, _project.name, kind, title, text, error, {}});
}

void ExpressBuild::copyNotice()
{
    ExpressAgent *agent = coding();
    // An empty notice leaves the present message in place.
    if (agent && !agent->notice().isEmpty())
        _message = agent->notice();
}

// ---- Plan ----

QCoro::Task<void> ExpressBuild::reviewPlan()
{
    return _planning.reviewPlan();
}

QCoro::Task<std::optional<ExpressPlanReview>> ExpressBuild::checkDraft(PlanDraft draft)
{
    return _planning.checkDraft(std::move(draft));
}

QCoro::Task<bool> ExpressBuild::planPrepared(QString feedback)
{
    return _planning.planPrepared(std::move(feedback));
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
    // An unreadable receipt still gives a checkpoint, with empty attempt_id and revision.
    try {
        receipt = delivery().state();
    } catch (const StateError &) {
    }
    ExpressAgent *agent = lane.isEmpty() ? coding() : laneCoding(lane);
    const std::optional<QDateTime> reset = agent ? agent->retryAfter() : std::nullopt;
    QString task;
    // A lane's task is its own item, and an unknown lane gives an empty one. An empty lane name
    // means the main agent, whose task is the status's current item.
    if (!lane.isEmpty()) {
        if (_lanes) {
            if (const LaneAgent *laneAgent = _lanes->find(lane))
                task = laneAgent->item;
        }
    } else {
        task = json_read::text(_status.value(QLatin1String("current")));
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
    if (dir().isEmpty() || _number <= 0)
        return {};
    const QString phase = receiptText(QStringLiteral("phase"));
    // Gives a checkpoint only while planning or building. In "launching", for example, the result
    // is empty.
    if (phase != QLatin1String("building") && phase != QLatin1String("planning"))
        return {};
    // A finished build has nothing left to continue, although its phase still says "building".
    if (phase == QLatin1String("building") && _status.value(QLatin1String("state")) == QLatin1String("done"))
        return {};
    QJsonObject checkpoint = retryCheckpoint(lane);
    checkpoint.insert(QStringLiteral("version"), _number);
    checkpoint.insert(QStringLiteral("phase"), phase);
    AppSettings *settings = AppSettings::instance();
    checkpoint.insert(QStringLiteral("device"), settings ? settings->deviceId() : QString());
    return checkpoint;
}

QList<ContinuationPtr> ExpressBuild::continuations() const
{
    QList<ContinuationPtr> out;
    for (const ContinuationPtr &continuation : AgentResume::instance()->forProject(_project.id)) {
        // Null entries and continuations that aren't for Express are left out, so callers can use
        // each pointer without a test.
        if (continuation && continuation->express())
            out.append(continuation);
    }
    return out;
}

bool ExpressBuild::waitingForLimit(const QString &lane) const
{
    for (const ContinuationPtr &continuation : continuations()) {
        // An empty lane matches only a continuation with an empty lane, so a waiting helper
        // doesn't make the main agent count as waiting.
        if (continuation->lane == lane)
            return true;
    }
    return false;
}
