/*
 * Draws the build step of the current version and wires its buttons to the build state. A change
 * of the state, the agents, the account or the settings leads to refresh(), where updateBody()
 * gathers the facts, chooseView() picks one of five views and that view's method lists its parts
 * in a Body. The three keyed columns then compare the list with what they hold, so widgets whose
 * stamp is unchanged stay and are only refreshed. The continuation card, plan tile, questions
 * block and control bar live outside the columns and outlast ordinary redraws.
 */
#include "ui/express/express_build_step.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/account/account.h"
#include "services/agent_runs/agent_runner.h"
#include "services/coding/coding_service.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/agent_runs/agent_continuation_card.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"
#include "ui/common/telemetry_watch.h"
#include "ui/express/express_banners.h"
#include "ui/express/express_blocks.h"
#include "ui/express/express_plan_tiles.h"
#include "ui/express/express_start.h"
#include "ui/express/express_team.h"
#include "ui/ports/agent_setup_views.h"

#include "services/express_common/express_build_errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace {

// Plain text is forced because the strings include messages and notes that are not written here;
// Qt's automatic format would read one that looks like markup as rich text.
QLabel *line(const QString &t, const QColor &color = {}, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A line of text kept while its look stays; the text follows in place, so
// a selection or the focus in it survives a change of anything else.
KeyedItem textItem(const QString &key, const QString &text, const QColor &color = {}, int size = 13,
                   QFont::Weight weight = QFont::Normal, const QString &name = {}, bool selectable = false)
{
    KeyedItem item;
    item.key = key;
    // The stamp holds the look and leaves the text out: going from "Сделано 3 из 10" to "Сделано 4
    // из 10" keeps the label. An unset colour goes in as an empty string, because the name of an
    // invalid QColor reads like black.
    item.stamp = Stamp()
                     .add(color.isValid() ? color.name(QColor::HexArgb) : QString())
                     .add(size)
                     .add(int(weight))
                     .add(name)
                     .add(selectable);
    item.build = [text, color, size, weight, name, selectable]() -> QWidget * {
        QLabel *l = line(text, color, size, weight);
        l->setObjectName(name);
        if (selectable)
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    // The widget handed in is the one build made for this key and stamp, which is what makes the
    // static_cast valid. The lambda carries the newest text, since the item is made anew on each
    // pass.
    item.refresh = [text](QWidget *w) {
        auto *l = static_cast<QLabel *>(w);
        if (l->text() != text)
            l->setText(text);
    };
    return item;
}

// A part drawn anew whenever the inputs in its stamp change.
KeyedItem partItem(const QString &key, Stamp stamp, std::function<QWidget *()> build, Qt::Alignment alignment = {})
{
    KeyedItem item;
    item.key = key;
    item.stamp = std::move(stamp);
    item.build = std::move(build);
    item.alignment = alignment;
    return item;
}

// "Во «Файлы»": the way to choose the project's folder. Its button goes
// with `owner`.
KeyedItem filesItem(const QString &key, const QString &name, QWidget *owner, const std::function<void()> &open)
{
    // A std::function cannot be compared with another, so the stamp records just whether open is
    // set; that alone decides if the button is enabled.
    return partItem(
        key, Stamp().add(bool(open)),
        [name, owner, open]() -> QWidget * {
            QPushButton *files = build::button(build::Button::Text, QStringLiteral("Во «Файлы»"), name);
            files->setEnabled(bool(open));
            QObject::connect(files, &QPushButton::clicked, owner, Telemetry::on(name, [open] {
                                 if (open)
                                     open();
                             }));
            return files;
        },
        Qt::AlignLeft);
}

// A holder of one lasting part, in the step's column.
QWidget *holder(QWidget *parent, const QString &name)
{
    auto *box = new QWidget(parent);
    box->setObjectName(name);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Starts hidden, so an empty slot takes no room or spacing in the step until updateBody()
    // decides to show it.
    box->hide();
    return box;
}

} // namespace

// The order of the tests is the priority: a paused build shows as paused even when another machine
// holds it, and approval comes before planning. The machine counts only in the states "interview"
// and "building" and when one is recorded: with state "building", deviceId "A" and thisDevice "B"
// the result is OtherMachine, while an empty deviceId falls through to the later tests.
BuildView ExpressBuildStep::chooseView(const BuildViewInputs &in)
{
    if (in.paused)
        return BuildView::Paused;
    if ((in.versionState == QLatin1String("interview") || in.versionState == QLatin1String("building"))
        && !in.deviceId.isEmpty() && in.deviceId != in.thisDevice)
        return BuildView::OtherMachine;
    if (in.awaitingApproval)
        return BuildView::Approval;
    if (in.planning)
        return BuildView::PlanWritten;
    return BuildView::General;
}

QString ExpressBuildStep::recoveryCommit(const QJsonObject &version)
{
    return ExpressVersionFacts::from(version).recoveryCommit;
}

QString ExpressBuildStep::auditLine(const QString &auditBlock)
{
    return auditBlock.isEmpty() ? QString() : QStringLiteral("Сначала технический аудит: %1 (шаг 1).").arg(auditBlock);
}

// Several blocks are joined into one line: {"A", "B"} gives "Сначала макеты (шаг 2): A; B.". An
// empty list gives an empty string.
QString ExpressBuildStep::designLine(const QStringList &designBlock)
{
    return designBlock.isEmpty()
        ? QString()
        : QStringLiteral("Сначала макеты (шаг 2): %1.").arg(designBlock.join(QStringLiteral("; ")));
}

// All conditions have to hold at once: no operation or component work in progress, "build" as the
// next step, a folder, and no open audit or design block. generalView() shows the two blocks and
// the missing folder as amber lines, so those causes of a greyed button can be read on screen.
bool ExpressBuildStep::startEnabled(const StartInputs &in)
{
    return !in.busy && !in.busyComponents && in.next == QLatin1String("build") && in.folder && in.auditBlock.isEmpty()
        && in.designBlock.isEmpty();
}

// An empty result means the wake button is hidden. It needs a build running on this machine, with
// no limit note and no open questions. With a team it appears on a blocking reason or when the
// team is stuck, with a single agent whenever that agent is not working. For example runningHere,
// no lanes, not working and blocked gives "Повторить после устранения причины"; the same without
// blocked gives "Продолжить сборку".
QString ExpressBuildStep::wakeLabel(const WakeInputs &in)
{
    if (!in.runningHere || !in.limitText.isEmpty() || in.questions)
        return {};
    const bool shown = in.lanes ? (!in.blockingReason.isEmpty() || in.teamStuck) : !in.working;
    if (!shown)
        return {};
    return in.blocked ? QStringLiteral("Повторить после устранения причины") : QStringLiteral("Продолжить сборку");
}

ExpressBuildStep::ExpressBuildStep(ExpressScreenState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("express.build"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    _top = new KeyedColumn(nullptr, 8, this);
    _top->setObjectName(QStringLiteral("express.build.top"));
    _continuationBox = holder(this, QStringLiteral("express.build.continuation-slot"));
    _continuation = new AgentContinuationCard(_state.project().id, {}, {}, _continuationBox);
    _continuationBox->layout()->addWidget(_continuation);
    _middle = new KeyedColumn(nullptr, 8, this);
    _middle->setObjectName(QStringLiteral("express.build.middle"));
    _planBox = holder(this, QStringLiteral("express.build.plan-slot"));
    _bottom = new KeyedColumn(nullptr, 8, this);
    _bottom->setObjectName(QStringLiteral("express.build.bottom"));
    _questionsBox = holder(this, QStringLiteral("express.build.questions-slot"));
    // The order of this list is the order on screen. The control bar is not in it:
    // refreshControls() appends it to the same layout later, so it comes below the questions.
    for (QWidget *w : {static_cast<QWidget *>(_top), _continuationBox, static_cast<QWidget *>(_middle), _planBox,
                       static_cast<QWidget *>(_bottom), _questionsBox})
        outer->addWidget(w);
    connect(&_state, &ExpressScreenState::changed, this, &ExpressBuildStep::refresh);
    // The missing-agent card follows the agents found, the account (which
    // decides whether the express work needs a local agent at all) and the
    // agent settings.
    if (AgentRunner *runner = AgentRunner::instance())
        connect(runner, &AgentRunner::changed, this, &ExpressBuildStep::refresh);
    connect(Account::instance(), &Account::changed, this, &ExpressBuildStep::refresh);
    // Settings may be absent; updateBody() then compares against an empty device id.
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, &ExpressBuildStep::refresh);
    refresh();
}

// The status known to the build state wins as long as it is not empty; otherwise the one in the
// version's record is used, which also covers a version with no build state. refreshControls() and
// generalView() both read it here, so the buttons and the text speak of the same status.
ExpressBuildStatus ExpressBuildStep::statusMap() const
{
    ExpressBuildViewState *b = _state.build();
    if (b && !b->status().empty)
        return b->status();
    return _state.record().version.build;
}

// Searches the three columns from top to bottom and returns the first match. The plan tile,
// questions, continuation card and control bar are not keyed parts, so they are not found here.
QWidget *ExpressBuildStep::part(const QString &key) const
{
    for (KeyedColumn *column : {_top, _middle, _bottom})
        if (QWidget *w = column->widget(key))
            return w;
    return nullptr;
}

// Guards against being called from within itself: building widgets or changing shared parts can
// bring a changed() while updateBody() is still at work, and a nested pass would alter columns
// that are being updated. Such calls only set _updateAgain, so three of them lead to one more
// pass. That pass is queued, not run in a loop, so the event loop gets its turn in between.
void ExpressBuildStep::refresh()
{
    if (_updating) {
        _updateAgain = true;
        return;
    }
    _updating = true;
    updateBody();
    _updating = false;
    if (_updateAgain) {
        _updateAgain = false;
        QMetaObject::invokeMethod(this, &ExpressBuildStep::refresh, Qt::QueuedConnection);
    }
}

// Works in two phases: the view method only describes its parts in body, then the columns and
// slots are brought in line with it. A slot the view did not ask for is hidden, not destroyed.
void ExpressBuildStep::updateBody()
{
    ExpressBuildViewState *b = _state.build();
    AppSettings *settings = AppSettings::instance();
    BuildViewInputs in;
    // Without a build state paused, awaitingApproval and planning are false, which is why the
    // approval and planning views can use _state.build() without a null check.
    in.paused = b && b->paused();
    const ExpressVersionFacts facts = _state.versionFacts();
    in.versionState = facts.state;
    in.deviceId = facts.deviceId;
    in.thisDevice = settings ? settings->deviceId() : QString();
    in.awaitingApproval = b && b->awaitingPlanApproval();
    in.planning = b && b->planning();
    _view = chooseView(in);
    setProperty("view", int(_view));
    Body body;
    switch (_view) {
    case BuildView::Paused:
        pausedView(body);
        break;
    case BuildView::OtherMachine:
        otherMachineView(body);
        break;
    case BuildView::Approval:
        approvalView(body);
        break;
    case BuildView::PlanWritten:
        planWrittenView(body);
        break;
    case BuildView::General:
        generalView(body);
        break;
    }
    _top->update(body.top);
    // The test is on the widgets made, not on the items listed, because a build function may
    // return nullptr. A hidden column also drops its spacing from the layout.
    _top->setVisible(!_top->widgets().isEmpty());
    _continuationBox->setVisible(body.continuation);
    if (_continuation && body.continuation)
        _continuation->setVisible(!_continuation->titles().isEmpty());
    _middle->update(body.middle);
    _middle->setVisible(!_middle->widgets().isEmpty());
    showPlanTile(body.planTile);
    _bottom->update(body.bottom);
    _bottom->setVisible(!_bottom->widgets().isEmpty());
    showQuestions(body.questions);
    // Must come after _view is set, since the kind of control bar depends on it.
    refreshControls();
}

void ExpressBuildStep::showPlanTile(bool shown)
{
    // The plan tile lives as long as the step: its rows are updated, not rebuilt.
    if (shown && !_planTile) {
        // Made at the first pass that asks for it, so a step that never shows a plan never has a
        // tile. The new tile is not refreshed in the same pass, only on later ones.
        _planTile = new PlanTileBox(_state, PlanTileBox::Source::BuildStep, _planBox);
        _planBox->layout()->addWidget(_planTile);
    } else if (shown) {
        _planTile->refresh();
    }
    if (_planTile)
        _planTile->setVisible(_planTile->shows());
    _planBox->setVisible(shown && _planTile && _planTile->shows());
}

void ExpressBuildStep::showQuestions(bool shown)
{
    // The questions block lives as long as the step, so an answer being
    // typed keeps its text and focus.
    if (shown && !_questions) {
        // make() returns nullptr when no factory is registered. _questions then stays null and the
        // next pass that wants questions tries again.
        _questions = ExpressBlocks::make(ExpressBlock::BuildQuestions, _state, _questionsBox);
        if (_questions)
            _questionsBox->layout()->addWidget(_questions);
    }
    // The block reports through its "hasCards" property whether it has anything to show. A
    // property that was not set reads as false, so a block without it stays hidden.
    const bool cards = _questions && _questions->property("hasCards").toBool();
    if (_questions)
        _questions->setVisible(cards);
    _questionsBox->setVisible(shown && cards);
}

// Builds the bar once; what changes afterwards is set by refreshControls(), which finds the
// buttons by object name. The names used here and there must therefore match.
QWidget *ExpressBuildStep::runControls()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("express.build.controls"));
    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QWidget(bar);
    column->addWidget(buttons);
    auto *flow = new FlowLayout(buttons);
    flow->setContentsMargins(0, 0, 0, 0);
    // While the build runs, the inline cards of an expired sign-in.
    if (AgentSetupViews *views = Ports::get<AgentSetupViews>())
        for (const QString &agent : {QStringLiteral("claude"), QStringLiteral("codex")})
            if (QWidget *card = views->loginCard(agent, false, bar))
                column->addWidget(card);
    // The handlers hold the state through a QPointer and ask it for the build state at the press,
    // so a closed screen makes them do nothing and a replaced build state is picked up.
    QPointer<ExpressScreenState> state(&_state);
    auto buildOf = [state]() -> ExpressBuildViewState * { return state ? state->build() : nullptr; };
    QPushButton *pause = build::button(build::Button::Outlined, QStringLiteral("Пауза"),
                                       QStringLiteral("express.build.pause"), QStringLiteral("pause"));
    connect(pause, &QPushButton::clicked, this, [buildOf] {
        if (ExpressBuildViewState *b = buildOf())
            detach(b->setPaused(true), b, QStringLiteral("express pause"));
    });
    flow->addWidget(pause);
    QPushButton *wake = build::button(build::Button::Filled, QString(), QStringLiteral("express.build.wake"),
                                      QStringLiteral("play_arrow"));
    // buildOf() gives a pointer only while state is alive, so state->number() needs no test of its
    // own.
    connect(wake, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.build.wake"), [state, buildOf] {
                if (ExpressBuildViewState *b = buildOf())
                    detach(b->resume(state->number()), b, QStringLiteral("express wake"));
            }));
    flow->addWidget(wake);
    QPushButton *stop = build::button(build::Button::Outlined, QStringLiteral("Остановить"),
                                      QStringLiteral("express.build.stop"), QStringLiteral("stop"));
    connect(stop, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.build.stop"), [buildOf] {
                if (ExpressBuildViewState *b = buildOf())
                    detach(b->stop(), b, QStringLiteral("express stop"));
            }));
    flow->addWidget(stop);
    // Makes the same resume() call as the wake button, for the opposite case: wake is offered
    // while the build runs on this machine, this one when it does not. refreshControls() therefore
    // never shows both.
    QPushButton *resume = build::button(build::Button::Filled, QStringLiteral("Продолжить сборку здесь"),
                                        QStringLiteral("express.build.resume"), QStringLiteral("play_arrow"));
    connect(resume, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("express.build.resume"), [state, buildOf] {
                if (ExpressBuildViewState *b = buildOf())
                    detach(b->resume(state->number()), b, QStringLiteral("express resume"));
            }));
    flow->addWidget(resume);
    QPushButton *chat = build::button(build::Button::Text, QString(), QStringLiteral("express.build.chat"),
                                      QStringLiteral("terminal"));
    connect(chat, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.build.chat"), [state] {
                if (state)
                    state->openAgentChat({});
            }));
    flow->addWidget(chat);
    return bar;
}

