/*
 * Formats numbers, durations and times as text, without keeping state. The duration functions
 * convert milliseconds to seconds and share decimal; the time functions convert to local time
 * first, so a UTC value shows the local hour. An invalid QDateTime gives an empty string.
 */
#include "core/text_format.h"

namespace TextFormat {

QString decimal(double value, int decimals)
{
    // A negative count is raised to 0: decimal(2.7, -1) gives "3".
    return QString::number(value, 'f', std::max(0, decimals));
}

QString seconds(std::chrono::milliseconds duration)
{
    // Only exact multiples lose the decimal: 3000 ms gives "3", but 2960 ms is rounded to "3.0".
    if (duration.count() % 1000 == 0)
        return QString::number(duration.count() / 1000);
    return decimal(double(duration.count()) / 1000.0, 1);
}

QString secondsTenths(std::chrono::milliseconds duration)
{
    return decimal(double(duration.count()) / 1000.0, 1);
}

QString clockTime(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString clockTimeMs(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString dayTime(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

QString dateTime(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString fileStamp(const QDateTime &at)
{
    // Two stamps within the same second are equal.
    return at.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString localIso(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace TextFormat
