/*
 * Holds the state of the infrastructure tab for one project: the records read from the service,
 * the chosen section, and the busy keys, note and error of its actions. Each read takes a number
 * from _begun for its record and drops its answer when a newer read has begun since. User actions
 * go through run(), which marks a busy key, announces changes and turns an exception into the
 * error text. Build status is also polled by a timer for as long as the record shows an active
 * build. The remaining functions turn records into display text and convert job commands between
 * text and word lists.
 */
#include "services/hosting/infra_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/agents/json_order.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_data_files.h"
#include "services/api/nolva_api_hosting.h"
#include "services/api/nolva_api_repo.h"
#include "services/api/nolva_api_versions.h"
#include "services/hosting/infra_files.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>

namespace {

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

} // namespace

InfraState::InfraState(Project project, QJsonObject membership, QObject *parent)
    : QObject(parent), _project(std::move(project)), _membership(std::move(membership))
{
    AppSettings *settings = AppSettings::instance();
    // Without settings, or with a saved name that is not a section, the tab starts in "local".
    const QString saved = settings ? settings->infraSection() : QString();
    _env = sections().contains(saved) ? saved : QStringLiteral("local");
    _buildsTimer = new ClockTimer(this);
    // Single shot, because watchTick() arms the timer again only after its read has ended; a slow
    // answer therefore never overlaps the next tick.
    _buildsTimer->setSingleShot(true);
    _buildsTimer->setInterval(buildWatchDelay);
    connect(_buildsTimer, &ClockTimer::timeout, this,
            [this] { detach(watchTick(), this, QStringLiteral("infra build watch")); });
    _files = new InfraFiles(this);
}

QStringList InfraState::sections()
{
    return {QStringLiteral("local"), QStringLiteral("dev"), QStringLiteral("prod")};
}

QStringList InfraState::errorGroups()
{
    return {QStringLiteral("dev"), QStringLiteral("prod"), QStringLiteral("platform")};
}

QString InfraState::groupLabel(const QString &group)
{
    return group == QLatin1String("platform") ? QStringLiteral("платформа") : group;
}

bool InfraState::canEdit() const
{
    // Either value is enough: a "wg_role" of "owner" allows editing even when "permission" is
    // empty.
    const QString permission = text(_membership, "permission");
    const QString role = text(_membership, "wg_role");
    return permission == QLatin1String("edit") || permission == QLatin1String("admin") || role == QLatin1String("owner")
        || role == QLatin1String("admin");
}

bool InfraState::isAdmin() const
{
    // The same test as canEdit() without the "edit" permission, so whoever passes here passes
    // there too.
    const QString role = text(_membership, "wg_role");
    return text(_membership, "permission") == QLatin1String("admin") || role == QLatin1String("owner")
        || role == QLatin1String("admin");
}

bool InfraState::isLead() const
{
    return text(_membership, "func") == QLatin1String("lead");
}

bool InfraState::infraExists() const
{
    return _deploy.exists;
}

int InfraState::unseen(const QString &group) const
{
    return _errors.unseen(group);
}

QList<ServerError> InfraState::errorsFor(const QString &group) const
{
    return _errors.of(group);
}

bool InfraState::mayRunBuild() const
{
    // The service's own answer for the section wins when it is a boolean. Without one, "prod"
    // needs an admin and the other sections are open.
    const QJsonValue allowed = json_read::object(_builds.value(QLatin1String("can_run"))).value(_env);
    if (allowed.isBool())
        return allowed.toBool();
    return _env == QLatin1String("prod") ? isAdmin() : true;
}

bool InfraState::buildWatchArmed() const
{
    return _buildsTimer->isActive();
}

// Reads one record into `field` and never throws. It does not announce the change either; the
// caller emits changed() when its whole set of reads is done.
template<typename Field>
QCoro::Task<void> InfraState::readObject(Record record, Field *field,
                                         std::function<QCoro::Task<QJsonObject>(QString)> call)
{
    const CoGuard guard(this);
    // With reads 4 and 5 in flight, the answer of read 4 finds 5 here and is dropped. This holds
    // even when read 5 fails, in which case the value from before both stays.
    const quint64 begun = ++_begun[record];
    try {
        auto reading = call(_project.id);
        const QJsonObject answer = co_await guard(reading);
        // Only the newest read of a record is applied.
        if (guard && begun == _begun[record]) {
            // Records kept as raw JSON are assigned as they are; typed ones go through their own
            // fromJson().
            if constexpr (std::is_same_v<Field, QJsonObject>)
                *field = answer;
            else
                *field = Field::fromJson(answer);
        }
    } catch (...) {
        // A failed read keeps the last good value.
    }
}

