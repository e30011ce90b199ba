/*
 * Asks the user three questions as coroutines. Each function builds a QDialog on the heap, ties
 * its cancel button to reject and its confirming button to accept, and suspends in awaitDialog
 * until the dialog has ended. The dialogs delete themselves on close, so typed text is copied into
 * locals of the coroutine by the callback handed to awaitDialog, and the code after the wait uses
 * only those locals and the DialogEnd.
 */
#include "ui/meetings/conference_screen_dialogs.h"

#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ConferenceDialogs {

// The result is written only in the callback, so a cancelled dialog leaves `title` at its initial
// empty string. An accepted topic of spaces is trimmed to the same empty string, so the caller
// can't tell the two cases apart.
QCoro::Task<QString> askTitle(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("conference-new"));
    dialog->setWindowTitle(QStringLiteral("Новая конференция"));
    // From here on the dialog frees itself when it closes: neither it nor its fields may be
    // touched after the co_await below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("conference-new"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Новая конференция"), TextStyle::TitleMedium));
    auto *form = new QFormLayout;
    auto *topic = new QLineEdit(QStringLiteral("Интервью с заказчиком"), dialog);
    topic->setObjectName(QStringLiteral("conference-new.title"));
    form->addRow(QStringLiteral("Тема"), topic);
    column->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("conference-new.cancel"));
    auto *create
        = build::button(build::Button::Filled, QStringLiteral("Создать"), QStringLiteral("conference-new.create"));
    // Enter in the topic field then creates the meeting without a click.
    create->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(create, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("conference-new.create"), [dialog] { dialog->accept(); }));
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    column->addLayout(buttons);
    topic->setFocus();
    // The preset topic is selected whole, so the first key typed replaces it, while Enter alone
    // accepts it as it is.
    topic->selectAll();
    QString title;
    // `title` is captured by reference: it lives in the coroutine's frame, which stays in place
    // while the function is suspended. `topic` is read here and not after the wait, when the field
    // may already be deleted.
    auto waiting = awaitDialog(dialog, [&title, topic](QDialog *, int code) {
        if (code == QDialog::Accepted)
            title = topic->text().trimmed();
    });
    co_await std::move(waiting);
    co_return title;
}

// Nothing is typed here, so no callback is needed and the answer comes from the DialogEnd alone.
// The function only asks; ending the room is left to the caller.
QCoro::Task<bool> confirmEnd(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("conference-end"));
    dialog->setWindowTitle(QStringLiteral("Завершить конференцию?"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("conference-end"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Завершить конференцию?"), TextStyle::TitleMedium));
    column->addWidget(build::label(QStringLiteral("Комната закроется у всех участников, а запись уйдёт в разбор: "
                                                  "платформа соберёт лог встречи."),
                                   TextStyle::BodyMedium, {}, true));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("conference-end.cancel"));
    auto *confirm
        = build::button(build::Button::Filled, QStringLiteral("Завершить"), QStringLiteral("conference-end.confirm"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("conference-end.confirm"), [dialog] { dialog->accept(); }));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(waiting);
    // A dialog that was deleted instead of answered counts as a refusal, whatever its code, so a
    // meeting is not ended without a click on the confirming button.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

// `bytes` is taken by value, so the coroutine holds its own copy across the wait. An accepted
// dialog with both fields blank still returns a Reference, with two empty strings; only nullopt
// means that nothing is to be saved.
QCoro::Task<std::optional<Reference>> askReference(QWidget *parent, QByteArray bytes)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("conference-reference"));
    dialog->setWindowTitle(QStringLiteral("Эталон из конференции"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedWidth(560);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("conference-reference"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Эталон из конференции"), TextStyle::TitleMedium));
    auto *picture = new QLabel(dialog);
    picture->setObjectName(QStringLiteral("conference-reference.picture"));
    QImage image = QImage::fromData(bytes);
    // The picture is limited first by height, then by width, and is never enlarged. A 1920x1080
    // frame becomes 427x240 and passes the second check; a 2400x600 one becomes 960x240 and then
    // 512x128. Bytes that don't decode give a null image: the label stays empty and the dialog
    // still works.
    if (!image.isNull() && image.height() > 240)
        image = image.scaledToHeight(240, Qt::SmoothTransformation);
    if (!image.isNull() && image.width() > 512)
        image = image.scaledToWidth(512, Qt::SmoothTransformation);
    picture->setPixmap(QPixmap::fromImage(image));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    auto *title = new QLineEdit(dialog);
    title->setObjectName(QStringLiteral("conference-reference.title"));
    title->setPlaceholderText(QStringLiteral("Что это за экран"));
    column->addWidget(build::label(QStringLiteral("Что это за экран"), TextStyle::LabelLarge));
    column->addWidget(title);
    auto *note = new QPlainTextEdit(dialog);
    note->setObjectName(QStringLiteral("conference-reference.note"));
    note->setPlaceholderText(QStringLiteral("Например: заказчик хочет такую же форму заказа"));
    const int line = note->fontMetrics().lineSpacing();
    // The note is between two and four text lines high, plus 12 pixels: with a line spacing of 16
    // that is 44 to 76 pixels.
    note->setMinimumHeight(line * 2 + 12);
    note->setMaximumHeight(line * 4 + 12);
    column->addWidget(build::label(QStringLiteral("Пояснение агенту"), TextStyle::LabelLarge));
    column->addWidget(note);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("conference-reference.cancel"));
    auto *save = build::button(build::Button::Filled, QStringLiteral("Сохранить"),
                               QStringLiteral("conference-reference.save"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("conference-reference.save"), [dialog] { dialog->accept(); }));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    title->setFocus();
    Reference typed;
    // The fields are copied here, while the callback runs for the ending dialog. The captured
    // references point to locals of the suspended coroutine, which outlive the wait.
    auto waiting = awaitDialog(dialog, [&](QDialog *, int code) {
        if (code != QDialog::Accepted)
            return;
        typed.title = title->text().trimmed();
        typed.note = note->toPlainText().trimmed();
    });
    const DialogEnd end = co_await std::move(waiting);
    // Both ways of not answering, a deleted dialog and a rejected one, are turned into nullopt
    // before `typed` is looked at.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return typed;
}

} // namespace ConferenceDialogs
