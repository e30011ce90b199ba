/*
 * Shows the project's components as a list and lets the user add, edit and remove them. On each
 * state change render() describes the rows to KeyedRows, which keeps them by key; a press finds
 * its component again by name and place and starts a coroutine. Editing runs in a modal dialog
 * that hands back a draft, and removal asks first; both then go through InfraCardsState, whose
 * saving flag disables the controls meanwhile. The card itself holds no copy of the list, so
 * indexes are good only until the next wait.
 */
#include "ui/hosting/infra_components.h"

#include "ui/hosting/hosting_widgets.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/hosting/infra_cards_state.h"
#include "services/hosting/infra_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"
#include "ui/common/telemetry_watch.h"
#include "ui/hosting/infra_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// One environment variable of the editor: name, value (one to four lines),
// the secret flag and the removal.
class EnvRow final : public QWidget
{
public:
    // The digest is kept beside the fields because it is not editable: it only tells hint() that a
    // value is already stored.
    EnvRow(const ComponentVariable &variable, QWidget *parent) : QWidget(parent), _digest(variable.digest)
    {
        setObjectName(QStringLiteral("component-edit.env.row"));
        const NolvaTokens tokens = NolvaTokens::current();
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        name = new QLineEdit(variable.name, this);
        name->setObjectName(QStringLiteral("component-edit.env.name"));
        name->setPlaceholderText(QStringLiteral("ИМЯ"));
        name->setFixedWidth(170);
        line->addWidget(name, 0, Qt::AlignTop);
        value = new QPlainTextEdit(this);
        value->setObjectName(QStringLiteral("component-edit.env.value"));
        value->setPlainText(variable.value);
        // Tab moves on to the next field instead of being typed into the value.
        value->setTabChangesFocus(true);
        line->addWidget(value, 1);
        secret = new QCheckBox(this);
        secret->setObjectName(QStringLiteral("component-edit.env.secret"));
        secret->setToolTip(QStringLiteral("Секрет: значение не показывается обратно"));
        secret->setChecked(variable.secret);
        line->addWidget(secret, 0, Qt::AlignTop);
        remove = build::iconButton(QStringLiteral("close"), 18, tokens.muted(), QStringLiteral("Убрать"),
                                   QStringLiteral("component-edit.env.remove"));
        line->addWidget(remove, 0, Qt::AlignTop);
        // Connected after setChecked(), so filling in the stored flag does not count as a press of
        // the user; the calls of hint() and fit() below do the first pass.
        connect(secret, &QCheckBox::toggled, this,
                Telemetry::onValue<bool>(QStringLiteral("component-edit.env.secret"), [this](bool) { hint(); }));
        connect(value, &QPlainTextEdit::textChanged, this, [this] { fit(); });
        hint();
        fit();
    }
    // The last member is left empty: the digest held by the row serves the placeholder and does
    // not travel back with the draft.
    ComponentVariable variable() const { return {name->text(), value->toPlainText(), secret->isChecked(), {}}; }

    QLineEdit *name = nullptr;
    QPlainTextEdit *value = nullptr;
    QCheckBox *secret = nullptr;
    QToolButton *remove = nullptr;

private:
    // The placeholder depends on both the flag and the digest. With the digest "ab12" and the box
    // ticked it reads "сохранено (ab12) — пусто оставит как есть"; with the box cleared, or for a
    // new variable, it is "значение".
    void hint()
    {
        // A stored secret comes without its value: an empty field keeps it.
        value->setPlaceholderText(secret->isChecked() && !_digest.isEmpty() ? QStringLiteral("сохранено (") + _digest
                                          + QStringLiteral(") — пусто оставит как есть")
                                                                            : QStringLiteral("значение"));
    }
    void fit()
    {
        // Blocks are the lines split by line breaks, so a long wrapped line counts as one. An
        // empty value still gets one line, and seven lines get the height of four and scroll.
        const int lines = std::clamp(value->document()->blockCount(), 1, 4);
        const int margins = int(value->document()->documentMargin() * 2) + value->frameWidth() * 2;
        // With a line spacing of 16, two lines, a document margin of 4 and a frame of 1 this gives
        // 32 + 10 + 4 = 46 pixels.
        value->setFixedHeight(value->fontMetrics().lineSpacing() * lines + margins + 4);
    }
    QString _digest;
};

