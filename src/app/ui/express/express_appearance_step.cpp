/*
 * Shows the appearance step of one project from an ExpressRecord and passes the user's changes to
 * the host as named operations. update() stores the record and the id of the action in progress,
 * items() turns them into keyed parts, each with a stamp of its inputs, and the body redraws the
 * parts whose inputs changed. Changes to the components go through run(), directly or after a
 * dialog. The step never edits the record itself, so the result shows only with a later update().
 * The action id ties a running operation to the button that shows a ring for it.
 */
#include "ui/express/express_appearance_step.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/express_screens/express_steps_view_state.h"
#include "services/ports/prototype_engine.h"
#include "services/telemetry/telemetry.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/components/component_dialog.h"
#include "ui/express/express_prototype_row.h"
#include "ui/shell/busy_ring.h"
#include "ui/wizard/wizard_keyed.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Plain text is set explicitly because names, suggestions and reasons from the record are shown
// through this label; markup in them would otherwise be interpreted.
QLabel *line(const QString &s, int size, const QColor &color = {})
{
    auto *l = build::label(s, build::font(TextStyle::BodyMedium, size), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The alpha is a fraction from 0 to 1, unlike QColor's 0 to 255. A pure red with 0.08 gives
// "rgba(255, 0, 0, 0.08)". QString::number always writes a decimal point, whatever the locale, as
// a style sheet needs.
QString rgba(const QColor &c, double alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(QString::number(c.red()), QString::number(c.green()), QString::number(c.blue()), QString::number(alpha));
}

// This and the three functions below take their arguments by value: a coroutine keeps its
// parameters in its own frame, so they outlive the lambda that started it. They look up the state
// by project and hold no pointer to the step, so a running operation does not depend on the
// widget.
QCoro::Task<void> propose(QString project)
{
    auto t = ExpressStepsViewState::of(project)->proposeComponents();
    co_await std::move(t);
}

QCoro::Task<void> keep(QString project, QString component)
{
    auto t = ExpressStepsViewState::of(project)->keepComponent(component);
    co_await std::move(t);
}

QCoro::Task<void> remove(QString project, QString component)
{
    auto t = ExpressStepsViewState::of(project)->deleteComponent(component);
    co_await std::move(t);
}

// An empty id stands for a new component, a filled one for a change to an existing one.
QCoro::Task<void> save(QString project, QJsonObject component, QString id)
{
    auto t = ExpressStepsViewState::of(project)->saveComponent(component, id);
    co_await std::move(t);
}

} // namespace

ExpressAppearanceStep::ExpressAppearanceStep(Host host, QWidget *parent) : QWidget(parent), _host(std::move(host))
{
    setObjectName(QStringLiteral("express.appearance"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    // The engine's progress (stage texts, spinners, buttons) shows at once,
    // and so does its arrival or departure.
    Ports::watch<PrototypeEngine>(this, [this] {
        // No body means that update() has not run yet, so there is no record to draw. Otherwise
        // the last record and action id are drawn again, and stamps decide which parts really
        // change.
        if (_body)
            update(_record, _busy);
    });
}

// Joins the parts that are present. Name "Site", kind "web", no stack and platforms iOS and
// Android give "Site · web · iOS, Android"; the empty stack leaves no stray separator. Name and
// kind are always included.
QString ExpressAppearanceStep::chipText(const AppearanceComponent &c)
{
    QStringList parts{c.name, c.kind};
    if (!c.stack.isEmpty())
        parts << c.stack;
    if (!c.platforms.isEmpty())
        parts << c.platforms.join(QStringLiteral(", "));
    return parts.join(QStringLiteral(" · "));
}

// A new component, or one with an empty id, gives "component:add"; id "c1" gives "component:c1".
// The first must match the id the add button is checked against in buttons(), or its ring would
// not appear.
QString ExpressAppearanceStep::saveId(const std::optional<AppearanceComponent> &component)
{
    const QString id = component ? component->id : QString();
    return id.isEmpty() ? QStringLiteral("component:add") : QStringLiteral("component:") + id;
}

// Hands the operation over unstarted; the host decides when to call it and what to do with the
// closing message. Without an act callback the request is dropped silently.
void ExpressAppearanceStep::run(const QString &id, std::function<QCoro::Task<void>()> operation, const QString &done)
{
    if (_host.act)
        _host.act(id, std::move(operation), done);
}

void ExpressAppearanceStep::update(const ExpressRecord &record, const QString &busy)
{
    // Stored before items() is called, which reads _busy from the member. Both values are also
    // what the engine watch in the constructor draws again.
    _busy = busy;
    _record = record;
    // The body is created with the first record, so the step stays empty until then. It is shown
    // explicitly because a child added to a parent already on screen starts out hidden.
    if (!_body) {
        _body = new KeyedColumn(nullptr, 8, this);
        _body->setObjectName(QStringLiteral("express.appearance.body"));
        _column->addWidget(_body);
        _body->show();
    }
    // Parts whose inputs are unchanged keep their widgets (and a press on them).
    _body->update(items(record));
}

// Lists the parts from top to bottom. Whatever a builder draws from has to be in its stamp too: a
// value left out would keep the old widget on the page after it changed.
QList<KeyedItem> ExpressAppearanceStep::items(const ExpressRecord &record)
{
    QList<KeyedItem> items;
    const bool idle = _busy.isEmpty();
    const QList<AppearanceComponent> components = record.components;
    // The raw records go into the stamp below, so a change in any field of a component redraws the
    // chips without naming the fields one by one.
    QList<QJsonObject> componentRecords;
    for (const AppearanceComponent &c : components)
        componentRecords << c.record;
    const bool proposing = record.componentsProposing;
    const QString project = _host.project;

    // proposing counts only while the list is empty, where it picks the text. With components
    // present the expression is false either way, so the start or end of a proposal leaves the
    // chips alone.
    items << KeyedItem{
        QStringLiteral("components"), Stamp().add(componentRecords).add(components.isEmpty() && proposing).add(idle),
        [this, components, proposing, idle]() -> QWidget * {
            if (components.isEmpty()) {
                auto *empty = line(proposing ? QStringLiteral("ИИ предлагает состав компонентов по брифу…")
                                             : QStringLiteral("Компоненты — что собирается отдельно: сайт, админка, "
                                                              "бэкенд, мобильное. В экспрессе состав из брифа "
                                                              "принимается сразу, поправить его можно потом."),
                                   13);
                empty->setObjectName(QStringLiteral("express.components.empty"));
                return empty;
            }
            return chips(components, idle);
        }};

    // Banners need both components and a host that draws them. Without a bannersKey the stamp is
    // the same every time, so banners once drawn stay as they are.
    if (!components.isEmpty() && _host.agentBanners)
        items << KeyedItem{QStringLiteral("banners"), Stamp().add(_host.bannersKey ? _host.bannersKey() : QString()),
                           [this] { return _host.agentBanners(); }};

    // One question box per component that has a suggestion, keyed by component id, so answering
    // one leaves the others in place. idle is in the stamp because it enables the buttons.
    for (const AppearanceComponent &c : components) {
        if (c.suggestion.isEmpty())
            continue;
        items << KeyedItem{QStringLiteral("suggestion:") + c.id, Stamp().add(c.record).add(idle),
                           [this, c, idle, project] { return suggestion(c, idle, project); }};
    }

    const QList<ExpressMockup> mockups = record.mockups;
    if (!mockups.isEmpty() && _host.row) {
        items << spacingItem(QStringLiteral("rows.gap"), 0);
        const QMap<QString, ExpressDesign> designs = record.designs;
        // The index is part of the key since one component may have several mockups: "row:c1:0"
        // and "row:c1:1" stay distinct. The price is that a mockup which moves in the list gets
        // another key.
        for (int i = 0; i < mockups.size(); ++i) {
            const ExpressMockup &m = mockups[i];
            const QString component = m.componentId;
            // An empty stamp from the host counts as no stamp at all. The counter then supplies
            // one that differs from the last, say 4 and then 5, so the row cannot be taken for
            // unchanged.
            const QByteArray stamp = _host.rowStamp ? _host.rowStamp(m, designs) : QByteArray();
            // Without a stamp the row is drawn anew at every update.
            const QByteArray shown = stamp.isEmpty() ? QByteArray::number(++_rowBuilds) : stamp;
            items << KeyedItem{QStringLiteral("row:") + component + QLatin1Char(':') + QString::number(i), shown,
                               [this, m, designs] { return _host.row(m, designs); }};
        }
    }

    // Several reasons become one sentence part joined with "; ". With no reasons the text is empty
    // and the builder returns null, so the item stays in the list without a widget.
    const QString reasonText = record.designBlock.join(QStringLiteral("; "));
    items << KeyedItem{QStringLiteral("design-block"), Stamp().add(reasonText), [reasonText]() -> QWidget * {
                           if (reasonText.isEmpty())
                               return nullptr;
                           auto *block = line(QStringLiteral("Дальше не едем: ") + reasonText
                                                  + QStringLiteral(". Агент собирает интерфейс по макету."),
                                              12, NolvaTokens::amber());
                           block->setObjectName(QStringLiteral("express.design.block"));
                           return block;
                       }};

    // The stamp holds the whole action id, not just whether something runs: which button shows the
    // ring depends on the id. The presence of openDesigns is in it because it enables the last
    // button.
    items << KeyedItem{
        QStringLiteral("buttons"),
        Stamp().add(_busy).add(components.isEmpty()).add(proposing).add(bool(_host.openDesigns)),
        [this, components, proposing, project] { return buttons(components.isEmpty(), proposing, project); }};
    items << fixedItem(QStringLiteral("note"), [] {
        return line(QStringLiteral("Прототип — структура экранов, макет — их дизайн; продукт собирается по макету."),
                    12, NolvaTokens::current().muted());
    });
    return items;
}

// Builds one chip per component: an amber mark if a suggestion is open, the text as an edit button
// and a cross to drop it. While an action runs the text is disabled and the cross is left out.
QWidget *ExpressAppearanceStep::chips(const QList<AppearanceComponent> &components, bool idle)
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *chips = new QWidget;
    chips->setObjectName(QStringLiteral("express.components"));
    auto *flow = new FlowLayout(chips, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const AppearanceComponent &c : components) {
        auto *chip = new QFrame;
        chip->setObjectName(QStringLiteral("express.component"));
        // The dot in the object name is escaped because a style sheet would read it as the start
        // of a class selector. Selecting by name keeps the border on the chip and off the frames
        // inside it.
        chip->setStyleSheet(QStringLiteral("QFrame#express\\.component { border: 1px solid %1; border-radius: 8px; }")
                                .arg(NolvaTokens::css(tokens.border())));
        Row row(4, QMargins(8, 2, 4, 2));
        if (!c.suggestion.isEmpty())
            row.add(build::icon(QStringLiteral("help"), 14, NolvaTokens::amber()));
        auto *label = new QPushButton(chipText(c));
        label->setObjectName(QStringLiteral("express.component.edit"));
        label->setFlat(true);
        label->setFont(build::font(TextStyle::LabelMedium, 12));
        label->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px; text-align: left; }"));
        label->setEnabled(idle);
        if (idle) {
            label->setCursor(Qt::PointingHandCursor);
            // The call is queued on the step, not on the chip: the click handler returns first,
            // and editing does not rely on the button still being there. The component travels as
            // a copy for the same reason.
            connect(label, &QPushButton::clicked, this, [this, c] {
                QMetaObject::invokeMethod(
                    this, [this, c] { editComponent(c); }, Qt::QueuedConnection);
            });
        }
        row.add(label);
        if (idle) {
            auto *remove = build::iconButton(QStringLiteral("close"), 14, tokens.muted(), QStringLiteral("Убрать"),
                                             QStringLiteral("express.component.drop"));
            connect(remove, &QToolButton::clicked, this, [this, c] {
                QMetaObject::invokeMethod(
                    this, [this, c] { dropComponent(c); }, Qt::QueuedConnection);
            });
            row.add(remove);
        }
        chip->setLayout(row.layout());
        flow->addWidget(chip);
    }
    return chips;
}

// The two answers take different ways. Dropping goes through dropComponent() and asks for
// confirmation; keeping changes nothing in the list, so it runs at once.
QWidget *ExpressAppearanceStep::suggestion(const AppearanceComponent &c, bool idle, const QString &project)
{
    const QString name = c.name;
    const QString id = c.id;
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("express.component.suggestion"));
    box->setStyleSheet(QStringLiteral("QFrame#express\\.component\\.suggestion { background: %1; border-radius: 8px; }")
                           .arg(rgba(NolvaTokens::amber(), 0.08)));
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(10, 8, 10, 8);
    boxColumn->addWidget(line(QStringLiteral("«") + name + QStringLiteral("»: ") + c.suggestion
                                  + QStringLiteral(". Убрать его из состава?"),
                              13));
    auto *dropButton
        = build::button(build::Button::Text, QStringLiteral("Убрать"), QStringLiteral("express.components.drop"));
    auto *keepButton
        = build::button(build::Button::Text, QStringLiteral("Оставить"), QStringLiteral("express.components.keep"));
    dropButton->setEnabled(idle);
    keepButton->setEnabled(idle);
    connect(dropButton, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("express.components.drop"), [this, c] {
                QMetaObject::invokeMethod(
                    this, [this, c] { dropComponent(c); }, Qt::QueuedConnection);
            }));
    // Captures the id and name as values, so the operation and its message do not depend on this
    // box, which goes once the suggestion is gone from the record.
    connect(keepButton, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("express.components.keep"), [this, project, id, name] {
                run(
                    QStringLiteral("keep:") + id, [project, id] { return keep(project, id); },
                    QStringLiteral("«") + name + QStringLiteral("» остаётся в составе"));
            }));
    boxColumn->addLayout(Row(8).add(dropButton).add(keepButton).stretch().layout());
    return box;
}

