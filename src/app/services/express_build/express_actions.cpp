/*
 * Keeps the express build's cards (one per project and source) and its attempts at operations,
 * stores them in the settings and delivers them to the service. Methods that look up or change
 * records first call _restore(), which swaps the records when the account scope has changed. A
 * change goes through _changed(): store, signal, then flush(). flush() lets one _drain() run at a
 * time, and that sends the records marked dirty. Every change gives a record a new number from
 * _next(), by which the drain sees whether what it sent is still current.
 */
#include "services/express_build/express_actions.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "models/project.h"
#include "services/agents/json_order.h"
#include "services/api/nolva_api_express.h"
#include "services/express_common/json_text.h"

#include <QJsonDocument>

#include <chrono>

using namespace std::chrono_literals;

namespace {

ExpressActions *g_instance = nullptr;

// These names are also the member names in the stored text, so changing one makes records saved
// earlier unreadable under it.
const QString kProject = QStringLiteral("project");
const QString kSequence = QStringLiteral("sequence");
const QString kOpen = QStringLiteral("is_open");
const QString kDirty = QStringLiteral("dirty");
const QString kOutcome = QStringLiteral("outcome");
const QString kAt = QStringLiteral("at");
const QString kVersion = QStringLiteral("version");
const QString kEnvironment = QStringLiteral("environment");

// Accepts a full lower-case hexadecimal id, 40 digits for SHA-1 or 64 for SHA-256. Shortened or
// upper-case ids fail.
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

QString chainKey(const QString &projectId, qint64 version, const QString &operation)
{
    // For example "p1/3/build". Attempts with the same key form one chain, for which the last
    // failure and the last success are remembered.
    return projectId + u'/' + QString::number(version) + u'/' + operation;
}

// Status 403 or 404: the service refuses this one record.
bool refusal(const ApiError &error)
{
    return error.status() == 403 || error.status() == 404;
}

} // namespace

ExpressActions *ExpressActions::instance()
{
    if (!g_instance) {
        g_instance = new ExpressActions;
        TestResets::add(QStringLiteral("express actions"), &ExpressActions::resetForTests);
    }
    return g_instance;
}

void ExpressActions::resetForTests()
{
    // The pointer is cleared before the destructor runs, so instance() cannot hand out an object
    // being destroyed.
    delete std::exchange(g_instance, nullptr);
}

ExpressActions::~ExpressActions() = default;

bool ExpressActions::_restore()
{
    AppSettings *settings = AppSettings::instance();
    if (!settings) {
        // Without settings there is no account, so none of the previous one's records may stay in
        // memory.
        _scope.reset();
        _settings.clear();
        _rows.clear();
        _attempts.clear();
        _failures.clear();
        _cleared.clear();
        return false;
    }
    const QString scope = settings->tabsScope();
    // The usual path: same settings object and same scope, so the records in memory are current
    // and the text is not parsed again.
    if (_settings == settings && _scope == scope)
        return true;
    // Both are set before _load(), which may call _store(), and that refuses to write without
    // them.
    _settings = settings;
    _scope = scope;
    _rows.clear();
    _attempts.clear();
    _failures.clear();
    _cleared.clear();
    _sequence = 0;
    _load(settings->expressActions());
    return true;
}

