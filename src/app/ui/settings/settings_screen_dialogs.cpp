/*
 * Builds a two-button question and suspends the caller's coroutine until the dialog ends. Every
 * object name comes from the `dialog` argument, so "x" gives "x.text", "x.cancel" and "x.confirm",
 * the last also being the name handed to telemetry.
 */
#include "ui/settings/settings_screen_dialogs.h"

#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace SettingsScreenDialogs {

QCoro::Task<bool> confirm(QWidget *parent, QString dialog, QString title, QString text, QString yes)
{
    auto *box = new QDialog(parent);
    // The box deletes itself on closing, so after the await the outcome is read from `end` and not
    // from `box`.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(dialog);
    box->setWindowTitle(title);
    auto *column = new QVBoxLayout(box);
    column->addWidget(build::label(title, TextStyle::TitleMedium, {}, true));
    QLabel *body = build::label(text, TextStyle::BodyMedium, {}, true);
    body->setObjectName(dialog + QStringLiteral(".text"));
    body->setMinimumWidth(360);
    column->addWidget(body);
    auto *buttons = new QDialogButtonBox();
    QPushButton *no = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    no->setObjectName(dialog + QStringLiteral(".cancel"));
    QPushButton *ok = buttons->addButton(yes, QDialogButtonBox::AcceptRole);
    ok->setObjectName(dialog + QStringLiteral(".confirm"));
    QObject::connect(no, &QPushButton::clicked, box, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, box,
                     Telemetry::on(dialog + QStringLiteral(".confirm"), [box] { box->accept(); }));
    column->addWidget(buttons);
    TelemetryWatch::nameDialog(box, dialog);
    auto waiting = awaitDialog(box);
    const DialogEnd end = co_await std::move(waiting);
    // A box destroyed before an answer, for instance along with its parent, counts as a refusal,
    // just like the cancel button.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

} // namespace SettingsScreenDialogs
