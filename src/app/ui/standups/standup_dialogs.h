#pragma once
// The small dialogs of the stand-up pages: the day picker ("date-picker",
// the days from 365 before today to 730 after), the time picker
// ("time-picker") and yes/no questions. Each answers nothing when closed
// without a choice or when `parent` went away.
#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <QTime>

#include <optional>

class QWidget;

namespace StandupDialogs {
QCoro::Task<std::optional<QDate>> pickDay(QWidget *parent, QDate initial);
QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent, QTime initial);
// `name` is the dialog's telemetry name and object name; the buttons are
// "<name>.no" and "<name>.confirm".
QCoro::Task<std::optional<bool>> ask(QWidget *parent, QString name, QString title, QString text, QString no,
                                     QString yes);
} // namespace StandupDialogs
