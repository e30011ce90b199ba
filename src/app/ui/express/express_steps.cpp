/*
 * Draws the numbered step cards from one ExpressScreenState. ExpressSteps::refresh() reads the
 * state, works out the five marks and hands a card its title, mark and a body maker named by a
 * kind string. The card keeps the widget it made while the step stays open under the same kind, so
 * a value that a maker captures by copy has to be part of that kind. The bodies of steps 1 and 5
 * also follow the state's changed() themselves through KeyedBody. A tap on a title only records a
 * wish in the state; the card folds or unfolds at a later refresh().
 */
#include "ui/express/express_steps.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/markdown_view.h"
#include "ui/common/material_icons.h"
#include "ui/express/express_banners.h"
#include "ui/express/express_blocks.h"
#include "ui/express/express_brief.h"
#include "ui/express/express_build_step.h"
#include "ui/express/express_plan_tiles.h"
#include "ui/ports/hosting_views.h"
#include "ui/wizard/wizard_keyed.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QColor markColor(ExpressMark mark)
{
    switch (mark) {
    case ExpressMark::Done:
        return NolvaTokens::green();
    case ExpressMark::Current:
        return NolvaTokens::blue();
    case ExpressMark::Todo:
        break;
    }
    return NolvaTokens::grey();
}

// PlainText is set explicitly because a QLabel otherwise guesses the format and would render text
// that looks like markup. The label still wraps.
QLabel *plainText(const QString &text, int size = 13)
{
    auto *l = build::label(text, build::font(TextStyle::BodyMedium, size), {}, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A folded row that unfolds its content on a tap.
class FoldRow : public QWidget
{
public:
    // The maker is only stored here; it first runs on the first unfolding. It gets this row as the
    // parent and is expected to return a new widget on each call, since folding destroys the
    // previous one.
    FoldRow(const QString &title, const QString &objectName, std::function<QWidget *(QWidget *)> make,
            QWidget *parent = nullptr)
        : QWidget(parent), _make(std::move(make))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        _button = build::button(build::Button::Text, title, objectName, QStringLiteral("expand_more"));
        _button->setFont(build::font(TextStyle::BodyMedium, 13, QFont::DemiBold));
        column->addWidget(_button, 0, Qt::AlignLeft);
        // _content doubles as the open flag: null means folded. Deleting at once is possible
        // because the sender of the click is the button, which is not part of the content. The
        // next unfolding calls the maker again, so nothing such as a scroll position survives a
        // fold.
        connect(_button, &QPushButton::clicked, this, [this, column] {
            if (_content) {
                delete _content;
                _content = nullptr;
            } else {
                _content = _make(this);
                column->addWidget(_content);
            }
        });
    }

private:
    std::function<QWidget *(QWidget *)> _make;
    QPushButton *_button = nullptr;
    QWidget *_content = nullptr;
};

// Takes a widget out of view and away from the state's changes; deleted
// once the event that led here is done (a press on it may have started the
// update).
void retire(QWidget *widget, ExpressScreenState &state)
{
    // Null is accepted, so refresh() can retire a preview or body that was never made.
    if (!widget)
        return;
    // deleteLater() leaves the widget alive until control is back in the event loop, and the state
    // may emit again before that. Cutting its connections to the widget and to all descendants
    // keeps a dying body from rebuilding itself. Only connections sent by the state are cut; those
    // from other senders last until the deletion.
    QObject::disconnect(&state, nullptr, widget, nullptr);
    for (QObject *child : widget->findChildren<QObject *>())
        QObject::disconnect(&state, nullptr, child, nullptr);
    // Hidden and taken out of the layout right away, so a replacement added in the same refresh()
    // does not share the column with the old widget.
    widget->hide();
    if (QWidget *parent = widget->parentWidget())
        if (QLayout *layout = parent->layout())
            layout->removeWidget(widget);
    widget->deleteLater();
}

// A step body of keyed parts, built once and brought up to date on every
// change of the state: a part is made again only when what it shows changed.
class KeyedBody : public QWidget
{
public:
    using Items = std::function<QList<KeyedItem>()>;
    // The items function is called again on every pass, so it should read the state afresh rather
    // than rely on values captured when the body was made. The first pass runs inside the
    // constructor, which means the parts exist as soon as the body does.
    KeyedBody(ExpressScreenState &state, Items items, QWidget *parent) : QWidget(parent), _items(std::move(items))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        _parts = new KeyedColumn(nullptr, 10, this);
        column->addWidget(_parts);
        // The body is the receiver here, so retire() finds this connection when it walks the
        // children of the card's holder.
        connect(&state, &ExpressScreenState::changed, this, &KeyedBody::refresh);
        refresh();
    }

private:
    // A change signal while the parts are being made queues one more pass.
    void refresh()
    {
        // Making a part may itself change the state and land here again through changed().
        // Starting a nested update would alter the column in the middle of its own update, so the
        // call only leaves a note and returns.
        if (_refreshing) {
            _again = true;
            return;
        }
        _refreshing = true;
        // Several signals during one pass collapse into a single further pass. The loop ends after
        // the first pass that raises no signal, so an item maker must not emit a change each time
        // it runs.
        do {
            _again = false;
            _parts->update(_items());
        } while (_again);
        _refreshing = false;
    }

    Items _items;
    KeyedColumn *_parts = nullptr;
    bool _refreshing = false;
    bool _again = false;
};

} // namespace