// The component editor: works on copies of the record, so nothing of the
// loaded component changes until it is saved.
class ComponentEditor final : public QDialog
{
public:
    ComponentEditor(bool isNew, const InfraCardsState::ComponentDraft &draft, QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("component-edit"));
        // The dialog deletes itself after closing, so its fields must be read while it finishes;
        // editComponent() does that in the callback of awaitDialog().
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
        setWindowTitle(isNew ? QStringLiteral("Новый компонент") : QStringLiteral("Компонент"));
        setFixedWidth(560);
        auto *outer = new QVBoxLayout(this);
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *form = new QWidget;
        // Must exist before the first field() or choice(), as both add to it.
        _column = new QVBoxLayout(form);
        scroll->setWidget(form);
        outer->addWidget(scroll, 1);

        _name = field(QStringLiteral("Имя"), draft.name, QStringLiteral("component-edit.name"));
        _column->addWidget(build::note(
            QStringLiteral("строчные латинские, цифры и дефис — имя попадает в домен и в объекты кластера")));
        _kind = choice(QStringLiteral("Тип"), QStringLiteral("component-edit.kind"),
                       {{QStringLiteral("web — принимает запросы"), QStringLiteral("web")},
                        {QStringLiteral("worker — фоновая работа"), QStringLiteral("worker")}},
                       draft.kind);
        _source = choice(QStringLiteral("Откуда берётся"), QStringLiteral("component-edit.source"),
                         {{QStringLiteral("сборка из репозитория"), QStringLiteral("build")},
                          {QStringLiteral("готовый образ"), QStringLiteral("image")}},
                         draft.source);
        // The box holds the caption together with the edit, so arrange() can hide both at once.
        _pathBox = new QWidget;
        _path
            = field(QStringLiteral("Путь в репозитории"), draft.path, QStringLiteral("component-edit.path"), _pathBox);
        _path->setPlaceholderText(QStringLiteral("."));
        _imageBox = new QWidget;
        _image = field(QStringLiteral("Образ"), draft.image, QStringLiteral("component-edit.image"), _imageBox);
        _image->setPlaceholderText(QStringLiteral("registry.example.com/team/app:1.0"));
        _portBox = new QWidget;
        _port = field(QStringLiteral("Порт"), draft.port, QStringLiteral("component-edit.port"), _portBox);
        // Only a hint for on-screen keyboards; the value stays text and goes into the draft as
        // typed.
        _port->setInputMethodHints(Qt::ImhDigitsOnly);
        _command = field(QStringLiteral("Команда запуска"), draft.command, QStringLiteral("component-edit.command"));
        _commandError = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
        _commandError->setObjectName(QStringLiteral("component-edit.command-error"));
        _commandError->hide();
        _column->addWidget(_commandError);
        // textEdited comes from the user's typing only. The first change takes the old message
        // away, and the next press of save checks the command again.
        connect(_command, &QLineEdit::textEdited, this, [this] { HostingWidgets::showText(_commandError, {}); });
        _column->addWidget(build::note(QStringLiteral("пусто — команда из образа")));
        auto *sizes = new QHBoxLayout;
        auto *cpuBox = new QWidget;
        // Passing false keeps the box out of the main column, since CPU and memory stand side by
        // side in the row of sizes.
        _cpu = field(QStringLiteral("CPU, миллиядра"), draft.cpu, QStringLiteral("component-edit.cpu"), cpuBox, false);
        auto *ramBox = new QWidget;
        _ram = field(QStringLiteral("Память, МБ"), draft.ram, QStringLiteral("component-edit.ram"), ramBox, false);
        _cpu->setInputMethodHints(Qt::ImhDigitsOnly);
        _ram->setInputMethodHints(Qt::ImhDigitsOnly);
        sizes->addWidget(cpuBox);
        sizes->addWidget(ramBox);
        _column->addLayout(sizes);
        auto *envHead = new QHBoxLayout;
        envHead->addWidget(build::label(QStringLiteral("Переменные окружения"), TextStyle::TitleSmall), 1);
        auto *addEnv = build::button(build::Button::Text, QStringLiteral("Добавить"),
                                     QStringLiteral("component-edit.env.add"), QStringLiteral("add"));
        envHead->addWidget(addEnv);
        _column->addLayout(envHead);
        _rows = new QVBoxLayout;
        _column->addLayout(_rows);
        _column->addStretch(1);
        for (const ComponentVariable &variable : draft.env)
            addRow(variable);
        connect(addEnv, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("component-edit.env.add"), [this] { addRow(ComponentVariable{}); }));
        // activated comes only from a choice made by the user, not from setCurrentIndex() in
        // choice(), which is why arrange() is also called once by hand below.
        connect(_kind, &QComboBox::activated, this,
                Telemetry::onArg<int>(QStringLiteral("component-edit.kind"), [this](int) { arrange(); }));
        connect(_source, &QComboBox::activated, this,
                Telemetry::onArg<int>(QStringLiteral("component-edit.source"), [this](int) { arrange(); }));
        // Path, image and port stay in the form, only shown or hidden, so
        // typed text survives a change of kind or source.
        arrange();

        auto *buttons = new QDialogButtonBox(this);
        auto *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("component-edit.cancel"));
        save = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
        save->setObjectName(QStringLiteral("component-edit.save"));
        // Enter presses this button too and so passes the same check of the command. The button
        // box's own accepted() is not connected; the dialog is accepted only from the handler
        // below.
        save->setDefault(true);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // A command that does not read as words keeps the editor open with
        // the reason: it is never saved changed.
        connect(save, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("component-edit.save"), [this] {
                    // An empty answer hides the label and any other text shows it, so the label's
                    // state doubles as the result of the check. isHidden() asks for the label's
                    // own flag, whereas isVisible() would also depend on its parents.
                    HostingWidgets::showText(_commandError, InfraState::commandProblem(_command->text()));
                    if (!_commandError->isHidden()) {
                        _command->setFocus();
                        return;
                    }
                    accept();
                }));
        outer->addWidget(buttons);
        DialogSize::fit(this, QSize(560, 640));
    }

    // Collects the form as it stands, hidden fields included: with the source "image" a path typed
    // earlier is still in the draft. Kind and source come from the data of the chosen item, not
    // from its caption.
    InfraCardsState::ComponentDraft draft() const
    {
        InfraCardsState::ComponentDraft d;
        d.name = _name->text();
        d.kind = _kind->currentData().toString();
        d.source = _source->currentData().toString();
        d.path = _path->text();
        d.image = _image->text();
        d.port = _port->text();
        d.command = _command->text();
        d.cpu = _cpu->text();
        d.ram = _ram->text();
        // The variables keep their order on screen. EnvRow has no Q_OBJECT, so dynamic_cast is
        // used in place of qobject_cast; an item without a widget gives null and is skipped.
        for (int i = 0; i < _rows->count(); ++i)
            if (auto *row = dynamic_cast<EnvRow *>(_rows->itemAt(i)->widget()))
                d.env << row->variable();
        return d;
    }

    QPushButton *save = nullptr;

