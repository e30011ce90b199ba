/*
 * Shows a row of component chips and a build card whose texts, visibility and checked marks come
 * from one shared MockupScreenState. The constructors lay the widgets out, and render() then
 * copies the state into them. Clicks go the other way, into calls on the state, most of them
 * detached coroutines. No state signal is connected here, so render() has to be called from
 * outside after a change; a component chip's click is the one handler that calls it directly. The
 * state is held as a plain pointer and must outlive both widgets.
 */
#include "ui/mockups/mockup_build_card.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/agent_runs/agent_runner.h"
#include "services/mockups/mockup_screen_state.h"
#include "services/screen_shot/screen_shot.h"
#include "services/telemetry/telemetry.h"
#include "ui/ai_settings/ai_settings_overlay.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/elided_label.h"
#include "ui/common/flow_layout.h"
#include "ui/common/material_icons.h"
#include "ui/ports/agent_setup_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

// ---- chips ----

MockupComponentChips::MockupComponentChips(MockupScreenState *state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("prototype.components"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(
        build::label(QStringLiteral("Прототип компонента"), TextStyle::BodySmall, NolvaTokens::current().muted()));
    auto *host = new QWidget(this);
    _flow = new FlowLayout(host, 6, 6);
    column->addWidget(host);
    // Made once and kept out of _chips, so a rebuild never deletes it. Its parent is also how
    // render() finds the host widget for new chips.
    _none = new QToolButton(host);
    _none->setObjectName(QStringLiteral("prototype.component.none"));
    _none->setText(QStringLiteral("Без компонента"));
    _none->setCheckable(true);
    connect(_none, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("prototype.component.none"), [this] {
                detach(_state->selectNoComponent(), _state, QStringLiteral("prototype bucket"));
            }));
    render();
}

void MockupComponentChips::render()
{
    const QList<MockupComponent> &components = _state->components();
    setVisible(!components.isEmpty());
    QStringList ids;
    for (const MockupComponent &entry : components)
        ids << entry.id;
    // Chips are rebuilt only when the ids or their order change: going from a, b to b, a rebuilds,
    // while a renamed component keeps its chip and gets the new text in the loop below.
    if (ids != _ids) {
        _ids = ids;
        _flow->removeWidget(_none);
        for (QToolButton *chip : std::as_const(_chips)) {
            _flow->removeWidget(chip);
            // A chip's click handler calls render(), so the chip dropped here may be the one still
            // emitting its signal. Deletion therefore waits for the event loop, while the layout
            // lets go of it at once.
            chip->deleteLater();
        }
        _chips.clear();
        for (const QString &id : ids) {
            auto *chip = new QToolButton(_none->parentWidget());
            chip->setObjectName(QStringLiteral("prototype.component.") + id);
            chip->setCheckable(true);
            chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            new IconSpinner(chip, 14, NolvaTokens::current().primary());
            connect(chip, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("prototype.component"), [this, id] {
                        detach(_state->selectComponent(id), _state, QStringLiteral("prototype component"));
                        // A checkable button toggles itself when clicked. Rendering again sets
                        // each mark from the state's current component, so a second click on the
                        // selected chip does not leave it unchecked.
                        render();
                    }));
            _flow->addWidget(chip);
            _chips.insert(id, chip);
        }
        // Taken out before the rebuild and added again here, so it stays last after the new chips.
        _flow->addWidget(_none);
    }
    for (const MockupComponent &entry : components) {
        const QString &id = entry.id;
        QToolButton *chip = _chips.value(id);
        if (!chip)
            continue;
        const QString &name = entry.name;
        const bool building = _state->service().buildingComponent(id);
        // While the component is being built the running spinner takes the place of the status
        // mark, so the text is the name alone.
        chip->setText(build::literal(building ? name : MockupScreenState::chipMark(entry) + QLatin1Char(' ') + name));
        // The result is used without a null check because each chip is given its IconSpinner in
        // the rebuild above.
        chip->findChild<IconSpinner *>()->setRunning(building);
        chip->setToolTip(MockupScreenState::chipTip(entry));
        chip->setChecked(id == _state->componentId());
    }
    _none->setVisible(_state->hasLegacy());
    // An empty component id in the state stands for the choice without a component.
    _none->setChecked(_state->componentId().isEmpty());
}

// ---- the card ----

bool MockupBuildCard::eventFilter(QObject *watched, QEvent *event)
{
    // Refits the label whenever the idle half changes size. The event is only observed: it is
    // passed on to the base class and not consumed.
    if (watched == _idle && event->type() == QEvent::Resize)
        fitBuildLabel();
    return QWidget::eventFilter(watched, event);
}

