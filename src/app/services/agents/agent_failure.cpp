/*
 * Reads the error texts of agents and providers: what kind of failure it is, and when work may go
 * on. Waiting times are counted from the given moment; reset times are read in local time, with
 * the missing year or day chosen relative to that moment. Text that cannot be read yields no time,
 * so callers must handle an empty result.
 */
#include "services/agents/agent_failure.h"

#include <QMap>
#include <QRegularExpression>
#include <cmath>

AgentFailure classifyAgentFailure(const QString &text)
{
    static const QRegularExpression quota(QStringLiteral("insufficient[_ ]quota|quota exceeded|exceeded your current "
                                                         "quota|billing[_ ]hard[_ ]limit|out of credits|usage limit"));
    static const QRegularExpression login(
        QStringLiteral("unauthorized|authentication (failed|required)|invalid[_ ]api[_ ]key|\\b401\\b"));
    static const QRegularExpression rate(QStringLiteral("\\b429\\b|rate[_ -]limit|too many requests"));
    // The patterns are written in lower case and match case, so the text is lowered first.
    const QString lower = text.toLower();
    // The order decides mixed texts: "429 insufficient_quota" is a quota failure, not a rate limit
    // that a short wait would cure.
    if (quota.match(lower).hasMatch())
        return AgentFailure::quota;
    if (login.match(lower).hasMatch())
        return AgentFailure::login;
    if (rate.match(lower).hasMatch())
        return AgentFailure::rateLimit;
    return AgentFailure::other;
}

