/*
 * Remembers chats stopped by an agent's limit and delivers a "continue" message once the limit is
 * due to reset. Entries come from schedule() or from the settings, live in _byKey with their
 * sequence in _order, and are written back by save(). While there are entries a timer runs tick(),
 * which starts fire() for those that are due; fire() drops the entry or sets a later try. The two
 * containers must hold the same keys, since the loops use the looked-up pointer without a null
 * test. Deliveries suspend, so scope and identity are compared again before their outcome is
 * applied.
 */
#include "services/agent_runs/agent_resume.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agents/agent_failure.h"
#include "services/agents/agent_subagents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

AgentResume *&slot()
{
    static AgentResume *resume = nullptr;
    return resume;
}

QDateTime now()
{
    return Clock::instance()->now();
}

} // namespace

// ---- the continuation ----

bool AgentContinuation::express() const
{
    const QJsonValue version = checkpoint.value(QStringLiteral("version"));
    if (!version.isDouble())
        return false;
    const double v = version.toDouble();
    return std::isfinite(v) && std::floor(v) == v;
}

// A status, when set, replaces the countdown. Milliseconds are cut to whole seconds, and m counts
// all minutes, so the hour form takes m % 60: 3725 s gives h = 1 and m = 62, shown as 1 h 2 min.
// 125 s shows as 2 min 5 s, and 45 s as seconds only. Less than a second left, or a time already
// past, gives the "checking" line.
QString AgentContinuation::countdown(const QDateTime &time) const
{
    if (!status.isEmpty())
        return status;
    const qint64 s = time.msecsTo(at) / 1000;
    if (s < 1)
        return QStringLiteral("Лимит должен сброситься. Проверяю, можно ли отправить «Продолжай».");
    const qint64 h = s / 3600;
    const qint64 m = s / 60;
    QString t;
    if (h >= 1)
        t = QString::number(h) + QStringLiteral(" ч ") + QString::number(m % 60) + QStringLiteral(" мин");
    else if (m < 1)
        t = QString::number(s) + QStringLiteral(" с");
    else
        t = QString::number(m) + QStringLiteral(" мин ") + QString::number(s % 60) + QStringLiteral(" с");
    QString text = QStringLiteral("Через ") + t + QStringLiteral(" отправлю «Продолжай»");
    if (!subagents.isEmpty())
        text += QStringLiteral(" и попрошу возобновить субагентов");
    return text + QLatin1Char('.');
}

// For codex with unfinished subagents the note lists each one by description and id; in the other
// cases subagentResumeNote() words it. An empty note adds nothing to the base text.
QString AgentContinuation::message() const
{
    QString note;
    if (agent == QLatin1String("codex") && !subagents.isEmpty()) {
        QStringList lines{QStringLiteral("Продолжи и незавершённые субагентские задачи из прежней сессии. Используй "
                                         "существующие ветки, если они доступны, и сверяй уже сделанное.")};
        for (const auto &s : subagents)
            lines << QStringLiteral("- ") + s.value(QStringLiteral("description")) + QStringLiteral(" (")
                    + s.value(QStringLiteral("agentId")) + QLatin1Char(')');
        note = lines.join(QLatin1Char('\n'));
    } else {
        note = subagentResumeNote(subagents);
    }
    QString text = QStringLiteral("Продолжай с места остановки. Сначала проверь уже выполненную работу. Если "
                                  "использовал субагентов, верни в работу только незавершённые поручения.");
    if (!note.isEmpty())
        text += QStringLiteral("\n\n") + note;
    return text;
}

// Written in UTC with milliseconds, so a stored time does not depend on the computer's time zone.
QString AgentContinuation::timeText(const QDateTime &at)
{
    return at.toUTC().toString(Qt::ISODateWithMs);
}

// Project, chat and both times are required; lane and agent are read leniently. Checkpoint and
// subagents may be absent or null, but another wrong type rejects the entry, so a damaged one is
// not resumed with part of its data lost.
std::optional<AgentContinuation> AgentContinuation::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue project = o.value(QStringLiteral("project"));
    const QJsonValue chat = o.value(QStringLiteral("chat"));
    if (!project.isString() || !chat.isString())
        return std::nullopt;
    const QDateTime at = json_read::dateTime(o.value(QStringLiteral("at")));
    const QDateTime created = json_read::dateTime(o.value(QStringLiteral("created")));
    if (!at.isValid() || !created.isValid())
        return std::nullopt;
    const QJsonValue checkpoint = o.value(QStringLiteral("checkpoint"));
    if (!checkpoint.isUndefined() && !checkpoint.isNull() && !checkpoint.isObject())
        return std::nullopt;
    const QJsonValue subagents = o.value(QStringLiteral("subagents"));
    if (!subagents.isUndefined() && !subagents.isNull() && !subagents.isArray())
        return std::nullopt;
    AgentContinuation c;
    c.project = project.toString();
    c.chat = chat.toString();
    c.lane = json_read::text(o.value(QStringLiteral("lane")));
    c.agent = json_read::text(o.value(QStringLiteral("agent")));
    c.at = at;
    c.created = created;
    c.checkpoint = checkpoint.toObject();
    for (const QJsonValue &item : subagents.toArray()) {
        // A bad subagent item costs only itself, not the whole continuation.
        if (!item.isObject())
            continue;
        const QJsonObject s = item.toObject();
        c.subagents.append({{QStringLiteral("description"), json_read::text(s.value(QStringLiteral("description")))},
                            {QStringLiteral("agentId"), json_read::text(s.value(QStringLiteral("agentId")))}});
    }
    return c;
}

