/*
 * Turns JSON values, dates and task records into the short Russian texts of the stand-up pages. A
 * moment goes through at(), which moves it to local time, and is then cut into zero-padded parts
 * by two(); a bare day goes through day(), which keeps the date as written. The formatters check
 * validity first and return an empty text for an invalid date, because the name tables are indexed
 * straight from the date's parts. The functions keep no state besides constant tables built on
 * first use.
 */
#include "services/standups/standup_texts.h"

#include "models/json_read.h"

#include <QHash>

#include <cmath>

namespace StandupTexts {

// The order follows QDate::dayOfWeek(), which counts Monday as 1 and Sunday as 7, so when() and
// dayTitle() take index dayOfWeek() - 1. Reordering the names would shift their texts.
const QStringList &weekdays()
{
    static const QStringList names{QStringLiteral("Понедельник"), QStringLiteral("Вторник"), QStringLiteral("Среда"),
                                   QStringLiteral("Четверг"),     QStringLiteral("Пятница"), QStringLiteral("Суббота"),
                                   QStringLiteral("Воскресенье")};
    return names;
}

const QStringList &shortWeekdays()
{
    static const QStringList names{QStringLiteral("пн"), QStringLiteral("вт"), QStringLiteral("ср"),
                                   QStringLiteral("чт"), QStringLiteral("пт"), QStringLiteral("сб"),
                                   QStringLiteral("вс")};
    return names;
}

// Genitive, the case that follows a day number, as in "5 января". The index is QDate::month() - 1.
const QStringList &monthsGenitive()
{
    static const QStringList names{QStringLiteral("января"),  QStringLiteral("февраля"), QStringLiteral("марта"),
                                   QStringLiteral("апреля"),  QStringLiteral("мая"),     QStringLiteral("июня"),
                                   QStringLiteral("июля"),    QStringLiteral("августа"), QStringLiteral("сентября"),
                                   QStringLiteral("октября"), QStringLiteral("ноября"),  QStringLiteral("декабря")};
    return names;
}

const QStringList &monthsNominative()
{
    static const QStringList names{QStringLiteral("январь"),  QStringLiteral("февраль"), QStringLiteral("март"),
                                   QStringLiteral("апрель"),  QStringLiteral("май"),     QStringLiteral("июнь"),
                                   QStringLiteral("июль"),    QStringLiteral("август"),  QStringLiteral("сентябрь"),
                                   QStringLiteral("октябрь"), QStringLiteral("ноябрь"),  QStringLiteral("декабрь")};
    return names;
}

// A negative number is left unpadded: -5 gives "-5".
QString two(qint64 n)
{
    QString digits = QString::number(n);
    if (n >= 0 && digits.size() < 2)
        digits.prepend(QLatin1Char('0'));
    return digits;
}

namespace {

// The value's text as an ISO-8601 date-time in its own offset.
QDateTime parsed(const QJsonValue &value)
{
    return json_read::dateTime(value);
}

} // namespace

QDateTime at(const QJsonValue &value)
{
    const QDateTime time = parsed(value);
    return time.isValid() ? time.toLocalTime() : QDateTime();
}

QString when(const QJsonValue &value)
{
    const QDateTime local = at(value);
    // Must come before the table lookup: dayOfWeek() of an invalid date is 0, which would ask for
    // index -1.
    if (!local.isValid())
        return {};
    return QStringLiteral("%1, %2.%3 %4:%5")
        .arg(shortWeekdays().at(local.date().dayOfWeek() - 1), two(local.date().day()), two(local.date().month()),
             two(local.time().hour()), two(local.time().minute()));
}

QString day(const QJsonValue &value)
{
    const QString text = json_read::text(value).trimmed();
    // Neither reading converts to local time, so "2026-03-07T23:30:00Z" gives "07.03" in whatever
    // zone the user is.
    QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid())
        date = parsed(value).date();
    if (!date.isValid())
        return {};
    return QStringLiteral("%1.%2").arg(two(date.day()), two(date.month()));
}