QCoro::Task<void> InfraState::loadServices()
{
    const CoGuard guard(this);
    // The section is read when the request starts. After a switch to a hosted section,
    // switchReads() begins a newer read here, and from then on a late answer for the former
    // section is dropped.
    const quint64 begun = ++_begun[Services];
    try {
        auto reading = NolvaApi::services(_project.id, _env);
        const QList<QJsonObject> answer = co_await guard(reading);
        if (guard && begun == _begun[Services])
            _services = HostedService::listFromJson(answer);
    } catch (...) {
    }
}

QCoro::Task<void> InfraState::load()
{
    const CoGuard guard(this);
    // Started at once, awaited together.
    auto deploy = readObject(Deploy, &_deploy, [](QString p) { return NolvaApi::deploy(p); });
    auto components = readObject(Components, &_components, [](QString p) { return NolvaApi::components(p); });
    auto domains = readObject(Domains, &_domains, [](QString p) { return NolvaApi::domains(p); });
    auto builds = readBuilds();
    auto jobs = readObject(Jobs, &_jobs, [](QString p) { return NolvaApi::jobs(p); });
    auto repo = readObject(Repo, &_repo, [](QString p) { return NolvaApi::repo(p); });
    auto errors = readObject(Errors, &_errors, [](QString p) { return NolvaApi::serverErrors(p); });
    // Services and the volume listing are read only outside "local". The optionals keep these
    // tasks alive until they are awaited below.
    const bool hosted = _env != QLatin1String("local");
    std::optional<QCoro::Task<void>> services;
    std::optional<QCoro::Task<void>> files;
    if (hosted) {
        services.emplace(loadServices());
        files.emplace(_files->load());
    }
    co_await guard(deploy);
    co_await guard(components);
    co_await guard(domains);
    co_await guard(builds);
    co_await guard(jobs);
    co_await guard(repo);
    co_await guard(errors);
    if (services)
        co_await guard(*services);
    if (files)
        co_await guard(*files);
    if (!guard)
        co_return;
    // Reached even when reads failed, since they swallow their errors: the flag says that a first
    // pass has ended, not that each record arrived.
    _loaded = true;
    Q_EMIT changed();
    // Comes after the builds record is in, because the watch decides by its "active" map.
    watchBuilds();
}

QCoro::Task<void> InfraState::reloadErrors()
{
    const CoGuard guard(this);
    auto reading = readObject(Errors, &_errors, [](QString p) { return NolvaApi::serverErrors(p); });
    co_await guard(reading);
    if (guard)
        Q_EMIT changed();
}

void InfraState::rememberEnv(const QString &env)
{
    // The write is detached, so switching sections does not wait for the settings; without
    // settings the choice is not remembered.
    if (AppSettings *settings = AppSettings::instance())
        detach(settings->setInfraSection(env), this, QStringLiteral("infra section"));
}

void InfraState::setEnv(const QString &env)
{
    // Unknown names and the current section are ignored, so clicking the open section again starts
    // no reads.
    if (!sections().contains(env) || env == _env)
        return;
    _env = env;
    // A folder path belongs to the former section's volume, so the reads below must start from the
    // root.
    _files->resetPath();
    Q_EMIT changed();
    rememberEnv(env);
    // The reads run under "files", the same key as the volume card's own actions.
    if (env != QLatin1String("local"))
        detach(run(QStringLiteral("files"), [this]() { return switchReads(); }), this,
               QStringLiteral("infra section switch"));
}

QCoro::Task<void> InfraState::switchReads()
{
    const CoGuard guard(this);
    auto files = _files->load();
    co_await guard(files);
    // Checked between the reads because the next one uses members, and the state may have been
    // destroyed while this coroutine was suspended.
    if (!guard)
        co_return;
    auto services = loadServices();
    co_await guard(services);
    if (!guard)
        co_return;
    auto jobs = readObject(Jobs, &_jobs, [](QString p) { return NolvaApi::jobs(p); });
    co_await guard(jobs);
}