// Status and nextTry are not written. After a reload the entry is due by its original time again,
// without the delay of an earlier retry.
QJsonObject AgentContinuation::toJson() const
{
    QJsonArray list;
    for (const auto &s : subagents)
        list.append(QJsonObject{{QStringLiteral("description"), s.value(QStringLiteral("description"))},
                                {QStringLiteral("agentId"), s.value(QStringLiteral("agentId"))}});
    return QJsonObject{{QStringLiteral("project"), project},
                       {QStringLiteral("chat"), chat},
                       {QStringLiteral("lane"), lane},
                       {QStringLiteral("agent"), agent},
                       {QStringLiteral("at"), timeText(at)},
                       {QStringLiteral("created"), timeText(created)},
                       {QStringLiteral("checkpoint"), checkpoint},
                       {QStringLiteral("subagents"), list}};
}

// Tries the most exact forms first: a Unix time, an ISO time, then the two parsers that work
// relative to the given time. Nothing recognised gives nullopt.
std::optional<QDateTime> agentLimitReset(const QString &text, const QDateTime &time)
{
    // Takes exactly ten digits after "|" or "resets at": "resets_at=1700000000" matches, while a
    // 13-digit millisecond value is refused by the lookahead instead of being cut to its first ten
    // digits.
    static const QRegularExpression unix(QStringLiteral("(?:\\||resets[_ ]?at[\\s:=]+)(\\d{10})(?!\\d)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = unix.match(text);
    if (m.hasMatch())
        return QDateTime::fromSecsSinceEpoch(m.captured(1).toLongLong(), QTimeZone::utc());
    static const QRegularExpression iso(
        QStringLiteral("\\b\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d(?::\\d\\d(?:\\.\\d+)?)?(?:Z|[+-]\\d\\d:\\d\\d)\\b"));
    // An ISO time counts only if the text speaks of a reset, since messages may carry unrelated
    // timestamps. The pattern also demands Z or an offset, so the result does not hang on the
    // local zone.
    if (text.toLower().contains(QLatin1String("reset"))) {
        const auto isoMatch = iso.match(text);
        if (isoMatch.hasMatch()) {
            const QDateTime parsed = QDateTime::fromString(isoMatch.captured(0), Qt::ISODateWithMs);
            if (parsed.isValid())
                return parsed;
        }
    }
    if (auto retry = providerRetryAt(text, time))
        return retry;
    if (auto session = parseSessionResetAt(text, time))
        return session;
    return std::nullopt;
}

// ---- the keeper ----

AgentResume *AgentResume::instance()
{
    if (!slot()) {
        slot() = new AgentResume();
        TestResets::add(QStringLiteral("AgentResume"), [] { AgentResume::resetForTests(); });
    }
    return slot();
}

void AgentResume::resetForTests()
{
    if (slot())
        slot()->dispose();
    delete slot();
    slot() = nullptr;
}

void AgentResume::setDeliver(Deliver deliver)
{
    _deliver = std::move(deliver);
}

// The old connection is cut first, so a replaced settings object no longer triggers reads.
// Clearing _scope makes readSettings() load even if the new object has the same scope. With null
// it stays empty, which holds tick() back.
void AgentResume::useSettings(AppSettings *settings)
{
    if (_listener)
        disconnect(_listener);
    _settings = settings;
    _scope.reset();
    if (settings)
        _listener = connect(settings, &AppSettings::changed, this, [this] { readSettings(); });
    readSettings();
}

void AgentResume::readSettings()
{
    if (!_settings)
        return;
    AppSettings *s = _settings;
    const bool autoOn = s->autoContinueLimits();
    const bool enabled = autoOn && !s->token().trimmed().isEmpty();
    const QString scope = s->agentScope();
    // The signal may concern some other setting. Loading again then would lose the status and
    // nextTry of the entries in memory, which are not stored.
    if (_scope && *_scope == scope && enabled == _enabled)
        return;
    _scope = scope;
    _enabled = enabled;
    _order.clear();
    _byKey.clear();
    if (enabled) {
        // Entries whose time is at least expiry in the past are dropped, by the same limit that
        // fire() applies.
        const QDateTime oldest = now().addSecs(-std::chrono::seconds(expiry).count());
        const QJsonDocument doc = QJsonDocument::fromJson(s->agentResumeJobs().toUtf8());
        // A damaged entry is skipped; the others load.
        for (const QJsonValue &item : doc.array()) {
            auto c = AgentContinuation::fromJson(item);
            if (!c || c->at <= oldest)
                continue;
            const QString key = c->key();
            // If a key occurs twice, it keeps its first place in the order and the later entry's
            // data.
            if (!_byKey.contains(key))
                _order << key;
            _byKey.insert(key, std::make_shared<AgentContinuation>(std::move(*c)));
        }
    } else if (!autoOn && !s->agentResumeJobs().isEmpty()) {
        detach(s->setAgentResumeJobs(QString()), this, QStringLiteral("continuations dropped"));
    }
    adjustTimer();
    Q_EMIT changed();
}

// Writes the whole list in _order, so the sequence survives a reload. Without settings the timer
// and listeners are still brought up to date.
void AgentResume::save()
{
    if (_settings) {
        QJsonArray list;
        for (const QString &key : std::as_const(_order))
            list.append(_byKey.value(key)->toJson());
        detach(_settings->setAgentResumeJobs(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))),
               this, QStringLiteral("continuations save"));
    }
    adjustTimer();
    Q_EMIT changed();
}

