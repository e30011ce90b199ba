/*
 * Runs the prototype dialogs as coroutines that finish when the dialog closes. The question, note,
 * reference and start dialogs are assembled inside their functions, keep the answer in a shared
 * result and return an empty value when cancelled. The links and history dialogs are classes, each
 * with a state object as its child: the state emits changed, render() copies it into the widgets,
 * and clicks call back into the state. All of them delete themselves on close, so what is needed
 * afterwards must not live in the dialog.
 */
#include "ui/mockups/mockup_dialogs.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/snack_bar.h"
#include "ui/common/system_opener.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *wrapped(const QString &text, int width, TextStyle style = TextStyle::BodyMedium)
{
    auto *label = build::label(text, style, {}, true);
    label->setFixedWidth(width);
    return label;
}

// A text field between min and max lines high, with 14 pixels added to both bounds. With a line
// spacing of 16, lines(2, 5) gives 46 to 94 pixels. A longer text scrolls inside the field.
QPlainTextEdit *lines(int min, int max, QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * min + 14);
    field->setMaximumHeight(line * max + 14);
    return field;
}

// The leading stretch pushes whatever is added later to the right edge.
QHBoxLayout *buttonRow()
{
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    return row;
}

// Starts hidden, so an empty line takes no room; the dialogs show it from render() once there is a
// text. The text can be selected so that it can be copied.
QLabel *errorLine(QWidget *parent)
{
    auto *label = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    label->setParent(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
    return label;
}

} // namespace

namespace MockupDialogs {

// Returns the result of the chosen button, or an empty string when the dialog is cancelled, closed
// or destroyed. A choice whose own result is empty cannot be told from a cancel. The question is
// taken by value because the coroutine goes on after the caller's argument may be gone.
QCoro::Task<QString> ask(QWidget *parent, MockupQuestion q)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(Telemetry::dialog(q.name));
    dialog->setWindowTitle(q.title);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(q.title, TextStyle::TitleMedium));
    auto *text = wrapped(q.text, 460);
    text->setObjectName(q.name + QStringLiteral(".text"));
    column->addWidget(text);
    auto *row = buttonRow();
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), q.name + QStringLiteral(".cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    // Shared between the handlers and the coroutine: the dialog deletes itself on close, yet the
    // value is read after that.
    auto result = std::make_shared<QString>();
    for (const MockupChoice &c : q.choices) {
        auto *b = build::button(c.filled ? build::Button::Filled : build::Button::Outlined, c.label, c.id);
        // The dialog is the connection's context, so the handler cannot run once the raw pointer d
        // is dead. The choice is copied into the handler.
        QObject::connect(b, &QPushButton::clicked, dialog, Telemetry::on(c.id, [d = dialog.data(), result, c] {
                             *result = c.result;
                             // accept() ends the dialog the coroutine is waiting for, so the
                             // result has to be written before it.
                             d->accept();
                         }));
        row->addWidget(b);
    }
    column->addLayout(row);
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(waiting);
    // The deleted flag is tested first; a dialog destroyed without an answer counts as cancelled,
    // like any code other than Accepted.
    co_return end.deleted || end.code != QDialog::Accepted ? QString() : *result;
}