private:
    // Adds a caption and an edit in one of three ways. Without a box they go straight into the
    // main column, as the name does; with a box they go into it and the box into the column, as
    // for the path; with place set to false the caller places the box itself. A box takes one
    // field, because its layout is created here.
    QLineEdit *field(const QString &label, const QString &value, const QString &id, QWidget *box = nullptr,
                     bool place = true)
    {
        QVBoxLayout *into = _column;
        if (box) {
            into = new QVBoxLayout(box);
            into->setContentsMargins(0, 0, 0, 0);
        }
        into->addWidget(build::label(label, TextStyle::LabelMedium));
        auto *edit = new QLineEdit(value);
        edit->setObjectName(id);
        into->addWidget(edit);
        if (box && place)
            _column->addWidget(box);
        return edit;
    }
    QComboBox *choice(const QString &label, const QString &id, const QList<std::pair<QString, QString>> &items,
                      const QString &current)
    {
        _column->addWidget(build::label(label, TextStyle::LabelMedium));
        auto *box = new QComboBox;
        box->setObjectName(id);
        for (const auto &[shown, value] : items)
            box->addItem(shown, value);
        // findData() returns -1 for an unknown or empty value, which max() turns into 0: the first
        // item is then selected, and draft() will return its value.
        box->setCurrentIndex(std::max(0, box->findData(current)));
        _column->addWidget(box);
        return box;
    }
    // Used for the stored variables while the dialog is built and for an empty one on "Добавить".
    // The row is shown explicitly because it may join a dialog that is already open.
    void addRow(const ComponentVariable &variable)
    {
        auto *row = new EnvRow(variable, this);
        _rows->addWidget(row);
        row->show();
        connect(row->remove, &QToolButton::clicked, this,
                Telemetry::on(QStringLiteral("component-edit.env.remove"), [this, row] {
                    // Out of the layout first, so that draft() no longer sees the row. The
                    // deletion waits for the event loop, since the button being clicked is a child
                    // of the row.
                    _rows->removeWidget(row);
                    row->hide();
                    row->deleteLater();
                }));
    }
    void arrange()
    {
        // Path and image exclude each other, while the port depends on the kind alone. A worker
        // from a ready image, for example, shows the image and neither the path nor the port.
        const bool image = _source->currentData().toString() == QLatin1String("image");
        _pathBox->setVisible(!image);
        _imageBox->setVisible(image);
        _portBox->setVisible(_kind->currentData().toString() == QLatin1String("web"));
    }

    QVBoxLayout *_column = nullptr;
    QVBoxLayout *_rows = nullptr;
    QLineEdit *_name = nullptr;
    QComboBox *_kind = nullptr;
    QComboBox *_source = nullptr;
    QWidget *_pathBox = nullptr;
    QWidget *_imageBox = nullptr;
    QWidget *_portBox = nullptr;
    QLineEdit *_path = nullptr;
    QLineEdit *_image = nullptr;
    QLineEdit *_port = nullptr;
    QLineEdit *_command = nullptr;
    QLabel *_commandError = nullptr;
    QLineEdit *_cpu = nullptr;
    QLineEdit *_ram = nullptr;
};

} // namespace