QWidget *ExpressBuildStep::planControls()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("express.build.controls"));
    auto *col = new QVBoxLayout(bar);
    col->setContentsMargins(0, 0, 0, 0);
    QPointer<ExpressScreenState> state(&_state);
    QPushButton *pause = build::button(build::Button::Text, QStringLiteral("Пауза"),
                                       QStringLiteral("express.build.pause"), QStringLiteral("pause"));
    connect(pause, &QPushButton::clicked, this, [state] {
        if (ExpressBuildViewState *b = state ? state->build() : nullptr)
            detach(b->setPaused(true), b, QStringLiteral("express pause"));
    });
    col->addWidget(pause, 0, Qt::AlignLeft);
    QPushButton *chat = build::button(build::Button::Text, QStringLiteral("Открыть чат сборки"),
                                      QStringLiteral("express.build.open-chat"), QStringLiteral("terminal"));
    connect(chat, &QPushButton::clicked, this, [state] {
        if (state)
            state->openAgentChat({});
    });
    col->addWidget(chat, 0, Qt::AlignLeft);
    return bar;
}

void ExpressBuildStep::refreshControls()
{
    // The buttons that end the views stay across redraws (a press on them
    // survives any change); only a change of view replaces them.
    ExpressBuildViewState *b = _state.build();
    const QString vstate = _state.versionState();
    // The Run bar follows the same condition as the building branch of generalView(), whose text
    // these buttons belong to, so the two have to change together. The interview and finished
    // states get no bar, nor do the paused, other-machine and approval views, which carry their
    // own buttons.
    ControlsKind kind = ControlsKind::None;
    if (_view == BuildView::PlanWritten)
        kind = ControlsKind::Plan;
    else if (_view == BuildView::General && b && (vstate == QLatin1String("building") || b->running()))
        kind = ControlsKind::Run;
    if (kind != _controlsKind) {
        if (_controls) {
            // The change of view may have been set off by a press on a button in this very bar, so
            // it must not be deleted while that signal is still being delivered; deleteLater()
            // waits for the event loop. Taking it off its parent at once keeps the old buttons out
            // of the layout and out of later lookups by name.
            _controls->hide();
            _controls->setParent(nullptr);
            _controls->deleteLater();
        }
        _controls = kind == ControlsKind::Run ? runControls() : kind == ControlsKind::Plan ? planControls() : nullptr;
        _controlsKind = kind;
        if (_controls) {
            // Added at the end of the step's layout. A child made under an already visible parent
            // stays hidden until something shows it, so the show() makes the bar appear in this
            // pass.
            layout()->addWidget(_controls);
            _controls->show();
        }
    }
    if (kind != ControlsKind::Run)
        return;
    // Run implies that b is not null, so from here on it is used without a test. The coding
    // service may be missing; then the limit note is empty and the agent counts as not working.
    CodingService *coding = CodingService::of(_state.project());
    const QString blockingReason = b->blockedReason();
    const ExpressBuildStatus status = statusMap();
    WakeInputs w;
    w.runningHere = b->running();
    w.limitText = coding ? coding->limitNote() : QString();
    w.questions = !b->questions().isEmpty();
    w.lanes = b->team();
    w.working = coding && coding->busy();
    // Blocked comes from either source: the status saying "blocked" or a reason held by the build
    // state. wakeLabel() uses it for the wording only; for a team it is the reason, not this flag,
    // that brings the button up.
    w.blocked = status.state == QLatin1String("blocked") || !blockingReason.isEmpty();
    w.blockingReason = blockingReason;
    w.teamStuck = b->teamStuck();
    const QString wake = wakeLabel(w);
    auto *wakeButton = _controls->findChild<QPushButton *>(QStringLiteral("express.build.wake"));
    wakeButton->setText(wake);
    wakeButton->setVisible(!wake.isEmpty());
    _controls->findChild<QPushButton *>(QStringLiteral("express.build.stop"))->setVisible(b->running());
    auto *resume = _controls->findChild<QPushButton *>(QStringLiteral("express.build.resume"));
    resume->setVisible(!b->running());
    resume->setEnabled(!_state.folder().isEmpty());
    _controls->findChild<QPushButton *>(QStringLiteral("express.build.chat"))
        ->setText(b->team() ? QStringLiteral("Чаты команды") : QStringLiteral("Чат «Сборка v%1»").arg(_state.number()));
}

