/*
 * Turns a notice's kind, error flag and time into what the toasts and the history list show.
 * alarming() is the shared rule behind both the red tone and the errors filter, so the two agree.
 * The ids from filters() are what isFilter() accepts and matches() interprets.
 */
#include "ui/notices/notice_views.h"

#include "core/nolva_theme.h"
#include "ui/common/material_icons.h"

namespace NoticeViews {

QString iconOf(NoticeKind kind)
{
    // There is no default case, so compilers that warn about unhandled enum values can point at a
    // new kind; until it is added here it gets the general icon below.
    switch (kind) {
    case NoticeKind::chat:
        return QStringLiteral("chat_bubble_outline");
    case NoticeKind::express:
        return QStringLiteral("bolt");
    case NoticeKind::wizard:
        return QStringLiteral("explore");
    case NoticeKind::tasks:
        return QStringLiteral("view_kanban");
    case NoticeKind::coding:
        return QStringLiteral("terminal");
    case NoticeKind::questions:
        return QStringLiteral("record_voice_over");
    case NoticeKind::infraErrors:
        return QStringLiteral("error_outline");
    case NoticeKind::infraEvents:
        return QStringLiteral("dns");
    case NoticeKind::docs:
        return QStringLiteral("description");
    case NoticeKind::standup:
        return QStringLiteral("groups");
    case NoticeKind::agents:
        return QStringLiteral("smart_toy");
    }
    return QStringLiteral("notifications_none");
}

QPixmap pictogram(NoticeKind kind, int size, const QColor &color)
{
    return MaterialIcons::pixmap(iconOf(kind), size, color);
}

bool alarming(bool error, NoticeKind kind)
{
    // Infrastructure errors count as alarming even when the entry's error flag is off.
    return error || kind == NoticeKind::infraErrors;
}

QList<Filter> filters()
{
    // Apart from the first id, "errors" and "infra", an id here has to equal NoticeKinds::name()
    // of its kind, or matches() finds nothing for it.
    return {{QString(), QStringLiteral("Все")},
            {QStringLiteral("errors"), QStringLiteral("Ошибки")},
            {QStringLiteral("chat"), QStringLiteral("Чат")},
            {QStringLiteral("questions"), QStringLiteral("Интервью")},
            {QStringLiteral("express"), QStringLiteral("Экспресс")},
            {QStringLiteral("wizard"), QStringLiteral("ИИ-мастер")},
            {QStringLiteral("coding"), QStringLiteral("Кодинг")},
            {QStringLiteral("docs"), QStringLiteral("Документы")},
            {QStringLiteral("tasks"), QStringLiteral("Задачи")},
            {QStringLiteral("standup"), QStringLiteral("Планёрка")},
            {QStringLiteral("infra"), QStringLiteral("Инфраструктура")},
            {QStringLiteral("agents"), QStringLiteral("Агенты")}};
}

bool isFilter(const QString &id)
{
    for (const Filter &f : filters())
        if (f.id == id)
            return true;
    return false;
}

bool matches(const NoticeEntry &entry, const QString &filterId)
{
    if (filterId.isEmpty())
        return true;
    // Filters overlap: an infraErrors entry matches both "errors" and "infra".
    if (filterId == QLatin1String("errors"))
        return alarming(entry.error, entry.kind);
    if (filterId == QLatin1String("infra"))
        return entry.kind == NoticeKind::infraErrors || entry.kind == NoticeKind::infraEvents;
    return NoticeKinds::name(entry.kind) == filterId;
}

QString noticeTime(const QDateTime &at, const QDateTime &now)
{
    const QDateTime local = at.toLocalTime();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    // Counts calendar days in local time, not spans of 24 hours: 23:50 seen at 00:10 is already
    // "вчера 23:50". A date after today gives a negative number and takes the date form below.
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    if (days == 0)
        return clock;
    if (days == 1)
        return QStringLiteral("вчера ") + clock;
    QString date = local.toString(QStringLiteral("dd.MM"));
    // The year is added only when it differs from the current one, so 31.12.2025 seen on
    // 02.01.2026 keeps its year.
    if (local.date().year() != now.toLocalTime().date().year())
        date += QLatin1Char('.') + QString::number(local.date().year());
    return date + QLatin1Char(' ') + clock;
}

} // namespace NoticeViews