// The timer runs only while there is something to wait for. It is made on first need and restarted
// only when idle, so frequent saves do not keep putting off the next tick.
void AgentResume::adjustTimer()
{
    if (_order.isEmpty() || _suspended) {
        if (_timer)
            _timer->stop();
        return;
    }
    if (!_timer) {
        _timer = new ClockTimer(this);
        _timer->setInterval(tickInterval);
        connect(_timer, &ClockTimer::timeout, this, [this] {
            detach(tick(), this, QStringLiteral("continuations tick"));
            // Emitted on each tick even if nothing was due, so that shown countdowns move on.
            Q_EMIT changed();
        });
    }
    if (!_timer->isActive())
        _timer->start();
}

bool AgentResume::timerRunning() const
{
    return _timer && _timer->isActive();
}

// Compares the pointer, not the key: an entry that schedule() has replaced under the same key is
// no longer stored. Code resuming after a wait relies on this to leave the newer entry alone.
bool AgentResume::stored(const ContinuationPtr &c) const
{
    return c && _byKey.value(c->key()) == c;
}

void AgentResume::remove(const ContinuationPtr &c)
{
    const QString key = c->key();
    _byKey.remove(key);
    _order.removeAll(key);
}

// True only if a new entry was stored. A waiting entry for the same chat keeps its time and takes
// over just the subagents. During a delivery, a time more than 2 s later means a new limit was
// hit: with an existing 12:00:00, 12:00:01 is the same stop and 12:00:03 replaces it. The
// replacement is a fresh object, so the delivery still running fails stored() and does not cancel
// it.
bool AgentResume::schedule(const AgentContinuation &c)
{
    if (!_enabled || _suspended)
        return false;
    const QString key = c.key();
    if (const ContinuationPtr existing = _byKey.value(key)) {
        if (!_delivering.contains(key) || c.at <= existing->at.addMSecs(2000)) {
            updateSubagents(existing, c.subagents);
            return false;
        }
    } else {
        _order << key;
    }
    auto fresh = std::make_shared<AgentContinuation>(c);
    fresh->status.clear();
    fresh->nextTry.reset();
    _byKey.insert(key, fresh);
    save();
    return true;
}

// Compares the lists in their stored JSON form, so repeated reports of the same subagents cause no
// write and no signal.
void AgentResume::updateSubagents(const ContinuationPtr &c, const QList<QMap<QString, QString>> &list)
{
    if (!stored(c))
        return;
    AgentContinuation probe = *c;
    probe.subagents = list;
    if (QJsonDocument(probe.toJson().value(QStringLiteral("subagents")).toArray()).toJson()
        == QJsonDocument(c->toJson().value(QStringLiteral("subagents")).toArray()).toJson())
        return;
    c->subagents = list;
    save();
}

// An outdated pointer is ignored, so a late caller cannot remove the entry that took its place.
void AgentResume::cancel(const ContinuationPtr &c)
{
    if (!stored(c))
        return;
    remove(c);
    save();
}

