/*
 * Builds and redraws the card that lists a project's PostgreSQL and Redis services and holds the
 * form for adding one. The constructor makes the fixed widgets once and wires them to
 * InfraCardsState; clicks and typing go into that state, and render() reads it back together with
 * InfraState. Service rows pass through KeyedRows, which keeps a row until its stamp changes, so
 * whatever serviceRow() draws must also be part of the stamp that render() computes. Removing a
 * service and changing its password first ask through the screen's confirm dialog.
 */
#include "ui/hosting/infra_services.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/hosting/infra_cards_state.h"
#include "services/hosting/infra_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/keyed_rows.h"
#include "ui/hosting/hosting_widgets.h"
#include "ui/hosting/infra_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The border rule is tied to the object name because QLabel is itself a QFrame: a plain QFrame
// rule would also draw a border around the labels inside. The frame is returned without a parent,
// so the caller has to put it into a layout or otherwise own it.
QFrame *box(const QString &objectName)
{
    auto *frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setStyleSheet(
        QStringLiteral("%1 { border: 1px solid %2; border-radius: 8px; }")
            .arg(build::selector(QStringLiteral("QFrame"), objectName), NolvaTokens::current().border().name()));
    return frame;
}

} // namespace

InfraServicesCard::InfraServicesCard(InfraScreen *screen, QWidget *parent)
    : InfraCard(QStringLiteral("services"), screen, parent)
{
    const NolvaTokens tokens = NolvaTokens::current();
    InfraCardsState *cards = InfraCardsState::of(_state);
    _none = build::label(QStringLiteral("Баз пока нет"), TextStyle::BodySmall, tokens.muted());
    _none->setObjectName(QStringLiteral("infra.services.none"));
    body->addWidget(_none);
    auto *rows = new QVBoxLayout;
    rows->setSpacing(6);
    body->addLayout(rows);
    // The rows get a layout of their own, so however many come and go they stay between the
    // empty-list label above and the form below.
    _rows = std::make_unique<KeyedRows>(rows);

    QFrame *form = box(QStringLiteral("infra.service.form"));
    _form = form;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(12, 10, 12, 10);
    // Left without text here, like the size label and the checkbox: their wording depends on the
    // kind of service, and openForm() sets it.
    _formTitle = build::label({}, TextStyle::TitleSmall);
    _formTitle->setObjectName(QStringLiteral("infra.service.form.title"));
    column->addWidget(_formTitle);
    column->addWidget(build::label(QStringLiteral("База поднимется в обоих окружениях проекта — своя в dev и своя в "
                                                  "prod. Адрес и пароль код получит сам."),
                                   TextStyle::BodySmall, tokens.muted(), true));
    auto *fields = new QHBoxLayout;
    auto *nameColumn = new QVBoxLayout;
    nameColumn->addWidget(build::label(QStringLiteral("Имя"), TextStyle::LabelMedium));
    _formName = new QLineEdit;
    _formName->setObjectName(QStringLiteral("infra.service.name"));
    nameColumn->addWidget(_formName);
    fields->addLayout(nameColumn, 1);
    auto *sizeColumn = new QVBoxLayout;
    _sizeLabel = build::label({}, TextStyle::LabelMedium);
    sizeColumn->addWidget(_sizeLabel);
    _formSize = new QLineEdit;
    _formSize->setObjectName(QStringLiteral("infra.service.size"));
    _formSize->setInputMethodHints(Qt::ImhDigitsOnly);
    sizeColumn->addWidget(_formSize);
    fields->addLayout(sizeColumn, 1);
    column->addLayout(fields);
    _formFlag = new QCheckBox;
    _formFlag->setObjectName(QStringLiteral("infra.service.persist"));
    column->addWidget(_formFlag);
    auto *warning = build::label(QStringLiteral("Это постоянный под и том в кластере: они занимают ресурсы проекта, "
                                                "пока база существует. Удаление уносит данные без копий."),
                                 TextStyle::BodySmall, NolvaTokens::amber(), true);
    warning->setObjectName(QStringLiteral("infra.service.warning"));
    column->addWidget(warning);
    auto *actions = new QHBoxLayout;
    _create = build::button(build::Button::Filled, QStringLiteral("Создать"), QStringLiteral("infra.service.create"));
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("infra.service.cancel"));
    actions->addWidget(_create);
    actions->addWidget(cancel);
    actions->addStretch(1);
    column->addLayout(actions);
    // Hidden until render() finds a form in the state.
    form->hide();
    body->addWidget(form);
    // textEdited fires for the user's typing but not for setText(), so filling the fields in
    // openForm() is not sent back to the state as an edit.
    connect(_formName, &QLineEdit::textEdited, this, [cards](const QString &t) { cards->setFormName(t); });
    connect(_formSize, &QLineEdit::textEdited, this, [cards](const QString &t) { cards->setFormSize(t); });
    // Unlike textEdited, toggled also fires when code calls setChecked(); openForm() blocks it for
    // that reason.
    connect(_formFlag, &QCheckBox::toggled, this,
            Telemetry::onValue<bool>(QStringLiteral("infra.service.persist"),
                                     [cards](bool on) { cards->setFormFlag(on); }));
    connect(_create, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.service.create"), [this, cards] {
                detach(cards->createService(), this, QStringLiteral("service create"));
            }));
    // Enter in a field creates, as the button does.
    connect(_formName, &QLineEdit::returnPressed, _create, &QPushButton::click);
    // click() does nothing on a disabled button, so Enter is ignored while render() keeps the
    // create button disabled during a save.
    connect(_formSize, &QLineEdit::returnPressed, _create, &QPushButton::click);
    connect(cancel, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("infra.service.cancel"), [cards] { cards->cancelForm(); }));

    // One wrapper for both add buttons, so render() shows or hides them together.
    _adds = new QWidget;
    auto *adds = new QHBoxLayout(_adds);
    adds->setContentsMargins(0, 0, 0, 0);
    _postgres = build::button(build::Button::Outlined, QStringLiteral("PostgreSQL"),
                              QStringLiteral("infra.service.postgres"), QStringLiteral("add"));
    _redis = build::button(build::Button::Outlined, QStringLiteral("Redis"), QStringLiteral("infra.service.redis"),
                           QStringLiteral("add"));
    adds->addWidget(_postgres);
    adds->addWidget(_redis);
    adds->addStretch(1);
    body->addWidget(_adds);
    // The click just passes the kind to the state; the form appears when a later render() sees
    // serviceForm() filled.
    connect(_postgres, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.service.postgres"), [cards] {
                cards->askService(QStringLiteral("postgres"));
            }));
    connect(_redis, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("infra.service.redis"), [cards] {
                cards->askService(QStringLiteral("redis"));
            }));
    body->addWidget(build::note(QStringLiteral(
        "Код проекта получает адрес и пароль сам: DATABASE_URL и REDIS_URL уже в окружении компонентов.")));
}

