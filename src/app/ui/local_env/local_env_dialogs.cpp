/*
 * Lays out the two questions the local environment puts to the user: what to do about a component
 * that has no Dockerfile, and whether a database's local data may go. Neither function carries out
 * the answer: the closing buttons only end the dialog with accept or reject, and the caller acts
 * on that result. Copying the agent's task is the one thing done on the spot.
 */
#include "ui/local_env/local_env_dialogs.h"

#include "core/nolva_theme.h"
#include "services/local_env/local_env_state.h"
#include "ui/common/card_builder.h"
#include "ui/common/telemetry_watch.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *selectable(QLabel *label)
{
    // This replaces the label's whole set of flags, so a link inside it would stop reacting to
    // clicks. The same label is returned, so the call can wrap a label as it is built.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

namespace LocalEnvDialogs {

QDialog *missingDockerfileDialog(const MissingDockerfile &component, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName("dialog/dockerfile-missing");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Нечем собрать: нет Dockerfile"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("dockerfile-missing"));
    const QString &path = component.path;
    const QString &name = component.name;
    // A component in the project root has the path ".", which gives plain "Dockerfile"; a path
    // such as "services/api" gives "services/api/Dockerfile".
    const QString file
        = path == QLatin1String(".") ? QStringLiteral("Dockerfile") : path + QStringLiteral("/Dockerfile");
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Нечем собрать: нет Dockerfile"), TextStyle::TitleMedium));
    auto *text = build::label(QStringLiteral("Компонент «") + name
                                  + QStringLiteral("» собирается из исходников, а в папке проекта нет ") + file
                                  + QStringLiteral(". Ни здесь, ни в CI его не собрать — CI остановится с тем же."),
                              TextStyle::BodyMedium, {}, true);
    text->setObjectName("dockerfile-missing.text");
    column->addWidget(text);
    column->addWidget(build::label(
        QStringLiteral("• «Создать заготовку» — платформа положит Dockerfile под стек кода компонента в репозиторий "
                       "и в эту папку; останется поправить.\n• Или поручите агенту в «Чатах» → «С ИИ» — задание "
                       "ниже.\n• Компонент не собирается, а берётся готовым — укажите образ в dev/prod → "
                       "«Компоненты»."),
        TextStyle::BodySmall, {}, true));
    // A copy for the button's handler: the component is only borrowed, and the click comes after
    // this function has returned.
    const QString task = component.task;
    auto *taskLabel = selectable(build::label(task, TextStyle::BodySmall, {}, true));
    taskLabel->setObjectName("dockerfile-missing.task");
    // An alpha of 25 out of 255 is about a tenth, so the box is a pale wash behind the task's
    // text.
    QColor tint = NolvaTokens::blue();
    tint.setAlpha(25);
    column->addWidget(Card("dockerfile-missing.box").fill(tint).radius(8).inset(10).add(taskLabel).frame());
    auto *buttons = new QHBoxLayout;
    auto *copy = build::button(build::Button::Text, QStringLiteral("Скопировать задание"),
                               QStringLiteral("dockerfile-missing.copy-task"), QStringLiteral("content_copy"));
    // Copying does not end the dialog, so the user can still create the stub or close afterwards.
    QObject::connect(copy, &QPushButton::clicked, dialog, [task] { QApplication::clipboard()->setText(task); });
    auto *close
        = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("dockerfile-missing.close"));
    // Gives the same result as pressing Escape, so the caller has a single "no" to handle.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *create = build::button(build::Button::Filled, QStringLiteral("Создать заготовку"),
                                 QStringLiteral("dockerfile-missing.create"), QStringLiteral("auto_fix_high"));
    QObject::connect(create, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(create);
    column->addLayout(buttons);
    return dialog;
}

// Only the confirm button accepts; cancelling or pressing Escape rejects, which leaves the data
// alone as long as the caller resets on accept only.
QDialog *resetDialog(const QString &name, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName("dialog/db-reset");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Сбросить «") + name + QStringLiteral("»?"));
    TelemetryWatch::nameDialog(dialog, QStringLiteral("db-reset"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Сбросить «") + name + QStringLiteral("»?"), TextStyle::TitleMedium));
    column->addWidget(build::label(
        QStringLiteral("Локальные данные этой базы удалятся, она поднимется пустой. На dev и prod это не влияет."),
        TextStyle::BodyMedium, {}, true));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("db-reset.cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *confirm
        = build::button(build::Button::Filled, QStringLiteral("Сбросить"), QStringLiteral("db-reset.confirm"));
    // Red sets the destructive choice apart from the cancel button beside it. The style belongs to
    // this one button, not to the dialog.
    confirm->setStyleSheet(QStringLiteral("background: %1; color: white;").arg(NolvaTokens::css(NolvaTokens::red())));
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    return dialog;
}

} // namespace LocalEnvDialogs