// Built anew whenever the action id changes, so the ring and the enabled states are set once here
// and never updated later.
QWidget *ExpressAppearanceStep::buttons(bool noComponents, bool proposing, const QString &project)
{
    const NolvaTokens tokens = NolvaTokens::current();
    const bool idle = _busy.isEmpty();
    auto *buttons = new QWidget;
    auto *outer = new QVBoxLayout(buttons);
    outer->setContentsMargins(0, 8, 0, 0);
    auto *flowBox = new QWidget;
    auto *flow = new FlowLayout(flowBox, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(flowBox);
    // Returns the button itself, or the button with a ring in front if its own action is running.
    // With _busy "component:add" the add button gets the ring and the propose button is just
    // disabled; with "component:c1" neither gets one, yet both are disabled. The lambda holds
    // tokens by reference and must not outlive this method.
    auto spinnerOr = [this, &tokens](QPushButton *b, const QString &id) -> QWidget * {
        if (_busy != id)
            return b;
        // The ring takes the place of the icon, so the two are not shown side by side.
        b->setIcon({});
        auto *ring = new BusyRing(16);
        ring->setObjectName(b->objectName() + QStringLiteral(".busy"));
        ring->setColor(tokens.primary());
        return Row(4).add(ring).add(b).widget();
    };
    auto *add = build::button(build::Button::Outlined, QStringLiteral("Добавить"),
                              QStringLiteral("express.components.add"), QStringLiteral("add"));
    add->setEnabled(idle);
    connect(add, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.components.add"), [this] {
                QMetaObject::invokeMethod(
                    this, [this] { editComponent(std::nullopt); }, Qt::QueuedConnection);
            }));
    flow->addWidget(spinnerOr(add, QStringLiteral("component:add")));
    auto *proposeButton = build::button(build::Button::Outlined,
                                        noComponents ? QStringLiteral("Предложить компоненты")
                                                     : QStringLiteral("Предложить состав заново"),
                                        QStringLiteral("express.components.propose"), QStringLiteral("view_module"));
    // Checked apart from idle: the record can report a proposal in progress while no action of
    // this step is running, as the request ends before its result appears.
    proposeButton->setEnabled(idle && !proposing);
    connect(proposeButton, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("express.components.propose"), [this, project] {
                run(
                    QStringLiteral("components"), [project] { return propose(project); },
                    QStringLiteral("ИИ предлагает состав по брифу — появится здесь"));
            }));
    flow->addWidget(spinnerOr(proposeButton, QStringLiteral("components")));
    auto *designs = build::button(build::Button::Outlined, QStringLiteral("Дизайн и ссылка заказчику"),
                                  QStringLiteral("express.design.open-designs"), QStringLiteral("palette"));
    // Depends on the callback alone, so the designs can be opened while an action runs.
    designs->setEnabled(bool(_host.openDesigns));
    if (_host.openDesigns)
        connect(designs, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.design.open-designs"), _host.openDesigns));
    flow->addWidget(designs);
    return buttons;
}