void ExpressActions::_load(const QString &stored)
{
    const auto root = json_read::parseObject(stored);
    // Text that is no object, or has no "rows" object, counts as an empty store.
    if (!root || !root->value(QLatin1String("rows")).isObject())
        return;
    // Read before the attempts, because _next() is used on them below and must go beyond every
    // number already given out.
    _sequence = json_read::integer(root->value(kSequence));
    // Qt's objects sort their keys; the text keeps the order of the store.
    const QStringView text(stored);
    auto inOrder = [&](const QString &member) {
        const QStringView span = JsonSpans::member(text, member);
        return span.isEmpty() ? QStringList() : JsonSpans::keys(span);
    };
    const QJsonObject rows = root->value(QLatin1String("rows")).toObject();
    for (const QString &key : inOrder(QStringLiteral("rows"))) {
        if (rows.value(key).isObject())
            _rows.insert(key, rows.value(key).toObject());
    }
    bool interrupted = false;
    const QJsonObject attempts = json_read::object(root->value(QLatin1String("attempts")));
    for (const QString &key : inOrder(QStringLiteral("attempts"))) {
        if (!attempts.value(key).isObject())
            continue;
        QJsonObject attempt = attempts.value(key).toObject();
        // An attempt still running when its scope is loaded was cut off.
        if (attempt.value(kOutcome) == QLatin1String("started")) {
            // No running code will finish this attempt after a reload. The new number and the
            // dirty mark make the next drain report the ending.
            attempt.insert(kOutcome, QStringLiteral("interrupted"));
            attempt.insert(kAt, double(_next()));
            attempt.insert(kDirty, true);
            interrupted = true;
        }
        _attempts.insert(key, attempt);
    }
    auto integers = [&](const QString &member, Ordered<qint64> &into) {
        const QJsonObject values = json_read::object(root->value(member));
        for (const QString &key : inOrder(member)) {
            if (values.value(key).isDouble())
                into.insert(key, json_read::integer(values.value(key)));
        }
    };
    integers(QStringLiteral("failures"), _failures);
    integers(QStringLiteral("cleared"), _cleared);
    // Just stored, without the signal or a flush, since loading happens inside calls that may be
    // mere lookups.
    if (interrupted)
        _store();
}

qint64 ExpressActions::_next()
{
    const qint64 now = Clock::instance()->nowMs() * 1000;
    // Numbers rise strictly even within one millisecond or when the clock goes back: at 5 ms the
    // first is 5000, the next 5001. They are stored as JSON doubles, exact up to 2^53 (about
    // 9.0e15); milliseconds since 1970 times 1000 come to about 1.8e15.
    _sequence = now > _sequence ? now : _sequence + 1;
    return _sequence;
}

void ExpressActions::_store()
{
    AppSettings *settings = _settings;
    // The setting is named by the current scope: never write one account's
    // records under another's name.
    if (!settings || !_scope || settings->tabsScope() != *_scope)
        return;
    OrderedJson rows, attempts, failures, cleared;
    for (const QString &key : _rows.keys)
        rows.add(key, _rows.values.value(key));
    for (const QString &key : _attempts.keys)
        attempts.add(key, _attempts.values.value(key));
    for (const QString &key : _failures.keys)
        failures.add(key, double(_failures.values.value(key)));
    for (const QString &key : _cleared.keys)
        cleared.add(key, double(_cleared.values.value(key)));
    OrderedJson root;
    root.add(kSequence, double(_sequence)).add(QStringLiteral("rows"), rows);
    root.add(QStringLiteral("attempts"), attempts).add(QStringLiteral("failures"), failures);
    root.add(QStringLiteral("cleared"), cleared);
    // Kept so that a drain can wait for the save before it sends. A later store replaces it with
    // its own.
    _lastWrite = Completion::of(settings->setExpressActions(root.text()));
}

void ExpressActions::_changed()
{
    // Stored first, so the write is under way when listeners react and when the delivery waits for
    // it.
    _store();
    Q_EMIT changed();
    detach(flush(), this, QStringLiteral("express actions delivery"));
}

bool ExpressActions::_anyDirty() const
{
    for (const QJsonObject &card : _rows.values) {
        if (card.value(kDirty).toBool())
            return true;
    }
    for (const QJsonObject &attempt : _attempts.values) {
        if (attempt.value(kDirty).toBool())
            return true;
    }
    return false;
}

