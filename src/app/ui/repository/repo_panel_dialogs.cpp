/*
 * Builds five dialogs for repository work: a yes/no question, a list of releases to pick from, and
 * three forms with a single text field. Each builder creates a QDialog, names it through
 * telemetry, fills a vertical layout, wires the buttons to reject or accept, and returns it
 * without showing it. The builders hand back nothing but the dialog, so a caller finds the answer
 * by object name or, for the release list, in a dynamic property. WA_DeleteOnClose is set on all
 * five, so the answer has to be read while the dialog still exists, for example in a handler of
 * its finished signal.
 */
#include "ui/repository/repo_panel_dialogs.h"

#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Turns autoDefault off because QDialog sends Enter to an auto-default button. In the forms below,
// Enter in the field is already connected to accept; with autoDefault left on, the same key press
// could also click Cancel, which is the first button in the row.
QPushButton *dialogButton(build::Button kind, const QString &text, const QString &name)
{
    auto *b = build::button(kind, text, name);
    b->setAutoDefault(false);
    return b;
}

} // namespace

namespace RepoPanelDialogs {

QDialog *confirmDialog(const QString &title, const QString &text, QWidget *parent)
{
    // Parents to the top-level window, not to the calling widget, so the dialog does not vanish
    // when the panel rebuilds that widget. A null parent gives a dialog with no owner, which then
    // depends on being closed to be deleted.
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("repo-confirm")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = build::label(title, TextStyle::TitleMedium, {}, true);
    auto *body = build::label(text, TextStyle::BodyMedium, {}, true);
    body->setObjectName(QStringLiteral("repo-confirm.text"));
    // Holds the text column at 440 pixels whatever the message, so a long question cannot widen
    // the dialog.
    body->setFixedWidth(440);
    auto *cancel = dialogButton(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("repo-confirm.cancel"));
    auto *yes = dialogButton(build::Button::Filled, QStringLiteral("Да"), QStringLiteral("repo-confirm.yes"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("repo-confirm.yes"), [dialog] { dialog->accept(); }));
    column->addWidget(heading);
    column->addWidget(body);
    column->addLayout(Row(8).stretch().add(cancel).add(yes).layout());
    return dialog;
}

QDialog *releasePickDialog(const QList<RepoRelease> &candidates, QWidget *parent)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("release-pick")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Выпустить релиз в prod"));
    // Starts at -1, which matches no candidate, so a dialog closed without a choice cannot be
    // mistaken for a pick of the first release.
    dialog->setProperty("picked", -1);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Выпустить релиз в prod"), TextStyle::TitleMedium));
    // An empty list leaves just the heading. There is no cancel button in this dialog: the user
    // leaves without choosing by pressing Escape or closing the window, and both reject.
    for (int i = 0; i < candidates.size(); ++i) {
        const RepoRelease &r = candidates[i];
        QString title = QStringLiteral("Версия ") + r.version;
        const QString &named = r.title;
        // A release with version 1.4 and title Spring reads "Версия 1.4 — Spring"; with an empty
        // title it stays "Версия 1.4", without a dangling dash.
        if (!named.isEmpty())
            title += QStringLiteral(" — ") + named;
        const QString sub = QStringLiteral("эпиков: ") + QString::number(r.epics);
        auto *option = new QPushButton(dialog);
        option->setObjectName(QStringLiteral("release-pick.pick"));
        option->setFlat(true);
        option->setCursor(Qt::PointingHandCursor);
        // The two lines are labels in a layout inside the button. These margins count towards the
        // size hint taken below, where the larger value wins per dimension: a hint of 280 by 58
        // becomes a minimum of 320 by 58.
        auto *texts = new QVBoxLayout(option);
        texts->setContentsMargins(12, 6, 12, 6);
        texts->setSpacing(2);
        texts->addWidget(build::label(title, TextStyle::BodyLarge));
        texts->addWidget(build::label(sub, TextStyle::BodySmall, NolvaTokens::current().muted()));
        // A button does not ask its layout for room: the two lines and the margins.
        option->setMinimumSize(texts->sizeHint().expandedTo(QSize(320, 52)));
        // The button's own text is empty, so both lines are repeated as properties. The options
        // share one object name, which makes these the way to tell them apart from outside.
        option->setProperty("title", title);
        option->setProperty("subtitle", sub);
        option->setAutoDefault(false);
        QObject::connect(option, &QPushButton::clicked, dialog,
                         Telemetry::on(QStringLiteral("release-pick.pick"), [dialog, i] {
                             // The index has to be stored before accept(), which emits its signals
                             // at once: a handler reading "picked" there would otherwise still see
                             // -1.
                             dialog->setProperty("picked", i);
                             dialog->accept();
                         }));
        column->addWidget(option);
    }
    return dialog;
}