// A missing component means a new one. The task is detached, so the caller does not wait for the
// dialog.
void ExpressAppearanceStep::editComponent(std::optional<AppearanceComponent> component)
{
    detach(edit(std::move(component)), this, QStringLiteral("component edit"));
}

void ExpressAppearanceStep::dropComponent(AppearanceComponent component)
{
    detach(drop(std::move(component)), this, QStringLiteral("component drop"));
}

// Shows the dialog and passes its result to run(). The component is taken by value because it must
// last until the dialog closes, when the chip it came from may already have been replaced.
QCoro::Task<void> ExpressAppearanceStep::edit(std::optional<AppearanceComponent> component)
{
    // The step can be destroyed while the dialog is open, and the lines after the await use its
    // members, hence the guard.
    const CoGuard guard(this);
    auto editing = ComponentDialog::edit(this, component ? std::optional<QJsonObject>(component->record) : std::nullopt,
                                         QStringLiteral("express-component"));
    // No value means the dialog was left without a result; nothing is sent then.
    const std::optional<QJsonObject> edited = co_await guard(editing);
    if (!edited)
        co_return;
    const QString project = _host.project;
    const QString id = component ? component->id : QString();
    const QJsonObject map = *edited;
    // The operation captures the project, the record and the id by value and nothing of the step,
    // so the host can run it later.
    run(
        saveId(component), [project, map, id] { return save(project, map, id); },
        component ? QStringLiteral("Компонент изменён") : QStringLiteral("Компонент добавлен"));
}