void ExpressActions::report(const Project &project, const QString &source, const QString &command,
                            const QString &detail, const QString &title, int version, const QJsonObject &checkpoint,
                            const std::optional<QJsonObject> &environment)
{
    if (!_restore())
        return;
    const QString key = project.id + u'/' + source;
    const QJsonObject existing = _rows.values.value(key);
    // A report that repeats an open card unchanged stops here: no new number, no write and no
    // delivery. A closed card fails the test below and is opened again.
    if (!existing.isEmpty()) {
        const QJsonValue stored = existing.value(kEnvironment);
        bool agree = !environment && !stored.isObject();
        if (environment && stored.isObject()) {
            agree = true;
            const QJsonObject had = stored.toObject();
            // Compares just the members passed in. The stored copy also carries the "sequence"
            // added below, so comparing whole objects would never find them equal.
            for (auto it = environment->begin(); it != environment->end(); ++it) {
                if (!had.contains(it.key()) || had.value(it.key()) != it.value()) {
                    agree = false;
                    break;
                }
            }
        }
        if (json_read::integer(existing.value(kVersion)) == version && existing.value(kOpen).toBool()
            && existing.value(QLatin1String("title")) == title && existing.value(QLatin1String("command")) == command
            && existing.value(QLatin1String("detail")) == detail && agree
            && existing.value(QLatin1String("checkpoint")).toObject() == checkpoint)
            return;
    }
    AppSettings *settings = _settings;
    const qint64 sequence = _next();
    QJsonObject card{{kProject, project.id},
                     {QStringLiteral("name"), project.name},
                     {QStringLiteral("owner_id"), settings->userId()},
                     {QStringLiteral("owner_name"), settings->userName()},
                     {QStringLiteral("machine_id"), settings->deviceId()},
                     {QStringLiteral("source"), source},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("command"), command},
                     {QStringLiteral("detail"), detail},
                     {kVersion, version},
                     {QStringLiteral("checkpoint"), checkpoint},
                     {kOpen, true},
                     {kDirty, true},
                     {kSequence, double(sequence)}};
    if (environment) {
        QJsonObject copy = *environment;
        // The environment carries the same number as its card, so the two can be matched.
        copy.insert(kSequence, double(sequence));
        card.insert(kEnvironment, copy);
    }
    _rows.insert(key, card);
    _changed();
}

void ExpressActions::resolve(const QString &projectId, const QString &source)
{
    if (!_restore())
        return;
    const QString key = projectId + u'/' + source;
    QJsonObject card = _rows.values.value(key);
    if (card.isEmpty() || !card.value(kOpen).toBool())
        return;
    // The card is closed, not removed: the service must still hear of it. _drain() removes it once
    // that is delivered.
    card.insert(kOpen, false);
    card.insert(kDirty, true);
    card.insert(kSequence, double(_next()));
    _rows.insert(key, card);
    _changed();
}

bool ExpressActions::pending(const QString &projectId, const QString &source)
{
    if (!_restore())
        return false;
    // A missing card reads as an empty object, whose open mark is false.
    return _rows.values.value(projectId + u'/' + source).value(kOpen).toBool();
}

QList<QJsonObject> ExpressActions::local()
{
    QList<QJsonObject> open;
    if (!_restore())
        return open;
    for (const QString &key : _rows.keys) {
        const QJsonObject card = _rows.values.value(key);
        if (card.value(kOpen).toBool())
            open.append(card);
    }
    return open;
}

QJsonObject ExpressActions::card(const QString &projectId, const QString &source)
{
    if (!_restore())
        return {};
    return _rows.values.value(projectId + u'/' + source);
}

QJsonObject ExpressActions::attempt(qint64 id)
{
    if (!_restore())
        return {};
    return _attempts.values.value(QString::number(id));
}

qint64 ExpressActions::lastFailure(const QString &projectId, int version, const QString &operation)
{
    if (!_restore())
        return 0;
    // 0 means no failure is remembered, either because there was none or because a later success
    // removed it.
    return _failures.values.value(chainKey(projectId, version, operation), 0);
}

