/*
 * Keeps a bounded, time-ordered journal of AI traffic in memory and tells listeners about changes
 * in batches. Entries come in through add(), either straight from callers or from pollPlatform(),
 * which fetches the service's items after a cursor and lets addPlatform() split each into request
 * and answer entries. The journal takes nothing until it is enabled, normally by refreshAccess()
 * finding a token, and startPlatform() does nothing before that. A generation number raised by
 * reset() lets a poll that was waiting see that its answer is out of date. The static helpers at
 * the end build the token and speed line kept as an entry's meta.
 */
#include "services/ai_log/ai_log.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "core/text_format.h"
#include "models/json_read.h"
#include "services/api/nolva_api_agents.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {

// Returns a reference to the pointer, so instance() and resetForTests() can both replace it.
AiLog *&slot()
{
    static AiLog *log = nullptr;
    return log;
}

// The default fetch: turns the service's list of objects into the QJsonArray that PlatformFetch
// promises.
QCoro::Task<QJsonArray> fetchFromService(qint64 after, int limit)
{
    auto request = NolvaApi::aiLog(after, limit);
    const QList<QJsonObject> items = co_await std::move(request);
    QJsonArray out;
    for (const QJsonObject &item : items)
        out.append(item);
    co_return out;
}

bool tokenStored()
{
    const AppSettings *settings = AppSettings::instance();
    // A token of spaces only counts as none, and so do settings that are not there yet.
    return settings && !settings->token().trimmed().isEmpty();
}

AiLog::PlatformFetch &fetchHook()
{
    static AiLog::PlatformFetch fetch = fetchFromService;
    return fetch;
}

AiLog::TokenPresent &tokenHook()
{
    static AiLog::TokenPresent probe = tokenStored;
    return probe;
}

// A platform call's length: never negative, and at most a century, so the
// start time stays a valid date.
std::chrono::milliseconds callLength(double ms)
{
    constexpr double century = 100.0 * 365 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(json_read::clamped(std::clamp(ms, 0.0, century)));
}

QString rate(double value)
{
    if (value >= 10)
        return TextFormat::decimal(std::round(value), 0);
    return TextFormat::decimal(value, 1);
}

std::optional<double> number(const QJsonObject &o, const QString &key)
{
    return json_read::number(o.value(key));
}

// False for a platform item whose call length, messages or usage has the
// wrong type (null counts as absent).
bool takeable(const QJsonObject &item)
{
    const auto wrong = [&item](const char *key, bool (QJsonValue::*is)() const) {
        const QJsonValue value = item.value(QLatin1String(key));
        return !value.isUndefined() && !value.isNull() && !(value.*is)();
    };
    return !wrong("duration_ms", &QJsonValue::isDouble) && !wrong("messages", &QJsonValue::isArray)
        && !wrong("usage", &QJsonValue::isObject);
}

QString skippedText(const QJsonObject &item)
{
    const QJsonValue id = item.value(QStringLiteral("id"));
    if (id.isUndefined() || id.isNull())
        return QStringLiteral("без id");
    return QStringLiteral("id ") + json_read::text(id);
}

} // namespace

// An empty context or meta leaves out its separator or line, so the text follows the heading
// directly.
QString AiLogEntry::copyText() const
{
    QString out
        = QLatin1Char('[') + AiLog::fullStamp(at) + QStringLiteral("] ") + source + QStringLiteral(" · ") + title;
    if (!context.isEmpty())
        out += QStringLiteral(" · ") + context;
    out += QLatin1Char('\n');
    if (!meta.isEmpty())
        out += meta + QLatin1Char('\n');
    return out + text;
}

AiLog::AiLog() = default;

AiLog *AiLog::instance()
{
    if (!slot()) {
        slot() = new AiLog();
        TestResets::add(QStringLiteral("AiLog"), &AiLog::resetForTests);
    }
    return slot();
}

void AiLog::resetForTests()
{
    // The timers are children of the journal and go with it; a pointer taken from instance()
    // earlier is dangling after this.
    delete slot();
    slot() = nullptr;
    fetchHook() = fetchFromService;
    tokenHook() = tokenStored;
}

