#pragma once
// The one set of formatters for numbers, durations and times shown to the
// user or written into logs and file names. JSON values become text through
// json_read::text (models/json_read.h).
#include <QDateTime>
#include <QString>

#include <chrono>

namespace TextFormat {

// A number with a fixed count of decimals and a point: decimal(2.345, 1) = "2.3".
QString decimal(double value, int decimals = 1);
// Seconds of a duration: whole seconds as "3", others with one decimal, "2.5".
QString seconds(std::chrono::milliseconds duration);
// Seconds with one decimal always: "0.4", "12.0".
QString secondsTenths(std::chrono::milliseconds duration);
// Local wall-clock time "HH:mm:ss".
QString clockTime(const QDateTime &at);
// Local wall-clock time with milliseconds "HH:mm:ss.zzz".
QString clockTimeMs(const QDateTime &at);
// Local day and time "dd.MM HH:mm".
QString dayTime(const QDateTime &at);
// Local date and time "dd.MM.yyyy HH:mm".
QString dateTime(const QDateTime &at);
// Local time for file names "yyyyMMdd-HHmmss".
QString fileStamp(const QDateTime &at);
// Local ISO form with milliseconds and no zone "yyyy-MM-ddTHH:mm:ss.zzz".
QString localIso(const QDateTime &at);

} // namespace TextFormat
