/*
 * Builds the what's-new dialog as a widget tree: a title, a scroll area of fixed width that holds
 * the news lines, and one button that accepts the dialog.
 */
#include "ui/shell/projects_screen_dialogs.h"

#include "ui/common/card_builder.h"
#include "ui/common/telemetry_watch.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ProjectsScreenDialogs {

QDialog *whatsNew(QWidget *parent, const QString &version, const QList<QWidget *> &lines)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("whats-new"));
    // Closing frees the dialog with everything under it, the news lines included, so a pointer
    // kept past that has to be a guarded one such as QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Что нового в ") + version);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(build::label(dialog->windowTitle(), TextStyle::TitleLarge));
    auto *scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(460);
    auto *body = new QWidget();
    auto *linesLayout = new QVBoxLayout(body);
    // The layout makes the body the parent of each line; an empty list leaves just the title and
    // the button.
    for (QWidget *line : lines)
        linesLayout->addWidget(line);
    scroll->setWidget(body);
    layout->addWidget(scroll);
    auto *buttons = new QDialogButtonBox();
    auto *ok = buttons->addButton(QStringLiteral("Понятно"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("whats-new.ok"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("whats-new"));
    return dialog;
}

} // namespace ProjectsScreenDialogs