// Returns nothing on cancel, the trimmed text on save, and the value of deleteResult() on delete,
// which the caller has to tell apart from a text. Saving an empty field is allowed here and gives
// an empty string, not a cancel. For someone else's note the field is read-only and the only
// button closes the dialog, so the return is always empty.
QCoro::Task<std::optional<QString>> note(QWidget *parent, MockupNoteQuestion q)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("prototype-note")));
    dialog->setWindowTitle(q.title);
    dialog->setFixedWidth(460);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(q.title, TextStyle::TitleMedium));
    auto *line = build::label(q.line, TextStyle::BodySmall, NolvaTokens::current().muted(), true);
    line->setObjectName(QStringLiteral("prototype-note.line"));
    column->addWidget(line);
    QPlainTextEdit *field = lines(2, 5, dialog);
    field->setObjectName(QStringLiteral("prototype-note.text"));
    field->setPlainText(q.text);
    field->setReadOnly(!q.mine);
    field->setPlaceholderText(q.mine ? QStringLiteral("Что здесь не так или чего не хватает")
                                     : QStringLiteral("Замечание другого участника"));
    column->addWidget(field);
    auto result = std::make_shared<std::optional<QString>>();
    auto *row = buttonRow();
    if (q.existing && q.mine) {
        auto *del
            = build::button(build::Button::Text, QStringLiteral("Удалить"), QStringLiteral("prototype-note.delete"));
        del->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(NolvaTokens::red().name()));
        QObject::connect(del, &QPushButton::clicked, dialog,
                         Telemetry::on(QStringLiteral("prototype-note.delete"), [d = dialog.data(), result] {
                             *result = MockupNoteQuestion::deleteResult();
                             d->accept();
                         }));
        // Index 0 is ahead of the stretch that buttonRow() put in, so Delete sits at the left
        // edge, apart from Cancel and Save on the right.
        row->insertWidget(0, del);
        row->insertStretch(1, 1);
    }
    auto *cancel = build::button(build::Button::Text, q.mine ? QStringLiteral("Отмена") : QStringLiteral("Закрыть"),
                                 QStringLiteral("prototype-note.cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    if (q.mine) {
        auto *save = build::button(build::Button::Filled,
                                   q.existing ? QStringLiteral("Сохранить") : QStringLiteral("Оставить"),
                                   QStringLiteral("prototype-note.save"));
        QObject::connect(save, &QPushButton::clicked, dialog,
                         Telemetry::on(QStringLiteral("prototype-note.save"), [d = dialog.data(), field, result] {
                             *result = field->toPlainText().trimmed();
                             d->accept();
                         }));
        row->addWidget(save);
        field->setFocus();
    }
    column->addLayout(row);
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

// The path is only displayed; the result gets the title and the note, and the caller keeps the
// path itself. Both texts are returned as typed, untrimmed, and an empty title is accepted.
QCoro::Task<std::optional<MockupReference>> reference(QWidget *parent, QString path)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("prototype-reference")));
    dialog->setWindowTitle(QStringLiteral("Эталон для агента"));
    dialog->setFixedWidth(520);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Эталон для агента"), TextStyle::TitleMedium));
    auto *file = build::label(path, TextStyle::BodySmall, NolvaTokens::current().muted(), true);
    file->setObjectName(QStringLiteral("prototype-reference.path"));
    column->addWidget(file);
    auto *title = new QLineEdit(dialog);
    title->setObjectName(QStringLiteral("prototype-reference.title"));
    title->setPlaceholderText(QStringLiteral("Что это за экран"));
    column->addWidget(title);
    QPlainTextEdit *noteField = lines(2, 4, dialog);
    noteField->setObjectName(QStringLiteral("prototype-reference.note"));
    noteField->setPlaceholderText(QStringLiteral("Пояснение агенту. Например: заказчик хочет такую же форму заказа, в "
                                                 "две колонки"));
    column->addWidget(noteField);
    auto *row = buttonRow();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("prototype-reference.cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *save
        = build::button(build::Button::Filled, QStringLiteral("Сохранить"), QStringLiteral("prototype-reference.save"));
    // Needs no optional of its own, since the dialog's code already tells a save from a cancel.
    auto result = std::make_shared<MockupReference>();
    QObject::connect(
        save, &QPushButton::clicked, dialog,
        Telemetry::on(QStringLiteral("prototype-reference.save"), [d = dialog.data(), title, noteField, result] {
            result->title = title->text();
            result->note = noteField->toPlainText();
            d->accept();
        }));
    row->addWidget(cancel);
    row->addWidget(save);
    column->addLayout(row);
    title->setFocus();
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

// Offers a blank screen first and then one button per template; with no templates the blank one is
// still there. A click on an option is the answer at once, without a separate confirm button.
QCoro::Task<std::optional<MockupStart>> start(QWidget *parent, QList<TemplateSpec> templates)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("prototype-start")));
    dialog->setWindowTitle(QStringLiteral("С чего начать прототип"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("С чего начать прототип"), TextStyle::TitleMedium));
    // Two levels of empty: the outer optional without a value means cancelled, while a MockupStart
    // without a value means the blank screen. A click on the blank option thus stores a filled
    // outer optional around an empty start, and the caller must test the outer one first.
    auto result = std::make_shared<std::optional<MockupStart>>();
    const NolvaTokens t = NolvaTokens::current();
    // The lambda captures by reference and is called only while the dialog is being assembled. The
    // click handler inside it outlives that call, so it holds its own copies of the result pointer
    // and the value.
    auto option
        = [&](const QString &icon, const QString &title, const QString &hint, const QString &id, MockupStart value) {
              auto *b = new QPushButton(dialog);
              b->setObjectName(id);
              b->setFlat(true);
              b->setCursor(Qt::PointingHandCursor);
              auto *row = new QHBoxLayout(b);
              row->setContentsMargins(8, 6, 8, 6);
              row->addWidget(build::icon(icon, 22, t.text()));
              auto *texts = new QVBoxLayout();
              texts->addWidget(build::label(title, TextStyle::BodyLarge));
              texts->addWidget(build::label(hint, TextStyle::BodySmall, t.muted(), true));
              row->addLayout(texts, 1);
              // A button does not ask its layout for room: the two lines and the margins.
              b->setMinimumHeight(std::max(52, row->sizeHint().height()));
              QObject::connect(b, &QPushButton::clicked, dialog, Telemetry::on(id, [d = dialog.data(), result, value] {
                                   *result = value;
                                   d->accept();
                               }));
              column->addWidget(b);
          };
    option(QStringLiteral("crop_square"), QStringLiteral("Пустой экран"), QStringLiteral("соберу сам из элементов"),
           QStringLiteral("prototype-start.blank"), std::nullopt);
    // All template buttons share one id; which template was picked is known from the spec captured
    // by the handler, not from the id.
    for (const TemplateSpec &spec : templates)
        option(QStringLiteral("dashboard"), spec.title, spec.hint, QStringLiteral("prototype-start.template"), spec);
    auto *row = buttonRow();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("prototype-start.cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    column->addLayout(row);
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

// Finishes when the dialog closes and returns nothing, because links are created and revoked while
// it is open. The dialog sets its own delete-on-close attribute, so nothing is freed here.
QCoro::Task<void> links(QWidget *parent, Project project, Mockup version)
{
    QPointer<QDialog> dialog = new MockupLinksDialog(project, version, parent);
    auto waiting = awaitDialog(dialog);
    co_await std::move(waiting);
}

QCoro::Task<void> history(QWidget *parent, Project project, Mockup version)
{
    QPointer<QDialog> dialog = new MockupHistoryDialog(project, version, parent);
    auto waiting = awaitDialog(dialog);
    co_await std::move(waiting);
}

} // namespace MockupDialogs