// Creates the parts that last as long as the card: texts, the add button and the keeper of rows.
// The rows themselves come with the first render().
InfraComponentsCard::InfraComponentsCard(InfraScreen *screen, QWidget *parent)
    : InfraCard(QStringLiteral("components"), screen, parent)
{
    setTexts(QStringLiteral("Компоненты"),
             QStringLiteral("Из чего состоит проект: сайты, воркеры, готовые образы. "
                            "Каждый живёт своим Deployment в namespace окружения."));
    _add = build::button(build::Button::Text, QStringLiteral("Компонент"), QStringLiteral("infra.component.add"),
                         QStringLiteral("add"));
    connect(_add, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.component.add"), [this] {
                // -1 asks editComponent() for a new component.
                detach(editComponent(-1), this, QStringLiteral("component editor"));
            }));
    trailing->addWidget(_add);
    // Made once for the card, because it has to remember the rows from one render() to the next.
    _rows = std::make_unique<KeyedRows>(body);
}

// Defined here, where KeyedRows is a complete type, as the unique_ptr needs for deleting it.
InfraComponentsCard::~InfraComponentsCard() = default;

// Describes the whole list anew on every change and leaves it to KeyedRows to match it with the
// widgets. What is fixed for a row goes into build, what may change while the row lives goes into
// update.
void InfraComponentsCard::render()
{
    InfraCardsState *cards = InfraCardsState::of(_state);
    const bool canEdit = _state->canEdit();
    const QList<HostedComponent> list = cards->componentList();
    // No list change while the list is being saved.
    const bool saving = cards->savingComponents();
    _add->setVisible(canEdit);
    _add->setEnabled(!saving);
    QList<KeyedRows::Row> rows;
    // An empty list still gives one row, so the card says that there is nothing instead of showing
    // a blank body.
    if (list.isEmpty()) {
        KeyedRows::Row none;
        none.key = QStringLiteral("none");
        none.build = [] {
            auto *label = build::label(QStringLiteral("Компонентов пока нет"), TextStyle::BodySmall,
                                       NolvaTokens::current().muted());
            label->setObjectName(QStringLiteral("infra.components.none"));
            return label;
        };
        rows << none;
    }
    const QString primary = cards->primary();
    // Counts how often each name has come up so far. For the names api, web, api the repeats are
    // 0, 0, 1 and the keys "api", "web", "api#1", so no two components with one name share a key.
    QHash<QString, int> named;
    for (const HostedComponent &component : list) {
        const QString name = component.name;
        const int repeat = named[name]++;
        KeyedRows::Row row;
        // A component is its name; a repeated one is told apart by its place.
        row.key = name + (repeat ? QLatin1Char('#') + QString::number(repeat) : QString());
        // The right to edit is part of the stamp because build puts the buttons in or leaves them
        // out, and update cannot add them.
        row.stamp = canEdit ? "edit" : "";
        // The row remembers name and repeat, not its index, which can shift while the row is kept.
        row.build = [this, name, repeat, canEdit] { return componentRow(name, repeat, canEdit); };
        const QString subtitle = InfraCardsState::componentSubtitle(component, cards->domainOf(name));
        const bool worker = component.isWorker();
        // A component without a name is not marked, even when no primary one is set and both
        // strings are empty.
        const bool isPrimary = !name.isEmpty() && name == primary;
        // Holds copies of the values and finds the labels by object name, so these names must
        // match those given in componentRow(). The icon, the mark and the subtitle are there in
        // each row; the buttons exist only with the right to edit, hence the check for null.
        row.update = [subtitle, worker, isPrimary, saving](QWidget *w) {
            HostingWidgets::setIcon(w->findChild<QLabel *>(QStringLiteral("infra.component.icon")),
                                    worker ? QStringLiteral("memory") : QStringLiteral("public"), 20,
                                    NolvaTokens::current().muted());
            w->findChild<QLabel *>(QStringLiteral("infra.component.primary"))->setVisible(isPrimary);
            HostingWidgets::setText(w->findChild<QLabel *>(QStringLiteral("infra.component.subtitle")), subtitle);
            for (const char *id : {"infra.component.edit", "infra.component.remove"})
                if (auto *button = w->findChild<QToolButton *>(QLatin1String(id)))
                    button->setEnabled(!saving);
        };
        rows << row;
    }
    _rows->setRows(rows);
}