// Must build the key just as AgentContinuation::key() does, or the lookup finds nothing. Returns
// null if no entry waits for the chat.
ContinuationPtr AgentResume::forChat(const QString &project, const QString &lane, const QString &chat) const
{
    return _byKey.value(project + QLatin1Char('/') + lane + QLatin1Char('/') + chat);
}

// Soonest first; the stable sort leaves entries with equal times in the order they were scheduled.
QList<ContinuationPtr> AgentResume::forProject(const QString &project) const
{
    QList<ContinuationPtr> out;
    for (const QString &key : _order) {
        const ContinuationPtr c = _byKey.value(key);
        if (c->project == project)
            out << c;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ContinuationPtr &a, const ContinuationPtr &b) { return a->at < b->at; });
    return out;
}

QList<ContinuationPtr> AgentResume::continuations() const
{
    QList<ContinuationPtr> out;
    for (const QString &key : _order)
        out << _byKey.value(key);
    return out;
}

bool AgentResume::current(const ContinuationPtr &c) const
{
    return _enabled && !_suspended && stored(c);
}

bool AgentResume::sending(const ContinuationPtr &c) const
{
    return c && _delivering.contains(c->key());
}

// Nothing is removed or saved, so the continuations stay in the settings for a later start.
// schedule() and tick() do nothing from here on, but a delivery already running is not
// interrupted.
void AgentResume::suspend()
{
    _suspended = true;
    if (_timer)
        _timer->stop();
}

void AgentResume::dispose()
{
    if (_timer)
        _timer->stop();
    if (_listener)
        disconnect(_listener);
    _listener = {};
}

// Starts every due delivery before awaiting one, so a slow chat does not hold up the others.
// continuations() returns a copy, which matters because fire() can cancel an entry, and so change
// _order, before this loop ends.
QCoro::Task<void> AgentResume::tick()
{
    if (!_enabled || _suspended || !_deliver || !_scope)
        co_return;
    const CoGuard guard(this);
    const QString scope = *_scope;
    const QDateTime time = now();
    std::vector<QCoro::Task<void>> deliveries;
    for (const ContinuationPtr &c : continuations()) {
        // After a delay nextTry takes the place of the original time; without it, the entry would
        // be due again on the very next tick.
        const QDateTime due = c->nextTry ? *c->nextTry : c->at;
        if (time < due || _delivering.contains(c->key()))
            continue;
        // Marked before fire() starts, so that the next tick skips the entry and a schedule() made
        // during the delivery sees it as being sent.
        _delivering.insert(c->key());
        deliveries.push_back(fire(c, scope));
    }
    for (auto &delivery : deliveries) {
        co_await guard(delivery);
    }
}

QCoro::Task<void> AgentResume::fire(ContinuationPtr c, QString scope)
{
    const CoGuard guard(this);
    const QString key = c->key();
    try {
        const AppSettings *s = _settings;
        // The pause is tested before the age, so this function does not discard an entry for being
        // old while its project is paused.
        if (s && s->developmentPaused(c->project)) {
            c->status = QStringLiteral("Автопродолжение ждёт снятия паузы.");
            c->nextTry = now().addMSecs(pausedRetry.count());
        } else if (c->at <= now().addSecs(-std::chrono::seconds(expiry).count())) {
            cancel(c);
        } else {
            // Cleared first, so that a status found after the delivery is one set during it and
            // not left from an earlier try.
            c->status.clear();
            // A local copy keeps the callable alive through the wait, even if setDeliver()
            // replaces it meanwhile.
            const Deliver deliver = _deliver;
            auto delivering = deliver(c);
            const ResumeDelivery answer = co_await guard(delivering);
            // The account's scope may have changed, or the entry may have been cancelled or
            // replaced, during the wait; the answer then no longer concerns what is stored.
            if (_scope == scope && stored(c)) {
                if (answer == ResumeDelivery::wait) {
                    if (c->status.isEmpty())
                        c->status = QStringLiteral("Автопродолжение отложено. Повторю проверку через 30 секунд.");
                    c->nextTry = now().addMSecs(retryAfter.count());
                } else {
                    // Any answer other than wait ends the entry, so the message is not sent twice.
                    cancel(c);
                }
            }
        }
    } catch (...) {
        // Only this object's own end stops here; a delivery whose chat or
        // service went away (ContextGone of its own) is tried again.
        guard.check();
        if (_scope == scope && stored(c)) {
            c->status = QStringLiteral("Пока не удалось проверить готовность к продолжению. Попробую снова.");
            c->nextTry = now().addMSecs(retryAfter.count());
        }
    }
    // Reached on success, delay and failure alike. A key left in the set would keep tick() from
    // ever trying this chat again.
    _delivering.remove(key);
    Q_EMIT changed();
}
