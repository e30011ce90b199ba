#pragma once
// The texts the stand-up pages write days, times, durations and states
// with. Every reader is lenient: a value that is absent or does not parse
// gives an empty text, never a failure. Local time is the system's zone.
#include "models/standup_records.h"

#include <QDate>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace StandupTexts {

// Monday first.
const QStringList &weekdays();         // "Понедельник" …
const QStringList &shortWeekdays();    // "пн" …
const QStringList &monthsGenitive();   // "января" …
const QStringList &monthsNominative(); // "январь" …

// Digits left-padded with zeros to two characters (7 → "07", 123 → "123").
QString two(qint64 n);
// An ISO-8601 date-time in local time; invalid when absent or unparsable.
QDateTime at(const QJsonValue &value);
// "пн, 03.02 09:05" of an ISO-8601 date-time, in local time.
QString when(const QJsonValue &value);
// "07.03" of an ISO-8601 day or date-time, as written (no zone change).
QString day(const QJsonValue &value);
// A task's due moment: "07.03 16:00" of "due_at" in local time, else day() of "due_date".
QString dueOf(const TeamTask &task);
// A task's or draft's due and origin as shown under its title: "к 07.03",
// "«до пятницы»" (its due phrase), "как сказано: «…»" (its source quote).
QStringList dueAndOrigin(const TeamTask &task);
// "2026-03-07".
QString isoDay(const QDate &date);
// Seconds (cut down, never below 0) as "01:15", from an hour on "1:02:03".
QString mmss(const QJsonValue &seconds);
QString mmss(double seconds);
// The calendar's day key: "2026-03-07" of a local date.
QString key(const QDate &date);
// "09:05"; empty for an invalid time.
QString hhmm(const QDateTime &time);
// "Понедельник, 5 января".
QString dayTitle(const QDate &date);
// "HH:MM" of a task's "due_at" in local time; empty when absent or unparsable.
QString timeOf(const TeamTask &task);

// "запланирована", "идёт", …; another status as it came.
QString meetingStatus(const QString &status);
// "черновик", "в работе", "сделана", "отменена"; another status as it came.
QString taskStatus(const QString &status);

} // namespace StandupTexts
