/*
 * Builds the small stand-up dialogs and returns what the user picked through coroutines. Each
 * picker or question makes a dialog that deletes itself on close, adds its content and the button
 * row, then hands `run` a reader. The reader copies the choice out of the widgets into a local of
 * the suspended coroutine. When the wait ends, the coroutine looks at `DialogEnd` first and only
 * then returns that local.
 */
#include "ui/standups/standup_dialogs.h"
#include "ui/common/telemetry_watch.h"

#include "core/clock.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// The dialog deletes itself once closed, so its child widgets may be read only inside the reader
// given to `run`, not after the `co_await`.
QDialog *dialog(QWidget *parent, const QString &name, const QString &title)
{
    auto *d = new QDialog(parent);
    d->setObjectName(name);
    TelemetryWatch::nameDialog(d, name);
    d->setWindowTitle(title);
    d->setAttribute(Qt::WA_DeleteOnClose);
    return d;
}

// The row comes back without a parent; the caller's `addLayout` takes it over. Only the confirming
// button goes through `Telemetry::on`, for example as "date-picker.confirm"; the other one just
// rejects.
QHBoxLayout *buttons(QDialog *d, const QString &name, const QString &no, const QString &yes)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton *cancel = build::button(build::Button::Text, no, name + QStringLiteral(".no"));
    QPushButton *ok = build::button(build::Button::Filled, yes, name + QStringLiteral(".confirm"));
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, d,
                     Telemetry::on(name + QStringLiteral(".confirm"), [d] { d->accept(); }));
    row->addWidget(cancel);
    row->addWidget(ok);
    return row;
}

// Opens the dialog as a telemetry layer and waits for its end.
QCoro::Task<DialogEnd> run(QDialog *d, const QString &name, std::function<void(QDialog *, int)> read)
{
    TelemetryWatch::nameDialog(d, name);
    auto waiting = awaitDialog(d, std::move(read));
    const DialogEnd end = co_await std::move(waiting);
    co_return end;
}

} // namespace

namespace StandupDialogs {

QCoro::Task<std::optional<QDate>> pickDay(QWidget *parent, QDate initial)
{
    const QString name = QStringLiteral("date-picker");
    QDialog *d = dialog(parent, name, QStringLiteral("Выберите день"));
    // Local time matters here: near midnight the UTC date can be a day off, which would shift both
    // the range and the default day.
    const QDate today = Clock::instance()->now().toLocalTime().date();
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("date-picker.calendar"));
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setDateRange(today.addDays(-365), today.addDays(730));
    calendar->setSelectedDate(initial.isValid() ? initial : today);
    auto *column = new QVBoxLayout(d);
    column->addWidget(calendar);
    column->addLayout(buttons(d, name, QStringLiteral("Отмена"), QStringLiteral("Выбрать")));
    std::optional<QDate> chosen;
    // `chosen` is captured by reference, which works because it lives in the coroutine's frame and
    // stays there while the coroutine is suspended. A rejected dialog leaves it empty.
    auto waiting = run(d, name, [&chosen, calendar](QDialog *, int code) {
        if (code == QDialog::Accepted)
            chosen = calendar->selectedDate();
    });
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted)
        co_return std::nullopt;
    co_return chosen;
}

QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent, QTime initial)
{
    const QString name = QStringLiteral("time-picker");
    QDialog *d = dialog(parent, name, QStringLiteral("Выберите время"));
    // An invalid `initial` means 16:00 is offered.
    auto *edit = new QTimeEdit(initial.isValid() ? initial : QTime(16, 0));
    edit->setObjectName(QStringLiteral("time-picker.time"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    auto *column = new QVBoxLayout(d);
    column->addWidget(edit);
    column->addLayout(buttons(d, name, QStringLiteral("Отмена"), QStringLiteral("Выбрать")));
    std::optional<QTime> chosen;
    // The time is rebuilt from hour and minute, so seconds that the HH:mm field does not show are
    // dropped: 09:30:45 comes back as 09:30:00.
    auto waiting = run(d, name, [&chosen, edit](QDialog *, int code) {
        if (code == QDialog::Accepted)
            chosen = QTime(edit->time().hour(), edit->time().minute());
    });
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted)
        co_return std::nullopt;
    co_return chosen;
}

// The strings are taken by value so that the coroutine owns copies; references could dangle once
// the caller's temporaries are gone. The title is used twice, as window title and as heading.
QCoro::Task<std::optional<bool>> ask(QWidget *parent, QString name, QString title, QString text, QString no,
                                     QString yes)
{
    QDialog *d = dialog(parent, name, title);
    auto *column = new QVBoxLayout(d);
    column->addWidget(build::label(title, TextStyle::TitleMedium));
    column->addWidget(build::label(text, TextStyle::BodyMedium, {}, true));
    column->addLayout(buttons(d, name, no, yes));
    std::optional<bool> answer;
    // Unlike the pickers, a rejected dialog gives false here, not an empty answer. Empty is what
    // the caller gets when the dialog was deleted, so a caller must tell the two apart.
    auto waiting = run(d, name, [&answer](QDialog *, int code) { answer = code == QDialog::Accepted; });
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted)
        co_return std::nullopt;
    co_return answer;
}

} // namespace StandupDialogs