void InfraState::showLocal()
{
    // Unlike setEnv(), this starts no reads and keeps the folder path; the path is reset on the
    // way back to a hosted section through setEnv().
    if (_env == QLatin1String("local"))
        return;
    _env = QStringLiteral("local");
    Q_EMIT changed();
    rememberEnv(_env);
}

QCoro::Task<void> InfraState::refresh()
{
    auto running = run(QStringLiteral("all"), [this]() { return load(); });
    co_await std::move(running);
}

QCoro::Task<void> InfraState::run(QString key, Action action, QString note)
{
    const CoGuard guard(this);
    // The busy key is set and the former note and error are dropped before the action starts, so
    // the first changed() already shows the tab as working.
    _busy.insert(key);
    _error.clear();
    _note.clear();
    Q_EMIT changed();
    try {
        // The action's coroutine reads its captures from the callable, not from its own frame.
        // `action` is a parameter of this coroutine, which keeps them alive until the await below
        // is over.
        auto running = action();
        co_await guard(running);
        if (!guard)
            co_return;
        if (!note.isEmpty())
            _note = note;
    } catch (...) {
        if (!guard)
            co_return;
        // The exception ends here and is not rethrown. A caller that needs the outcome has to
        // carry it out of the action itself, as startJob() does with a shared optional.
        _error = errorText(std::current_exception());
    }
    _busy.remove(key);
    Q_EMIT changed();
}

QCoro::Task<void> InfraState::createInfra()
{
    const CoGuard guard(this);
    const QString project = _project.id;
    auto running = run(
        QStringLiteral("infra"),
        [this, project]() -> QCoro::Task<void> {
            const CoGuard inner(this);
            auto creating = NolvaApi::createInfra(project);
            const QJsonObject answer = co_await inner(creating);
            if (inner) {
                ++_begun[Deploy]; // an older deploy read must not undo this answer
                _deploy = DeployStatus::fromJson(answer);
            }
        },
        QStringLiteral("Провижининг поставлен в очередь"));
    co_await guard(running);
}

QCoro::Task<void> InfraState::toggleErrors(QString group)
{
    const CoGuard guard(this);
    // Asking for the group that is already open closes it; any other group replaces the open one.
    _openErrors = _openErrors == group ? QString() : group;
    Q_EMIT changed();
    // Goes on only when the group was just opened and has unseen errors. After closing,
    // _openErrors is empty and differs from `group`.
    if (_openErrors != group || unseen(group) == 0)
        co_return;
    try {
        auto marking = NolvaApi::serverErrorsSeen(_project.id, group);
        co_await guard(marking);
    } catch (...) {
        // The card is read again in any case.
    }
    if (!guard)
        co_return;
    auto reading = reloadErrors();
    co_await guard(reading);
}

QCoro::Task<void> InfraState::runBuild()
{
    const QString project = _project.id;
    const QString env = _env;
    auto running = run(
        QStringLiteral("build"),
        [this, project, env]() -> QCoro::Task<void> {
            const CoGuard inner(this);
            auto starting = NolvaApi::runBuild(project, env);
            const ObjectText answer = co_await inner(starting);
            ObjectText next;
            // The service may answer with the new builds or without them. With them, they are
            // merged into the present record, which keeps its other members; without them, the
            // whole record is read again.
            if (answer.object.value(QLatin1String("builds")).isObject()) {
                next.object = _builds;
                next.object.insert(QStringLiteral("builds"), answer.object.value(QLatin1String("builds")));
                QJsonObject active = json_read::object(_builds.value(QLatin1String("active")));
                // buildsActive() looks only at this map, so the section is marked here: {"dev":
                // false} becomes {"dev": true} and watchBuilds() below starts the timer.
                active.insert(env, true);
                next.object.insert(QStringLiteral("active"), active);
                // The raw text goes along because takeBuilds() reads the order of the components
                // from it.
                next.text = answer.text;
            } else {
                const quint64 begun = ++_begun[Builds];
                auto reading = NolvaApi::builds(project);
                next = co_await inner(reading);
                // A newer read has begun meanwhile and will bring the record, so this answer is
                // left out.
                if (begun != _begun[Builds])
                    co_return;
            }
            // Raised once more so that a read still in flight, perhaps answered before the build
            // was queued, cannot overwrite the record set below.
            ++_begun[Builds];
            takeBuilds(next.object, next.text);
            watchBuilds();
        },
        QStringLiteral("Сборка %1 взята в работу — статус обновляется сам").arg(env));
    co_await std::move(running);
}

