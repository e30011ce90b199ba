// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prototype/mockup_editor.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/prototype/ui_catalog.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/elided_label.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/prototype/mockup_editor_panels.h"
#include "ui/prototype/mockup_view.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The fixed thickness of 1 pixel matters beyond looks: columnsFor() subtracts 2 for the two
// vertical rules. The colour is taken from the theme once, at creation.
QFrame *rule(bool vertical)
{
    auto *line = new QFrame;
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background:%1;border:none;").arg(NolvaTokens::css(NolvaTokens::current().border())));
    return line;
}

// The dialog deletes itself on close, so callers must not touch it or its fields after awaiting
// its end; whatever they need is read earlier or carried in the result code.
QDialog *dialogFor(QWidget *parent, const QString &name, const QString &title)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(Telemetry::dialog(name));
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

// A screen without a title is shown by its id, so no label is blank while the id is set.
QString screenLabel(const MockupScreen &s)
{
    return s.title.isEmpty() ? s.id : s.title;
}

} // namespace

// Creates the state first, as toolbar() and both panels work on it. User actions go from the
// widgets into the state, whose two signals come back separately: changed updates the toolbar and
// panels, canvasDue redraws the canvas.
MockupEditor::MockupEditor(const Project &project, const QString &mockupId, const QJsonObject &document,
                           QWidget *parent)
    : QWidget(parent), _state(new MockupEditorState(project.id, mockupId, document, nullptr, this))
{
    setObjectName(QStringLiteral("prototype-editor"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar());
    column->addWidget(rule(false));
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("prototype-editor.error"));
    _error->setWordWrap(true);
    _error->setFont(build::font(TextStyle::BodySmall, 12));
    QColor strip = NolvaTokens::red();
    strip.setAlphaF(0.14);
    _error->setStyleSheet(QStringLiteral("background:%1;color:%2;padding:6px 12px;")
                              .arg(NolvaTokens::css(strip), NolvaTokens::css(NolvaTokens::current().text())));
    _error->hide();
    column->addWidget(_error);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _tree = new MockupTreePanel(_state);
    _canvas = new MockupView;
    _canvas->setObjectName(QStringLiteral("prototype-editor.canvas"));
    _canvas->setMinimumWidth(canvasLeast);
    _props = new MockupPropsPanel(_state);
    // The columns' widths follow the editor's (fitColumns), not the other way round.
    setMinimumWidth(treeLeast + propsLeast + canvasLeast + 2);
    // Needs both side panels to exist, as does each later resize. At the minimum width set above,
    // both panels get exactly their least widths and the canvas its own.
    fitColumns();
    row->addWidget(_tree);
    row->addWidget(rule(true));
    row->addWidget(_canvas, 1);
    row->addWidget(rule(true));
    row->addWidget(_props);
    column->addLayout(row, 1);

    // An empty catalog (first start offline) is asked for again; its answer refreshes the panels.
    if (!UiCatalog::instance()->ready())
        detach(UiCatalog::instance()->load(), this, QStringLiteral("prototype editor: catalog"));
    connect(_state, &MockupEditorState::changed, this, &MockupEditor::refresh);
    connect(_state, &MockupEditorState::canvasDue, this, &MockupEditor::redrawCanvas);
    // The signals report later changes only, so the first fill is done by hand, once the widgets
    // are in place.
    refresh();
    redrawCanvas();
}

// Returns the widths of the tree and the properties panel. For illustration, with full widths 240
// and 300, leasts 180 and 220 and a spare of 470, 70 pixels must go: the tree gives 70 * 60 / 140
// = 30, the other panel 40, leaving 210 and 260. Capping at the leasts keeps a very narrow editor
// from shrinking them further. At least one full width must exceed its least, or the division is
// by zero.
std::pair<int, int> MockupEditor::columnsFor(int width)
{
    const int spare = width - 2 - canvasLeast; // the two rules
    if (spare >= treeWidth + propsWidth)
        return {treeWidth, propsWidth};
    // Short of room both give way alike, each as far as its least.
    const int give = treeWidth + propsWidth - std::max(spare, treeLeast + propsLeast);
    const int treeGive = give * (treeWidth - treeLeast) / (treeWidth - treeLeast + propsWidth - propsLeast);
    // The second panel gives the remainder rather than its own rounded share, so no pixel is lost
    // to integer division.
    return {treeWidth - treeGive, propsWidth - (give - treeGive)};
}

void MockupEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitColumns();
}

void MockupEditor::fitColumns()
{
    const auto [tree, props] = columnsFor(width());
    _tree->setFixedWidth(tree);
    _props->setFixedWidth(props);
}

// The state is a child of this widget and was created before the panels, so the base destructor
// would delete it first. Disconnecting beforehand keeps a late signal from calling refresh() on
// widgets already destroyed.
MockupEditor::~MockupEditor()
{
    // The panels go before the state they call.
    disconnect(_state, nullptr, this, nullptr);
    // Direct children are enough, as each takes its own descendants along. Dialogs still open are
    // among them, being parented to the editor.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

// Fills the pointers that refresh() dereferences without a check, so it must run before the first
// refresh.
QWidget *MockupEditor::toolbar()
{
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(4);
    const NolvaTokens tokens = NolvaTokens::current();
    _screens = new QComboBox;
    _screens->setObjectName(QStringLiteral("prototype-editor.screen"));
    // As wide as its longest screen, but it gives way to the buttons beside it.
    _screens->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _screens->setMinimumContentsLength(12);
    _screens->setMinimumWidth(120);
    // Qt emits activated for a choice by the user only, so the setCurrentIndex() in refresh() does
    // not come back here as a screen change.
    connect(_screens, &QComboBox::activated, this, [this](int index) {
        Telemetry::onArg<const QString &>(QStringLiteral("prototype-editor.screen"), [this](const QString &id) {
            _state->setScreen(id);
        })(_screens->itemData(index).toString());
    });
    row->addWidget(_screens);
    // Returns the button so that those whose enabled state varies can be kept. Adding and
    // reordering screens stay available, hence their buttons are not stored.
    const auto tool = [&](const QString &icon, const QString &tip, const QString &name, std::function<void()> fn) {
        QToolButton *b = build::iconButton(icon, 20, tokens.text(), tip, name);
        connect(b, &QToolButton::clicked, this, Telemetry::on(name, std::move(fn)));
        row->addWidget(b);
        return b;
    };
    tool(QStringLiteral("add_box"), QStringLiteral("Добавить экран"), QStringLiteral("prototype-editor.screen.add"),
         [this] { addScreen(); });
    tool(QStringLiteral("reorder"), QStringLiteral("Порядок экранов"),
         QStringLiteral("prototype-editor.screen.reorder"), [this] { reorderScreens(); });
    _rename = tool(QStringLiteral("edit"), QStringLiteral("Переименовать экран"),
                   QStringLiteral("prototype-editor.screen.rename"), [this] { renameScreen(); });
    _delete = tool(QStringLiteral("delete"), QStringLiteral("Удалить экран"),
                   QStringLiteral("prototype-editor.screen.delete"), [this] { deleteScreen(); });
    _undo = tool(QStringLiteral("undo"), QStringLiteral("Отменить"), QStringLiteral("prototype-editor.undo"),
                 [this] { _state->undoLast(); });
    row->addStretch(1);
    _spinner = new BusySpinner(16, tokens.primary());
    _spinner->setObjectName(QStringLiteral("prototype-editor.saving"));
    row->addWidget(_spinner);
    _status = new ElidedLabel;
    _status->setTextFormat(Qt::PlainText);
    _status->setFont(Typography::font(TextStyle::BodySmall));
    _status->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(NolvaTokens::css(tokens.muted())));
    _status->setObjectName(QStringLiteral("prototype-editor.status"));
    row->addWidget(_status);
    _save
        = build::button(build::Button::Outlined, QStringLiteral("Сохранить"), QStringLiteral("prototype-editor.save"));
    connect(_save, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("prototype-editor.save"), [this] { _state->save(); }));
    row->addWidget(_save);
    return bar;
}