void AiLog::setPlatformFetch(PlatformFetch fetch)
{
    fetchHook() = std::move(fetch);
}
void AiLog::setTokenPresent(TokenPresent probe)
{
    tokenHook() = std::move(probe);
}

void AiLog::setEnabled(bool enabled)
{
    // Listeners hear only of a real change. Turning the journal off keeps the entries and the poll
    // timer; add() and pollPlatform() check the flag themselves.
    if (_enabled == enabled)
        return;
    _enabled = enabled;
    Q_EMIT changed();
}

bool AiLog::platformPolling() const
{
    return _pollTimer != nullptr;
}

// Keeps the head and the tail in equal halves. A text of 200010 characters keeps its first and
// last 100000 with a note that 10 were cut, so the result is slightly longer than clipLimit.
QString AiLog::clip(const QString &text)
{
    if (text.size() <= clipLimit)
        return text;
    const qsizetype cut = text.size() - clipLimit;
    return text.left(clipLimit / 2) + QStringLiteral("\n\n…[вырезано ") + QString::number(cut)
        + QStringLiteral(" символов]…\n\n") + text.right(clipLimit / 2);
}

void AiLog::add(const QString &source, AiLogKind kind, const QString &title, const QString &text,
                std::optional<QDateTime> at, const QString &context, const QString &meta)
{
    // Checked before the number is taken, so entries refused while disabled leave no gap in seq.
    if (!_enabled)
        return;
    AiLogEntry entry;
    entry.seq = ++_seq;
    // A given time is stored as it came, and its epoch value is the sort key; otherwise the
    // clock's time serves as both.
    const qint64 ms = at ? at->toMSecsSinceEpoch() : Clock::instance()->nowMs();
    entry.at = at ? *at : localStamp(ms);
    entry.source = source;
    entry.kind = kind;
    entry.title = title;
    entry.text = clip(text);
    entry.context = context;
    entry.meta = meta;
    insert(std::move(entry), ms);
    notifySoon();
}

// The second is rounded down for times before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1, where
// plain division would give 0 and mix two different seconds.
QDateTime AiLog::localStamp(qint64 ms)
{
    // The zone's offset is read once a second (zones change it on whole
    // seconds); the stamp carries it, so its date and time read local.
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != _stampSecond) {
        _stampSecond = second;
        _stampOffset = QDateTime::fromMSecsSinceEpoch(second * 1000).offsetFromUtc();
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, _stampOffset);
}

// Keeps _entries and _atMs sorted by time and equal in length, and _chars equal to the sum of the
// text sizes. Other code that changes one of the three must change the others.
void AiLog::insert(AiLogEntry entry, qint64 key)
{
    qsizetype index = _entries.size();
    // Searches from the end, since new entries mostly belong there. An equal time stops the
    // search, so entries of the same millisecond stay in order of arrival: 20 put into 10, 20, 20,
    // 30 lands just before 30.
    while (index > 0 && _atMs.at(index - 1) > key)
        --index;
    _chars += entry.text.size();
    _entries.insert(index, std::move(entry));
    _atMs.insert(index, key);
    qsizetype drop = 0;
    // Counts the oldest entries to drop until both limits hold, and the last remaining entry is
    // never counted. An entry dated before all the others lands at the front, so in a full journal
    // it may be dropped at once.
    while (drop < _entries.size() - 1 && (_entries.size() - drop > maxEntries || _chars > maxChars)) {
        _chars -= _entries.at(drop).text.size();
        ++drop;
    }
    if (drop > 0) {
        // One removal for the whole run moves the remaining entries once rather than once per
        // dropped entry.
        _entries.remove(0, drop);
        _atMs.remove(0, drop);
    }
}

// Joins a burst of additions into one changed() signal. The first add starts the timer and later
// ones find it running; it is not restarted, so steady traffic cannot put the signal off for ever.
void AiLog::notifySoon()
{
    if (_notifyTimer)
        return;
    _notifyTimer = new ClockTimer(this);
    _notifyTimer->setSingleShot(true);
    connect(_notifyTimer, &ClockTimer::timeout, this, [this] {
        // The timer is inside its own signal here, so it must not be deleted directly. The pointer
        // is cleared before changed() so that a listener which adds an entry can start a new
        // timer.
        _notifyTimer->deleteLater();
        _notifyTimer = nullptr;
        Q_EMIT changed();
    });
    _notifyTimer->start(std::chrono::milliseconds(notifyMs));
}