void ExpressBuildStep::pausedView(Body &body)
{
    body.top << textItem(QStringLiteral("paused.text"),
                         QStringLiteral("Разработка на паузе. Главный агент и дорожки не получают поручения."));
    body.continuation = true;
    QPointer<ExpressScreenState> state(&_state);
    body.middle << partItem(
        QStringLiteral("paused.resume"), Stamp().add(QStringLiteral("unpause")),
        [this, state]() -> QWidget * {
            QPushButton *resume = build::button(build::Button::Filled, QStringLiteral("Снять паузу"),
                                                QStringLiteral("express.build.unpause"), QStringLiteral("play_arrow"));
            connect(resume, &QPushButton::clicked, this, [state] {
                if (!state)
                    return;
                // State and number are read before unpausing and carried along, so the later
                // resume refers to the version the button was pressed for, even if the record
                // changes meanwhile.
                const bool building = state->versionState() == QLatin1String("building");
                const int n = state->number();
                // The lambda captures nothing and gets all it needs as parameters. A coroutine
                // copies its parameters into its frame, whereas captures live in the lambda
                // object, which is gone when the click handler returns; a captured b would dangle
                // after the first suspension.
                auto run = [](QPointer<ExpressBuildViewState> b, bool building, int n) -> QCoro::Task<void> {
                    auto off = b->setPaused(false);
                    co_await std::move(off);
                    // With a pending continuation the resume is left to it.
                    if (b && building && b->continuations().isEmpty()) {
                        auto wake = b->resume(n);
                        co_await std::move(wake);
                    }
                };
                QPointer<ExpressBuildViewState> b(state->build());
                if (b)
                    detach(run(b, building, n), b, QStringLiteral("express unpause"));
            });
            return resume;
        },
        Qt::AlignLeft);
}