// Copies the state into the toolbar and panels; it runs on each change signal, so it must stay
// cheap and must not alter the state.
void MockupEditor::refresh()
{
    const MockupDoc &doc = _state->doc();
    QStringList parts;
    for (const auto &s : doc.screens)
        parts << s->id << s->title << s->platform;
    // Fingerprint of what the combo box shows, order included. It is refilled only when this
    // differs, so edits inside a screen leave the list alone. The zero character keeps
    // neighbouring fields apart: "ab", "c" and "a", "bc" give different keys.
    const QString key = parts.join(QChar(0));
    {
        const QSignalBlocker blocker(_screens);
        if (key != _screensKey) {
            _screensKey = key;
            _screens->clear();
            for (const auto &s : doc.screens)
                _screens->addItem(QStringLiteral("%1 · %2").arg(screenLabel(*s), s->platform), s->id);
        }
        // Runs even when the list was not refilled, as the current screen can change alone. An
        // unknown id gives index -1, which shows no selection.
        _screens->setCurrentIndex(_screens->findData(_state->screenId()));
    }
    const bool current = _state->screen() != nullptr;
    _rename->setEnabled(current);
    _delete->setEnabled(current);
    _undo->setEnabled(_state->undoCount() > 0);
    _spinner->setVisible(_state->saving());
    _spinner->setRunning(_state->saving());
    _status->setText(_state->statusText());
    _status->setToolTip(_state->statusText());
    _save->setEnabled(_state->dirty());
    _error->setText(_state->error());
    _error->setVisible(!_state->error().isEmpty());
    _tree->refresh();
    _props->refresh();
}

// Tries the cheap path first: the state names the nodes to rebuild. An empty list, or a view that
// declines by returning false, leads to the full redraw below.
void MockupEditor::redrawCanvas()
{
    // A keystroke in a field or a new selection draws its elements alone, where the view can.
    const QStringList only = _state->canvasNodes();
    if (!only.isEmpty() && _canvas->rebuildNodes(only, _state->selectedId()))
        return;
    MockupViewInputs in;
    // The view gets a pointer to the state's document, not a copy, which is one reason the
    // destructor removes the canvas before the state.
    in.doc = &_state->doc();
    in.screenId = _state->screenId();
    in.selectedId = _state->selectedId();
    // Clicks on the canvas only change the state; the redraw then comes through its signals, the
    // same way as for a choice made elsewhere.
    in.onGoto = [this](const QString &id) { _state->setScreen(id); };
    in.onSelect = [this](const QString &id) { _state->select(id); };
    _canvas->setInputs(std::move(in));
}

void MockupEditor::addScreen()
{
    detach(addScreenDialog(), this, QStringLiteral("prototype editor: new screen"));
}

// The check is required: renameDialog() dereferences the current screen at once.
void MockupEditor::renameScreen()
{
    if (_state->screen())
        detach(renameDialog(), this, QStringLiteral("prototype editor: screen name"));
}

void MockupEditor::deleteScreen()
{
    if (!_state->screen())
        return;
    // A prototype keeps at least one screen, so the last one is refused with a message before any
    // question is asked.
    if (_state->doc().screens.size() <= 1) {
        SnackBar::show(this, QString::fromUtf8(MockupEditorState::lastScreenText), 4000);
        return;
    }
    detach(deleteDialog(), this, QStringLiteral("prototype editor: delete screen"));
}

void MockupEditor::reorderScreens()
{
    detach(orderDialog(), this, QStringLiteral("prototype editor: screen order"));
}

