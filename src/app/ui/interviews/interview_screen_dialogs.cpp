/*
 * Builds the dialogs in code and, for those that ask something, wraps each in a coroutine that
 * resumes when the dialog ends. Most share one helper that makes the window; each function then
 * fills a column and ties its buttons to accept or reject. Typed text is copied out in the
 * awaitDialog callback, because the window deletes itself on close and its fields go with it. A
 * dialog that was deleted, or that ended by anything but accept, counts as a refusal: no value, or
 * false.
 */
#include "ui/interviews/interview_screen_dialogs.h"

#include "core/ports.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/dictation_hook.h"
#include "ui/common/markdown_view.h"
#include "ui/interviews/interview_parts.h"
#include "ui/ports/voice_views.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using InterviewUi::scrolling;

// Accept, reject and the window's own close button all destroy the dialog, so neither the pointer
// nor a child widget may be used after it ends. The parent owns it as well and takes it down when
// it is destroyed itself. `name` is passed through Telemetry::dialog to make the object name.
QDialog *dialogFor(QWidget *parent, const QString &name, const QString &title, int width)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(Telemetry::dialog(name));
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(width);
    return dialog;
}

} // namespace

namespace InterviewScreenDialogs {

// Sending an emptied field gives an empty string, not "no value", so the caller has to tell a
// cancelled dialog from a cleared answer.
QCoro::Task<std::optional<QString>> editAnswer(QWidget *parent, QString projectId, Question question)
{
    QPointer<QDialog> dialog
        = dialogFor(parent, QStringLiteral("answer-edit"), QStringLiteral("Исправить ответ заказчика"), 560);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Исправить ответ заказчика"), TextStyle::TitleMedium));
    // The player is optional twice: the voice port may be absent, and the port may return no
    // player for this question. Either way the dialog goes on without it.
    if (VoiceViews *voice = Ports::get<VoiceViews>())
        if (QWidget *player = voice->answerPlayer(dialog, projectId, question.id, false))
            column->addWidget(player);
    auto *field = new QPlainTextEdit(question.answerText);
    field->setObjectName(QStringLiteral("answer-edit.text"));
    // The field's height follows the font: at least three lines, at most eight, plus 12 pixels.
    // With a line spacing of 16 that is 60 to 140 pixels; longer answers scroll inside.
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * 3 + 12);
    field->setMaximumHeight(line * 8 + 12);
    column->addWidget(field);
    // No button is added when create returns null.
    if (QWidget *dictation
        = DictationButtons::create(dialog, QStringLiteral("Надиктовать"), [field](const QString &text) {
              // Dictated text is added after what is already there and does not replace it: "да"
              // followed by a dictated "нет" gives "да нет". A field that is blank after trimming
              // takes the dictated text alone, with no leading space.
              const QString was = field->toPlainText().trimmed();
              field->setPlainText(was.isEmpty() ? text : was + QLatin1Char(' ') + text);
          }))
        column->addWidget(dictation);
    QPushButton *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("answer-edit.cancel"));
    QPushButton *send = build::button(build::Button::Filled, QStringLiteral("Отправить исправленный"),
                                      QStringLiteral("answer-edit.send"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(send, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("answer-edit.send"), [d = dialog.data()] { d->accept(); }));
    column->addLayout(Row().stretch().add(cancel).add(send).layout());
    field->setFocus();
    QString text;
    // The callback is the place to read the field, while it still exists. `text` lives in the
    // coroutine's frame, so the reference stays valid across the wait; without an accept it stays
    // empty and is not returned.
    auto editing = awaitDialog(dialog, [field, &text](QDialog *, int code) {
        if (code == QDialog::Accepted)
            text = field->toPlainText().trimmed();
    });
    const DialogEnd end = co_await std::move(editing);
    // The dialog going away without an answer is treated like a cancel.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return text;
}

// The reason comes back exactly as typed. Unlike editAnswer nothing is trimmed, and an empty field
// can be confirmed too, which gives an empty string and not "no value".
QCoro::Task<std::optional<QString>> dismissReason(QWidget *parent)
{
    QPointer<QDialog> dialog
        = dialogFor(parent, QStringLiteral("question-dismiss"), QStringLiteral("Снять вопрос"), 420);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Снять вопрос"), TextStyle::TitleMedium));
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("question-dismiss.reason"));
    field->setPlaceholderText(QStringLiteral("Почему вопрос не нужен"));
    column->addWidget(build::label(QStringLiteral("Почему вопрос не нужен"), TextStyle::LabelMedium));
    column->addWidget(field);
    QPushButton *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("question-dismiss.cancel"));
    QPushButton *confirm
        = build::button(build::Button::Filled, QStringLiteral("Снять"), QStringLiteral("question-dismiss.confirm"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("question-dismiss.confirm"), [d = dialog.data()] { d->accept(); }));
    column->addLayout(Row().stretch().add(cancel).add(confirm).layout());
    field->setFocus();
    QString reason;
    // As in editAnswer, the line is copied before the dialog and its field are destroyed.
    auto asking = awaitDialog(dialog, [field, &reason](QDialog *, int code) {
        if (code == QDialog::Accepted)
            reason = field->text();
    });
    const DialogEnd end = co_await std::move(asking);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return reason;
}