// Writes the record's values and the wording for its kind into the form: size in GB and night
// copies for PostgreSQL, memory in MB and storing on disk for Redis. A record without a size
// leaves the field empty. It overwrites what the fields hold, so render() calls it just on the
// change from closed to open.
void InfraServicesCard::openForm(const HostedService &record)
{
    const bool pg = record.isPostgres();
    _formTitle->setText(pg ? QStringLiteral("Завести PostgreSQL для проекта")
                           : QStringLiteral("Завести Redis для проекта"));
    _sizeLabel->setText(pg ? QStringLiteral("Размер, ГБ") : QStringLiteral("Память, МБ"));
    _formName->setText(record.name);
    _formSize->setText(record.size().value_or(QString()));
    _formFlag->setText(pg ? QStringLiteral("Ночные копии (на проде)") : QStringLiteral("Хранить на диске"));
    // Without the blocker, setChecked() would run the toggled handler and report the initial value
    // as if the user had chosen it. It lasts to the end of the function.
    const QSignalBlocker quiet(_formFlag);
    _formFlag->setChecked(record.flag());
}

// Defined here, where KeyedRows is a complete type, as the unique_ptr needs that to delete it.
InfraServicesCard::~InfraServicesCard() = default;

void InfraServicesCard::render()
{
    InfraCardsState *cards = InfraCardsState::of(_state);
    const QString env = _state->env();
    const bool canEdit = _state->canEdit();
    setTexts(QStringLiteral("Базы и хранилища · ") + env,
             QStringLiteral("PostgreSQL и Redis поднимаются в окружении проекта: свои у dev и prod, соседние проекты "
                            "до них не достучатся."));
    const QList<HostedService> services = _state->services();
    const std::optional<HostedService> form = cards->serviceForm();
    // The form is filled when it opens and then holds what is typed.
    if (form && !_formShown)
        openForm(*form);
    // Remembers whether the form was open at the last render. Closed to open fills the fields;
    // open to open leaves the typed text alone; after a cancel this turns false, so the next
    // opening fills them afresh.
    _formShown = bool(form);
    _form->setVisible(_formShown);
    _none->setVisible(services.isEmpty() && !form);
    // Hidden while the form is open, so these buttons cannot switch the kind under a form that is
    // already filled.
    _adds->setVisible(canEdit && !form);
    // No list change while the list is being saved.
    const bool saving = cards->savingServices();
    // Rows kept by service; one is built again only when what it shows changed.
    QList<KeyedRows::Row> rows;
    for (const HostedService &service : services) {
        const QString name = service.name;
        // The stamp joins kind, size, state and address with U+001F, and U+001E marks a missing
        // size or phase so that it differs from an empty one. The phase counts just while the
        // service is not ready, as the row shows it only then. Moving the shown password from
        // service "a" to "b" changes both stamps: "a" loses "shown" and "b" gains it.
        KeyedRows::Row row;
        row.key = name;
        // Built again when anything the row shows changed.
        row.stamp
            = QStringList{service.kind, service.size().value_or(QStringLiteral("\x1e")),
                          service.ready ? QStringLiteral("ready") : service.phase.value_or(QStringLiteral("\x1e")),
                          service.url}
                  .join(QLatin1Char('\x1f'))
                  .toUtf8()
            + (cards->shownPassword() == name ? "\nshown" : "") + (canEdit ? "\ne" : "\nv");
        row.build = [this, service] { return serviceRow(service); };
        // The saving flag is kept out of the stamp and applied here, so the start or end of a save
        // switches buttons on existing rows instead of rebuilding them. Buttons without the
        // changesList property read as false and are left alone.
        row.update = [saving](QWidget *w) {
            for (QAbstractButton *control : w->findChildren<QAbstractButton *>())
                if (control->property("changesList").toBool())
                    control->setEnabled(!saving);
        };
        rows << row;
    }
    _rows->setRows(rows);
    _create->setEnabled(!saving);
    _postgres->setEnabled(!saving);
    _redis->setEnabled(!saving);
}