// Row 0 is the empty screen and the templates follow, so a template's index is its row minus one.
QCoro::Task<void> MockupEditor::addScreenDialog()
{
    const CoGuard guard(this);
    QDialog *dialog = dialogFor(this, QStringLiteral("prototype-screen-new"), QStringLiteral("Новый экран"));
    auto *column = new QVBoxLayout(dialog);
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("prototype-screen-new.list"));
    list->addItem(QStringLiteral("Пустой экран\nсоберу сам из элементов"));
    const QList<TemplateSpec> templates = _state->catalog().templates();
    for (const TemplateSpec &t : templates)
        list->addItem(t.hint.isEmpty() ? t.title : t.title + QLatin1Char('\n') + t.hint);
    column->addWidget(list);
    DialogSize::fit(dialog, QSize(380, 360));
    connect(list, &QListWidget::itemClicked, dialog, [dialog, list](QListWidgetItem *item) {
        const int row = list->row(item);
        if (row > 0)
            Telemetry::tap(QStringLiteral("prototype-screen-new.template"));
        // Carries the row out in the result code, shifted past the standard values: row 0 ends
        // with 2, row 1 with 3. No widget has to be read after the dialog is gone.
        dialog->done(QDialog::Accepted + 1 + row);
    });
    auto wait = awaitDialog(dialog);
    const DialogEnd end = co_await guard(wait);
    // Undoes that shift and the leading empty row: code 3 becomes 0, the first template, and code
    // 2 becomes -1, the empty screen.
    const int chosen = end.deleted ? -1 : end.code - QDialog::Accepted - 2;
    // The template list may have changed meanwhile: look it up again.
    const QList<TemplateSpec> now = _state->catalog().templates();
    if (chosen >= 0 && chosen < now.size())
        _state->addScreen(&now[chosen]);
    else
        _state->addScreen();
}

QCoro::Task<void> MockupEditor::renameDialog()
{
    const CoGuard guard(this);
    // Remembered because the current screen can change while the dialog is open.
    const QString screenId = _state->screenId();
    QDialog *dialog = dialogFor(this, QStringLiteral("prototype-screen-name"), QStringLiteral("Название экрана"));
    auto *column = new QVBoxLayout(dialog);
    auto *edit = new QLineEdit(_state->screen()->title);
    edit->setObjectName(QStringLiteral("prototype-screen-name.field"));
    column->addWidget(edit);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("prototype-screen-name.cancel"));
    QPushButton *save = build::button(build::Button::Filled, QStringLiteral("Сохранить"),
                                      QStringLiteral("prototype-screen-name.save"));
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("prototype-screen-name.save"), [dialog] { dialog->accept(); }));
    connect(edit, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    edit->setFocus();
    edit->selectAll();
    QString text;
    // Reads the field at the moment the dialog ends, before it is deleted. The local can be
    // captured by reference since it lives in the coroutine's frame across the wait.
    auto wait = awaitDialog(dialog, [&text, edit](QDialog *, int) { text = edit->text().trimmed(); });
    const DialogEnd end = co_await guard(wait);
    // The state renames whichever screen is current, so the name is dropped if that is no longer
    // the one the dialog was opened for.
    if (end.deleted || end.code != QDialog::Accepted || _state->screenId() != screenId)
        co_return;
    _state->renameScreen(text);
}