QDialog *branchDialog(const QString &prefix, QWidget *parent)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("branch-new")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Новая ветка"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Новая ветка"), TextStyle::TitleMedium));
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("branch-new.name"));
    field->setPlaceholderText(QStringLiteral("что делаю, например payment-form"));
    // Without a prefix the field takes the room that the prefix label would have used.
    field->setMinimumWidth(prefix.isEmpty() ? 420 : 360);
    auto *row = new QHBoxLayout;
    // The prefix is shown beside the field and is not part of its text: for prefix "team" the user
    // sees "team/" and types "payment-form", and the field holds just "payment-form". Joining the
    // two is left to the caller.
    if (!prefix.isEmpty()) {
        auto *shown = build::label(prefix + QLatin1Char('/'), build::monoFont(13));
        shown->setObjectName(QStringLiteral("branch-new.prefix"));
        row->addWidget(shown);
    }
    row->addWidget(field, 1);
    column->addLayout(row);
    auto *note = build::note(
        prefix.isEmpty() ? QStringLiteral("От текущей ветки; в репозиторий уедет синхронизацией")
                         : QStringLiteral("Свои ветки — только под своим логином: чужую репозиторий не примет"));
    note->setObjectName(QStringLiteral("branch-new.note"));
    column->addWidget(note);
    auto *cancel = dialogButton(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("branch-new.cancel"));
    auto *create = dialogButton(build::Button::Filled, QStringLiteral("Создать"), QStringLiteral("branch-new.create"));
    // One handler serves both the button and Enter in the field, so the two report under the same
    // id. It does not look at the text, so accepted may come with an empty field.
    const auto accept = Telemetry::on(QStringLiteral("branch-new.create"), [dialog] { dialog->accept(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(create, &QPushButton::clicked, dialog, accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, accept);
    column->addLayout(Row(8).stretch().add(cancel).add(create).layout());
    field->setFocus();
    return dialog;
}

QDialog *commitDialog(int files, const QString &suggestion, QWidget *parent)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("commit-new")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The count follows the noun, as in "Создать коммит · файлов 3", so the wording needs no
    // plural forms.
    const QString title = QStringLiteral("Создать коммит · файлов ") + QString::number(files);
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(title, TextStyle::TitleMedium));
    column->addWidget(build::label(QStringLiteral("Что сделано"), TextStyle::BodySmall));
    // The suggestion is real text and not a placeholder: pressing Enter straight away accepts it
    // as the message.
    auto *field = new QLineEdit(suggestion);
    field->setObjectName(QStringLiteral("commit-new.message"));
    field->setMinimumWidth(460);
    column->addWidget(field);
    auto *cancel = dialogButton(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("commit-new.cancel"));
    auto *create
        = dialogButton(build::Button::Filled, QStringLiteral("Создать коммит"), QStringLiteral("commit-new.create"));
    const auto accept = Telemetry::on(QStringLiteral("commit-new.create"), [dialog] { dialog->accept(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(create, &QPushButton::clicked, dialog, accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, accept);
    column->addLayout(Row(8).stretch().add(cancel).add(create).layout());
    field->setFocus();
    return dialog;
}

QDialog *requestDialog(const QString &heading, QWidget *parent)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("merge-request-new")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(heading);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(heading, TextStyle::TitleMedium));
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("merge-request-new.title"));
    field->setPlaceholderText(QStringLiteral("Что сделано — одной фразой"));
    field->setMinimumWidth(440);
    column->addWidget(field);
    auto *cancel
        = dialogButton(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("merge-request-new.cancel"));
    auto *open
        = dialogButton(build::Button::Filled, QStringLiteral("Открыть"), QStringLiteral("merge-request-new.open"));
    const auto accept = Telemetry::on(QStringLiteral("merge-request-new.open"), [dialog] { dialog->accept(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(open, &QPushButton::clicked, dialog, accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, accept);
    column->addLayout(Row(8).stretch().add(cancel).add(open).layout());
    // Focus is requested before the dialog is shown; Qt remembers it and gives the field the
    // cursor once the window becomes active.
    field->setFocus();
    return dialog;
}

} // namespace RepoPanelDialogs