std::optional<QDateTime> providerRetryAt(const QString &text, const QDateTime &now)
{
    // Hours and days are read as such; a unit we do not know gives no time
    // rather than a wrong one.
    static const QRegularExpression re(
        QStringLiteral(
            "(?:retry[- ]after\\s*[:=]?|(?:try again|retry) in)\\s*(\\d+(?:\\.\\d+)?)\\s*"
            "(ms|milliseconds?|minutes?|mins?\\b|m\\b|seconds?|secs?\\b|s\\b|hours?|hrs?\\b|h\\b|days?|d\\b)?"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString unit = m.captured(2).toLower();
    // A number without a unit means seconds, unless a word follows: "try again in 2 weeks" gives
    // no time instead of two seconds.
    if (unit.isEmpty()) {
        const QString rest = text.mid(m.capturedEnd(0));
        if (!rest.isEmpty() && rest.at(0).isLetter())
            return std::nullopt;
    }
    double factor = 1000;
    // Milliseconds must be tested before the single letter "m", or they would count as minutes.
    // "try again in 1.5 minutes" gives 1.5 * 60000 = 90000 ms.
    if (unit == QLatin1String("ms") || unit.startsWith(QLatin1String("millisecond")))
        factor = 1;
    else if (unit.startsWith(QLatin1Char('m')))
        factor = 60000;
    else if (unit.startsWith(QLatin1Char('h')))
        factor = 3600000;
    else if (unit.startsWith(QLatin1Char('d')))
        factor = 86400000;
    // Rounding up keeps the moment from falling before the stated delay. The upper bound is 365
    // days in milliseconds, which also keeps a huge number within range for the cast.
    double delay = std::ceil(m.captured(1).toDouble() * factor);
    delay = std::clamp(delay, 0.0, 31536000000.0);
    return now.addMSecs(qint64(delay));
}

namespace {

// Three letters decide, so "Sep", "Sept" and "September" all give 9; an unknown word gives 0.
int monthOf(const QString &word)
{
    static const QMap<QString, int> months{{"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4},  {"may", 5},  {"jun", 6},
                                           {"jul", 7}, {"aug", 8}, {"sep", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12}};
    return months.value(word.left(3).toLower(), 0);
}

// "12 am" becomes 0, "12 pm" stays 12 and "3 p.m." becomes 15. Without a suffix the hour is taken
// as 24-hour time.
int hourWithSuffix(int hour, QString suffix)
{
    suffix = suffix.toLower().remove(QLatin1Char('.'));
    if (suffix == QLatin1String("pm") && hour < 12)
        return hour + 12;
    if (suffix == QLatin1String("am") && hour == 12)
        return 0;
    return hour;
}

// Accepts the month before or after the day, as in "resets Jan 2 at 3pm" or "resets 2 Jan 15:00".
// The text has no year, so it is worked out from now.
std::optional<QDateTime> dated(const QString &text, const QDateTime &now)
{
    static const QRegularExpression re(
        QStringLiteral(
            "reset[s]?\\s+(?:(?<mon1>[a-z]{3,9})\\.?\\s+(?<day1>\\d{1,2})|(?<day2>\\d{1,2})\\s+(?<mon2>[a-z]{3,9})\\.?)"
            "(?:,?\\s*(?:at\\s*)?|\\s+)(?<h>\\d{1,2})(?:[:.](?<min>\\d{2}))?\\s*(?<sfx>[ap]\\.?m\\.?)?"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString monthWord = m.captured(u"mon1").isEmpty() ? m.captured(u"mon2") : m.captured(u"mon1");
    const int month = monthOf(monthWord);
    if (month == 0)
        return std::nullopt;
    const int day = (m.captured(u"day1").isEmpty() ? m.captured(u"day2") : m.captured(u"day1")).toInt();
    const int hour = hourWithSuffix(m.captured(u"h").toInt(), m.captured(u"sfx"));
    const int minute = m.captured(u"min").isEmpty() ? 0 : m.captured(u"min").toInt();
    if (hour > 23 || minute > 59)
        return std::nullopt;
    const QDateTime local = now.toLocalTime();
    const QDate date(local.date().year(), month, day);
    if (!date.isValid())
        return std::nullopt;
    const QDateTime moment(date, QTime(hour, minute), Qt::LocalTime);
    // A date more than a day in the past belongs to next year: on 30 December, "Jan 2" means the
    // coming January. One that passed within the last day stays as it is, so the result can lie
    // before now.
    if (moment.secsTo(local) > 24 * 3600) {
        const QDate next(local.date().year() + 1, month, day);
        if (!next.isValid())
            return std::nullopt;
        return QDateTime(next, QTime(hour, minute), Qt::LocalTime);
    }
    return moment;
}

std::optional<QDateTime> timeOfDay(const QString &text, const QDateTime &now)
{
    static const QRegularExpression re(
        QStringLiteral("reset[s]?\\s*(?:at\\s*)?(\\d{1,2})(?:[:.](\\d{2}))?\\s*([ap]\\.?m\\.?)?"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // A bare number is not taken for a time: "resets 5" gives nothing, while "resets 5pm" and
    // "resets 5:00" do.
    if (m.captured(2).isEmpty() && m.captured(3).isEmpty())
        return std::nullopt;
    const int hour = hourWithSuffix(m.captured(1).toInt(), m.captured(3));
    const int minute = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    if (hour > 23 || minute > 59)
        return std::nullopt;
    const QDateTime local = now.toLocalTime();
    const QDateTime moment(local.date(), QTime(hour, minute), Qt::LocalTime);
    // At 23:30, "resets 1am" lies 22.5 hours back and moves on by 24 hours. At 15:30, "resets 3pm"
    // is only half an hour old and stays today, already past.
    if (moment.secsTo(local) > 3600)
        return moment.addSecs(24 * 3600);
    return moment;
}

} // namespace

// The dated form is tried first; when it gives nothing, even because of an unknown month, the time
// of day alone is tried.
std::optional<QDateTime> parseSessionResetAt(const QString &text, const QDateTime &now)
{
    if (auto d = dated(text, now))
        return d;
    return timeOfDay(text, now);
}

// Needs both a limit phrase and "reset", so "usage limit reached" alone is false here, though
// classifyAgentFailure() calls it a quota failure.
bool looksLikeSessionLimit(const QString &text)
{
    const QString lower = text.toLower();
    return (lower.contains(QLatin1String("session limit")) || lower.contains(QLatin1String("usage limit"))
            || lower.contains(QLatin1String("weekly limit")))
        && lower.contains(QLatin1String("reset"));
}