void ExpressBuildStep::otherMachineView(Body &body)
{
    const QString commit = _state.versionFacts().recoveryCommit;
    QPointer<ExpressScreenState> state(&_state);
    body.top << partItem(
        QStringLiteral("scope"), ExpressPlanTiles::scopeNoticeStamp(_state),
        [state, this]() -> QWidget * { return state ? ExpressPlanTiles::scopeNotice(*state, this) : nullptr; });
    body.top << textItem(QStringLiteral("other.text"),
                         QStringLiteral("Исполнитель на другой машине. Опубликованная точка восстановления: %1.")
                             .arg(commit.isEmpty() ? QStringLiteral("ожидается") : commit),
                         {}, 13, QFont::Normal, QStringLiteral("express.build.other"));
    const int n = _state.number();
    const QString attempt = _state.versionFacts().attemptId;
    // Number, attempt and commit are in the stamp because the click handler has captured them: a
    // newly published commit replaces the button, so a press hands over the same commit that the
    // line above names.
    KeyedItem takeoverItem = partItem(
        QStringLiteral("other.takeover"), Stamp().add(n).add(attempt).add(commit),
        [this, state, n, attempt, commit]() -> QWidget * {
            QPushButton *takeover = build::button(build::Button::Outlined, QStringLiteral("Продолжить на этой машине"),
                                                  QStringLiteral("express.build.takeover"));
            connect(takeover, &QPushButton::clicked, this, [this, state, n, attempt, commit] {
                // Like the unpause handler, a coroutine without captures; owner and state are
                // guarded because the screen can close while the question is open.
                auto run = [](QPointer<QWidget> owner, QPointer<ExpressScreenState> state, int n, QString attempt,
                              QString commit) -> QCoro::Task<void> {
                    auto *box
                        = new QMessageBox(QMessageBox::Question, QStringLiteral("Передать исполнение этой машине?"),
                                          QStringLiteral("Сохраните и опубликуйте изменения на прежней машине. После "
                                                         "передачи её отчёты больше не обновят сборку."),
                                          QMessageBox::NoButton, owner ? owner->window() : nullptr);
                    box->setObjectName(QStringLiteral("express.takeover.confirm"));
                    TelemetryWatch::nameDialog(box, QStringLiteral("express-takeover"));
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
                    QPushButton *pass = box->addButton(QStringLiteral("Передать"), QMessageBox::AcceptRole);
                    pass->setObjectName(QStringLiteral("express.takeover.pass"));
                    bool yes = false;
                    // The answer is read inside the callback, while the box and its buttons still
                    // exist; WA_DeleteOnClose removes them afterwards. Cancelling or pressing Esc
                    // leaves a clicked button other than pass, so yes stays false.
                    auto wait = awaitDialog(box, [&yes, pass](QDialog *d, int) {
                        yes = static_cast<QMessageBox *>(d)->clickedButton() == pass;
                    });
                    co_await std::move(wait);
                    // Checked again after the wait: the state may be gone or no longer mounted by
                    // now, and then even a confirmed question has no effect.
                    if (!yes || !state || !state->mounted())
                        co_return;
                    QPointer<ExpressBuildViewState> b(state->build());
                    auto act = state->act(QStringLiteral("takeover"), [b, n, attempt, commit]() -> QCoro::Task<void> {
                        auto t = b->takeOver(n, attempt, commit);
                        co_await std::move(t);
                    });
                    co_await std::move(act);
                };
                detach(run(this, state, n, attempt, commit), this, QStringLiteral("express takeover"));
            });
            return takeover;
        },
        Qt::AlignLeft);
    // The enabled state goes through refresh, not the stamp, so a busy phase greys the same button
    // instead of replacing it. Without a published commit there is nothing to take over.
    const bool enabled = _state.busy().isEmpty() && !commit.isEmpty();
    takeoverItem.refresh = [enabled](QWidget *w) { w->setEnabled(enabled); };
    body.top << takeoverItem;
    // The published commit is taken over in a folder of this machine.
    if (_state.folder().isEmpty()) {
        body.top << textItem(QStringLiteral("other.no-folder"),
                             QStringLiteral("Чтобы продолжить здесь, выберите папку проекта во «Файлах» и "
                                            "разверните в ней опубликованный коммит."),
                             NolvaTokens::amber(), 13, QFont::Normal, QStringLiteral("express.build.other.no-folder"));
        body.top << filesItem(QStringLiteral("other.to-files"), QStringLiteral("express.build.other.to-files"), this,
                              _state.callbacks().openFiles);
    }
}