std::optional<qint64> ExpressActions::beginAttempt(const QString &projectId, int version, const QString &operation,
                                                   const QString &stage)
{
    // The empty result can be passed straight to finishAttempt(), which ignores it.
    if (!_restore() || version < 1)
        return std::nullopt;
    // One number serves as the attempt's key, its start mark and its place in the chain's order.
    const qint64 id = _next();
    QJsonObject attempt{{kProject, projectId},
                        {kVersion, version},
                        {QStringLiteral("operation"), operation},
                        {QStringLiteral("started"), double(id)},
                        {kAt, double(id)},
                        {QStringLiteral("stage"), stage},
                        {kOutcome, QStringLiteral("started")},
                        {kDirty, true}};
    const QString chain = chainKey(projectId, version, operation);
    // Links the new attempt to the chain's last failed one, and is left out when none is
    // remembered.
    if (_failures.contains(chain))
        attempt.insert(QStringLiteral("previous"), double(_failures.values.value(chain)));
    _attempts.insert(QString::number(id), attempt);
    _changed();
    return id;
}

void ExpressActions::finishAttempt(std::optional<qint64> id, const QString &outcome, const QString &stage,
                                   const Ending &ending)
{
    if (!id || !_restore())
        return;
    // Only an ending ends an attempt: "started" or a stray word would leave it open to a second finish.
    static const QStringList endings{QStringLiteral("succeeded"), QStringLiteral("failed"), QStringLiteral("cancelled"),
                                     QStringLiteral("interrupted")};
    if (!endings.contains(outcome))
        return;
    const QString key = QString::number(*id);
    QJsonObject attempt = _attempts.values.value(key);
    // The first ending counts. An attempt already ended, interrupted by a reload or removed after
    // delivery is left as it is.
    if (attempt.isEmpty() || attempt.value(kOutcome) != QLatin1String("started"))
        return;
    const QString chain
        = chainKey(json_read::text(attempt.value(kProject)), json_read::integer(attempt.value(kVersion)),
                   json_read::text(attempt.value(QLatin1String("operation"))));
    // An older attempt that ends late leaves the chain alone.
    // An older attempt that ends late leaves the chain alone, also after a
    // newer success emptied it (the success's id is kept for that).
    if (*id >= std::max(_failures.values.value(chain, 0), _cleared.values.value(chain, 0))) {
        // Cancelled and interrupted attempts say nothing about whether the operation works, so the
        // chain keeps what it had.
        if (outcome == QLatin1String("failed")) {
            _failures.insert(chain, *id);
        } else if (outcome == QLatin1String("succeeded")) {
            _failures.remove(chain);
            _cleared.insert(chain, *id);
        }
    }
    attempt.insert(kOutcome, outcome);
    attempt.insert(QStringLiteral("stage"), stage);
    // The new number tells a drain that is still sending the "started" form that the attempt has
    // changed, so the ending stays dirty and is sent as well.
    attempt.insert(kAt, double(_next()));
    attempt.insert(QStringLiteral("reason"), ending.reason);
    attempt.insert(kDirty, true);
    if (ending.exitCode)
        attempt.insert(QStringLiteral("exit_code"), *ending.exitCode);
    // A port outside 1..65535 is left out, as are commit ids that are not full ones; the rest of
    // the ending is still recorded.
    if (ending.port && *ending.port >= 1 && *ending.port <= 65535)
        attempt.insert(QStringLiteral("port"), *ending.port);
    if (commitId(ending.expectedSha))
        attempt.insert(QStringLiteral("expected_sha"), ending.expectedSha);
    if (commitId(ending.workspaceSha))
        attempt.insert(QStringLiteral("workspace_sha"), ending.workspaceSha);
    _attempts.insert(key, attempt);
    _changed();
}