// Only the result code matters here, so nothing has to be read from the widgets and awaitDialog
// gets no callback.
QCoro::Task<bool> confirmFinish(QWidget *parent, QString text)
{
    QPointer<QDialog> dialog
        = dialogFor(parent, QStringLiteral("interview-finish"), QStringLiteral("Завершить интервью?"), 420);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Завершить интервью?"), TextStyle::TitleMedium));
    QLabel *body = build::label(text, TextStyle::BodyMedium, {}, true);
    body->setObjectName(QStringLiteral("interview-finish.text"));
    column->addWidget(body);
    QPushButton *keep = build::button(build::Button::Text, QStringLiteral("Продолжить интервью"),
                                      QStringLiteral("interview-finish.continue"));
    QPushButton *confirm
        = build::button(build::Button::Filled, QStringLiteral("Завершить"), QStringLiteral("interview-finish.confirm"));
    QObject::connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("interview-finish.confirm"), [d = dialog.data()] { d->accept(); }));
    column->addLayout(Row().stretch().add(keep).add(confirm).layout());
    auto awaited = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(awaited);
    co_return !end.deleted && end.code == QDialog::Accepted;
}

// Not a coroutine: the caller gets the window, shows it itself and has no result to wait for.
QDialog *textDialog(QWidget *parent, const QString &title, const QString &text)
{
    QDialog *dialog = dialogFor(parent, QStringLiteral("transcript"), title, 640);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(title, TextStyle::TitleMedium));
    // A plain text editor shows the transcript literally, so any markup in it appears as
    // characters.
    auto *box = new QPlainTextEdit(text);
    box->setObjectName(QStringLiteral("transcript.text"));
    box->setReadOnly(true);
    box->setMinimumWidth(640);
    column->addWidget(box);
    QPushButton *close
        = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("transcript.close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addLayout(Row().stretch().add(close).layout());
    return dialog;
}

QDialog *digestDialog(QWidget *parent, const QString &text)
{
    QDialog *dialog
        = dialogFor(parent, QStringLiteral("digest"), QStringLiteral("Сводка материалов для интервью"), 760);
    DialogSize::fit(dialog, QSize(760, 560));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Сводка материалов для интервью"), TextStyle::TitleMedium));
    auto *view = new MarkdownView(text);
    view->setObjectName(QStringLiteral("digest.text"));
    auto *scroll = scrolling(view);
    // The stretch gives the text all spare height when the window grows, while the title and the
    // button row keep theirs.
    column->addWidget(scroll, 1);
    QPushButton *close = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("digest.close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addLayout(Row().stretch().add(close).layout());
    return dialog;
}

// Works like confirmFinish, but makes its window here, with the same settings that dialogFor
// applies.
QCoro::Task<bool> confirmKelraFinish(QWidget *parent, QString text)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("kelra-finish")));
    dialog->setWindowTitle(QStringLiteral("Закончить разговор?"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(420);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Закончить разговор?"), TextStyle::TitleMedium));
    QLabel *body = build::label(text, TextStyle::BodyMedium, {}, true);
    body->setObjectName(QStringLiteral("kelra-finish.text"));
    column->addWidget(body);
    QPushButton *keep
        = build::button(build::Button::Text, QStringLiteral("Продолжить"), QStringLiteral("kelra-finish.continue"));
    QPushButton *confirm
        = build::button(build::Button::Filled, QStringLiteral("Закончить"), QStringLiteral("kelra-finish.confirm"));
    QObject::connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
    // The handler holds a guarded pointer, so it does nothing if the dialog is already gone.
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("kelra-finish.confirm"), [d = QPointer<QDialog>(dialog)] {
                         if (d)
                             d->accept();
                     }));
    column->addLayout(Row().stretch().add(keep).add(confirm).layout());
    auto awaited = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(awaited);
    // True needs both a dialog that still gave a result and an accept; closing the window or
    // pressing Esc gives false.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

} // namespace InterviewScreenDialogs