// Takes the button's size hint minus the width of the text it shows now, which gives the same
// chrome whether or not that text is already cut. With a hint of 210 and a text of 150 the chrome
// is 60; in a room of 200 the full label would need 210, so it is elided to 140.
void MockupBuildCard::fitBuildLabel()
{
    // What the button takes besides its text: padding, frame, icon.
    const QFontMetrics metrics(_build->font());
    const int chrome = _build->sizeHint().width() - metrics.horizontalAdvance(_build->text());
    const int room = _idle->contentsRect().width();
    QString shown = _buildLabel;
    // Without a positive room the full label stays. The lower bound of 0 covers a card narrower
    // than the button's own padding and icon.
    if (room > 0 && chrome + metrics.horizontalAdvance(_buildLabel) > room)
        shown = metrics.elidedText(_buildLabel, Qt::ElideRight, std::max(0, room - chrome));
    // setText() makes the button announce a new size hint, which can lead to another resize of
    // _idle and another call here. Skipping an equal text lets that settle.
    if (_build->text() != shown)
        _build->setText(shown);
    _build->setToolTip(shown == _buildLabel ? QString() : _buildLabel);
}

// Creates every widget before the closing render(), which dereferences them without null checks.
// The running and idle halves both live in the card for good, and render() shows one of them at a
// time.
MockupBuildCard::MockupBuildCard(MockupScreenState *state, QWidget *parent) : QWidget(parent), _state(state)
{
    const NolvaTokens t = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    _hint = build::label(QStringLiteral("Для нового прототипа выберите компонент во «Внешнем виде»."),
                         TextStyle::BodyMedium, t.muted(), true);
    _hint->setObjectName(QStringLiteral("prototype.card.hint"));
    column->addWidget(_hint);
    _reloadComponents = build::button(build::Button::Text, QStringLiteral("Обновить список компонентов"),
                                      QStringLiteral("prototype.components.reload"));
    connect(_reloadComponents, &QPushButton::clicked, this,
            [this] { detach(_state->load(), _state, QStringLiteral("prototype tab load")); });
    column->addWidget(_reloadComponents, 0, Qt::AlignLeft);

    Card card(QStringLiteral("prototype.card"));
    card.fill(t.raised()).border(t.border()).radius(10).inset(12).spacing(8);
    _card = card.frame();
    column->addWidget(_card);

    auto *head = new QHBoxLayout();
    _title = new ElidedLabel(_card);
    _title->setObjectName(QStringLiteral("prototype.card.title"));
    _title->setFont(Typography::font(TextStyle::TitleSmall));
    head->addWidget(_title, 1);
    _reference = build::iconButton(QStringLiteral("add_a_photo"), 18, t.text(),
                                   QStringLiteral("Эталон: снимок экрана заказчика"),
                                   QStringLiteral("prototype.reference.add"));
    connect(_reference, &QToolButton::clicked, this, Telemetry::on(QStringLiteral("prototype.reference.add"), [this] {
                detach(_state->addRef(), _state, QStringLiteral("prototype reference"));
            }));
    head->addWidget(_reference);
    card.add(head);

    _running = new QWidget(_card);
    auto *running = new QVBoxLayout(_running);
    running->setContentsMargins(0, 0, 0, 0);
    _stage = build::label(QString(), TextStyle::BodyMedium, {}, true);
    _stage->setObjectName(QStringLiteral("prototype.build.stage"));
    running->addWidget(_stage);
    _progress = new QProgressBar(_running);
    // An empty range turns the bar into a busy indicator, as no percentage is known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    running->addWidget(_progress);
    _log = new QPlainTextEdit(_running);
    _log->setObjectName(QStringLiteral("prototype.build.log"));
    _log->setReadOnly(true);
    _log->setFixedHeight(120);
    _log->setFont(build::monoFont(11));
    running->addWidget(_log);
    _stop = build::button(build::Button::Outlined, QStringLiteral("Остановить"), QStringLiteral("prototype.build.stop"),
                          QStringLiteral("stop"));
    connect(_stop, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("prototype.build.stop"), [this] { _state->stopBuild(); }));
    running->addWidget(_stop, 0, Qt::AlignLeft);
    card.add(_running);

    _idle = new QWidget(_card);
    auto *idle = new QVBoxLayout(_idle);
    idle->setContentsMargins(0, 0, 0, 0);
    auto *manual
        = build::button(build::Button::Filled, QStringLiteral("Собрать вручную"), QStringLiteral("prototype.manual"));
    connect(manual, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.manual"), [this] {
                detach(_state->createManual(), _state, QStringLiteral("prototype manual start"));
            }));
    idle->addWidget(manual, 0, Qt::AlignLeft);
    auto *manualHint = build::label(QStringLiteral("Начните с готового экрана или с пустого и соберите прототип из "
                                                   "элементов библиотеки — с показом заказчику и замечаниями."),
                                    TextStyle::BodySmall, t.muted(), true);
    idle->addWidget(manualHint);
    auto *divider = new QFrame(_idle);
    divider->setFrameShape(QFrame::HLine);
    idle->addWidget(divider);
    auto *statusRow = new QHBoxLayout();
    _statusIcon = new QLabel(_idle);
    _statusIcon->setObjectName(QStringLiteral("prototype.engine.icon"));
    statusRow->addWidget(_statusIcon, 0, Qt::AlignTop);
    _status = build::label(QString(), TextStyle::BodySmall, {}, true);
    _status->setObjectName(QStringLiteral("prototype.engine.status"));
    statusRow->addWidget(_status, 1);
    idle->addLayout(statusRow);
    _build = build::button(build::Button::Outlined, QString(), QStringLiteral("prototype.build"),
                           QStringLiteral("auto_awesome"));
    connect(_build, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.build"), [this] {
                detach(_state->build(), _state, QStringLiteral("prototype build"));
            }));
    idle->addWidget(_build, 0, Qt::AlignLeft);
    // Its label follows the room the card has (fitBuildLabel), not the other way round.
    _build->setMinimumWidth(_build->iconSize().width() + 48);
    // Installed once _build exists, because the filter leads to fitBuildLabel(), which reads both
    // _build and _idle.
    _idle->installEventFilter(this);
    auto *setupHost = new QWidget(_idle);
    auto *setup = new FlowLayout(setupHost, 6, 6);
    _settings = build::button(build::Button::Outlined, QString(), QStringLiteral("prototype.engine.settings"));
    connect(_settings, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.engine.settings"), [this] {
                // The engine card is asked at the moment of the click, so the section opened
                // matches the agent the state names then, not the one known when the button was
                // made.
                detach(showAiSettings(this, AiSettingsOverlay::sectionFor(_state->engineCard().settingsAgent)), this,
                       QStringLiteral("AI settings"));
            }));
    _recheck = build::button(build::Button::Text, QStringLiteral("Поискать Codex снова"),
                             QStringLiteral("prototype.codex.recheck"));
    connect(_recheck, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.codex.recheck"), [this] {
                detach(AgentRunner::instance()->recheck(), this, QStringLiteral("agent search"));
            }));
    _kimi = build::button(build::Button::Text, QStringLiteral("Подключить Kimi"),
                          QStringLiteral("prototype.kimi.connect"), QStringLiteral("download"));
    connect(_kimi, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.kimi.connect"), [this] {
                // render() hides the button when no views are found, but the lookup is repeated at
                // the click and its null result handled there too.
                if (AgentSetupViews *views = AgentSetupViews::setupFor(QStringLiteral("kimi")))
                    views->setUp(QStringLiteral("kimi"), this);
            }));
    _claude = build::button(build::Button::Text, QStringLiteral("Установить Claude Code"),
                            QStringLiteral("prototype.claude.install"), QStringLiteral("download"));
    connect(_claude, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.claude.install"), [this] {
                if (AgentSetupViews *views = AgentSetupViews::setupFor(QStringLiteral("claude")))
                    views->setUp(QStringLiteral("claude"), this);
            }));
    setup->addWidget(_settings);
    setup->addWidget(_recheck);
    setup->addWidget(_kimi);
    setup->addWidget(_claude);
    idle->addWidget(setupHost);
    _error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("prototype.build.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    idle->addWidget(_error);
    _critic = new QWidget(_idle);
    _critic->setObjectName(QStringLiteral("prototype.critic"));
    auto *critic = new QVBoxLayout(_critic);
    critic->setContentsMargins(0, 0, 0, 0);
    critic->addWidget(build::label(QStringLiteral("Версия сохранена. Можно отправить замечания агенту ещё раз или "
                                                  "поправить её вручную."),
                                   TextStyle::BodySmall, {}, true));
    auto *retry = build::button(build::Button::Outlined, QStringLiteral("Исправить ещё раз"),
                                QStringLiteral("prototype.critic-retry"), QStringLiteral("auto_fix_high"));
    connect(retry, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.critic-retry"), [this] {
                // There may be no latest draft, and then the click does nothing.
                if (const auto draft = _state->latestDraftId())
                    detach(_state->retryCritic(*draft), _state, QStringLiteral("prototype critic retry"));
            }));
    auto *edit = build::button(build::Button::Text, QStringLiteral("Открыть и править вручную"),
                               QStringLiteral("prototype.critic-edit"));
    connect(edit, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("prototype.critic-edit"), [this] {
                detach(_state->editCriticDraft(), _state, QStringLiteral("prototype critic edit"));
            }));
    critic->addWidget(retry, 0, Qt::AlignLeft);
    critic->addWidget(edit, 0, Qt::AlignLeft);
    idle->addWidget(_critic);
    card.add(_idle);
    render();
}

