#pragma once
// Choosing a period of whole days: two calendars (first and last day)
// between `first` and `last`. Dismissing the dialog cancels.
#include <QCoro/QCoroTask>
#include <QDate>

#include <optional>
#include <utility>

class QWidget;

using DayRange = std::pair<QDate, QDate>;

QCoro::Task<std::optional<DayRange>> pickDayRange(QWidget *context, QString help, QDate first, QDate last,
                                                  std::optional<DayRange> current);