// ---- Step card ----

ExpressStepCard::ExpressStepCard(ExpressScreenState &state, int number, QWidget *parent)
    : QFrame(parent), _state(state), _number(number)
{
    // Has to come first: the names of the mark, title and body are derived from it, and restyle()
    // uses it in the style selector so that the border applies to this card and not to the frames
    // inside it. Card 3 becomes "express.step.3" and its mark "express.step.3.mark".
    setObjectName(QStringLiteral("express.step.%1").arg(number));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(14, 12, 14, 12);
    _column->setSpacing(0);
    _titleRow = new QWidget(this);
    build::pressable(_titleRow);
    auto *row = new QHBoxLayout(_titleRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    _markIcon = new QLabel(_titleRow);
    _markIcon->setObjectName(objectName() + QStringLiteral(".mark"));
    _title = build::label({}, build::font(TextStyle::TitleSmall, 15, QFont::DemiBold), {}, true);
    _title->setObjectName(objectName() + QStringLiteral(".title"));
    _chevron = new QLabel(_titleRow);
    row->addWidget(_markIcon);
    row->addWidget(_title, 1);
    row->addWidget(_chevron);
    // The title row takes index 0 of the column. refresh() relies on that when it inserts the
    // preview at index 1 and appends the body at the end.
    _column->addWidget(_titleRow);
    restyle();
}

// Gives the text as shown, number included, for example "3. План".
QString ExpressStepCard::title() const
{
    return _title->text();
}

QString ExpressStepCard::markIcon(ExpressMark mark)
{
    switch (mark) {
    case ExpressMark::Done:
        return QStringLiteral("check_circle");
    case ExpressMark::Current:
        return QStringLiteral("radio_button_checked");
    case ExpressMark::Todo:
        break;
    }
    return QStringLiteral("radio_button_unchecked");
}

QString ExpressStepCard::markTip(ExpressMark mark)
{
    switch (mark) {
    case ExpressMark::Done:
        return QStringLiteral("Шаг завершён");
    case ExpressMark::Current:
        return QStringLiteral("Текущий шаг");
    case ExpressMark::Todo:
        break;
    }
    return QStringLiteral("До шага ещё не дошли");
}

// Brings frame, mark, chevron and cursor in line with _mark and with whether a body exists. It
// reads unfolded(), so it has to run after the body has been made or dropped; refresh() calls it
// last for that reason.
void ExpressStepCard::restyle()
{
    const NolvaTokens t = NolvaTokens::current();
    const bool current = _mark == ExpressMark::Current;
    const QColor fill = t.dark() ? QColor(0xFF1E2937) : QColor(Qt::white);
    // The current step gets a blue border of 1.5px, the others the theme's border colour at 1px.
    // The theme's colours are written into the sheet, so a theme change also makes it differ from
    // the one in place.
    const QString sheet
        = QStringLiteral("%1 { background: %2; border: %3px solid %4; border-radius: 12px; }")
              .arg(build::selector(QStringLiteral("QFrame"), objectName()), NolvaTokens::css(fill),
                   QString::number(current ? 1.5 : 1.0), NolvaTokens::css(current ? NolvaTokens::blue() : t.border()));
    // A sheet set again polishes the whole card anew: only a changed one is.
    if (sheet != styleSheet())
        setStyleSheet(sheet);
    const QString mark = markIcon(_mark);
    const QColor markTint = markColor(_mark);
    // The icon name is kept as a property on the label and the tint in a field. Both are compared,
    // because a theme change can alter the tint while the name stays. On the first call the
    // property is missing and reads as an empty string, so the icon gets drawn.
    if (mark != _markIcon->property("mark").toString() || markTint != _markTint) {
        _markIcon->setPixmap(MaterialIcons::pixmap(mark, 20, markTint));
        _markIcon->setProperty("mark", mark);
        _markTint = markTint;
    }
    _markIcon->setToolTip(markTip(_mark));
    // The current step cannot be folded by a tap, so it shows neither the chevron nor the pointing
    // hand; toggle() holds to the same rule.
    _chevron->setVisible(!current);
    const QString chevron = unfolded() ? QStringLiteral("expand_less") : QStringLiteral("expand_more");
    // _chevronIcon starts empty, so the first call draws the chevron even when it is hidden at
    // that moment.
    if (chevron != _chevronIcon || t.muted() != _chevronTint) {
        _chevron->setPixmap(MaterialIcons::pixmap(chevron, 20, t.muted()));
        _chevronIcon = chevron;
        _chevronTint = t.muted();
    }
    _titleRow->setCursor(current ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void ExpressStepCard::toggle()
{
    if (_mark == ExpressMark::Current)
        return;
    // The card does not touch its own body here. The wish goes to the state, and refresh() reads
    // it back through stepOpen(), which leaves the state as the one place that knows which steps
    // are open.
    _state.setStepOpen(_number, !unfolded());
}

void ExpressStepCard::mouseReleaseEvent(QMouseEvent *event)
{
    // The title row is a direct child, so its geometry is in the card's own coordinates, as is the
    // event position. A release over the preview or body falls outside that rectangle and goes on
    // to QFrame.
    if (event->button() == Qt::LeftButton && _titleRow->geometry().contains(event->position().toPoint())) {
        event->accept();
        toggle();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

// Brings the card up to date in a fixed order: title and mark, preview, body, then the look. With
// an unchanged kind the existing widget stays and the new maker is ignored, together with whatever
// it captured.
void ExpressStepCard::refresh(const QString &title, ExpressMark mark, bool expandByDefault, const Body &body,
                              const Body &preview)
{
    _title->setText(QStringLiteral("%1. %2").arg(QString::number(_number), title));
    _mark = mark;
    // A default Body has an empty kind and no maker, so passing none retires the preview that was
    // there. Going from "idea" to empty removes it; empty to empty does nothing.
    if (preview.kind != _previewKind) {
        retire(_preview, _state);
        _preview = preview.make ? preview.make(this) : nullptr;
        _previewKind = preview.kind;
        if (_preview)
            _column->insertWidget(1, _preview);
    }
    // The state decides from the user's wish, the mark and the default. The mark passed is the new
    // one, so a step that has just become current is judged as such in this same call.
    const bool open = _state.stepOpen(_number, mark, expandByDefault);
    // Folding drops the body altogether, and a changed kind drops it so that the next block can
    // make the new one. Clearing the kind keeps it in step with the missing body.
    if (!open || body.kind != _bodyKind) {
        retire(_body, _state);
        _body = nullptr;
        _bodyKind.clear();
    }
    // The maker's widget is put in a holder that gives it the name and the gap under the title. If
    // the maker returns null, the empty holder still counts as the body: unfolded() is true and
    // the maker is not run again on each refresh.
    if (open && !_body && body.make) {
        auto *holder = new QWidget(this);
        holder->setObjectName(objectName() + QStringLiteral(".body"));
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 6, 0, 0);
        if (QWidget *made = body.make(holder))
            column->addWidget(made);
        _body = holder;
        _bodyKind = body.kind;
        _column->addWidget(_body);
    }
    restyle();
}

// ---- Step list ----

QList<ExpressMark> ExpressSteps::marks(const QString &next, bool awaitingApproval, bool planning)
{
    // The list index is the step number less one: out[2] is step 3 and out[3] is step 4.
    QList<ExpressMark> out;
    for (int step = 1; step <= 5; ++step)
        out << ExpressScreenState::markFor(ExpressScreenState::stepIdsOf(step), next);
    // Planning and waiting for approval both belong to the plan step, so step 3 becomes current
    // whatever markFor() made of next.
    if (awaitingApproval || planning)
        out[2] = ExpressMark::Current;
    if (awaitingApproval)
        out[3] = ExpressMark::Todo;
    return out;
}

// Turns the running components into the advice under the run panel. Components "web" and "api"
// running next to a compose one give "Запущено: web, api" followed by the advice; the compose
// entry is not named.
QString ExpressSteps::nextHint(const QList<RunComponent> &components, int number)
{
    QStringList running;
    bool anyApp = false;
    bool anyRunning = false;
    for (const RunComponent &c : components) {
        // Whatever is neither compose nor dockerfile counts as an app, so a new recipe kind is
        // named in the hint without a change here.
        const bool app = c.kind != QLatin1String("compose") && c.kind != QLatin1String("dockerfile");
        anyApp = anyApp || app;
        anyRunning = anyRunning || c.running;
        if (app && c.running)
            running << c.name;
    }
    // Silent when nothing runs, and also when the recipe has apps but none of them is up yet. A
    // recipe of containers alone has no app to name, so once one runs the text is a bare
    // "Запущено" plus the advice.
    if (running.isEmpty() && (anyApp || !anyRunning))
        return {};
    QString text = QStringLiteral("Запущено");
    if (!running.isEmpty())
        text += QStringLiteral(": ") + running.join(QStringLiteral(", "));
    // arg() binds to the literal after the plus and not to the joined text, so a component name
    // that contains a percent sign and a digit is left as it is.
    return text
        + QStringLiteral(". Покажите заказчику: адреса и демо-учётки — в отчёте ниже. Заказчика всё устраивает — "
                         "нажмите «Зафиксировать v%1» в шаге «Версии». Нужны правки — тоже зафиксируйте и начните "
                         "новую итерацию: агент внесёт их поверх готового.")
              .arg(number);
}

QWidget *ExpressSteps::showStep(ExpressScreenState &state, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QString vstate = state.versionState();
    // Before the version is "ready" or "fixed" the step explains itself and stops: no run panel
    // and no report, even if the state already holds one.
    if (vstate != QLatin1String("ready") && vstate != QLatin1String("fixed")) {
        column->addWidget(
            plainText(QStringLiteral("Когда сборка закончится, здесь можно будет запустить продукт целиком.")));
        return box;
    }
    column->addWidget(plainText(QStringLiteral(
        "Запустите продукт целиком. Сервисы откроются в порядке зависимостей, готовые адреса появятся ниже. Для "
        "приложения может понадобиться выбрать устройство.")));
    // The run panel of the version is hosting's; without it the step only explains.
    if (HostingViews *hosting = Ports::get<HostingViews>()) {
        const int number = state.number();
        // Read once, so the folder flag, tag and sha in the spec come from the same launch target.
        const ExpressLaunchTarget target = state.launchTarget();
        VersionRunPanelSpec spec;
        spec.project = state.project();
        spec.versionLabel = QStringLiteral("v") + QString::number(number);
        spec.workingFolder = target.workingFolder;
        spec.tag = target.tag;
        spec.sha = target.sha;
        spec.startTitle = QStringLiteral("Запустить всё");
        // The build agent moves a component of the working folder to a free port.
        if (target.workingFolder)
            spec.movePort = [project = state.project()](QString component) {
                return ExpressScreenState::moveToFreePort(project, std::move(component));
            };
        // The number is captured by value because the panel may ask for the hint long after this
        // function has returned. The panel's own component type is copied field by field into
        // RunComponent, which keeps nextHint() free of the hosting types.
        spec.hint = [number](const QList<RunPanelComponent> &components) {
            QList<RunComponent> run;
            for (const RunPanelComponent &c : components)
                run << RunComponent{c.name, c.kind, c.running};
            return nextHint(run, number);
        };
        // Hosting may be present and still give no panel; the step then keeps only its text and
        // the report.
        if (QWidget *panel = hosting->versionRunPanel(spec, box))
            column->addWidget(panel);
    }
    const QString report = state.reportMd();
    if (!report.isEmpty()) {
        // The report is copied into the maker, so an open row goes on showing that text. A changed
        // report reaches the screen because refresh() puts it into the stamp of the "show" part,
        // which then gets made again.
        column->addWidget(new FoldRow(
            QStringLiteral("Отчёт о сборке: адреса, демо-учётки, заглушки"), QStringLiteral("express.report"),
            [report](QWidget *p) {
                auto *scroll = new QScrollArea(p);
                scroll->setObjectName(QStringLiteral("express.report.scroll"));
                scroll->setWidgetResizable(true);
                scroll->setFrameShape(QFrame::NoFrame);
                scroll->setMaximumHeight(360);
                // The scroll area takes ownership of the view, so deleting the fold's content
                // frees both.
                scroll->setWidget(new MarkdownView(report));
                return scroll;
            },
            box));
    }
    return box;
}

ExpressSteps::ExpressSteps(ExpressScreenState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("express.steps"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto *head = new QHBoxLayout;
    head->addWidget(build::icon(QStringLiteral("bolt"), 22, NolvaTokens::amber()));
    _header = build::label(QStringLiteral("Экспресс"), TextStyle::TitleLarge);
    _header->setObjectName(QStringLiteral("express.header"));
    // With the Ignored policy a long title does not force a minimum width on the whole list; the
    // label takes what the stretch leaves it.
    _header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    head->addWidget(_header, 1);
    QToolButton *refresh = build::iconButton(QStringLiteral("refresh"), 20, NolvaTokens::current().muted(),
                                             QStringLiteral("Обновить"), QStringLiteral("express.refresh"));
    connect(refresh, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("express.refresh"), [this] {
                detach(_state.load(), this, QStringLiteral("express load"));
            }));
    head->addWidget(refresh);
    column->addLayout(head);

    _nextLine = build::label({}, TextStyle::BodyMedium, NolvaTokens::current().muted(), true);
    _nextLine->setObjectName(QStringLiteral("express.next"));
    _nextLine->setTextFormat(Qt::PlainText);
    column->addWidget(_nextLine);

    _bannerBox = new QVBoxLayout;
    _bannerBox->setSpacing(6);
    column->addLayout(_bannerBox);

    // The block may be absent, in which case make() returns null and the column simply has no such
    // row.
    _actionsPanel = ExpressBlocks::make(ExpressBlock::ActionsPanel, _state, this);
    if (_actionsPanel)
        column->addWidget(_actionsPanel);

    // Cards are appended in step order, which is what lets card(number) and refresh() address step
    // N as index N - 1. They have no title text or body until refresh() fills them.
    for (int step = 1; step <= 5; ++step) {
        auto *card = new ExpressStepCard(_state, step, this);
        _cards << card;
        column->addWidget(card);
    }
    column->addStretch(1);
    // The run panel of step 5 appears and goes with hosting.
    Ports::watch<HostingViews>(this, [this] { this->refresh(); });
}

void ExpressSteps::refresh()
{
    // A number below 1 stands for no version yet, so the header shows the bare name of the tab.
    const int n = _state.number();
    _header->setText(n < 1 ? QStringLiteral("Экспресс") : QStringLiteral("Экспресс · версия %1").arg(n));
    const QString action = _state.nextAction();
    _nextLine->setVisible(!action.isEmpty());
    _nextLine->setText(QStringLiteral("Дальше: ") + action);

    ExpressBuildViewState *b = _state.build();
    const bool approval = _state.awaitingPlanApproval();
    QString error = _state.error();
    // An error that equals fixError() gets no banner, nor does one that equals the build's message
    // while the plan awaits approval. The copy is cleared, not the state, so the same text comes
    // up here once that condition no longer holds.
    if (error == _state.fixError() || (approval && b && error == b->message()))
        error.clear();
    const QString notice = _state.notice();
    // Banners are rebuilt only when one of the two texts changed. The comparison uses the filtered
    // error, the same value that is stored below.
    if (error != _shownError || notice != _shownNotice) {
        // takeAt() hands over the layout item but not its widget, so both have to be deleted.
        while (QLayoutItem *item = _bannerBox->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (!error.isEmpty())
            _bannerBox->addWidget(express::banner(error, NolvaTokens::red(), QStringLiteral("express.error")));
        if (!notice.isEmpty())
            _bannerBox->addWidget(express::banner(notice, NolvaTokens::green(), QStringLiteral("express.notice")));
        _shownError = error;
        _shownNotice = notice;
    }

    const QString next = _state.next();
    const QList<ExpressMark> m = marks(next, approval, _state.planning());
    // The makers capture the state rather than this list. They are kept in the cards' bodies and
    // run later, so the state has to outlive the widgets.
    ExpressScreenState &state = _state;
    // Step 1
    ExpressStepCard::Body preview;
    const bool hasIdea = ExpressIdeaBlock::hasIdea(_state);
    // The idea shows in one of two places: above the fold for version 1 or none, and inside the
    // body from version 2 on, where the item list below makes the opposite test.
    if (n <= 1 && hasIdea)
        preview = {QStringLiteral("idea"), [&state](QWidget *p) { return new ExpressIdeaBlock(state, p); }};
    // The kind is the constant "1", so the body lives as long as the step is open. What changes
    // inside it is left to the KeyedBody, whose item function asks the state anew on each pass.
    _cards[0]->refresh(ExpressScreenState::firstStepTitle(n), m[0], false,
                       {QStringLiteral("1"),
                        [&state](QWidget *p) -> QWidget * {
                            return new KeyedBody(
                                state,
                                [&state] {
                                    const bool later = state.number() > 1;
                                    QList<KeyedItem> items;
                                    if (later && ExpressIdeaBlock::hasIdea(state))
                                        items << fixedItem(QStringLiteral("idea"),
                                                           [&state] { return new ExpressIdeaBlock(state); });
                                    if (later)
                                        items << fixedItem(QStringLiteral("iteration"), [&state] {
                                            return ExpressBlocks::make(ExpressBlock::IterationChanges, state, nullptr);
                                        });
                                    if (state.zeroMissing())
                                        items << fixedItem(QStringLiteral("zero"), [&state] {
                                            return ExpressBlocks::make(ExpressBlock::ZeroIdea, state, nullptr);
                                        });
                                    items << fixedItem(QStringLiteral("interview"), [&state] {
                                        return ExpressBlocks::make(ExpressBlock::Interview, state, nullptr);
                                    });
                                    return items;
                                },
                                p);
                        }},
                       preview);

    // Step 2
    _cards[1]->refresh(QStringLiteral("Внешний вид"), m[1], false,
                       {QStringLiteral("2"), [&state](QWidget *p) -> QWidget * {
                            QWidget *w = ExpressBlocks::make(ExpressBlock::Appearance, state, p);
                            // A null block means nothing provides it here, so a line of text fills
                            // the step.
                            return w ? w : plainText(QStringLiteral("Внешний вид продукта выбирается на сервисе."));
                        }});

    // Step 3
    const bool buildHere = next == QLatin1String("build") || approval || _state.planning();
    // A first version whose plan has exactly one item has its plan step open by default, unless
    // the state holds another choice.
    const bool singleItem = n == 1 && ExpressPlanTiles::itemCount(_state) == 1;
    ExpressStepCard::Body body3;
    // The build step takes this place while the plan is being made, approved or about to be built;
    // otherwise the plan tiles do. The two kinds differ, so moving from one to the other replaces
    // the body in an open card.
    if (buildHere)
        body3 = {QStringLiteral("build"), [&state](QWidget *p) { return new ExpressBuildStep(state, p); }};
    else
        body3 = {QStringLiteral("tile"), [&state](QWidget *p) { return ExpressPlanTiles::stepBody(state, p); }};
    _cards[2]->refresh(QStringLiteral("План"), m[2], singleItem, body3);

    // Step 4
    ExpressStepCard::Body body4;
    // While approval is pending the build widget belongs to step 3, even with next already at
    // "building". Once the plan is approved the kind turns from "wait" to "build" and the body is
    // swapped.
    if (next == QLatin1String("building") && !approval)
        body4 = {QStringLiteral("build"), [&state](QWidget *p) { return new ExpressBuildStep(state, p); }};
    else
        body4 = {QStringLiteral("wait"),
                 [](QWidget *) { return plainText(QStringLiteral("Ход сборки виден после принятия плана.")); }};
    _cards[3]->refresh(QStringLiteral("Сборка"), m[3], false, body4);

    // Step 5
    const bool direct = next == QLatin1String("show") || next == QLatin1String("iterate");
    // The kind carries both values the body depends on beyond the state: next "show" with hosting
    // present gives "5:1:1", and hosting going away gives "5:1:0", which rebuilds the open body.
    _cards[4]->refresh(
        QStringLiteral("Локальный запуск и приёмка"), m[4], false,
        {QStringLiteral("5:%1:%2").arg(QString::number(int(direct)),
                                       QString::number(int(Ports::get<HostingViews>() != nullptr))),
         [&state, direct](QWidget *p) -> QWidget * {
             return new KeyedBody(
                 state,
                 [&state, direct] {
                     const QString vstate = state.versionState();
                     const bool finished = vstate == QLatin1String("ready") || vstate == QLatin1String("fixed");
                     QList<KeyedItem> items;
                     // showStep() reads the state once, so its inputs go into the stamp. The
                     // report counts only for a finished version, because before that showStep()
                     // does not show it and a change would rebuild the part for nothing.
                     items << KeyedItem{QStringLiteral("show"),
                                        Stamp()
                                            .add(finished)
                                            .add(finished ? state.reportMd() : QString())
                                            .add(Ports::get<HostingViews>() != nullptr),
                                        [&state] { return showStep(state, nullptr); }};
                     if (!ExpressBlocks::has(ExpressBlock::Versions))
                         return items;
                     // Versions stand open when showing or iterating is the next thing to do, and
                     // sit behind a fold row otherwise. The captured flag cannot go stale, since
                     // it is part of the card's kind.
                     items << fixedItem(QStringLiteral("versions"), [&state, direct]() -> QWidget * {
                         if (direct)
                             return ExpressBlocks::make(ExpressBlock::Versions, state, nullptr);
                         return new FoldRow(QStringLiteral("Версии и варианты публикации"),
                                            QStringLiteral("express.versions"), [&state](QWidget *parent) {
                                                return ExpressBlocks::make(ExpressBlock::Versions, state, parent);
                                            });
                     });
                     return items;
                 },
                 p);
         }});
}