// ---- links ----

MockupLinksDialog::MockupLinksDialog(const Project &project, const Mockup &version, QWidget *parent)
    : QDialog(parent), _state(new MockupLinksState(project, version, this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(Telemetry::dialog(QStringLiteral("prototype-links")));
    const QString title = QStringLiteral("Ссылка на прототип — версия ") + QString::number(version.version);
    setWindowTitle(title);
    const NolvaTokens t = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->addWidget(build::label(title, TextStyle::TitleMedium));
    auto *spinner = new BusySpinner(28, t.primary(), this);
    // The fixed width of 560 matches the content below, which keeps the dialog about as wide while
    // the body is hidden. render() toggles this box, so the spinner and its space go together.
    auto *spinBox = new QWidget(this);
    spinBox->setFixedSize(560, 80);
    auto *spinRow = new QHBoxLayout(spinBox);
    spinRow->addWidget(spinner, 0, Qt::AlignCenter);
    spinner->setRunning(true);
    _spinner = spinBox;
    column->addWidget(spinBox);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is 560 wide, which leaves 20 pixels beside it inside the scroll area.
    scroll->setFixedWidth(580);
    scroll->setMinimumHeight(260);
    _body = scroll;
    auto *inner = new QWidget(scroll);
    inner->setFixedWidth(560);
    auto *body = new QVBoxLayout(inner);
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(wrapped(QStringLiteral("Ссылка открывает прототип на сайте без входа — у кого она есть, тот и "
                                           "смотрит. Это промежуточный показ заказчику; ссылку можно отозвать в любой "
                                           "момент. Новая версия на основе этой забирает ссылку себе."),
                            560, TextStyle::BodySmall));
    _cards = new QVBoxLayout();
    body->addLayout(_cards);
    _none = build::label(QStringLiteral("Открытых ссылок нет"), TextStyle::BodyMedium, t.muted());
    _none->setObjectName(QStringLiteral("prototype-links.none"));
    body->addWidget(_none);
    // An approved version gets no switch for notes, and render() does not touch the box, so it
    // need not exist.
    if (!version.isApproved()) {
        auto *allow = new QWidget(inner);
        allow->setObjectName(QStringLiteral("prototype-links.allow-box"));
        auto *allowColumn = new QVBoxLayout(allow);
        allowColumn->setContentsMargins(0, 6, 0, 6);
        auto *check = new QCheckBox(QStringLiteral("Разрешить заметки к элементам"), allow);
        check->setObjectName(QStringLiteral("prototype-links.allow-notes"));
        // Set before the signal is connected, so showing the current value does not count as the
        // user changing it.
        check->setChecked(_state->allowNotes());
        allowColumn->addWidget(check);
        allowColumn->addWidget(wrapped(QStringLiteral("Тот, у кого ссылка, сможет написать, что изменить, — заметка "
                                                      "придёт сюда вместе с его именем"),
                                       540, TextStyle::BodySmall));
        connect(check, &QCheckBox::toggled, this,
                Telemetry::onValue<bool>(QStringLiteral("prototype-links.allow-notes"),
                                         [this](bool on) { _state->setAllowNotes(on); }));
        _allow = allow;
        body->addWidget(allow);
    }
    _revoked = build::label(QString(), TextStyle::BodySmall, t.muted());
    _revoked->setObjectName(QStringLiteral("prototype-links.revoked"));
    body->addWidget(_revoked);
    _error = errorLine(inner);
    _error->setObjectName(QStringLiteral("prototype-links.error"));
    body->addWidget(_error);
    body->addStretch(1);
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);

    auto *row = buttonRow();
    auto *close
        = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("prototype-links.close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    _create = build::button(build::Button::Filled, QStringLiteral("Открыть ссылку"),
                            QStringLiteral("prototype-links.create"), QStringLiteral("link"));
    connect(_create, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype-links.create"), [this] {
                detach(createLink(), this, QStringLiteral("prototype link"));
            }));
    row->addWidget(close);
    row->addWidget(_create);
    column->addLayout(row);

    // Connected before load() starts, so that no change it reports is missed. The render() in
    // between gives the dialog its first look, and needs all the widgets above.
    connect(_state, &MockupLinksState::changed, this, &MockupLinksDialog::render);
    render();
    detach(_state->load(), this, QStringLiteral("prototype links"));
}