// Both the cross on a chip and the "drop" answer to a suggestion end here, so either way the user
// has to confirm.
QCoro::Task<void> ExpressAppearanceStep::drop(AppearanceComponent component)
{
    const CoGuard guard(this);
    // Kept for the dialog's title and for the closing message after the removal.
    const QString name = component.name;
    ConfirmDialog::Spec spec;
    spec.name = QStringLiteral("component-drop");
    spec.title = QStringLiteral("Убрать «") + name + QStringLiteral("» из состава?");
    spec.text = QStringLiteral("Компонент уйдёт из состава проекта. Его прототип и макет останутся в истории, код в "
                               "репозитории не трогается — агент сборки просто не будет его собирать.");
    spec.confirm = QStringLiteral("Убрать");
    spec.confirmId = QStringLiteral("component-drop.confirm");
    auto asking = ConfirmDialog::ask(this, std::move(spec));
    const ConfirmDialog::Result answer = co_await guard(asking);
    if (!answer.yes)
        co_return;
    const QString project = _host.project;
    const QString id = component.id;
    // The chip is not removed here: it goes when update() brings a record without the component.
    // If the operation fails, the list on screen therefore still matches the last record.
    run(
        QStringLiteral("drop:") + id, [project, id] { return remove(project, id); },
        QStringLiteral("«") + name + QStringLiteral("» убран из состава"));
}