// Draws a snapshot of the service: texts, buttons and captured values are fixed when the row is
// built. A new value shown here must also go into the stamp in render(), or a kept row would go on
// showing the old one.
QWidget *InfraServicesCard::serviceRow(const HostedService &service)
{
    const NolvaTokens tokens = NolvaTokens::current();
    InfraCardsState *cards = InfraCardsState::of(_state);
    const QString name = service.name;
    const bool pg = service.isPostgres();
    QFrame *row = box(QStringLiteral("infra.service.row"));
    row->setProperty("service", name);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(10, 8, 10, 8);
    auto *head = new QHBoxLayout;
    auto *title = build::label(name, TextStyle::TitleSmall);
    title->setObjectName(QStringLiteral("infra.service.title"));
    // Plain text, because a QLabel otherwise guesses the format and would render a name such as
    // "<b>x</b>" as markup.
    title->setTextFormat(Qt::PlainText);
    head->addWidget(title);
    auto *kind = build::label(pg ? QStringLiteral("PostgreSQL") : QStringLiteral("Redis"), TextStyle::LabelSmall,
                              tokens.muted());
    kind->setObjectName(QStringLiteral("infra.service.kind"));
    head->addWidget(kind);
    const bool ready = service.ready;
    // The fallback covers a missing phase, not an empty one, and readiness takes precedence over
    // both.
    const QString phase = service.phase.value_or(QStringLiteral("создаётся"));
    auto *state = build::label(ready ? QStringLiteral("работает") : phase, TextStyle::LabelSmall,
                               ready ? NolvaTokens::green() : NolvaTokens::amber());
    state->setObjectName(QStringLiteral("infra.service.state"));
    state->setTextFormat(Qt::PlainText);
    head->addWidget(state);
    head->addStretch(1);
    // A missing size shows as "?" with the unit of the kind, for example "? ГБ".
    auto *sizeLabel = build::label(service.size().value_or(QStringLiteral("?"))
                                       + (pg ? QStringLiteral(" ГБ") : QStringLiteral(" МБ")),
                                   TextStyle::BodySmall, tokens.muted());
    sizeLabel->setObjectName(QStringLiteral("infra.service.size"));
    head->addWidget(sizeLabel);
    column->addLayout(head);
    const QString url = service.url;
    // The empty check matters because an empty shownPassword() would equal an empty name and
    // unmask that row's address.
    const bool shown = !name.isEmpty() && cards->shownPassword() == name;
    if (!url.isEmpty()) {
        auto *line = build::label(shown ? url : InfraCardsState::maskedUrl(url), build::monoFont(12), tokens.text());
        line->setObjectName(QStringLiteral("infra.service.url"));
        line->setTextFormat(Qt::PlainText);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    auto *buttons = new QHBoxLayout;
    // Captures by reference, which holds because it is called only within this function; the
    // action itself is moved into the connection. changesList marks a button that render()
    // disables during a save.
    auto add = [&](const QString &label, const QString &id, std::function<void()> act, bool changesList = false) {
        auto *b = build::button(build::Button::Text, label, id);
        connect(b, &QPushButton::clicked, this, Telemetry::on(id, std::move(act)));
        buttons->addWidget(b);
        b->setProperty("changesList", changesList);
        return b;
    };
    if (!url.isEmpty()) {
        add(shown ? QStringLiteral("Скрыть") : QStringLiteral("Показать пароль"),
            QStringLiteral("infra.service.url.toggle"), [cards, name] { cards->togglePassword(name); });
        // Copies the full address even while the row shows it masked. The captured value stays
        // current because the address is in the stamp, so a new one rebuilds the row.
        add(QStringLiteral("Скопировать"), QStringLiteral("infra.service.url.copy"), [cards, url] {
            QApplication::clipboard()->setText(url);
            cards->noteCopied();
        });
    }
    if (_state->canEdit()) {
        add(QStringLiteral("Сменить пароль"), QStringLiteral("infra.service.rotate"),
            [this, name] { detach(rotateService(name), this, QStringLiteral("service password")); });
        if (pg)
            add(QStringLiteral("Снять дамп"), QStringLiteral("infra.service.dump"),
                [this, cards, name] { detach(cards->dumpService(name), this, QStringLiteral("service dump")); });
        // The one button here marked as changing the list; changing the password or taking a dump
        // leaves the list as it is.
        QPushButton *remove = add(
            QStringLiteral("Убрать"), QStringLiteral("infra.service.remove"),
            [this, name] { detach(removeService(name), this, QStringLiteral("service removal")); }, true);
        remove->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::red().name()));
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    return row;
}