// Turns the name and repeat of a row back into an index of the current list, counting as render()
// does. In api, web, api the pair (api, 1) skips the first api, passes web without counting it and
// returns 2. The result is -1 when the component is gone.
int InfraComponentsCard::indexOf(const QString &name, int repeat) const
{
    const QList<HostedComponent> list = InfraCardsState::of(_state)->componentList();
    int seen = 0;
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).name == name && seen++ == repeat)
            return i;
    return -1;
}

// Makes the widgets of one row with what does not change during its life. The icon, the mark of
// the primary component and the subtitle stay blank or hidden here, and the row's update in
// render() fills them.
QWidget *InfraComponentsCard::componentRow(const QString &name, int repeat, bool canEdit)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("infra.component.row"));
    // The object names are the same in all rows; this property tells which component a row shows.
    row->setProperty("component", name);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    auto *mark = new QLabel;
    mark->setFixedSize(20, 20);
    mark->setAlignment(Qt::AlignCenter);
    mark->setObjectName(QStringLiteral("infra.component.icon"));
    line->addWidget(mark, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    auto *title = build::label(name, TextStyle::TitleSmall);
    title->setObjectName(QStringLiteral("infra.component.name"));
    // A name that contains markup is shown literally.
    title->setTextFormat(Qt::PlainText);
    head->addWidget(title);
    auto *primary = build::label(QStringLiteral("главный"), TextStyle::LabelSmall, tokens.primary());
    primary->setObjectName(QStringLiteral("infra.component.primary"));
    primary->hide();
    head->addWidget(primary);
    head->addStretch(1);
    titles->addLayout(head);
    auto *subtitle = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
    subtitle->setObjectName(QStringLiteral("infra.component.subtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    titles->addWidget(subtitle);
    line->addLayout(titles, 1);
    if (canEdit) {
        // The buttons find their component in the list as it is at the press.
        auto *edit = build::iconButton(QStringLiteral("edit"), 18, tokens.text(), QStringLiteral("Изменить"),
                                       QStringLiteral("infra.component.edit"));
        connect(edit, &QToolButton::clicked, this,
                Telemetry::on(QStringLiteral("infra.component.edit"), [this, name, repeat] {
                    // The check matters: a component that has left the list gives -1, which
                    // editComponent() would take as a request for a new one.
                    if (const int index = indexOf(name, repeat); index >= 0)
                        detach(editComponent(index), this, QStringLiteral("component editor"));
                }));
        line->addWidget(edit);
        auto *remove = build::iconButton(QStringLiteral("delete"), 18, tokens.text(), QStringLiteral("Удалить"),
                                         QStringLiteral("infra.component.remove"));
        connect(remove, &QToolButton::clicked, this,
                Telemetry::on(QStringLiteral("infra.component.remove"), [this, name, repeat] {
                    // Looked up at the press, so a list reordered since the row was built still
                    // gives the right entry.
                    if (const int index = indexOf(name, repeat); index >= 0)
                        detach(removeComponent(index), this, QStringLiteral("component removal"));
                }));
        line->addWidget(remove);
    }
    return row;
}

// Opens the editor for the component at index, or for a new one when index is negative, waits for
// it to close and saves the draft. Cancelling, or the end of the card or the dialog during the
// wait, leaves the components unchanged.
QCoro::Task<void> InfraComponentsCard::editComponent(int index)
{
    // The card can be destroyed while the coroutine waits, so guard is tested after the dialog
    // before anything is saved.
    const CoGuard guard(this);
    InfraCardsState *cards = InfraCardsState::of(_state);
    const QList<HostedComponent> list = cards->componentList();
    // Only the upper bound is checked, since a negative index is a valid request here.
    if (index >= list.size())
        co_return;
    const HostedComponent component = index >= 0 ? list.at(index) : HostedComponent();
    // The name as it was when the editor opened, which tells the save what to replace: after
    // renaming api to api2 it gets "api" and a draft named "api2". For a new component it is
    // empty.
    const QString editedName = index >= 0 ? component.name : QString();
    auto *editor = new ComponentEditor(
        index < 0, index >= 0 ? InfraCardsState::draftOf(component) : InfraCardsState::ComponentDraft{}, this);
    TelemetryWatch::nameDialog(editor, QStringLiteral("component-edit"));
    // Another save can start or end while the editor is open, so the button follows the state. The
    // editor is the context of the connection, which therefore ends with it; the direct call sets
    // the button for the first time.
    const auto saveable = [editor, cards] { editor->save->setEnabled(!cards->savingComponents()); };
    connect(_state, &InfraState::changed, editor, saveable);
    saveable();
    // Shared between the callback and this coroutine, so the draft outlives the editor, which
    // deletes itself on closing. It is filled only when the dialog was accepted.
    auto draft = std::make_shared<InfraCardsState::ComponentDraft>();
    auto waiting = awaitDialog(editor, [draft](QDialog *dialog, int code) {
        if (code == QDialog::Accepted)
            *draft = static_cast<ComponentEditor *>(dialog)->draft();
    });
    // The awaited task sits in a local variable, so it lives in the coroutine's frame until the
    // wait is over.
    const DialogEnd end = co_await guard(waiting);
    if (!guard || end.deleted || end.code != QDialog::Accepted)
        co_return;
    auto saving = cards->saveComponent(editedName, *draft);
    co_await guard(saving);
}

// Asks for confirmation and then removes the component. An index outside the list, -1 included,
// ends it at once without a question.
QCoro::Task<void> InfraComponentsCard::removeComponent(int index)
{
    const CoGuard guard(this);
    InfraCardsState *cards = InfraCardsState::of(_state);
    const QList<HostedComponent> list = cards->componentList();
    if (index < 0 || index >= list.size())
        co_return;
    // The name is taken before the question, because the list may change while it is open and the
    // index could then point to another component.
    const QString name = list.at(index).name;
    auto asking = _screen->confirm(
        QStringLiteral("Удалить компонент «") + name + QStringLiteral("»?"),
        QStringLiteral("Его Deployment, сервис и домен уйдут из окружений при следующем применении."));
    const bool yes = co_await guard(asking);
    // Tested before cards is used again: a refusal and a card that is gone both end here, with
    // nothing removed.
    if (!guard || !yes)
        co_return;
    auto removing = cards->removeComponent(name);
    co_await guard(removing);
}