void ExpressBuildStep::approvalView(Body &body)
{
    ExpressBuildViewState *b = _state.build();
    const std::optional<ExpressPlanReview> review = b->planReview();
    // The message has three sources, tried in this order: the build state, the detail of an open
    // action card for this version from "environment/start-build", and the failed plan review. The
    // first one that is not empty is used.
    QString message = b->message();
    if (message.isEmpty()) {
        for (const ExpressActionCard &card : _state.openCards())
            if (card.version == _state.number() && card.source == QLatin1String("environment/start-build")
                && !card.detail.isEmpty()) {
                message = card.detail;
                break;
            }
    }
    const std::optional<ExpressPlanRepair> repair = review ? review->repair : std::nullopt;
    // A review that offers a repair does not add its own message, because the repair card below
    // explains the case.
    if (message.isEmpty() && review && !review->valid && !repair)
        message = review->message;
    body.planTile = true;
    body.bottom << textItem(QStringLiteral("approval.agent"),
                            QStringLiteral("Исполнитель: ") + b->agentTune().activityLabel());
    body.bottom << textItem(
        QStringLiteral("approval.git"),
        QStringLiteral("Helper проверит доступ к Git и при необходимости сохранит план в локальном коммите."));
    if (!message.isEmpty())
        body.bottom << partItem(QStringLiteral("approval.message"), Stamp().add(message), [message]() -> QWidget * {
            return express::banner(message, NolvaTokens::red(), QStringLiteral("express.build.message"));
        });
    if (repair) {
        // The formatted line is the repair as it is shown to the user, so it serves in the stamps
        // of both this card and the start button.
        const QString formattedLine = repair->formattedLine();
        body.bottom << partItem(QStringLiteral("approval.repair"), Stamp().add(formattedLine), [formattedLine] {
            QLabel *formatted = line(formattedLine, {}, 12);
            formatted->setTextInteractionFlags(Qt::TextSelectableByMouse);
            formatted->setObjectName(QStringLiteral("express.plan.repair.line"));
            return Card(QStringLiteral("express.plan.repair"))
                .fill(NolvaTokens::current().subtle())
                .radius(8)
                .inset(10)
                .spacing(4)
                .add(line(QStringLiteral("Исправление плана"), {}, 13, QFont::Bold))
                .add(line(QStringLiteral("В список контрактов попали пояснения, поэтому проверка не "
                                         "распознала имена. Helper приведёт строку к нужному формату и "
                                         "сохранит пояснения отдельно. Порядок задач, зависимости и код не "
                                         "изменятся.")))
                .add(formatted)
                .frame();
        });
    }
    const bool launching = _state.busy() == QLatin1String("plan");
    // A repair decides the label first, then whether there is a message: without one it is "Начать
    // сборку", with one "Повторить запуск". While the launch runs, the stage text, if there is
    // one, replaces it.
    QString label = repair ? QStringLiteral("Исправить план и начать сборку")
                           : (message.isEmpty() ? QStringLiteral("Начать сборку") : QStringLiteral("Повторить запуск"));
    if (launching && !b->stageText().isEmpty())
        label = b->stageText();
    // The button acts on the repair the check offered: another repair is another button.
    const QString clickId = repair ? QStringLiteral("express.plan.repair") : QStringLiteral("express.plan.start");
    QPointer<ExpressScreenState> state(&_state);
    // Label, icon and busy state are kept out of the stamp and set by refresh below, so the button
    // is not swapped under the pointer while a launch goes through its stages. The object name
    // stays "express.plan.start" in both cases; only the id given to Telemetry::on() follows
    // clickId.
    KeyedItem start = partItem(
        QStringLiteral("approval.start"), Stamp().add(clickId).add(repair ? repair->formattedLine() : QString()),
        [this, state, clickId, repair]() -> QWidget * {
            QPushButton *button = build::button(build::Button::Filled, QString(), QStringLiteral("express.plan.start"));
            connect(button, &QPushButton::clicked, this, Telemetry::on(clickId, [state, repair] {
                        if (!state)
                            return;
                        QPointer<ExpressBuildViewState> build(state->build());
                        // The id "plan" is the one that launching above and spinnerOr() below
                        // compare with busy(); the three must agree.
                        detach(state->act(QStringLiteral("plan"),
                                          [build, repair]() -> QCoro::Task<void> {
                                              auto approve = build->approvePlan(repair);
                                              const bool ok = co_await std::move(approve);
                                              // A refusal comes back as false, not as an
                                              // exception. Throwing turns it into a failure of the
                                              // operation, with the build state's own message when
                                              // it has one; build is tested again, as it may have
                                              // gone during the wait.
                                              if (!ok)
                                                  throw ExpressBuildException(
                                                      build && !build->message().isEmpty()
                                                          ? build->message()
                                                          : QStringLiteral("Попытка сборки изменилась. Обновите "
                                                                           "Экспресс и начните сборку снова."));
                                          }),
                               state, QStringLiteral("express plan start"));
                    }));
            return button;
        },
        Qt::AlignLeft);
    const QString busy = _state.busy();
    const QString icon = repair ? QStringLiteral("auto_fix_high") : QStringLiteral("play_arrow");
    start.refresh = [label, busy, icon](QWidget *w) {
        auto *button = static_cast<QPushButton *>(w);
        button->setText(label);
        express::spinnerOr(button, busy, QStringLiteral("plan"), icon);
        button->setEnabled(busy.isEmpty());
    };
    body.bottom << start;
}