// Empties the view only: the cursor and numbering stay, so platform items already taken are not
// fetched again.
void AiLog::clear()
{
    _entries.clear();
    _atMs.clear();
    _chars = 0;
    Q_EMIT changed();
}

// Back to a disabled, empty journal that would read the platform from the start. _seq is kept, so
// later entries do not reuse the numbers of earlier ones.
void AiLog::reset()
{
    _enabled = false;
    _entries.clear();
    _atMs.clear();
    _chars = 0;
    _cursor = 0;
    // A poll still waiting belongs to the journal before the reset: its
    // answer is dropped and it no longer holds the next poll back.
    ++_generation;
    _polling = false;
    stopPlatform();
    Q_EMIT changed();
}

// With a token the existing entries stay and the journal opens; without one, reset() wipes it and
// stops the polling. Listeners are told in both cases, even if nothing changed.
bool AiLog::refreshAccess()
{
    const auto &probe = tokenHook();
    if (probe && probe()) {
        _enabled = true;
        Q_EMIT changed();
        return true;
    }
    reset();
    return false;
}

void AiLog::startPlatform()
{
    // Calling this again while polling runs is harmless: the existing timer stays.
    if (!_enabled || _pollTimer)
        return;
    _pollTimer = new ClockTimer(this);
    connect(_pollTimer, &ClockTimer::timeout, this,
            [this] { detach(pollPlatform(), this, QStringLiteral("AI log platform poll")); });
    _pollTimer->start(std::chrono::milliseconds(platformPollMs));
    // The first poll starts now, so an opened panel need not wait for the first 2000 ms tick.
    detach(pollPlatform(), this, QStringLiteral("AI log platform poll"));
}

// Ends the ticks but not a poll already waiting: its items are still taken unless the journal is
// reset or disabled meanwhile.
void AiLog::stopPlatform()
{
    if (!_pollTimer)
        return;
    _pollTimer->stop();
    _pollTimer->deleteLater();
    _pollTimer = nullptr;
}

QCoro::Task<void> AiLog::pollPlatform()
{
    // One poll at a time. If an answer takes longer than the 2000 ms tick, the ticks in between
    // return here; two polls sharing a cursor would log the same items twice.
    if (_polling || !_enabled)
        co_return;
    // A copy, because setPlatformFetch() may replace the hook while this coroutine waits, and the
    // running task may still need the function it came from.
    const PlatformFetch fetch = fetchHook();
    if (!fetch)
        co_return;
    const CoGuard guard(this);
    const quint64 generation = _generation;
    _polling = true;
    try {
        const qint64 after = _cursor;
        // The first request takes at most 30 items as a short history; later ones ask for up to
        // 200 to catch up with what is new.
        auto task = fetch(after, after == 0 ? 30 : 200);
        const QJsonArray items = co_await guard(task);
        // An answer to the journal before a reset (sign-out) is dropped.
        const bool current = generation == _generation && _enabled;
        const QJsonArray taken = current ? items : QJsonArray();
        for (const QJsonValue &v : taken) {
            if (!v.isObject())
                continue;
            const QJsonObject item = v.toObject();
            // An item that cannot be taken is passed over with a note, so the
            // items after it still arrive while the service keeps it.
            if (takeable(item))
                addPlatform(item);
            else
                add(QStringLiteral("Helper"), AiLogKind::info, QStringLiteral("Запись журнала платформы пропущена"),
                    skippedText(item));
            // The cursor also moves past an item that was skipped; otherwise each poll would fetch
            // it again and log the same note. An item without a numeric id leaves the cursor where
            // it was.
            if (const auto id = json_read::number(item.value(QStringLiteral("id"))))
                _cursor = json_read::clamped(*id);
        }
    } catch (...) {
        // A failed poll ends silently; the next tick asks again.
    }
    // The guard is tested before any member is read. The generation check keeps a poll from before
    // a reset from clearing the flag that a newer poll has set.
    if (guard && generation == _generation)
        _polling = false;
}

