/*
 * Builds modal questions as coroutines: each function creates a dialog, suspends in awaitDialog()
 * until it ends, then turns the way it ended into a plain value. Four of them share the frame made
 * by askDialog() and add their own widgets to its column; briefSent() lays out its own window
 * because it has no cancel. The dialogs delete themselves on close, so input is read in the
 * callback given to awaitDialog(), not after the await. A dialog that was deleted rather than
 * closed counts as a refusal.
 */
#include "ui/designs/design_screen_dialogs.h"

#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/system_opener.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QLabel *wrapped(const QString &t, TextStyle style = TextStyle::BodyMedium, const QColor &c = {})
{
    return build::label(t, style, c, true);
}

// Lines cut at `lines` lines of the label's font.
void limitLines(QLabel *label, int lines)
{
    // Caps the height without adding an ellipsis, so longer text is simply clipped. With a line
    // spacing of 16 and two lines the cap is 16 * 2 + 2 = 34 pixels.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 2);
}

// A small window-modal dialog with a column and the buttons "Отмена" and a confirmation.
struct Ask
{
    // The pointers are borrowed: all three objects belong to the dialog's tree and go away with
    // it, so none may be used after the dialog has ended.
    QDialog *dialog;
    QVBoxLayout *column;
    QPushButton *confirm;
};

// Returns the dialog unshown, with an empty column between the title and the buttons for the
// caller to fill. `route` names the dialog and, with ".cancel" added, its cancel button:
// "design-delete" gives "design-delete.cancel". The confirm button takes its id separately, since
// the suffix differs between questions.
Ask askDialog(QWidget *parent, const QString &route, const QString &title, int width, const QString &confirmText,
              const QString &confirmId)
{
    auto *d = new QDialog(parent);
    // Accepting or rejecting also closes the dialog, so either one leads to its deletion; callers
    // rely on this and never delete it themselves.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(Telemetry::dialog(route));
    d->setWindowTitle(title);
    d->setMinimumWidth(width);
    auto *outer = new QVBoxLayout(d);
    outer->addWidget(build::label(title, TextStyle::TitleMedium, {}, true));
    auto *column = new QVBoxLayout();
    outer->addLayout(column);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), route + QStringLiteral(".cancel"));
    auto *confirm = build::button(build::Button::Filled, confirmText, confirmId);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    outer->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, d, Telemetry::on(confirmId, [d] { d->accept(); }));
    return {d, column, confirm};
}

} // namespace

