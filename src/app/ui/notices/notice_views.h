#pragma once
// What the toasts and the notices screen share: the pictogram of a kind,
// the filters of the history and the time text of an entry.
#include "services/notices/notices.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPixmap>
#include <QString>

namespace NoticeViews {
// The Material icon name of a kind's pictogram.
QString iconOf(NoticeKind kind);
QPixmap pictogram(NoticeKind kind, int size, const QColor &color);
// Drawn in the error colour: failures and new application errors.
bool alarming(bool error, NoticeKind kind);

struct Filter
{
    QString id;
    QString chip;
};
// In the order of their chips; the first ("") shows everything.
QList<Filter> filters();
bool isFilter(const QString &id);
bool matches(const NoticeEntry &entry, const QString &filterId);

// "09:05", "вчера 23:50", "31.12.2025 10:00", "02.01 10:00".
QString noticeTime(const QDateTime &at, const QDateTime &now);
} // namespace NoticeViews