bool ExpressActions::completed(const QString &source, const QJsonObject &version, bool localPlan)
{
    const QString state = json_read::text(version.value(QLatin1String("state")));
    // The states build on each other: "fixed" implies ready, and ready implies building. A version
    // in state "ready" therefore completes "git/finish" and "plan" but not "run/scenario".
    const bool fixed = state == QLatin1String("fixed");
    const bool ready = fixed || state == QLatin1String("ready");
    const bool building = ready || state == QLatin1String("building");
    // A plan also counts as done before the build starts, when there is a local one or the version
    // names its commit.
    if (source == QLatin1String("plan") || source == QLatin1String("stage/build"))
        return building || localPlan || !json_read::text(version.value(QLatin1String("plan_sha"))).isEmpty();
    if (source == QLatin1String("stage/plan") || source == QLatin1String("environment/start-build"))
        return building;
    if (source == QLatin1String("run/scenario"))
        return fixed;
    if (source == QLatin1String("git/finish") || source == QLatin1String("build/incomplete")
        || source.startsWith(QLatin1String("agent/")))
        return ready;
    // Cards from other sources are not closed by a version's state; they need a direct resolve().
    return false;
}

void ExpressActions::reconcile(const QString &projectId, const QJsonObject &version, bool localPlan)
{
    if (!_restore())
        return;
    const qint64 number = json_read::integer(version.value(QLatin1String("number")));
    // Goes through a copy of the keys, because resolve() changes _rows and signals listeners, who
    // may change it too.
    for (const QString &key : QStringList(_rows.keys)) {
        const QJsonObject card = _rows.values.value(key);
        // A card made for another version of the project stays open, whatever this version has
        // reached.
        if (!card.value(kOpen).toBool() || json_read::text(card.value(kProject)) != projectId
            || json_read::integer(card.value(kVersion)) != number)
            continue;
        const QString source = json_read::text(card.value(QLatin1String("source")));
        if (completed(source, version, localPlan))
            resolve(projectId, source);
    }
}

QJsonObject ExpressActions::startBuildEnvironment(const QString &code, const QString &tool)
{
    return {{QStringLiteral("code"), code}, {QStringLiteral("tool"), tool}, {QStringLiteral("os"), "linux"}};
}

QCoro::Task<void> ExpressActions::flush()
{
    if (!_restore())
        co_return;
    // The drain may end before detach returns (and clear _drainRun): wait on a copy.
    Completion running = _drainRun ? *_drainRun : Completion();
    // A call during a drain joins it instead of starting a second one, so no record is sent twice
    // at the same time.
    if (!_drainRun) {
        // Set before the start: a drain that ends at once clears _drainRun itself, and setting it
        // afterwards would leave a finished run there and block later ones.
        _drainRun = running;
        detach(_drain(running), this, QStringLiteral("express actions drain"));
    }
    auto wait = running.wait();
    co_await std::move(wait);
}

QCoro::Task<void> ExpressActions::_awaitLastWrite()
{
    const CoGuard guard(this);
    // A copy, because a store during the wait puts another completion into _lastWrite.
    const Completion write = _lastWrite;
    try {
        auto wait = write.wait();
        co_await guard(wait);
    } catch (...) {
        // The store reports refused saves itself.
    }
}