// Goes around run(): no busy key is set, and a failure reaches the caller as an exception instead
// of becoming the tab's error.
QCoro::Task<PodLog> InfraState::componentLog(QString project, QString environment, QString component)
{
    auto reading = NolvaApi::componentLog(project, environment, component);
    const QJsonObject answer = co_await std::move(reading);
    co_return PodLog::fromJson(answer);
}

void InfraState::watchBuilds()
{
    // Stopping first gives a full delay after each call and leaves the timer off when no build is
    // active.
    _buildsTimer->stop();
    if (buildsActive(_builds))
        _buildsTimer->start();
}

QCoro::Task<void> InfraState::watchTick()
{
    const CoGuard guard(this);
    const quint64 begun = ++_begun[Builds];
    try {
        auto reading = NolvaApi::builds(_project.id);
        const ObjectText answer = co_await guard(reading);
        if (!guard)
            co_return;
        if (begun == _begun[Builds]) {
            takeBuilds(answer.object, answer.text);
            Q_EMIT changed();
        }
    } catch (...) {
        if (!guard)
            co_return;
    }
    // Also reached after a failed or outdated read, so one lost answer does not end the watch
    // while _builds still shows an active build.
    watchBuilds();
}

bool InfraState::buildsActive(const QJsonObject &builds)
{
    const QJsonObject active = json_read::object(builds.value(QLatin1String("active")));
    // Only a real JSON true counts; a number or a string in its place does not keep the watch
    // going.
    for (auto it = active.begin(); it != active.end(); ++it)
        if (it.value().isBool() && it.value().toBool())
            return true;
    return false;
}

QStringList InfraState::orderedKeys(const QJsonObject &map, const QStringList &order)
{
    QStringList keys;
    // Listed keys come first, without repeats or names absent from the map, then the rest in the
    // map's own order. With the keys api, cron and web and the order web, gone, web the result is
    // web, api, cron.
    for (const QString &key : order)
        if (map.contains(key) && !keys.contains(key))
            keys << key;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (!keys.contains(it.key()))
            keys << it.key();
    return keys;
}

QHash<QString, QStringList> InfraState::buildOrderOf(const QByteArray &text)
{
    QHash<QString, QStringList> order;
    // QJsonObject sorts its keys, so the service's order is lost once the answer is parsed; it is
    // recovered here from the raw bytes, per section.
    const QByteArrayView builds = JsonSpans::member(QByteArrayView(text), QStringLiteral("builds"));
    for (const QString &env : JsonSpans::keys(builds))
        order.insert(env, JsonSpans::keys(JsonSpans::member(builds, env)));
    return order;
}

void InfraState::takeBuilds(const QJsonObject &record, const QByteArray &text)
{
    // Record and order are replaced together, as buildRows() and buildPhase() combine them. Set
    // _builds through this method only, or the rows may follow the order of an older answer.
    _builds = record;
    _buildOrder = buildOrderOf(text);
}

QList<std::pair<QString, BuildRun>> InfraState::buildRows() const
{
    const QJsonObject map = json_read::object(json_read::object(_builds.value(QLatin1String("builds"))).value(_env));
    QList<std::pair<QString, BuildRun>> rows;
    for (const QString &name : orderedKeys(map, _buildOrder.value(_env)))
        rows.append({name, BuildRun::fromJson(json_read::object(map.value(name)))});
    return rows;
}

bool InfraState::buildsEnabled() const
{
    return json_read::boolean(_builds.value(QLatin1String("enabled")));
}

QString InfraState::deployedText() const
{
    return deployedVersionText(
        json_read::object(json_read::object(_builds.value(QLatin1String("versions"))).value(_env)));
}