// Works from the outside in: clients see no card at all, members who cannot create a prototype see
// the hint, and the rest see either the running or the idle half. Each early return leaves hidden
// widgets with old contents, which the next call that shows them sets again.
void MockupBuildCard::render()
{
    const bool client = _state->isClient();
    setVisible(!client);
    if (client)
        return;
    const NolvaTokens t = NolvaTokens::current();
    const bool can = _state->canCreatePrototype();
    _hint->setVisible(!can);
    // Offered only when the component list is empty; with a filled list the hint to choose one is
    // enough.
    _reloadComponents->setVisible(!can && _state->components().isEmpty());
    _card->setVisible(can);
    if (!can)
        return;
    const MockupComponent info = _state->componentInfo();
    _title->setText(!info.described ? QStringLiteral("Новый прототип")
                                    : QStringLiteral("Прототип «") + info.name + QStringLiteral("»"));
    const bool building = _state->building();
    const ScreenShot::Availability shot = ScreenShot::availability();
    _reference->setEnabled(!building && shot.available);
    _reference->setToolTip(shot.available ? QStringLiteral("Эталон: снимок экрана заказчика") : shot.missingHint);
    _running->setVisible(building);
    _idle->setVisible(!building);
    // May be null even while building() is true, so each use below checks it.
    const MockupBuild *b = _state->componentBuild();
    if (building) {
        _stage->setText(b && !b->stage.isEmpty() ? b->stage : QStringLiteral("работаю…"));
        // The log and the stop button belong to a running agent. In the other phases of a build
        // just the stage text and the bar are shown.
        const bool agentRuns = b && b->runner() && b->runner()->running();
        _log->setVisible(agentRuns);
        _stop->setVisible(agentRuns);
        const QString text = agentRuns ? b->runner()->lines().join(QLatin1Char('\n')) : QString();
        // Replacing the text drops the reader's selection and scroll position, so it happens only
        // when the lines have changed, and the view then jumps to the newest one.
        if (_log->toPlainText() != text) {
            _log->setPlainText(text);
            _log->verticalScrollBar()->setValue(_log->verticalScrollBar()->maximum());
        }
        return;
    }
    const MockupEngineCard engine = _state->engineCard();
    const QString icon = engine.searching ? QStringLiteral("hourglass_empty")
        : engine.usable                   ? QStringLiteral("check_circle")
                                          : QStringLiteral("info");
    // The colour depends on usable as well as on the icon name, so the key carries both. A search
    // gives hourglass_empty when no engine is usable and hourglass_empty+ when one is, and moving
    // between the two redraws the same icon in the other colour.
    const QString iconKey = icon + (engine.usable ? QStringLiteral("+") : QString());
    if (iconKey != _iconShown) {
        _iconShown = iconKey;
        _statusIcon->setPixmap(MaterialIcons::pixmap(icon, 16, engine.usable ? NolvaTokens::green() : t.muted()));
        _statusIcon->setProperty("iconName", icon);
    }
    _status->setText(engine.status);
    const bool ready = _state->mockupReady();
    _build->setVisible(ready);
    // Compared with the full label kept in _buildLabel, not with the button's text, which may be
    // cut. Changes of width alone are handled by the event filter.
    if (_buildLabel != engine.buildLabel) {
        _buildLabel = engine.buildLabel;
        fitBuildLabel();
    }
    // The build button and the settings button exclude each other through ready, and the set-up
    // buttons below also need it to be false.
    _settings->setVisible(!ready);
    _settings->setText(engine.settingsLabel);
    _recheck->setVisible(!ready && engine.recheckCodex);
    // The engine card asking for a set-up is not enough: views for that agent must exist too, or
    // the button would have nothing to open.
    _kimi->setVisible(!ready && engine.connectKimi && AgentSetupViews::setupFor(QStringLiteral("kimi")));
    _claude->setVisible(!ready && engine.installClaude && AgentSetupViews::setupFor(QStringLiteral("claude")));
    const QString error = _state->buildError();
    _error->setText(error);
    _error->setVisible(!error.isEmpty());
    _critic->setVisible(_state->canRetryCritic());
}