// One item becomes a request entry per message, dated at the start of the call, and then one
// answer or error entry dated at its end.
void AiLog::addPlatform(const QJsonObject &item)
{
    QDateTime end = json_read::dateTime(item.value(QStringLiteral("ts")));
    // Without a readable time the item is dated now, which puts it among the newest entries.
    if (!end.isValid())
        end = Clock::instance()->now();
    const QString source = QStringLiteral("Платформа · ") + json_read::text(item.value(QStringLiteral("model")));
    QStringList parts;
    for (const char *key : {"project", "purpose"}) {
        const QString part = json_read::text(item.value(QLatin1String(key)));
        if (!part.isEmpty())
            parts << part;
    }
    const QString context = parts.join(QStringLiteral(" · "));
    std::optional<std::chrono::milliseconds> elapsed;
    if (const auto ms = json_read::number(item.value(QStringLiteral("duration_ms"))))
        elapsed = callLength(*ms);
    // "ts" is taken as the end of the call: with an end at 12:00:05 and 2000 ms the requests are
    // dated 12:00:03. insert() then sorts them in among entries logged in the meantime.
    const QDateTime begin = elapsed ? end.addMSecs(-elapsed->count()) : end;
    for (const QJsonValue &m : item.value(QStringLiteral("messages")).toArray()) {
        if (!m.isObject())
            continue;
        const QJsonObject msg = m.toObject();
        add(source, AiLogKind::request, json_read::text(msg.value(QStringLiteral("role"))),
            json_read::text(msg.value(QStringLiteral("text"))), begin, context);
    }
    // The service sends one flat usage object, while statsFrom() expects token totals in usage and
    // counts and speeds in timings, so the keys are sorted into the two. "cached_tokens" is
    // renamed to the "cache_n" that statsFrom() looks for.
    const QJsonObject usageIn = item.value(QStringLiteral("usage")).toObject();
    QJsonObject usage, timings;
    for (const char *key : {"prompt_tokens", "completion_tokens"})
        if (usageIn.contains(QLatin1String(key)))
            usage.insert(QLatin1String(key), usageIn.value(QLatin1String(key)));
    for (const char *key : {"prompt_n", "prompt_per_second", "predicted_n", "predicted_per_second"})
        if (usageIn.contains(QLatin1String(key)))
            timings.insert(QLatin1String(key), usageIn.value(QLatin1String(key)));
    if (usageIn.contains(QStringLiteral("cached_tokens")))
        timings.insert(QStringLiteral("cache_n"), usageIn.value(QStringLiteral("cached_tokens")));
    const QString meta = statsFrom(elapsed, timings, usage);
    const QString error = json_read::text(item.value(QStringLiteral("error")));
    // An error text takes the place of the answer; an item that has both is logged as the error
    // alone.
    if (!error.isEmpty())
        add(source, AiLogKind::error, QStringLiteral("Ошибка"), error, end, context, meta);
    else
        add(source, AiLogKind::response, QStringLiteral("Ответ"), json_read::text(item.value(QStringLiteral("answer"))),
            end, context, meta);
}

// For example, 1234567.4 is rounded and written as 1, 234 and 567 with narrow spaces between. NaN
// counts as 0 and an infinity becomes a number of about 9.2e18 with its sign.
QString AiLog::count(double n)
{
    // Rounded as a double and written digit by digit: no conversion to a
    // 64-bit integer, which a huge count would overflow.
    double rounded = std::isfinite(n) ? std::round(n) : (std::isnan(n) ? 0.0 : std::copysign(9.2233720368547758e18, n));
    if (rounded == 0)
        rounded = 0; // no "-0"
    const QString digits = TextFormat::decimal(std::fabs(rounded), 0);
    QString out;
    const qsizetype len = digits.size();
    for (qsizetype i = 0; i < len; ++i) {
        // A separator goes where the digits left are a multiple of three: with seven digits that
        // is before the second and the fifth. The sign is added afterwards so that it is not
        // counted.
        if (i > 0 && (len - i) % 3 == 0)
            out += QChar(0x202F);
        out += digits.at(i);
    }
    return rounded < 0 ? QLatin1Char('-') + out : out;
}

