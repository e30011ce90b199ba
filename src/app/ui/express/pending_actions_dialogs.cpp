/*
 * Builds two window dialogs as coroutines: each creates its widgets, waits through awaitDialog and
 * turns the way the dialog ended into a plain value. The dialogs delete themselves on close, so a
 * result is put into a shared string before the end and read from there afterwards, not from the
 * widgets. Cancelling, closing and deletion of the dialog all come out as an empty result.
 */
#include "ui/express/pending_actions_dialogs.h"

#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text, so that markup in a question is shown literally and not rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

namespace PendingActionsDialogs {

QCoro::Task<QString> choose(QWidget *parent, QString objectName, QString title, QString text,
                            QList<std::pair<QString, QString>> buttons)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *view = new QPlainTextEdit(dialog);
    view->setObjectName(objectName + QStringLiteral(".text"));
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setMinimumSize(520, 240);
    layout->addWidget(view);
    auto *box = new QDialogButtonBox(dialog);
    // Shared by the click handlers and this coroutine, so the name outlives the dialog and its
    // connections.
    auto pressed = std::make_shared<QString>();
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        auto *button = box->addButton(buttons.at(i).second,
                                      i == 0 ? QDialogButtonBox::RejectRole : QDialogButtonBox::AcceptRole);
        button->setObjectName(buttons.at(i).first);
        const QString name = buttons.at(i).first;
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, pressed, name, i] {
            *pressed = name;
            // The name is stored first, as ending the dialog lets the waiting side read it.
            if (i == 0)
                dialog->reject();
            else
                dialog->accept();
        });
    }
    layout->addWidget(box);
    TelemetryWatch::nameDialog(dialog, objectName);
    auto wait = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(wait);
    // The first button's name is stored but not returned: it rejects, so the answer is "" just as
    // for a closed window.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return QString();
    co_return QString(*pressed);
}

QCoro::Task<std::optional<QString>> ask(QWidget *parent, QString question)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("express.actions.ask"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("express-actions-ask"));
    dialog->setWindowTitle(question);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(plainLabel(question, dialog));
    layout->addWidget(plainLabel(QStringLiteral("Ваш ответ"), dialog));
    auto *field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("express.actions.ask.answer"));
    // The field's height follows the font: with a line spacing of 20 it may take from 52 to 112
    // pixels.
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * 2 + 12);
    field->setMaximumHeight(line * 5 + 12);
    layout->addWidget(field);
    auto *box = new QDialogButtonBox(dialog);
    auto *cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("express.actions.ask.cancel"));
    auto *send = box->addButton(QStringLiteral("Ответить"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("express.actions.ask.send"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // A blank answer leaves the dialog open; only text with something besides spaces accepts it.
    QObject::connect(send, &QPushButton::clicked, dialog, [dialog, field] {
        if (!field->toPlainText().trimmed().isEmpty())
            dialog->accept();
    });
    layout->addWidget(box);
    field->setFocus();
    auto answer = std::make_shared<QString>();
    // The text is taken in the callback because the field belongs to the dialog and may be deleted
    // by the time the co_await returns.
    auto wait = awaitDialog(dialog, [field, answer](QDialog *, int) { *answer = field->toPlainText().trimmed(); });
    const DialogEnd end = co_await std::move(wait);
    if (end.deleted || end.code != QDialog::Accepted || answer->isEmpty())
        co_return std::nullopt;
    co_return QString(*answer);
}

} // namespace PendingActionsDialogs