// Expects a current screen and more than one in the document; deleteScreen() checks both before
// starting it.
QCoro::Task<void> MockupEditor::deleteDialog()
{
    const CoGuard guard(this);
    const MockupScreen *screen = _state->screen();
    // The id is copied because the screen pointer may dangle after the wait, if the document was
    // edited meanwhile. The pointer is used for the labels before that and not again.
    const QString screenId = screen->id;
    QDialog *dialog = dialogFor(this, QStringLiteral("prototype-screen-delete"),
                                QStringLiteral("Удалить экран «%1»?").arg(screenLabel(*screen)));
    auto *column = new QVBoxLayout(dialog);
    auto *title = build::label(QStringLiteral("Удалить экран «%1»?").arg(screenLabel(*screen)), TextStyle::TitleMedium);
    title->setObjectName(QStringLiteral("prototype-screen-delete.title"));
    column->addWidget(title);
    column->addWidget(build::label(QStringLiteral("Экран и все переходы на него пропадут из прототипа."),
                                   TextStyle::BodyMedium, {}, true));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"),
                                        QStringLiteral("prototype-screen-delete.cancel"));
    QPushButton *remove = build::button(build::Button::Filled, QStringLiteral("Удалить"),
                                        QStringLiteral("prototype-screen-delete.confirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(remove, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("prototype-screen-delete.confirm"), [dialog] { dialog->accept(); }));
    auto wait = awaitDialog(dialog);
    const DialogEnd end = co_await guard(wait);
    // The screen asked about is the one deleted, even when another became current meanwhile.
    if (end.deleted || end.code != QDialog::Accepted || !_state->doc().screenById(screenId))
        co_return;
    // The state deletes its current screen, so the confirmed one has to be made current first.
    _state->setScreen(screenId);
    _state->deleteScreen();
}

// Each drag is applied to the document at once, so there is nothing to cancel and the result code
// is ignored.
QCoro::Task<void> MockupEditor::orderDialog()
{
    const CoGuard guard(this);
    QDialog *dialog = dialogFor(this, QStringLiteral("prototype-screen-order"), QStringLiteral("Порядок экранов"));
    DialogSize::fit(dialog, QSize(380, 320));
    auto *column = new QVBoxLayout(dialog);
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("prototype-screen-order.list"));
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    column->addWidget(list);
    const QIcon handle = MaterialIcons::icon(QStringLiteral("drag_indicator"), 16, NolvaTokens::current().muted());
    // Fills the list anew when it no longer shows the document's screens.
    const auto fill = [this, list, handle] {
        QStringList texts;
        for (const auto &s : _state->doc().screens)
            texts << screenLabel(*s) + QLatin1Char('\n') + s->id + QStringLiteral(" · ") + s->platform;
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->item(i)->text();
        // Stops here when the list already matches, as after a drag the document has accepted.
        // This also makes repeated queued calls harmless.
        if (shown == texts)
            return;
        const QSignalBlocker blocker(list->model());
        list->clear();
        for (qsizetype i = 0; i < texts.size(); ++i) {
            auto *item = new QListWidgetItem(handle, texts[i]);
            // The id stays with the item as it is dragged, which lets the move handler identify
            // the screen whatever its row.
            item->setData(Qt::UserRole, _state->doc().screens[size_t(i)]->id);
            list->addItem(item);
        }
    };
    fill();
    connect(list->model(), &QAbstractItemModel::rowsMoved, list,
            [this, list, fill](const QModelIndex &, int from, int, const QModelIndex &, int to) {
                // Qt gives the destination as the row before which the item goes, counted before
                // its removal. Dragging row 0 of three to the end reports 3, while the item lands
                // in row 2; moves upward need no correction.
                if (to > from)
                    --to;
                const QString id = list->item(to) ? list->item(to)->data(Qt::UserRole).toString() : QString();
                // The source index is looked up in the document by id instead of taken from the
                // signal, since the document may have changed since the list was filled. An id no
                // longer there leaves -1 and nothing is moved.
                int at = -1;
                for (size_t i = 0; i < _state->doc().screens.size(); ++i)
                    if (_state->doc().screens[i]->id == id)
                        at = int(i);
                if (at >= 0)
                    _state->moveScreen(at, to);
                // Queued, so that the list is not cleared while its model is still reporting the
                // move. If the document did not take the new order, this puts the rows back.
                QMetaObject::invokeMethod(list, fill, Qt::QueuedConnection);
            });
    // Edits of the document while the dialog is open show in the list.
    connect(_state, &MockupEditorState::changed, list,
            [list, fill] { QMetaObject::invokeMethod(list, fill, Qt::QueuedConnection); });
    QPushButton *done
        = build::button(build::Button::Filled, QStringLiteral("Готово"), QStringLiteral("prototype-screen-order.done"));
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(done);
    column->addLayout(buttons);
    auto wait = awaitDialog(dialog);
    co_await guard(wait);
    redrawCanvas();
}