// The order of the parts is fixed: request, answer, reading speed, generating speed, time. The
// cached amount appears only inside the request part, so without requestTokens it is not shown.
QString AiLog::stats(std::optional<double> answerTokens, std::optional<double> requestTokens, bool approx,
                     std::optional<double> cached, std::optional<std::chrono::milliseconds> elapsed,
                     std::optional<double> generate, std::optional<double> read)
{
    QStringList parts;
    if (requestTokens) {
        QString part = QStringLiteral("запрос ") + count(*requestTokens) + QStringLiteral(" ток.");
        if (cached && *cached > 0)
            part += QStringLiteral(" (из кэша ") + count(*cached) + QLatin1Char(')');
        parts << part;
    }
    if (answerTokens)
        parts << QStringLiteral("ответ ") + count(*answerTokens) + QStringLiteral(" ток.");
    // A speed of zero or less tells the reader nothing and is left out.
    if (read && *read > 0)
        parts << QStringLiteral("чтение ") + rate(*read) + QStringLiteral(" ток/с");
    if (generate && *generate > 0)
        parts << QStringLiteral("генерация ") + (approx ? QStringLiteral("≈") : QString()) + rate(*generate)
                + QStringLiteral(" ток/с");
    if (elapsed)
        parts << TextFormat::secondsTenths(*elapsed) + QStringLiteral(" с");
    return parts.join(QStringLiteral(" · "));
}

QString AiLog::statsOf(const std::optional<QJsonObject> &response, std::optional<std::chrono::milliseconds> elapsed)
{
    QJsonObject usage, timings;
    if (response) {
        usage = json_read::object(response->value(QStringLiteral("usage")));
        timings = json_read::object(response->value(QStringLiteral("timings")));
    }
    return statsFrom(elapsed, timings, usage);
}

// Prefers the totals in usage and falls back to the timings. The answer comes from
// "completion_tokens" or else "predicted_n"; the cached amount from "cache_n" or else from the
// usage details.
QString AiLog::statsFrom(std::optional<std::chrono::milliseconds> elapsed, const QJsonObject &timings,
                         const QJsonObject &usage)
{
    std::optional<double> answer = number(usage, QStringLiteral("completion_tokens"));
    if (!answer)
        answer = number(timings, QStringLiteral("predicted_n"));
    const std::optional<double> request = number(usage, QStringLiteral("prompt_tokens"));
    std::optional<double> cached = number(timings, QStringLiteral("cache_n"));
    if (!cached)
        cached = number(json_read::object(usage.value(QStringLiteral("prompt_tokens_details"))),
                        QStringLiteral("cached_tokens"));
    std::optional<double> read;
    const auto promptN = number(timings, QStringLiteral("prompt_n"));
    // With no prompt tokens processed, for instance when all came from the cache, a reading speed
    // has no meaning.
    if (promptN && *promptN > 0)
        read = number(timings, QStringLiteral("prompt_per_second"));
    std::optional<double> generate = number(timings, QStringLiteral("predicted_per_second"));
    // Must be set before the fallback below fills generate: it marks a speed worked out here
    // rather than reported. 300 tokens in 6000 ms give 50, shown with "≈".
    const bool approx = !generate.has_value();
    if (!generate && answer && elapsed) {
        const double seconds = double(elapsed->count()) / 1000.0;
        // A duration of 0 ms would divide by zero, so then no speed is given.
        if (seconds > 0)
            generate = *answer / seconds;
    }
    return stats(answer, request, approx, cached, elapsed, generate, read);
}

QString AiLog::stamp(const QDateTime &at)
{
    return TextFormat::clockTimeMs(at);
}

// Converts to local time first, so the date and the clock part agree even for a time given in
// another zone.
QString AiLog::fullStamp(const QDateTime &at)
{
    const QDateTime local = at.toLocalTime();
    return local.toString(QStringLiteral("dd.MM.")) + QString::number(local.date().year()) + QLatin1Char(' ')
        + stamp(local);
}