QString InfraState::buildPhase() const
{
    return buildPhaseOf(_builds, _env, _buildOrder.value(_env));
}

QString InfraState::buildPhaseOf(const QJsonObject &builds, const QString &environment, const QStringList &order)
{
    const QJsonObject map
        = json_read::object(json_read::object(builds.value(QLatin1String("builds"))).value(environment));
    // Queued builds are only remembered, since a running one later in the list takes precedence:
    // web queued and api running at 40 give "собирается 40%".
    bool queued = false;
    // The first running build in the service's order gives the percentage.
    for (const QString &key : orderedKeys(map, order)) {
        const QJsonValue value = map.value(key);
        if (!value.isObject())
            continue;
        const QJsonObject build = value.toObject();
        const QString outcome = text(build, "outcome");
        if (outcome == QLatin1String("running")) {
            const auto percent = json_read::number(build.value(QLatin1String("percent")));
            // The percentage appears only when it came as a JSON number; a string such as "40"
            // gives the bare word. Either way the first running build ends the search.
            if (percent && build.value(QLatin1String("percent")).isDouble())
                return QStringLiteral("собирается %1%").arg(json_read::clamped(*percent));
            return QStringLiteral("собирается");
        }
        if (outcome == QLatin1String("queued"))
            queued = true;
    }
    return queued ? QStringLiteral("в очереди") : QString();
}

// Does the work of readObject() for the builds, whose answer also carries the raw text that
// takeBuilds() needs.
QCoro::Task<void> InfraState::readBuilds()
{
    const CoGuard guard(this);
    const quint64 begun = ++_begun[Builds];
    try {
        auto reading = NolvaApi::builds(_project.id);
        const ObjectText answer = co_await guard(reading);
        // Only the newest read is applied.
        if (guard && begun == _begun[Builds])
            takeBuilds(answer.object, answer.text);
    } catch (...) {
        // A failed read keeps the last good value.
    }
}

QString InfraState::commitsWord(qint64 n)
{
    // Russian plural forms depend on the last digit, except for 11 to 14: 21 takes "коммит", 22
    // "коммита", but 11 and 112 take "коммитов". The remainder is taken before abs(), so even the
    // smallest qint64 does not overflow.
    const qint64 r100 = std::abs(n % 100);
    const qint64 r10 = std::abs(n % 10);
    if (r10 == 1 && r100 != 11)
        return QStringLiteral("коммит");
    if (r10 >= 2 && r10 <= 4 && (r100 < 12 || r100 > 14))
        return QStringLiteral("коммита");
    return QStringLiteral("коммитов");
}

QString InfraState::deployedVersionText(const QJsonObject &version)
{
    const QString label = text(version, "label");
    const QString commit = text(version, "commit");
    const qint64 ahead = json_read::integer(version.value(QLatin1String("ahead")));
    // A label wins over the bare commit, and within it a switched version wins over the count of
    // commits ahead. With the label "v2" and 3 commits ahead the text is "версия v2 и 3 коммита
    // сверху".
    if (!label.isEmpty()) {
        if (json_read::boolean(version.value(QLatin1String("switched"))))
            return QStringLiteral("версия %1 (dev переключён на неё)").arg(label);
        if (ahead == 0)
            return QStringLiteral("версия ") + label;
        return QStringLiteral("версия %1 и %2 %3 сверху").arg(label, QString::number(ahead), commitsWord(ahead));
    }
    if (!commit.isEmpty())
        return QStringLiteral("коммит %1 (без версии)").arg(commit.left(8));
    return {};
}

QString InfraState::errorTime(const QDateTime &at)
{
    if (!at.isValid())
        return {};
    return at.toLocalTime().toString(QStringLiteral("dd.MM HH:mm:ss"));
}

QString InfraState::outcomeLabel(const BuildRun &build)
{
    const QString &outcome = build.outcome;
    if (outcome == QLatin1String("success"))
        return QStringLiteral("успешно");
    if (outcome == QLatin1String("failure"))
        return QStringLiteral("упала");
    if (outcome == QLatin1String("running"))
        return build.percent ? QStringLiteral("идёт %1%").arg(*build.percent) : QStringLiteral("идёт");
    if (outcome == QLatin1String("queued"))
        return QStringLiteral("в очереди");
    // An outcome without a label is shown as the service sent it, so a new one still appears.
    return outcome;
}

