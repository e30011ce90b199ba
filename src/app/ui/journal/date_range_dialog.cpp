/*
 * Builds a modal-style choice of two calendars in a dialog, waits for it as a coroutine and hands
 * back an ordered pair of days, or nothing when the dialog ends any other way than by acceptance.
 * The calendars are read in the callback given to awaitDialog, which stores the pair in a local of
 * the coroutine; the code after the wait looks at that local and at how the dialog ended, not at
 * the widgets.
 */
#include "ui/journal/date_range_dialog.h"

#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Text and dates come by value, so they live in the coroutine's frame; the raw context pointer is
// used before the first suspension and not after it.
QCoro::Task<std::optional<DayRange>> pickDayRange(QWidget *context, QString help, QDate first, QDate last,
                                                  std::optional<DayRange> current)
{
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("dialog/date-range-picker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(help);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("date-range-picker"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(build::label(help, TextStyle::TitleMedium));
    auto *calendars = new QHBoxLayout;
    // The calendars have no parent until their row joins the dialog's layout further down, which
    // hands them to the dialog.
    auto calendar = [&](const QString &name, const QString &caption, const QDate &selected) {
        auto *column = new QVBoxLayout;
        column->addWidget(build::label(caption, TextStyle::LabelMedium));
        auto *c = new QCalendarWidget;
        c->setObjectName(name);
        c->setDateRange(first, last);
        c->setGridVisible(false);
        c->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        c->setFirstDayOfWeek(Qt::Monday);
        c->setSelectedDate(selected);
        column->addWidget(c);
        calendars->addLayout(column);
        return c;
    };
    // Without a current range both calendars start on the last allowed day, so accepting at once
    // gives that single day.
    QCalendarWidget *from
        = calendar(QStringLiteral("date-range.from"), QStringLiteral("С"), current ? current->first : last);
    QCalendarWidget *to
        = calendar(QStringLiteral("date-range.to"), QStringLiteral("По"), current ? current->second : last);
    layout->addLayout(calendars);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("date-range.cancel"));
    auto *ok = build::button(build::Button::Filled, QStringLiteral("Выбрать"), QStringLiteral("date-range.ok"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    std::optional<DayRange> picked;
    // The dialog deletes itself on close, so the selected days are copied out here, not after the
    // wait.
    const DialogEnd end = co_await awaitDialog(dialog, [&picked, from, to](QDialog *, int code) {
        if (code != QDialog::Accepted)
            return;
        QDate a = from->selectedDate();
        QDate b = to->selectedDate();
        // The calendars don't limit each other: 10 March and 3 March come back as 3 to 10 March.
        if (b < a)
            std::swap(a, b);
        picked = DayRange{a, b};
    });
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return picked;
}