namespace DesignDialogs {

QCoro::Task<void> briefSent(QWidget *parent, QString url)
{
    // Not built with askDialog(): this is a notice, so there is no answer to return and nothing to
    // cancel.
    auto *d = new QDialog(parent);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(Telemetry::dialog(QStringLiteral("brief-sent")));
    d->setWindowTitle(QStringLiteral("Бриф отправлен на утверждение"));
    d->setFixedWidth(460);
    auto *column = new QVBoxLayout(d);
    column->addWidget(build::label(QStringLiteral("Бриф отправлен на утверждение"), TextStyle::TitleMedium));
    column->addWidget(wrapped(QStringLiteral("Ссылка скопирована. Заказчик увидит палитру, шрифты и примеры и нажмёт "
                                             "«Утвердить» или напишет, что поменять.")));
    auto *link = wrapped(url);
    link->setObjectName(QStringLiteral("brief-sent.url"));
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(link);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *open = build::button(build::Button::Text, QStringLiteral("Открыть"), QStringLiteral("brief-sent.open"));
    auto *done = build::button(build::Button::Filled, QStringLiteral("Готово"), QStringLiteral("brief-sent.done"));
    buttons->addWidget(open);
    buttons->addWidget(done);
    column->addLayout(buttons);
    // Opening the page leaves the dialog up, so the link can still be selected and copied
    // afterwards. The lambda holds its own copy of the url.
    QObject::connect(open, &QPushButton::clicked, d,
                     Telemetry::on(QStringLiteral("brief-sent.open"), [url] { SystemOpener::openPage(QUrl(url)); }));
    QObject::connect(done, &QPushButton::clicked, d, &QDialog::accept);
    auto waiting = awaitDialog(d);
    co_await std::move(waiting);
}

QCoro::Task<bool> confirmChoose(QWidget *parent, QString letter, std::optional<int> reviewed)
{
    Ask ask = askDialog(parent, QStringLiteral("design-choose"),
                        QStringLiteral("Выбрать вариант %1 для разработки?").arg(letter), 460,
                        QStringLiteral("Выбрать"), QStringLiteral("design-choose.confirm"));
    QString body;
    // The warning goes in front of the standard text when a version is given: `reviewed` = 3 asks
    // to confirm a match with brief v3. Without a value the body starts with the standard text.
    if (reviewed)
        body = QStringLiteral("Макет подготовлен для другой редакции. Подтвердите соответствие брифу v%1.\n\n")
                   .arg(*reviewed);
    body += QStringLiteral("Макет уйдёт в docs/design/ компонента: агент разработки повторит его в коде — "
                           "расположение, размеры, цвета, шрифты и поведение форм. Выбранный у компонента один; "
                           "прежний выбор снимется.");
    auto *label = wrapped(body);
    label->setObjectName(QStringLiteral("design-choose.text"));
    ask.column->addWidget(label);
    auto waiting = awaitDialog(ask.dialog);
    const DialogEnd end = co_await std::move(waiting);
    // `deleted` is checked first because a dialog destroyed along with its parent was not
    // answered; its code must not pass for consent.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

QCoro::Task<std::optional<bool>> confirmRevise(QWidget *parent, QString letter, int fresh, int inWork,
                                               QStringList notes)
{
    Ask ask = askDialog(parent, QStringLiteral("design-revise"),
                        QStringLiteral("Пересобрать вариант %1 по заметкам").arg(letter), 520,
                        QStringLiteral("Пересобрать"), QStringLiteral("design-revise.confirm"));
    // The form of arg() that takes several strings fills all the places in one pass, hence
    // QString::number for the counts. With 2 fresh notes and 1 in work the text says 2 and 1, and
    // the letter goes into %3.
    ask.column->addWidget(wrapped(QStringLiteral("Заметок к варианту: новых %1, в работе %2. Новые возьмутся в работу. "
                                                 "Получится новая версия варианта %3; нынешняя останется.")
                                      .arg(QString::number(fresh), QString::number(inWork), letter)));
    auto *list = new QWidget(ask.dialog);
    list->setObjectName(QStringLiteral("design-revise.notes"));
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    for (const QString &n : notes) {
        auto *line = wrapped(QStringLiteral("• ") + n, TextStyle::BodySmall);
        // Two lines for each note keep one long note from pushing the checkbox and the buttons far
        // down.
        limitLines(line, 2);
        listColumn->addWidget(line);
    }
    ask.column->addWidget(list);
    auto *update = new QCheckBox(QStringLiteral("Сначала обновить прототип"), ask.dialog);
    update->setObjectName(QStringLiteral("design-revise.update-prototype"));
    update->setChecked(true);
    ask.column->addWidget(update);
    ask.column->addWidget(
        build::note(QStringLiteral("Если в заметках есть новые элементы, экраны или тексты — они "
                                   "попадут и в прототип. Заметки только о виде прототип не трогают.")));
    // The handler ignores the value, as the box itself holds the answer until the dialog ends; the
    // connection only passes the toggle through Telemetry.
    QObject::connect(update, &QCheckBox::toggled, ask.dialog,
                     Telemetry::onValue<bool>(QStringLiteral("design-revise.update-prototype"), [](bool) {}));
    // With no fresh notes and none in work there is nothing to rebuild from, so the question can
    // then only be dismissed and yields nullopt.
    ask.confirm->setEnabled(fresh > 0 || inWork > 0);
    bool updateOn = true;
    // The box is read while the dialog ends, because after the await it may already be deleted.
    // The reference to updateOn stays valid since the variable lives in the suspended coroutine's
    // frame.
    auto waiting = awaitDialog(ask.dialog, [&updateOn, update](QDialog *, int) { updateOn = update->isChecked(); });
    const DialogEnd end = co_await std::move(waiting);
    // Checked before updateOn is returned: the callback stores the box's state on a cancel too, so
    // the value alone does not mean consent.
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return updateOn;
}

QCoro::Task<QString> customText(QWidget *parent, QString letter)
{
    Ask ask = askDialog(parent, QStringLiteral("design-custom"), QStringLiteral("Вариант %1 по описанию").arg(letter),
                        520, QStringLiteral("Собрать"), QStringLiteral("design-custom.build"));
    ask.column->addWidget(build::label(QStringLiteral("Каким должен быть этот вариант"), TextStyle::LabelLarge));
    auto *field = new QPlainTextEdit(ask.dialog);
    field->setObjectName(QStringLiteral("design-custom.text"));
    field->setPlaceholderText(QStringLiteral("Например: как B, только тёмный; крупные фото напитков, меньше текста, "
                                             "кнопка заказа всегда на виду"));
    const int line = field->fontMetrics().lineSpacing();
    // The field is kept between four and eight lines high, plus 12 pixels: with a line spacing of
    // 18 that is 84 to 156. Longer text scrolls inside it.
    field->setMinimumHeight(line * 4 + 12);
    field->setMaximumHeight(line * 8 + 12);
    field->setFixedWidth(520);
    ask.column->addWidget(field);
    field->setFocus();
    QString out;
    // The text is copied out on acceptance only. Accepting a blank field and cancelling both
    // return an empty string, so a caller treats empty as nothing to build.
    auto waiting = awaitDialog(ask.dialog, [&out, field](QDialog *, int code) {
        if (code == QDialog::Accepted)
            out = field->toPlainText().trimmed();
    });
    co_await std::move(waiting);
    co_return out;
}

QCoro::Task<bool> confirmDelete(QWidget *parent, QString letter, QString version)
{
    Ask ask = askDialog(parent, QStringLiteral("design-delete"),
                        QStringLiteral("Удалить вариант %1 v%2?").arg(letter, version), 420, QStringLiteral("Удалить"),
                        QStringLiteral("design-delete.confirm"));
    ask.column->addWidget(wrapped(QStringLiteral("Вместе с ним пропадут его файлы. Отменить будет нельзя.")));
    auto waiting = awaitDialog(ask.dialog);
    const DialogEnd end = co_await std::move(waiting);
    co_return !end.deleted && end.code == QDialog::Accepted;
}

} // namespace DesignDialogs