bool InfraState::openableUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !parsed.host().isEmpty() && parsed.userInfo().isEmpty();
}

bool InfraState::jobsEnabled() const
{
    return _jobs.enabled;
}

QList<InfraJob> InfraState::jobList() const
{
    return _jobs.items;
}

QList<JobRun> InfraState::runs() const
{
    return _jobs.runs;
}

QStringList InfraState::componentNames() const
{
    QStringList names;
    for (const QJsonObject &c : json_read::objects(_components.value(QLatin1String("components"))))
        names << text(c, "name");
    return names;
}

bool InfraState::mayStartJob() const
{
    // Any running action blocks a start, not only a job's; in "prod" an admin is needed as well.
    return jobsEnabled() && _busy.isEmpty() && (_env != QLatin1String("prod") || isAdmin());
}

// Unlike readObject(), this lets a failed read through, so the run() around it shows the error.
// The former list stays in that case.
QCoro::Task<void> InfraState::rereadJobs()
{
    const CoGuard guard(this);
    const quint64 begun = ++_begun[Jobs];
    auto reading = NolvaApi::jobs(_project.id);
    const QJsonObject answer = co_await guard(reading);
    if (guard && begun == _begun[Jobs])
        _jobs = JobList::fromJson(answer);
}

QCoro::Task<void> InfraState::saveJobs(QList<InfraJob> jobs, QString note)
{
    const QString project = _project.id;
    auto running = run(
        QStringLiteral("jobs"),
        [this, project, jobs]() -> QCoro::Task<void> {
            const CoGuard inner(this);
            QJsonArray list;
            // Each save sends the whole list, built from every job's `raw` and not from its parsed
            // fields.
            for (const InfraJob &job : jobs)
                list.append(job.raw);
            auto saving = NolvaApi::saveJobs(project, list);
            co_await inner(saving);
            // _jobs is not changed by the save itself; the new list appears once it has been read
            // back.
            auto reading = rereadJobs();
            co_await inner(reading);
        },
        note);
    co_await std::move(running);
}

std::optional<qsizetype> InfraState::jobIndex(const QList<InfraJob> &jobs, const JobRef &job)
{
    int seen = 0;
    // Names may repeat, so `repeat` counts the earlier jobs of the same name. In the list a, b, a
    // the reference to a with repeat 1 gives index 2; `seen` grows only on a matching name.
    for (qsizetype i = 0; i < jobs.size(); ++i)
        if (jobs.at(i).name == job.name && seen++ == job.repeat)
            return i;
    return std::nullopt;
}

QCoro::Task<void> InfraState::saveJob(std::optional<JobRef> job, JobDraft draft)
{
    const QJsonObject record
        = jobRecord(draft.name, draft.component, draft.command, draft.timeLimit, draft.description);
    // The list as it is now: the job is found by its identity, wherever it moved.
    QList<InfraJob> jobs = jobList();
    if (!job) {
        // Without a reference the draft is a new job and goes to the end of the list.
        jobs << InfraJob::fromJson(record);
    } else if (const auto at = jobIndex(jobs, *job)) {
        jobs[*at] = InfraJob::fromJson(record);
    } else {
        showError(QStringLiteral("Задачи «") + job->name
                  + QStringLiteral("» уже нет в списке — изменения не сохранены."));
        co_return;
    }
    auto saving = saveJobs(jobs, QStringLiteral("Задача сохранена"));
    co_await std::move(saving);
}

QCoro::Task<void> InfraState::removeJob(JobRef job)
{
    QList<InfraJob> jobs = jobList();
    const auto at = jobIndex(jobs, job);
    // The job is already gone, so nothing is sent and no error is shown.
    if (!at)
        co_return;
    jobs.removeAt(*at);
    auto saving = saveJobs(jobs, QStringLiteral("Список задач сохранён"));
    co_await std::move(saving);
}