void ExpressBuildStep::planWrittenView(Body &body)
{
    ExpressBuildViewState *b = _state.build();
    body.top << partItem(QStringLiteral("writing.bar"), Stamp().add(QStringLiteral("busy")), [] {
        auto *bar = new QProgressBar;
        // Minimum and maximum of 0 make QProgressBar show its moving busy pattern, as there is no
        // measure of how far the plan is.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        return bar;
    });
    body.top << textItem(QStringLiteral("writing.text"),
                         QStringLiteral("Агент готовит план v%1 · %2")
                             .arg(QString::number(_state.number()), b->agentTune().activityLabel()));
    body.top << textItem(QStringLiteral("writing.note"),
                         QStringLiteral("Начать сборку можно будет после того, как агент сохранит план."));
    body.continuation = true;
    // "Пауза" and "Открыть чат сборки" follow in the controls (refreshControls).
}

// The shared parts come first (reconciling, a queued change, the stage, an error, missing or
// foreign agents), then exactly one of three endings: building, interview or finished. The first
// two return early. A running build counts as building whatever state the version is in, so that
// branch has to be tested before the interview one. Within a column, parts are listed in the order
// they are added here.
void ExpressBuildStep::generalView(Body &body)
{
    ExpressBuildViewState *b = _state.build();
    const ExpressVersionFacts facts = _state.versionFacts();
    const QString vstate = facts.state;
    const int n = _state.number();
    const ExpressBuildStatus status = statusMap();
    CodingService *coding = CodingService::of(_state.project());
    const bool idle = _state.busy().isEmpty();
    QPointer<ExpressScreenState> state(&_state);

    if (!b->reconcileNote().isEmpty()) {
        // The commit is part of the note and the note is the stamp, so a different commit or note
        // draws a new card; idle is left to refresh, which only enables or greys the button.
        const QString note = b->reconcileNote() + QStringLiteral("\nЛокальный коммит: ") + b->sourceSha();
        KeyedItem card = partItem(QStringLiteral("reconcile"), Stamp().add(note), [this, state, note] {
            QLabel *text = line(note);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->setObjectName(QStringLiteral("express.build.reconcile.text"));
            QPushButton *done = build::button(build::Button::Text, QStringLiteral("Бриф и коммит сверены"),
                                              QStringLiteral("express.build.reconcile"));
            connect(done, &QPushButton::clicked, this, [state] {
                if (!state)
                    return;
                QPointer<ExpressBuildViewState> pb(state->build());
                detach(state->act(QStringLiteral("reconcile"),
                                  [pb]() -> QCoro::Task<void> {
                                      auto t = pb->reconcileLegacy();
                                      co_await std::move(t);
                                  }),
                       state, QStringLiteral("express reconcile"));
            });
            return Card(QStringLiteral("express.build.reconcile-card"))
                .border(NolvaTokens::current().border())
                .radius(8)
                .inset(10)
                .add(line(QStringLiteral("Сверьте предыдущий запуск"), {}, 13, QFont::DemiBold))
                .add(text)
                .add(done, 0, Qt::AlignLeft)
                .frame();
        });
        card.refresh = [idle](QWidget *w) {
            if (auto *done = w->findChild<QPushButton *>(QStringLiteral("express.build.reconcile")))
                done->setEnabled(idle);
        };
        body.top << card;
    }
    body.continuation = true;
    if (b->hasQueuedChange()) {
        const QString text = b->message().isEmpty()
            ? QStringLiteral("После сохранения результата Helper сверит редакцию и обновит план.")
            : b->message();
        // The stamp is constant, so the cancel button stays while the text changes; the label is
        // made blank and filled by refresh.
        KeyedItem queued = partItem(QStringLiteral("queued"), Stamp().add(QStringLiteral("queued")), [this, state] {
            QLabel *pending = build::icon(QStringLiteral("pending"), 18, NolvaTokens::amber());
            pending->setToolTip(QStringLiteral("Уточнение применится после текущего хода"));
            QPushButton *cancel = build::button(build::Button::Text, QStringLiteral("Отменить ожидание"),
                                                QStringLiteral("express.build.cancel-queued"));
            connect(cancel, &QPushButton::clicked, this, [state] {
                if (state)
                    state->build()->cancelQueuedChange();
            });
            auto *rowBox = new QWidget;
            auto *row = new QHBoxLayout(rowBox);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            row->addWidget(pending, 0, Qt::AlignTop);
            auto *texts = new QVBoxLayout;
            texts->addWidget(line(QStringLiteral("Уточнение ожидает границы хода"), {}, 13, QFont::DemiBold));
            QLabel *queuedText = line(QString());
            queuedText->setObjectName(QStringLiteral("express.build.queued.text"));
            texts->addWidget(queuedText);
            texts->addWidget(cancel, 0, Qt::AlignLeft);
            row->addLayout(texts, 1);
            return rowBox;
        });
        queued.refresh = [text](QWidget *w) {
            w->findChild<QLabel *>(QStringLiteral("express.build.queued.text"))->setText(text);
        };
        body.middle << queued;
    }
    if (!b->stageText().isEmpty()) {
        const QString stage = b->stageText();
        // Built once for as long as there is a stage text: a new text goes into the label and the
        // spinner keeps turning instead of starting over.
        KeyedItem row = partItem(QStringLiteral("stage"), Stamp().add(QStringLiteral("stage")), [] {
            auto *rowBox = new QWidget;
            auto *row = new QHBoxLayout(rowBox);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            row->addWidget(new ExpressSpinner(16, rowBox));
            QLabel *text = line(QString());
            text->setObjectName(QStringLiteral("express.build.stage"));
            row->addWidget(text, 1);
            return rowBox;
        });
        row.refresh
            = [stage](QWidget *w) { w->findChild<QLabel *>(QStringLiteral("express.build.stage"))->setText(stage); };
        body.middle << row;
    }
    // When missingAgentIn() finds a missing agent in the message, the red banner is left out and
    // the agent-missing part takes over, so the same failure is not shown twice.
    const QString missing = ExpressStart::missingAgentIn(b->message());
    if (!b->message().isEmpty() && missing.isEmpty()) {
        const QString message = b->message();
        body.middle << partItem(QStringLiteral("error"), Stamp().add(message), [message]() -> QWidget * {
            return express::banner(message, NolvaTokens::red(), QStringLiteral("express.build.error"));
        });
    }
    // Offered before and during a build, and in any other state once the message points to a
    // missing agent.
    if (vstate == QLatin1String("interview") || vstate == QLatin1String("building") || b->running()
        || !missing.isEmpty())
        body.middle << partItem(QStringLiteral("agent-missing"), ExpressStart::agentMissingStamp(missing),
                                [this, state, missing]() -> QWidget * {
                                    return state ? ExpressStart::agentMissing(*state, missing, this) : nullptr;
                                });

    if (!b->foreignAgents().isEmpty())
        body.middle << partItem(
            QStringLiteral("stop-foreign"), Stamp().add(QStringLiteral("stop-foreign")),
            [this, state]() -> QWidget * {
                QPushButton *stopForeign
                    = build::button(build::Button::Outlined, QStringLiteral("Остановить агента в папке"),
                                    QStringLiteral("express.build.stop-foreign"), QStringLiteral("dangerous"));
                stopForeign->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::red())));
                connect(stopForeign, &QPushButton::clicked, this,
                        Telemetry::on(QStringLiteral("express.build.stop-foreign"), [state] {
                            if (!state)
                                return;
                            QPointer<ExpressBuildViewState> pb(state->build());
                            detach(pb->stopForeign(), pb, QStringLiteral("express stop foreign"));
                        }));
                return stopForeign;
            },
            Qt::AlignLeft);

    if (vstate == QLatin1String("building") || b->running()) {
        const QString blockingReason = b->blockedReason();
        const bool blocked = status.state == QLatin1String("blocked") || !blockingReason.isEmpty();
        body.middle << partItem(QStringLiteral("turn"), ExpressTeam::currentTurnStamp(_state, status),
                                [this, state, status]() -> QWidget * {
                                    return state ? ExpressTeam::currentTurn(*state, status, this) : nullptr;
                                });
        QString text;
        // Blocked outranks running: a blocked build that still runs shows its reason, not the
        // agent's line. The last case is a version in "building" that this machine is not running.
        if (blocked)
            text = QStringLiteral("Сборка заблокирована. ")
                + (blockingReason.isEmpty() ? QStringLiteral("Причина указана ниже.") : blockingReason);
        else if (b->running())
            text = QStringLiteral("Исполнитель на этой машине — %1. Код уходит в ветку «%2».")
                       .arg(b->agentTune().activityLabel(), _state.branch());
        else
            text = QStringLiteral("Сборка версии %1 начата, но на этой машине за ней сейчас никто не следит.").arg(n);
        body.middle << textItem(QStringLiteral("who"), text, {}, 13, QFont::Normal,
                                QStringLiteral("express.build.line"));
        const int done = int(status.done);
        const int total = int(status.total);
        // With no tasks counted there is no bar: a range of 0 to 0 would turn it into a busy
        // indicator.
        if (total > 0) {
            KeyedItem bar = partItem(QStringLiteral("progress.bar"), Stamp().add(QStringLiteral("bar")), [] {
                auto *bar = new QProgressBar;
                bar->setTextVisible(false);
                bar->setFixedHeight(6);
                return bar;
            });
            // QProgressBar ignores a value outside its range, so done is clamped: 12 of 10 fills
            // the bar, while the line below still prints the numbers as they came.
            bar.refresh = [done, total](QWidget *w) {
                auto *progress = static_cast<QProgressBar *>(w);
                progress->setRange(0, total);
                progress->setValue(std::clamp(done, 0, total));
            };
            body.middle << bar;
            // When scopeDifference() finds a difference, the wording says that the count refers to
            // the working plan: "По рабочему плану сделано 4 из 10" instead of "Сделано 4 из 10".
            const bool differs = ExpressPlanTiles::scopeDifference(_state).has_value();
            body.middle << textItem(
                QStringLiteral("progress"),
                QStringLiteral("%1 %2 из %3%4")
                    .arg(differs ? QStringLiteral("По рабочему плану сделано") : QStringLiteral("Сделано"),
                         QString::number(done), QString::number(total),
                         ExpressTeam::nowLine(b, status, _state.record().version.build)),
                {}, 13, QFont::Normal, QStringLiteral("express.build.progress"));
        }
        body.middle << partItem(
            QStringLiteral("scope"), ExpressPlanTiles::scopeNoticeStamp(_state),
            [this, state]() -> QWidget * { return state ? ExpressPlanTiles::scopeNotice(*state, this) : nullptr; });
        const QString note = status.note;
        if (!note.isEmpty())
            body.middle << textItem(QStringLiteral("note"), note, NolvaTokens::amber(), 12);
        const QString completion = facts.completionBlock;
        if (!completion.isEmpty() && completion != note)
            body.middle << textItem(QStringLiteral("completion"), completion, NolvaTokens::amber(), 12);
        if (b->running() && !b->team())
            body.middle << textItem(QStringLiteral("agent-line"), ExpressTeam::agentLine(_state),
                                    NolvaTokens::current().muted(), 12);
        // The agents recorded for the version come first; the build state's own value is used only
        // when the version has none.
        if (vstate == QLatin1String("building"))
            body.middle << textItem(
                QStringLiteral("mode"), ExpressTeam::modeLine(facts.agents.value_or(b->agents()), n),
                NolvaTokens::current().muted(), 12, QFont::Normal, QStringLiteral("express.build.mode-line"));
        // A team skips the limit and stopped cards and gets its own panel below. Both cards also
        // need the coding service, which may be absent.
        if (!b->team() && coding && !coding->limitNote().isEmpty())
            body.middle << partItem(
                QStringLiteral("limit"), ExpressTeam::limitCardStamp(_state),
                [this, state]() -> QWidget * { return state ? ExpressTeam::limitCard(*state, this) : nullptr; });
        if (!b->team() && coding && coding->stoppedByHand())
            body.middle << partItem(QStringLiteral("stopped"), Stamp().add(n), [this, state]() -> QWidget * {
                return state ? ExpressTeam::stoppedCard(*state, this) : nullptr;
            });
        // Lanes from the record are shown only when the local build has no team, and an absent
        // list adds no part. They are copied into the build function, so it does not depend on the
        // record staying unchanged.
        const std::optional<QList<ExpressBuildLane>> remote = _state.record().version.build.lanes;
        if (b->team())
            body.middle << partItem(
                QStringLiteral("team"), ExpressTeam::teamPanelStamp(_state),
                [this, state]() -> QWidget * { return state ? ExpressTeam::teamPanel(*state, this) : nullptr; });
        else if (remote)
            body.middle << partItem(
                QStringLiteral("remote-team"), Stamp().record(*remote),
                [this, lanes = *remote]() -> QWidget * { return ExpressTeam::remoteTeam(lanes, this); });
        // Only this branch asks for the questions block, so the agents' questions are hidden in
        // the other views.
        body.questions = true;
        // The row of buttons follows in the controls (refreshControls).
        return;
    }

    // Reached only when no build is running here, as a running one was caught above.
    if (vstate == QLatin1String("interview")) {
        const QString folder = _state.folder();
        if (n < 2)
            body.middle << textItem(
                QStringLiteral("lead"),
                QStringLiteral("Агент (%1) соберёт продукт в папке проекта по плану с проверкой каждого "
                               "пункта: сценариям брифа, проверка командой на каждый пункт, коммит и "
                               "пуш в ветку «%2», запуск одной командой. Ревью и согласований нет.")
                    .arg(ExpressStart::agentLabel(_state), _state.branch()));
        else
            body.middle << textItem(QStringLiteral("lead"),
                                    QStringLiteral("Агент наложит правки версии %1 на готовый код: план только по "
                                                   "правкам и прогон прежних сценариев.")
                                        .arg(n));
        if (folder.isEmpty()) {
            body.middle << textItem(QStringLiteral("no-folder"),
                                    QStringLiteral("Сначала выберите папку проекта — там будет код продукта."),
                                    NolvaTokens::amber());
            body.middle << filesItem(QStringLiteral("to-files"), QStringLiteral("express.build.to-files"), this,
                                     _state.callbacks().openFiles);
        }
        // Read once and used twice, for the amber lines and for startEnabled(), so a button greyed
        // by a block has its cause written above it.
        const QString audit = _state.auditBlock();
        const QStringList design = _state.designBlock();
        if (!audit.isEmpty())
            body.middle << textItem(QStringLiteral("audit-block"), auditLine(audit), NolvaTokens::amber(), 13,
                                    QFont::Normal, QStringLiteral("express.build.audit-block"));
        if (!design.isEmpty())
            body.middle << textItem(QStringLiteral("design-block"), designLine(design), NolvaTokens::amber(), 13,
                                    QFont::Normal, QStringLiteral("express.build.design-block"));
        body.middle << partItem(
            QStringLiteral("settings"), ExpressStart::settingsEntryStamp(_state),
            [this, state]() -> QWidget * { return state ? ExpressStart::settingsEntry(*state, this) : nullptr; });
        // With a planning task already present, the start button offers to repeat the preparation
        // instead of beginning it. The note is left out when there is a message, which already
        // tells what went wrong.
        const bool planningTask = b->hasPlanningTask();
        if (planningTask && b->message().isEmpty())
            body.middle << textItem(
                QStringLiteral("plan-missing"),
                QStringLiteral("План этой версии ещё не сохранён. Можно повторить его подготовку."));
        // One button serves the first attempt and the repeat; only its label follows planningTask.
        // The handler may use this without a guard, because the connection has the step as its
        // context and ends with it.
        KeyedItem start = partItem(
            QStringLiteral("start"), Stamp().add(QStringLiteral("start")),
            [this]() -> QWidget * {
                QPushButton *button
                    = build::button(build::Button::Filled, QString(), QStringLiteral("express.build.start"));
                connect(button, &QPushButton::clicked, this,
                        Telemetry::on(QStringLiteral("express.build.start"),
                                      [this] { ExpressStart::startOrRetry(_state); }));
                return button;
            },
            Qt::AlignLeft);
        // The fields are filled by position, so their order must match StartInputs: busy,
        // busyComponents, next, folder, auditBlock, designBlock.
        const StartInputs s{!_state.busy().isEmpty(),
                            !_state.busyComponents().isEmpty(),
                            _state.next(),
                            !folder.isEmpty(),
                            audit,
                            design};
        const QString busy = _state.busy();
        const bool enabled = startEnabled(s);
        // The busy icon shows for the operation "build" only, but enabled is false during any
        // other one too, as busy() is then not empty.
        start.refresh = [planningTask, busy, enabled](QWidget *w) {
            auto *button = static_cast<QPushButton *>(w);
            button->setText(planningTask ? QStringLiteral("Повторить подготовку плана")
                                         : QStringLiteral("Подготовить план"));
            express::spinnerOr(button, busy, QStringLiteral("build"), QStringLiteral("rocket_launch"));
            button->setEnabled(enabled);
        };
        body.middle << start;
        return;
    }

    // Any state other than building or interview ends here, with no build running. "fixed" gets
    // its own wording, everything else reads as built.
    body.middle << textItem(QStringLiteral("finished"),
                            vstate == QLatin1String("fixed")
                                ? QStringLiteral("Версия %1 собрана и зафиксирована.").arg(n)
                                : QStringLiteral("Версия %1 собрана.").arg(n),
                            {}, 13, QFont::Normal, QStringLiteral("express.build.finished"));
    // Besides the approval view, this is the only place that asks for the plan tile.
    body.planTile = true;
}