// The name is taken by value because the coroutine outlives the click that started it, and a
// reference could dangle after the first suspension.
QCoro::Task<void> InfraServicesCard::removeService(QString name)
{
    const CoGuard guard(this);
    auto asking = _screen->confirm(QStringLiteral("Убрать сервис «") + name + QStringLiteral("»?"),
                                   QStringLiteral("Он удалится вместе с данными — копий у платформы не останется."));
    const bool yes = co_await guard(asking);
    // The card may be gone by the time the dialog is answered, so the guard is tested before
    // _state is touched. Any answer but "Продолжить" ends here with nothing removed.
    if (!guard || !yes)
        co_return;
    auto removing = InfraCardsState::of(_state)->removeService(name);
    co_await guard(removing);
}

// Same steps as removeService(): ask, check that the card still exists, then call the state. The
// name is again held by value across the waits.
QCoro::Task<void> InfraServicesCard::rotateService(QString name)
{
    const CoGuard guard(this);
    auto asking = _screen->confirm(QStringLiteral("Сменить пароль «") + name + QStringLiteral("»?"),
                                   QStringLiteral("Приложение проекта подхватит новый при следующем перезапуске пода — "
                                                  "до этого будет ходить со старым."));
    const bool yes = co_await guard(asking);
    if (!guard || !yes)
        co_return;
    auto rotating = InfraCardsState::of(_state)->rotateService(name);
    co_await guard(rotating);
}