QCoro::Task<std::optional<JobRun>> InfraState::startJob(QString name)
{
    const CoGuard guard(this);
    const QString project = _project.id;
    const QString env = _env;
    auto started = std::make_shared<std::optional<JobRun>>();
    auto running = run(QStringLiteral("job"), [this, project, env, name, started]() -> QCoro::Task<void> {
        const CoGuard inner(this);
        auto starting = NolvaApi::runJob(project, name, env);
        const QJsonObject answer = co_await inner(starting);
        *started = JobRun::fromJson(answer);
        auto reading = rereadJobs();
        co_await inner(reading);
    });
    co_await guard(running);
    if (!guard)
        co_return std::nullopt;
    // Holds the run as soon as the start was answered, even if the re-read after it failed and
    // run() shows an error. It is empty when the start itself failed.
    co_return *started;
}

QCoro::Task<void> InfraState::stopJob(JobRun runRecord)
{
    const QString project = _project.id;
    const QString id = runRecord.id;
    auto running = run(
        QStringLiteral("job"),
        [this, project, id]() -> QCoro::Task<void> {
            const CoGuard inner(this);
            auto stopping = NolvaApi::stopJob(project, id);
            co_await inner(stopping);
            auto reading = rereadJobs();
            co_await inner(reading);
        },
        QStringLiteral("Задача остановлена"));
    co_await std::move(running);
}

QCoro::Task<void> InfraState::consoleClosed()
{
    // Going through run() makes a failed re-read visible as the tab's error.
    auto running = run(QStringLiteral("job"), [this]() { return rereadJobs(); });
    co_await std::move(running);
}

QJsonObject InfraState::jobRecord(const QString &name, const QString &component, const QString &command,
                                  const QString &limit, const QString &description)
{
    QJsonArray words;
    // The command is stored as a list of words, split here by splitCommand(); variables and
    // wildcards stay as typed.
    for (const QString &word : splitCommand(command))
        words.append(word);
    QJsonObject job;
    // The name is normalised before saving: " Migrate " is stored as "migrate".
    job.insert(QStringLiteral("name"), name.trimmed().toLower());
    job.insert(QStringLiteral("component"), component);
    job.insert(QStringLiteral("command"), words);
    job.insert(QStringLiteral("timeout_min"), timeLimit(limit));
    job.insert(QStringLiteral("description"), description.trimmed());
    return job;
}

QString InfraState::commandText(const QStringList &command)
{
    static const QRegularExpression special(QStringLiteral("[\\s'\"\\\\]"));
    QStringList shown;
    for (QString word : command) {
        // Quoted so that splitCommand() reads the word back as one: it's is shown as 'it'\''s',
        // and an empty word as a pair of quotes, without which it would disappear.
        if (word.isEmpty() || word.contains(special))
            word = QLatin1Char('\'') + word.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
        shown << word;
    }
    return shown.join(QLatin1Char(' '));
}

QStringList InfraState::splitCommand(const QString &text)
{
    QStringList words;
    QString word;
    // Tells an empty quoted word from no word at all: a '' b gives three words, while several
    // blanks in a row add none.
    bool inWord = false;
    const QString t = text.trimmed();
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('\'')) {
            inWord = true;
            const qsizetype end = t.indexOf(QLatin1Char('\''), i + 1);
            // Everything up to the closing quote is taken literally. Without a closing quote the
            // rest of the text is taken and the loop ends; commandProblem() reports that case.
            word += t.mid(i + 1, end < 0 ? -1 : end - i - 1);
            i = end < 0 ? t.size() : end;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i; i < t.size() && t.at(i) != QLatin1Char('"'); ++i) {
                // Between double quotes a backslash escapes only the four characters listed and is
                // dropped before them. Before any other it stays, so "a\n" keeps both the
                // backslash and the n.
                if (t.at(i) == QLatin1Char('\\') && i + 1 < t.size() && QStringLiteral("\"\\$`").contains(t.at(i + 1)))
                    ++i;
                word += t.at(i);
            }
        } else if (c == QLatin1Char('\\') && i + 1 < t.size()) {
            inWord = true;
            word += t.at(++i);
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord)
        words << word;
    return words;
}