// Creates a link and puts it on the clipboard. The dialog can be closed while the request runs,
// and the lines after the wait use it, so the wait goes through a guard bound to the dialog.
QCoro::Task<void> MockupLinksDialog::createLink()
{
    CoGuard guard(this);
    auto creating = _state->create();
    const QString url = co_await guard(creating);
    // An empty address means no link was made: the clipboard keeps what it had and no success
    // message appears. An error text, if the state has one, is shown by render().
    if (url.isEmpty())
        co_return;
    QGuiApplication::clipboard()->setText(url);
    SnackBar::show(this, QStringLiteral("Ссылка скопирована"), 4000);
}

void MockupLinksDialog::render()
{
    const bool loading = _state->loading();
    _spinner->setVisible(loading);
    _body->setVisible(!loading);
    const QList<PrototypeLink> active = _state->activeLinks();
    // Cards are rebuilt only when the active links differ from those last drawn. If only the busy
    // flag changes while the same two links are active, both cards and any selected address stay,
    // and just the buttons below are updated.
    if (!_drawn || active != _shown) {
        _drawn = true;
        _shown = active;
        while (QLayoutItem *item = _cards->takeAt(0)) {
            // The change may come from the revoke button of this very card, so the widget is
            // deleted later. The layout item now belongs to this code and is deleted right away.
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        const NolvaTokens t = NolvaTokens::current();
        for (const PrototypeLink &link : active) {
            // Copies for the click handlers, which run long after the loop and the local list are
            // gone.
            const QString url = link.url;
            const QString id = link.id;
            auto *card = new QFrame();
            card->setObjectName(QStringLiteral("prototype-links.card"));
            card->setFrameShape(QFrame::StyledPanel);
            auto *r = new QHBoxLayout(card);
            auto *texts = new QVBoxLayout();
            auto *u = build::label(url, TextStyle::BodyMedium, {}, true);
            u->setObjectName(QStringLiteral("prototype-links.url"));
            u->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(u);
            auto *line = build::label(MockupLinksState::linkLine(link), TextStyle::BodySmall, t.muted(), true);
            line->setObjectName(QStringLiteral("prototype-links.line"));
            texts->addWidget(line);
            r->addLayout(texts, 1);
            auto *copy = build::iconButton(QStringLiteral("content_copy"), 18, t.text(), QStringLiteral("Скопировать"),
                                           QStringLiteral("prototype-links.copy"));
            connect(copy, &QToolButton::clicked, this,
                    Telemetry::on(QStringLiteral("prototype-links.copy"), [this, url] {
                        QGuiApplication::clipboard()->setText(url);
                        SnackBar::show(this, QStringLiteral("Ссылка скопирована"), 4000);
                    }));
            auto *open
                = build::iconButton(QStringLiteral("open_in_new"), 18, t.text(), QStringLiteral("Открыть в браузере"),
                                    QStringLiteral("prototype-links.open"));
            connect(open, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("prototype-links.open"), [url] {
                        SystemOpener::openPage(QUrl(url));
                    }));
            auto *revoke = build::iconButton(QStringLiteral("link_off"), 18, NolvaTokens::red(),
                                             QStringLiteral("Отозвать"), QStringLiteral("prototype-links.revoke"));
            connect(revoke, &QToolButton::clicked, this,
                    Telemetry::on(QStringLiteral("prototype-links.revoke"), [this, id] {
                        detach(_state->revoke(id), this, QStringLiteral("prototype link revoke"));
                    }));
            r->addWidget(copy);
            r->addWidget(open);
            r->addWidget(revoke);
            // The card was made without a parent; adding it to the layout hands it to the content
            // widget, which owns it and makes its buttons reachable for findChildren() below.
            _cards->addWidget(card);
        }
    }
    // Outside the rebuild on purpose of the busy flag, which can change while the links do not.
    // The search goes by object name, so it must match the name given to the button above.
    for (auto *revoke : findChildren<QToolButton *>(QStringLiteral("prototype-links.revoke")))
        revoke->setEnabled(!_state->busy());
    // Does not show up during loading, even with an empty list, because the whole body is hidden
    // then.
    _none->setVisible(active.isEmpty());
    const int revoked = _state->revokedCount();
    _revoked->setText(QStringLiteral("Отозванные: ") + QString::number(revoked));
    _revoked->setVisible(revoked > 0);
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
    _create->setText(active.isEmpty() ? QStringLiteral("Открыть ссылку") : QStringLiteral("Ещё одна ссылка"));
    // Blocked while the state is busy or still loading, so a second click cannot start another
    // link meanwhile.
    _create->setEnabled(!_state->busy() && !loading);
}

