/*
 * Builds a dialog with two buttons, hands it to awaitDialog() and turns the way it ended into a
 * bool, so that a coroutine can co_await a yes or no from the user.
 */
#include "ui/estimate/confirm_action.h"

#include "core/typography.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

QCoro::Task<bool> confirmAction(QWidget *context, QString title, QString body, QString confirm)
{
    // Parented to the top-level window and not to the widget that asked; with a null context the
    // dialog has no parent at all.
    QWidget *parent = context ? context->window() : nullptr;
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("dialog/estimate-confirm"));
    // The dialog deletes itself once closed, so nothing here may delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("estimate-confirm"));
    auto *layout = new QVBoxLayout(dialog);
    auto *head = build::label(title, TextStyle::TitleLarge, {}, true);
    head->setObjectName(QStringLiteral("estimate-confirm.title"));
    layout->addWidget(head);
    auto *text = build::label(body, TextStyle::BodyMedium, {}, true);
    text->setObjectName(QStringLiteral("estimate-confirm.body"));
    text->setFixedWidth(480);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("estimate-confirm.cancel"));
    auto *ok = build::button(build::Button::Filled, confirm, QStringLiteral("estimate-confirm.ok"));
    // Enter confirms; Escape goes through reject() like the cancel button.
    ok->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    const DialogEnd end = co_await awaitDialog(dialog);
    // A dialog destroyed before it was answered counts as a refusal, whatever its code says.
    co_return !end.deleted && end.code == QDialog::Accepted;
}