QString InfraState::commandProblem(const QString &text)
{
    // Walks the text by the quoting rules of splitCommand() and looks only for a quote left open;
    // the two must change together.
    const QString t = text.trimmed();
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('\\')) {
            // Skips the escaped character, so \' and \" outside quotes open nothing.
            ++i;
        } else if (c == QLatin1Char('\'')) {
            const qsizetype end = t.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                return QStringLiteral("В команде не закрыта одинарная кавычка ('). Слово с апострофом возьмите в "
                                      "двойные кавычки (\"it's\") или поставьте перед апострофом \\.");
            i = end;
        } else if (c == QLatin1Char('"')) {
            // Stops at the closing quote, stepping over escaped characters so that \" does not end
            // the string. Running past the end means that no closing quote was found.
            for (++i; i < t.size() && t.at(i) != QLatin1Char('"'); ++i)
                if (t.at(i) == QLatin1Char('\\') && i + 1 < t.size())
                    ++i;
            if (i >= t.size())
                return QStringLiteral("В команде не закрыта двойная кавычка (\"). Закройте её или поставьте перед ней "
                                      "\\.");
        }
    }
    return {};
}

qint64 InfraState::timeLimit(const QString &text)
{
    // Decimal digits with an optional sign, or hexadecimal with 0x: "010" gives 10 and "0x1E"
    // gives 30. Other text, and a number too large for qint64, falls back to 45; negative values
    // pass unchanged.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression hex(QStringLiteral("^0[xX]([0-9a-fA-F]+)$"));
    const QString t = text.trimmed();
    bool ok = false;
    qint64 value = 0;
    if (decimal.match(t).hasMatch())
        value = t.toLongLong(&ok, 10);
    else if (const auto m = hex.match(t); m.hasMatch())
        value = m.captured(1).toLongLong(&ok, 16);
    return ok ? value : 45;
}

QString InfraState::startedText(const QString &value)
{
    QString t = value;
    // Works on the text alone, with no conversion to local time. "T10:20:30.123Z" becomes "
    // 10:20:30": the cut at the first dot also takes the zone, while a value without a fraction
    // keeps it.
    const qsizetype tee = t.indexOf(QLatin1Char('T'));
    if (tee >= 0)
        t[tee] = QLatin1Char(' ');
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    return dot >= 0 ? t.left(dot) : t;
}

QString InfraState::runStatusLabel(const QString &status)
{
    if (status == QLatin1String("succeeded"))
        return QStringLiteral("выполнено");
    if (status == QLatin1String("failed"))
        return QStringLiteral("упало");
    if (status == QLatin1String("running"))
        return QStringLiteral("выполняется");
    if (status == QLatin1String("stopped"))
        return QStringLiteral("остановлено");
    return status;
}

void InfraState::showNote(const QString &note)
{
    // Leaves the error as it is; run() is what clears both at the start of an action.
    _note = note;
    Q_EMIT changed();
}

void InfraState::showError(const QString &error)
{
    _error = error;
    Q_EMIT changed();
}

// A failure is passed on, so the create or move action that awaits this ends with an error and
// without its success note.
QCoro::Task<void> InfraState::rereadRepo()
{
    const CoGuard guard(this);
    const quint64 begun = ++_begun[Repo];
    auto reading = NolvaApi::repo(_project.id);
    const QJsonObject answer = co_await guard(reading);
    if (guard && begun == _begun[Repo])
        _repo = RepoStatus::fromJson(answer);
}

QCoro::Task<void> InfraState::deploySaved(QJsonObject deploy)
{
    const CoGuard guard(this);
    // Makes any deploy read still in flight outdated, so it cannot put the record from before the
    // save back.
    ++_begun[Deploy];
    _deploy = DeployStatus::fromJson(deploy);
    // Announced before the two reads, so the saved record shows at once. The components and
    // domains read below are announced by the changed() at the end of the surrounding run().
    Q_EMIT changed();
    const QString project = _project.id;
    // The two reads go one after the other and pass failures on: if the components cannot be read,
    // the domains are not asked for and keep their former value.
    const quint64 components = ++_begun[Components];
    auto readingComponents = NolvaApi::components(project);
    const QJsonObject componentsAnswer = co_await guard(readingComponents);
    if (components == _begun[Components])
        _components = componentsAnswer;
    const quint64 domains = ++_begun[Domains];
    auto readingDomains = NolvaApi::domains(project);
    const QJsonObject domainsAnswer = co_await guard(readingDomains);
    if (domains == _begun[Domains])
        _domains = DomainList::fromJson(domainsAnswer);
}