// An exact moment wins over a day. A task with neither passes an empty string to day() and so gets
// an empty text.
QString dueOf(const TeamTask &task)
{
    const QDateTime due = at(task.dueAt);
    if (due.isValid())
        return QStringLiteral("%1.%2 %3:%4")
            .arg(two(due.date().day()), two(due.date().month()), two(due.time().hour()), two(due.time().minute()));
    return day(task.dueDate.value_or(QString()));
}

QStringList dueAndOrigin(const TeamTask &task)
{
    QStringList parts;
    // "due_date" decides whether this part appears, while dueOf() prefers "due_at" for its
    // wording: with both set, the part reads "к 07.03 16:00".
    if (task.dueDate)
        parts << QStringLiteral("к ") + dueOf(task);
    if (!task.duePhrase.isEmpty())
        parts << QStringLiteral("«%1»").arg(task.duePhrase);
    if (!task.sourceQuote.isEmpty())
        parts << QStringLiteral("как сказано: «%1»").arg(task.sourceQuote);
    return parts;
}

QString isoDay(const QDate &date)
{
    if (!date.isValid())
        return {};
    // Zero-padded month and day make these texts sort as their dates do, as long as the years have
    // four digits.
    return QStringLiteral("%1-%2-%3").arg(QString::number(date.year()), two(date.month()), two(date.day()));
}

QString mmss(double seconds)
{
    // NaN and infinity are caught before the conversion to a whole number and count as 0. Negative
    // values end at 0 as well. For 3723.9 the whole is 3723, split into 1 h, 2 min and 3 s:
    // "1:02:03".
    const qint64 whole = std::isfinite(seconds) ? std::max<qint64>(0, json_read::clamped(std::floor(seconds))) : 0;
    const qint64 hours = whole / 3600;
    const qint64 minutes = (whole % 3600) / 60;
    const qint64 rest = whole % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(QString::number(hours), two(minutes), two(rest));
    return QStringLiteral("%1:%2").arg(two(minutes), two(rest));
}

// A value that does not read as a number counts as 0 and shows "00:00", not an empty text.
QString mmss(const QJsonValue &seconds)
{
    return mmss(json_read::number(seconds).value_or(0.0));
}

QString key(const QDate &date)
{
    return isoDay(date);
}

// Writes the clock time as `time` holds it, without a zone change; timeOf() passes a moment that
// at() has already made local.
QString hhmm(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    return QStringLiteral("%1:%2").arg(two(time.time().hour()), two(time.time().minute()));
}

QString dayTitle(const QDate &date)
{
    if (!date.isValid())
        return {};
    // The day number is not padded here, unlike in day(): 2026-01-05 is a Monday, so index 0 and
    // month index 0 give "Понедельник, 5 января".
    return QStringLiteral("%1, %2 %3")
        .arg(weekdays().at(date.dayOfWeek() - 1), QString::number(date.day()), monthsGenitive().at(date.month() - 1));
}

QString timeOf(const TeamTask &task)
{
    return hhmm(at(task.dueAt));
}

QString meetingStatus(const QString &status)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("scheduled"), QStringLiteral("запланирована")},
        {QStringLiteral("live"), QStringLiteral("идёт")},
        {QStringLiteral("ended"), QStringLiteral("завершена")},
        {QStringLiteral("processing"), QStringLiteral("разбирается")},
        {QStringLiteral("transcribed"), QStringLiteral("разобрана")},
        {QStringLiteral("failed"), QStringLiteral("разбор не удался")},
    };
    // The status doubles as the default value, so one that is not in the table is shown as it
    // came.
    return labels.value(status, status);
}

QString taskStatus(const QString &status)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("draft"), QStringLiteral("черновик")},
        {QStringLiteral("open"), QStringLiteral("в работе")},
        {QStringLiteral("done"), QStringLiteral("сделана")},
        {QStringLiteral("cancelled"), QStringLiteral("отменена")},
    };
    return labels.value(status, status);
}

} // namespace StandupTexts
