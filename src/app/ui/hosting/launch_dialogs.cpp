#include "ui/hosting/launch_dialogs.h"

#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace LaunchDialogs {

QCoro::Task<bool> askDockerRestart(QWidget *parent)
{
    auto *box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Перезапустить Docker Desktop?"),
        QStringLiteral("Перезапуск может прервать другие локальные контейнеры. Если Docker Desktop завис, Helper может "
                       "принудительно завершить его процессы. Helper не удаляет тома и данные. Когда Docker снова "
                       "ответит, Helper повторит запуск этой версии."),
        QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("restart-docker"));
    TelemetryWatch::nameDialog(box, QStringLiteral("restart-docker"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("restart-docker.cancel"));
    QPushButton *confirm = box->addButton(QStringLiteral("Перезапустить и повторить запуск"), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("restart-docker.confirm"));
    box->setDefaultButton(confirm);
    auto yes = std::make_shared<bool>(false);
    auto wait = awaitDialog(box, [yes, confirm](QDialog *dialog, int) {
        if (auto *m = qobject_cast<QMessageBox *>(dialog); m && m->clickedButton() == confirm)
            *yes = true;
    });
    const DialogEnd end = co_await std::move(wait);
    co_return !end.deleted && *yes;
}

QCoro::Task<bool> askCloseProgram(QWidget *parent, PortHolder holder)
{
    auto *box
        = new QMessageBox(QMessageBox::Question, QStringLiteral("Закрыть «%1»?").arg(holder.command),
                          QStringLiteral("Программа «%1» (процесс %2) занимает порт %3. Если закрыть её, всё, что "
                                         "она делает, прервётся, а несохранённое в ней может пропасть. Не "
                                         "знаете, что это, — лучше отмените и выберите «Перенести наш сервис на "
                                         "свободный порт».")
                              .arg(holder.command, QString::number(holder.pid), QString::number(holder.port)),
                          QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("close-program"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("close-program.cancel"));
    QPushButton *confirm = box->addButton(QStringLiteral("Закрыть программу"), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("close-program.confirm"));
    confirm->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border-radius: 6px; padding: "
                                          "6px 14px; }")
                               .arg(NolvaTokens::red().name()));
    box->setDefaultButton(cancel);
    auto yes = std::make_shared<bool>(false);
    QObject::connect(confirm, &QPushButton::clicked, box,
                     Telemetry::on(QStringLiteral("close-program.confirm"), [yes] { *yes = true; }));
    TelemetryWatch::nameDialog(box, QStringLiteral("close-program"));
    auto wait = awaitDialog(box, [yes, confirm](QDialog *dialog, int) {
        if (auto *m = qobject_cast<QMessageBox *>(dialog); m && m->clickedButton() == confirm)
            *yes = true;
    });
    const DialogEnd end = co_await std::move(wait);
    co_return !end.deleted && *yes;
}

} // namespace LaunchDialogs
