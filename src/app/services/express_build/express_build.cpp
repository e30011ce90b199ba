#include "services/express_build/express_build.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build_errors.h"
#include "services/express_build/express_files.h"
#include "services/express_build/express_lanes.h"
#include "services/express_build/express_paths.h"
#include "services/express_build/free_ports.h"
#include "services/express_build/json_text.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace std::chrono_literals;

namespace {

QList<ExpressBuild *> g_builds;
ExpressPulse *g_activity = nullptr;

QJsonValue defined(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

bool commitId(const QString &sha)
{
    if (sha.size() != 40 && sha.size() != 64)
        return false;
    for (const QChar c : sha) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

QString trimRight(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    text.truncate(end);
    return text;
}

// The status without the keys the program adds, and "version" as text.
QJsonObject resultPayload(const QJsonObject &status, int version)
{
    QJsonObject payload = status;
    for (const char *key : {"revision", "attempt_id", "device_id", "seq", "commit_sha", "input_sha", "recorded_at",
                            "plan_path", "plan_md", "lanes", "recovered_from"})
        payload.remove(QLatin1String(key));
    const QJsonValue v = status.value(QLatin1String("version"));
    payload.insert(QStringLiteral("version"), v.isUndefined() ? QString::number(version) : json_read::text(v));
    return payload;
}

const QStringList kAllowedRules{
    QStringLiteral("Read"),
    QStringLiteral("Edit"),
    QStringLiteral("Write"),
    QStringLiteral("Glob"),
    QStringLiteral("Grep"),
    QStringLiteral("Bash(git status:*)"),
    QStringLiteral("Bash(git diff:*)"),
    QStringLiteral("Bash(git log:*)"),
    QStringLiteral("Bash(git add:*)"),
    QStringLiteral("Bash(git commit:*)"),
    QStringLiteral("Bash(git merge:*)"),
    QStringLiteral("Bash(git checkout:*)"),
    QStringLiteral("Bash(git switch:*)"),
    QStringLiteral("Bash(git branch:*)"),
    QStringLiteral("Bash(git worktree:*)"),
    QStringLiteral("Bash(npm:*)"),
    QStringLiteral("Bash(npx:*)"),
    QStringLiteral("Bash(node:*)"),
    QStringLiteral("Bash(python3:*)"),
    QStringLiteral("Bash(pip:*)"),
    QStringLiteral("Bash(make:*)"),
    QStringLiteral("Bash(docker:*)"),
    QStringLiteral("Bash(docker compose:*)"),
    QStringLiteral("Bash(ls:*)"),
    QStringLiteral("Bash(cat:*)"),
    QStringLiteral("Bash(mkdir:*)"),
    QStringLiteral("Bash(curl:*)"),
};

const QStringList kDeniedRules{
    QStringLiteral("Bash(sudo:*)"),
    QStringLiteral("Bash(git push --force:*)"),
    QStringLiteral("Bash(git push -f:*)"),
    QStringLiteral("Bash(git push origin main:*)"),
    QStringLiteral("Bash(git push origin dev:*)"),
    QStringLiteral("Bash(git push origin prod:*)"),
    QStringLiteral("Bash(git reset --hard:*)"),
    QStringLiteral("Bash(rm -rf /:*)"),
    QStringLiteral("Bash(rm -rf ~:*)"),
};

QString permissionFile(const QString &folder)
{
    return folder + QStringLiteral("/.claude/settings.local.json");
}

} // namespace

// ---- Registry ----

ExpressBuild::ExpressBuild(const Project &p) : project(p), lastActivity(Clock::instance()->now()) {}

ExpressBuild::~ExpressBuild() = default;

ExpressBuild *ExpressBuild::of(const Project &p)
{
    if (ExpressBuild *existing = find(p.id))
        return existing;
    if (g_builds.isEmpty())
        TestResets::add(QStringLiteral("express builds"), &ExpressBuild::resetForTests);
    auto *build = new ExpressBuild(p);
    g_builds.append(build);
    return build;
}

ExpressBuild *ExpressBuild::find(const QString &projectId)
{
    for (ExpressBuild *build : std::as_const(g_builds)) {
        if (build->project.id == projectId)
            return build;
    }
    return nullptr;
}

QList<ExpressBuild *> ExpressBuild::all()
{
    return g_builds;
}

ExpressPulse *ExpressBuild::activity()
{
    if (!g_activity)
        g_activity = new ExpressPulse;
    return g_activity;
}

void ExpressBuild::resetForTests()
{
    qDeleteAll(std::exchange(g_builds, {}));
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
    if (task.contains(QLatin1String("branch")))
        branch = json_read::text(task.value(QLatin1String("branch")));
    const QString folder = dir();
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

void ExpressBuild::writePermissions(const QString &folder, bool lane)
{
    QJsonObject rules = ExpressFiles::readObjectOrNone(permissionFile(folder)).value_or(QJsonObject());
    QJsonObject permissions = json_read::object(rules.value(QLatin1String("permissions")));
    auto merged = [&](const char *key, QStringList extra) {
        QJsonArray out;
        QSet<QString> seen;
        auto add = [&](const QJsonValue &value) {
            const QString text = json_read::text(value);
            if (value.isString() && seen.contains(text))
                return;
            seen.insert(text);
            out.append(value);
        };
        for (const QJsonValue &value : permissions.value(QLatin1String(key)).toArray())
            add(value);
        for (const QString &rule : extra)
            add(rule);
        return out;
    };
    QStringList denied = kDeniedRules;
    if (lane)
        denied.append(QStringLiteral("Bash(git push:*)"));
    permissions.insert(QStringLiteral("allow"), merged("allow", kAllowedRules));
    permissions.insert(QStringLiteral("deny"), merged("deny", denied));
    rules.insert(QStringLiteral("permissions"), permissions);
    ExpressFiles::writeAtomic(permissionFile(folder), json_text::write(rules, 2).toUtf8());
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

std::optional<WakeReason> ExpressBuild::wakeReason(const WakeInputs &in)
{
    if (in.signal && *in.signal == in.sessionChat && !in.busy)
        return WakeReason::Signal;
    if (in.blocked)
        return WakeReason::Blocked;
    if (!in.busy && !in.alive)
        return WakeReason::Dead;
    const qint64 quiet = in.lastActivity.isValid() ? in.lastActivity.msecsTo(in.now) : 0;
    if (in.busy && quiet > std::chrono::milliseconds(stall).count())
        return WakeReason::Stalled;
    const auto pause = in.helperTicks ? std::chrono::milliseconds(apiTickPause) : std::chrono::milliseconds(idle);
    if (!in.busy && in.alive && quiet > pause.count())
        return WakeReason::Idle;
    return std::nullopt;
}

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
    const CoGuard guard(this);
    const QString folder = dir();
    if (foreignStatus(status) || number <= 0 || folder.isEmpty())
        co_return false;
    const QJsonObject current = status;
    const QString revisionNow = activeRevision();
    const bool done = current.value(QLatin1String("state")) == QLatin1String("done");
    const QString reportText = done ? report : QString();
    const QString section = ExpressPlan::planSection(readPlan(), number);
    QString commit;
    if (head) {
        commit = *head;
    } else {
        auto reading = workspaceHead();
        commit = co_await std::move(reading);
        guard.check();
    }
    const QString planPath = ExpressPaths::gitPath(folder, QStringLiteral("PLAN.md"));
    if (done && !revisionNow.isEmpty()) {
        auto matching = matchesBuildResult(commit, number, current, reportText, section, planPath);
        const bool matches = co_await std::move(matching);
        guard.check();
        if (activeRevision() != revisionNow || status != current)
            co_return false;
        if (!matches) {
            QJsonObject building = current;
            building.insert(QStringLiteral("state"), QStringLiteral("building"));
            status = building;
            stageText = QStringLiteral("Жду коммит агента с итоговым планом, статусом и отчётом");
            if (!_agentBusy())
                _card(QStringLiteral("git/finish"), QStringLiteral("Сохранить и синхронизировать"),
                      QStringLiteral("Сохраните и отправьте изменения. Helper автоматически проверит коммит и завершит "
                                     "сборку."),
                      QStringLiteral("Сохраните итог сборки в Git"));
            notifyListeners();
            co_return false;
        }
        _resolve(QStringLiteral("git/finish"));
        stageText.clear();
    }
    const ExpressDelivery target(folder, number);
    const QJsonObject receipt = target.state();
    QString input = previous.value_or(QString());
    if (input.isEmpty())
        input = json_read::text(receipt.value(QLatin1String("last_commit")));
    if (input.isEmpty())
        input = json_read::text(receipt.value(QLatin1String("source_sha")));
    QJsonObject reported = current;
    reported.insert(QStringLiteral("version"), number);
    reported.insert(QStringLiteral("commit_sha"), commit);
    reported.insert(QStringLiteral("input_sha"), input);
    reported.insert(QStringLiteral("recorded_at"), Clock::instance()->now().toUTC().toString(Qt::ISODateWithMs));
    reported.insert(QStringLiteral("plan_path"), planPath);
    if (!section.isEmpty())
        reported.insert(QStringLiteral("plan_md"), section);
    target.enqueue(reported, reportText);
    detach(checkPublication(commit), this, QStringLiteral("publication check"));
    co_return true;
}

QCoro::Task<bool> ExpressBuild::matchesBuildResult(QString head, int version, QJsonObject s, QString reportText,
                                                   QString section, QString planPath)
{
    if (!commitId(head) || reportText.trimmed().isEmpty() || section.trimmed().isEmpty())
        co_return false;
    const QString folder = dir();
    QString express = QStringLiteral(".nolva/express");
    if (planPath == QLatin1String("docs/express/PLAN.md"))
        express = QStringLiteral("docs/express");
    else if (planPath == QLatin1String(".express/PLAN.md"))
        express = QStringLiteral(".express");
    const QString statusPath = express == QLatin1String(".express") ? QStringLiteral(".express/status.json")
                                                                    : QStringLiteral(".nolva/express/status.json");
    auto statusBlob = ExpressGit::blob(folder, head, statusPath);
    auto planBlob = ExpressGit::blob(folder, head, express + QStringLiteral("/PLAN.md"));
    auto reportBlob = ExpressGit::blob(folder, head, express + QStringLiteral("/REPORT.md"));
    const auto committedStatus = co_await std::move(statusBlob);
    const auto committedPlan = co_await std::move(planBlob);
    const auto committedReport = co_await std::move(reportBlob);
    if (!committedStatus || !committedPlan || !committedReport)
        co_return false;
    if (*committedReport != QString(reportText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")))
        co_return false;
    if (trimRight(ExpressPlan::planSection(*committedPlan, version))
        != trimRight(QString(section).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))))
        co_return false;
    const auto stored = json_read::parseObject(*committedStatus);
    if (!stored)
        co_return false;
    co_return resultPayload(*stored, version) == resultPayload(s, version);
}

QCoro::Task<void> ExpressBuild::checkPublication(QString commit)
{
    const CoGuard guard(this);
    const QString folder = dir();
    if (commit.isEmpty() || commit == publicationKey || folder.isEmpty())
        co_return;
    publicationKey = commit;
    const int version = number;
    const QString target = branch;
    auto asking = ExpressGit::run(folder,
                                  {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), commit,
                                   QStringLiteral("refs/remotes/origin/") + target});
    const ExpressGitResult result = co_await std::move(asking);
    guard.check();
    if (publicationKey != commit || number != version)
        co_return;
    if (!result.started) {
        publicationKey.clear();
        co_return;
    }
    if (result.ok) {
        _resolve(QStringLiteral("git/publish"));
    } else {
        _card(QStringLiteral("git/publish"), QStringLiteral("Опубликовать изменения"),
              QStringLiteral("Для другой машины нужен ") + commit + QStringLiteral(" в ветке ") + target + u'.',
              QStringLiteral("Коммит ещё не подтверждён в репозитории"),
              {{QStringLiteral("sha"), commit}, {QStringLiteral("branch"), target}});
    }
}

QCoro::Task<void> ExpressBuild::postLocalCheckpoint(QString head)
{
    const CoGuard guard(this);
    const QJsonObject current = readStatus();
    const QString state = json_read::text(current.value(QLatin1String("state")));
    if (state != QLatin1String("building") && state != QLatin1String("blocked") && state != QLatin1String("done"))
        co_return;
    if (foreignStatus(current))
        co_return;
    if (current.contains(QLatin1String("revision"))
        && json_read::text(current.value(QLatin1String("revision"))) != activeRevision())
        co_return;
    if (current.contains(QLatin1String("attempt_id"))
        && json_read::text(current.value(QLatin1String("attempt_id"))) != receiptText(QStringLiteral("attempt_id")))
        co_return;
    status = current;
    if (state == QLatin1String("done"))
        report = readReport();
    auto posting = post(head);
    co_await std::move(posting);
    guard.check();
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
    return false;
}