QCoro::Task<void> ExpressActions::_drain(Completion run)
{
    const CoGuard guard(this);
    // The run belongs to the scope it started in. Every wait is followed by a check against it, so
    // one account's records are not sent or marked under another.
    const std::optional<QString> scope = _scope;
    auto changedScope = [scope] {
        AppSettings *settings = AppSettings::instance();
        return !settings || settings->tabsScope() != scope;
    };
    try {
        bool ended = false;
        // Cards.
        for (const QString &key : QStringList(_rows.keys)) {
            if (changedScope()) {
                ended = true;
                break;
            }
            const QJsonObject card = _rows.values.value(key);
            if (card.isEmpty() || !card.value(kDirty).toBool())
                continue;
            const QJsonValue sequence = card.value(kSequence);
            const QString project = json_read::text(card.value(kProject));
            QJsonObject wire;
            // The detail, checkpoint, names and machine id of a card stay local; these members and
            // the environment are what is sent.
            for (const char *name : {"source", "sequence", "version", "is_open", "title", "command"})
                wire.insert(QLatin1String(name), card.value(QLatin1String(name)));
            if (card.value(kEnvironment).isObject())
                wire.insert(kEnvironment, card.value(kEnvironment));
            // Waits until the record's save has ended, well or not, before the service hears of
            // it.
            auto written = _awaitLastWrite();
            co_await guard(written);
            if (changedScope()) {
                ended = true;
                break;
            }
            try {
                auto send = NolvaApi::recordExpressAction(project, wire);
                co_await guard(send);
            } catch (const ApiError &error) {
                // Throws when the object is gone, before anything below reads its members.
                guard.check();
                // A refused card stays dirty and the next one is tried. Other errors, such as a
                // lost connection, end the cards' turn; the attempts are still tried.
                if (refusal(error))
                    continue;
                break;
            } catch (...) {
                guard.check();
                break;
            }
            guard.check();
            const QJsonObject now = _rows.values.value(key);
            // If a card sent with number 10 was reported anew as 11 meanwhile, what was delivered
            // is out of date. The card stays dirty and goes out again later.
            if (changedScope() || now.isEmpty() || now.value(kSequence) != sequence)
                continue;
            // An open card is still needed by local() and pending(), so it stays without its dirty
            // mark. A closed and delivered one has no further use.
            if (now.value(kOpen).toBool()) {
                QJsonObject delivered = now;
                delivered.insert(kDirty, false);
                _rows.insert(key, delivered);
            } else {
                _rows.remove(key);
            }
            _store();
        }
        // Attempts; one refusal holds back the rest of that project's.
        QSet<QString> refused;
        for (const QString &key : QStringList(_attempts.keys)) {
            if (ended || changedScope())
                break;
            const QJsonObject attempt = _attempts.values.value(key);
            const QString project = json_read::text(attempt.value(kProject));
            if (attempt.isEmpty() || !attempt.value(kDirty).toBool() || refused.contains(project))
                continue;
            const QJsonValue at = attempt.value(kAt);
            // Unlike a card, an attempt goes out whole, apart from the local dirty mark and the
            // project, which is passed separately.
            QJsonObject wire = attempt;
            wire.remove(kDirty);
            wire.remove(kProject);
            auto written = _awaitLastWrite();
            co_await guard(written);
            if (changedScope())
                break;
            try {
                auto send = NolvaApi::recordExpressAction(project, wire, true);
                co_await guard(send);
            } catch (const ApiError &error) {
                guard.check();
                if (refusal(error)) {
                    refused.insert(project);
                    continue;
                }
                break;
            } catch (...) {
                guard.check();
                break;
            }
            guard.check();
            const QJsonObject now = _attempts.values.value(key);
            // finishAttempt() renews this number, so an attempt that ended while its start was
            // being sent is not taken for delivered.
            if (changedScope() || now.isEmpty() || now.value(kAt) != at)
                continue;
            // A running attempt must stay, because finishAttempt() looks it up. An ended one can
            // go: the chain's last failure and success are kept apart from it.
            if (now.value(kOutcome) == QLatin1String("started")) {
                QJsonObject delivered = now;
                delivered.insert(kDirty, false);
                _attempts.insert(key, delivered);
            } else {
                _attempts.remove(key);
            }
            _store();
        }
    } catch (const ContextGone &) {
        // `run` is the coroutine's own copy, so those waiting can be released without touching the
        // destroyed object.
        run.complete();
        co_return;
    } catch (...) {
        // A record that cannot be delivered now stays dirty for the retry.
    }
    // Retry while anything is undelivered.
    if (_retry)
        _retry->stop();
    // Refused records and those changed during the run are still dirty, so they too are tried
    // again 20 seconds later. With nothing dirty the timer stays stopped.
    if (_anyDirty()) {
        if (!_retry) {
            _retry = new ClockTimer(this);
            _retry->setSingleShot(true);
            connect(_retry, &ClockTimer::timeout, this,
                    [this] { detach(flush(), this, QStringLiteral("express actions delivery")); });
        }
        _retry->start(20s);
    }
    // Cleared before the run completes, so that a waiter calling flush() again starts a new drain
    // instead of joining this finished one.
    if (_drainRun && *_drainRun == run)
        _drainRun.reset();
    run.complete();
}