// ---- history ----

MockupHistoryDialog::MockupHistoryDialog(const Project &project, const Mockup &version, QWidget *parent)
    : QDialog(parent), _state(new MockupHistoryState(project, version, this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(Telemetry::dialog(QStringLiteral("prototype-history")));
    setWindowTitle(QStringLiteral("История прототипа"));
    const NolvaTokens t = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->addWidget(build::label(QStringLiteral("История прототипа"), TextStyle::TitleMedium));
    auto *content = new QWidget(this);
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    _error = errorLine(content);
    _error->setObjectName(QStringLiteral("prototype-history.error"));
    inner->addWidget(_error);
    auto *spinner = new BusySpinner(28, t.primary(), content);
    spinner->setRunning(true);
    _spinner = spinner;
    inner->addWidget(spinner, 0, Qt::AlignCenter);
    _empty = build::label(QStringLiteral("Записей пока нет"), TextStyle::BodyMedium, t.muted());
    _empty->setObjectName(QStringLiteral("prototype-history.empty"));
    _empty->setAlignment(Qt::AlignCenter);
    inner->addWidget(_empty, 1);
    auto *scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    _rows = new QVBoxLayout(list);
    _rows->setSpacing(0);
    // The list is still empty here. With a resizable widget the scroll area follows its size as
    // render() adds the rows.
    scroll->setWidget(list);
    _list = scroll;
    inner->addWidget(scroll, 1);
    column->addWidget(content, 1);
    auto *row = buttonRow();
    auto *close
        = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("prototype-history.close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    column->addLayout(row);
    DialogSize::fit(this, DialogSize::withBody(this, content, QSize(620, 480)));
    // The same order as in the links dialog: listen, draw the first look, then start loading.
    connect(_state, &MockupHistoryState::changed, this, &MockupHistoryDialog::render);
    render();
    detach(_state->load(), this, QStringLiteral("prototype history"));
}

// Shows exactly one of four things: the error line if there is an error, the spinner while there
// are no records yet, the empty note for a list of zero records, or the list. An error wins over
// records that are already there, so the list is hidden as long as the error stays.
void MockupHistoryDialog::render()
{
    const QString error = _state->error();
    const auto &records = _state->records();
    _error->setText(error);
    _error->setVisible(!error.isEmpty());
    _spinner->setVisible(error.isEmpty() && !records);
    _empty->setVisible(error.isEmpty() && records && records->isEmpty());
    _list->setVisible(error.isEmpty() && records && !records->isEmpty());
    // Missing records mean not loaded yet, which differs from loaded and empty. Rows are made
    // once, at the first call that finds records; later calls only switch what is visible, so
    // changed records would not be redrawn.
    if (!records || _filled)
        return;
    _filled = true;
    const NolvaTokens t = NolvaTokens::current();
    bool first = true;
    for (const PrototypeEvent &record : *records) {
        // Dividers go between rows only: three records give two of them.
        if (!first) {
            auto *divider = new QFrame();
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: %1;").arg(t.border().name()));
            _rows->addWidget(divider);
        }
        first = false;
        auto *line = new QWidget();
        line->setObjectName(QStringLiteral("prototype-history.row"));
        auto *r = new QHBoxLayout(line);
        r->setContentsMargins(4, 4, 4, 4);
        const QString &kind = record.kind;
        auto *icon = build::icon(MockupHistoryState::icon(kind), 18, t.text());
        icon->setObjectName(QStringLiteral("prototype-history.icon"));
        icon->setProperty("iconName", MockupHistoryState::icon(kind));
        r->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        auto *title = build::label(MockupHistoryState::title(record), TextStyle::BodyMedium, {}, true);
        title->setObjectName(QStringLiteral("prototype-history.title"));
        auto *sub = build::label(MockupHistoryState::subtitle(record), TextStyle::BodySmall, t.muted(), true);
        sub->setObjectName(QStringLiteral("prototype-history.subtitle"));
        texts->addWidget(title);
        texts->addWidget(sub);
        r->addLayout(texts, 1);
        _rows->addWidget(line);
    }
    // Takes up the spare height, so a few rows stay together at the top instead of spreading out.
    _rows->addStretch(1);
}
