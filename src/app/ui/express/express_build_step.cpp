#include "ui/express/express_build_step.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/coding/coding_service.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/agent_runs/agent_continuation_card.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"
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

QString textOf(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

QLabel *line(const QString &t, const QColor &color = {}, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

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

QString ExpressBuildStep::designLine(const QStringList &designBlock)
{
    return designBlock.isEmpty()
        ? QString()
        : QStringLiteral("Сначала макеты (шаг 2): %1.").arg(designBlock.join(QStringLiteral("; ")));
}

bool ExpressBuildStep::startEnabled(const StartInputs &in)
{
    return !in.busy && !in.busyComponents && in.next == QLatin1String("build") && in.folder && in.auditBlock.isEmpty()
        && in.designBlock.isEmpty();
}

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
    // Parts a view does not show wait here, out of sight.
    _parked = new QWidget(this);
    _parked->setObjectName(QStringLiteral("express.build.parked"));
    _parked->hide();
    new QVBoxLayout(_parked);
    _continuation = new AgentContinuationCard(_state.project().id, {}, {}, _parked);
    _parked->layout()->addWidget(_continuation);
    connect(&_state, &ExpressScreenState::changed, this, &ExpressBuildStep::refresh);
    // The missing-agent card follows the agents found and the agent settings.
    if (AgentRunner *runner = AgentRunner::instance())
        connect(runner, &AgentRunner::changed, this, &ExpressBuildStep::refresh);
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, &ExpressBuildStep::refresh);
    refresh();
}

QJsonObject ExpressBuildStep::statusMap() const
{
    ExpressBuildViewState *b = _state.build();
    if (b && !b->status().isEmpty())
        return b->status();
    return _state.version().value(QLatin1String("build")).toObject();
}

namespace {

// What a built content shows: every widget's class, name, explicit
// visibility, enabled state, texts, tool tip, style sheet, dynamic
// properties and progress. What sits in the slots of the persistent parts
// is left out: their own changes do not count.
void addOwn(QString &out, QWidget *w)
{
    auto add = [&out](const QString &part) {
        out += part;
        out += QChar(0x1f);
    };
    add(QString::fromLatin1(w->metaObject()->className()));
    add(w->objectName());
    add(QString::number(int(w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden()))
        + QString::number(int(w->testAttribute(Qt::WA_Disabled))));
    if (auto *label = qobject_cast<QLabel *>(w))
        add(label->text());
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        add(button->text());
    else if (auto *bar = qobject_cast<QProgressBar *>(w))
        add(QStringLiteral("%1/%2/%3").arg(bar->minimum()).arg(bar->value()).arg(bar->maximum()));
    add(w->toolTip());
    add(w->styleSheet());
    for (const QByteArray &name : w->dynamicPropertyNames())
        add(QString::fromLatin1(name) + QLatin1Char('=') + w->property(name.constData()).toString());
}

QString fingerprint(QWidget *content)
{
    QString out;
    const QList<QWidget *> widgets = content->findChildren<QWidget *>();
    auto inSlot = [content](QWidget *w) {
        for (QWidget *p = w->parentWidget(); p && p != content; p = p->parentWidget())
            if (p->property("partSlot").toBool())
                return true;
        return false;
    };
    for (QWidget *w : widgets) {
        if (!inSlot(w))
            addOwn(out, w);
    }
    return out;
}

// What one part of a content shows; a slot stands for its persistent part.
QString partPrint(QWidget *part)
{
    if (part->property("partSlot").toBool())
        return QStringLiteral("slot:") + part->objectName();
    QString out;
    addOwn(out, part);
    return out + fingerprint(part);
}

struct Part
{
    QWidget *widget = nullptr;
    Qt::Alignment alignment;
    QString print;
    bool used = false;
};

// The parts of a content in order, or none when an item is not a widget.
std::optional<QList<Part>> partsOf(QWidget *content)
{
    QList<Part> parts;
    QLayout *col = content->layout();
    for (int i = 0; i < col->count(); ++i) {
        QLayoutItem *item = col->itemAt(i);
        QWidget *w = item->widget();
        if (!w)
            return std::nullopt;
        parts << Part{w, item->alignment(), partPrint(w)};
    }
    return parts;
}

QWidget *slotIn(QVBoxLayout *col, QWidget *parent, const QString &name)
{
    auto *slot = new QWidget(parent);
    slot->setObjectName(name);
    slot->setProperty("partSlot", true);
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(slot);
    return slot;
}

} // namespace

void ExpressBuildStep::refresh()
{
    if (_building) {
        _buildAgain = true;
        return;
    }
    _building = true;
    rebuild();
    _building = false;
    if (_buildAgain) {
        _buildAgain = false;
        QMetaObject::invokeMethod(this, &ExpressBuildStep::refresh, Qt::QueuedConnection);
    }
}

void ExpressBuildStep::rebuild()
{
    // The view is built aside and takes the place of the shown one only
    // when something it shows changed: an unchanged load leaves every
    // button and field on screen as it is.
    QWidget *shown = _content;
    QPointer<QWidget> shownPlanSlot = _planSlot;
    QPointer<QWidget> shownQuestionsSlot = _questionsSlot;
    QPointer<QWidget> shownContinuationSlot = _continuationSlot;
    _content = new QWidget(this);
    _planSlot = nullptr;
    _questionsSlot = nullptr;
    _continuationSlot = nullptr;
    auto *col = new QVBoxLayout(_content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    ExpressBuildViewState *b = _state.build();
    AppSettings *settings = AppSettings::instance();
    const QJsonObject v = _state.version();
    BuildViewInputs in;
    in.paused = b && b->paused();
    const ExpressVersionFacts facts = _state.versionFacts();
    in.versionState = facts.state;
    in.deviceId = facts.deviceId;
    in.thisDevice = settings ? settings->deviceId() : QString();
    in.awaitingApproval = b && b->awaitingPlanApproval();
    in.planning = b && b->planning();
    _view = chooseView(in);
    _content->setProperty("view", int(_view));
    switch (_view) {
    case BuildView::Paused:
        pausedView(col);
        break;
    case BuildView::OtherMachine:
        otherMachineView(col);
        break;
    case BuildView::Approval:
        approvalView(col);
        break;
    case BuildView::PlanWritten:
        planWrittenView(col);
        break;
    case BuildView::General:
        generalView(col);
        break;
    }

    // What the buttons act on besides what they show.
    const QString extras
        = QString::number(int(_view)) + QLatin1Char('|') + QString::number(_state.number()) + facts.attemptId
        + QString::fromUtf8(
              QJsonDocument(v.value(QLatin1String("build")).toObject().value(QLatin1String("lanes")).toArray())
                  .toJson(QJsonDocument::Compact));
    const QString print
        = fingerprint(_content) + extras + QString::fromUtf8(QJsonDocument(statusMap()).toJson(QJsonDocument::Compact));
    if (shown && print != _print && extras == _extras && merge(shown)) {
        _print = print;
        return;
    }
    if (shown && print == _print) {
        // A persistent part made in this pass moves to the shown content.
        auto rescue = [this](QWidget *part, QWidget *slot, bool visible) {
            if (!part || !_content->isAncestorOf(part))
                return;
            if (slot) {
                slot->layout()->addWidget(part);
                part->setVisible(visible);
            } else {
                part->hide();
                part->setParent(this);
            }
        };
        rescue(_planTile, shownPlanSlot, _planTile && _planTile->shows());
        rescue(_questions, shownQuestionsSlot, _questions && _questions->property("hasCards").toBool());
        delete _content;
        _content = shown;
        _planSlot = shownPlanSlot;
        _questionsSlot = shownQuestionsSlot;
        _continuationSlot = shownContinuationSlot;
        placeContinuation();
        refreshControls();
        return;
    }
    _print = print;
    _extras = extras;
    auto place = [this](QWidget *part, QWidget *slot, bool visible) {
        if (!part)
            return;
        if (slot) {
            if (slot->layout()->indexOf(part) < 0)
                slot->layout()->addWidget(part);
            part->setVisible(visible);
        } else {
            part->hide();
            part->setParent(this);
        }
    };
    place(_planTile, _planSlot, _planTile && _planTile->shows());
    place(_questions, _questionsSlot, _questions && _questions->property("hasCards").toBool());
    placeContinuation();
    delete shown;
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, _content);
    _content->show();
    refreshControls();
}

bool ExpressBuildStep::merge(QWidget *shown)
{
    // The freshly built content of the same view gives only the parts that
    // show something else; the shown parts that show the same stay, so a
    // button held down or a field being typed in outside the changed part
    // is never rebuilt.
    std::optional<QList<Part>> kept = partsOf(shown);
    const std::optional<QList<Part>> fresh = partsOf(_content);
    if (!kept || !fresh)
        return false;
    QList<std::pair<QWidget *, Qt::Alignment>> chosen;
    for (const Part &part : *fresh) {
        Part *same = nullptr;
        for (Part &old : *kept)
            if (!old.used && old.print == part.print) {
                same = &old;
                break;
            }
        if (!same) {
            chosen << std::pair{part.widget, part.alignment};
            continue;
        }
        same->used = true;
        chosen << std::pair{same->widget, part.alignment};
    }
    QLayout *col = shown->layout();
    while (QLayoutItem *item = col->takeAt(0))
        delete item;
    for (const Part &old : *kept) {
        if (old.used)
            continue;
        QObject::disconnect(&_state, nullptr, old.widget, nullptr);
        for (QObject *child : old.widget->findChildren<QObject *>())
            QObject::disconnect(&_state, nullptr, child, nullptr);
        old.widget->hide();
        old.widget->deleteLater();
    }
    auto *column = static_cast<QVBoxLayout *>(col);
    _planSlot = nullptr;
    _questionsSlot = nullptr;
    _continuationSlot = nullptr;
    for (const auto &[widget, alignment] : chosen) {
        const bool hidden = widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden();
        column->addWidget(widget, 0, alignment);
        widget->setVisible(!hidden);
        const QString name = widget->objectName();
        if (name == QLatin1String("express.build.plan-slot"))
            _planSlot = widget;
        else if (name == QLatin1String("express.build.questions-slot"))
            _questionsSlot = widget;
        else if (name == QLatin1String("express.build.continuation-slot"))
            _continuationSlot = widget;
    }
    // A persistent part made in this pass (in a fresh slot) moves to the slot shown now.
    auto place = [this](QWidget *part, QWidget *slot, bool visible) {
        if (!part)
            return;
        if (slot) {
            if (slot->layout()->indexOf(part) < 0)
                slot->layout()->addWidget(part);
            part->setVisible(visible);
        } else {
            part->hide();
            part->setParent(this);
        }
    };
    place(_planTile, _planSlot, _planTile && _planTile->shows());
    place(_questions, _questionsSlot, _questions && _questions->property("hasCards").toBool());
    delete _content;
    _content = shown;
    placeContinuation();
    refreshControls();
    return true;
}

void ExpressBuildStep::placeContinuation()
{
    // The card shows and hides itself as continuations come and go.
    QWidget *slot = _continuationSlot ? _continuationSlot.data() : _parked;
    if (_continuation && _continuation->parentWidget() != slot) {
        slot->layout()->addWidget(_continuation);
        _continuation->setVisible(!_continuation->titles().isEmpty());
    }
}

void ExpressBuildStep::addContinuation(QVBoxLayout *col)
{
    _continuationSlot = slotIn(col, _content, QStringLiteral("express.build.continuation-slot"));
}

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
    ControlsKind kind = ControlsKind::None;
    if (_view == BuildView::PlanWritten)
        kind = ControlsKind::Plan;
    else if (_view == BuildView::General && b && (vstate == QLatin1String("building") || b->running()))
        kind = ControlsKind::Run;
    if (kind != _controlsKind) {
        if (_controls) {
            _controls->hide();
            _controls->setParent(nullptr);
            _controls->deleteLater();
        }
        _controls = kind == ControlsKind::Run ? runControls() : kind == ControlsKind::Plan ? planControls() : nullptr;
        _controlsKind = kind;
        if (_controls) {
            layout()->addWidget(_controls);
            _controls->show();
        }
    }
    if (kind != ControlsKind::Run)
        return;
    CodingService *coding = CodingService::of(_state.project());
    const QString blockingReason = b->blockedReason();
    const QJsonObject status = statusMap();
    WakeInputs w;
    w.runningHere = b->running();
    w.limitText = coding ? coding->limitNote() : QString();
    w.questions = !b->questions().isEmpty();
    w.lanes = b->team();
    w.working = coding && coding->busy();
    w.blocked = textOf(status, "state") == QLatin1String("blocked") || !blockingReason.isEmpty();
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

void ExpressBuildStep::pausedView(QVBoxLayout *col)
{
    col->addWidget(line(QStringLiteral("Разработка на паузе. Главный агент и дорожки не получают поручения.")));
    addContinuation(col);
    QPushButton *resume = build::button(build::Button::Filled, QStringLiteral("Снять паузу"),
                                        QStringLiteral("express.build.unpause"), QStringLiteral("play_arrow"));
    QPointer<ExpressBuildViewState> b(_state.build());
    connect(resume, &QPushButton::clicked, this, [this, b] {
        const bool building = _state.versionState() == QLatin1String("building");
        const int n = _state.number();
        auto run = [](QPointer<ExpressBuildViewState> b, bool building, int n) -> QCoro::Task<void> {
            auto off = b->setPaused(false);
            co_await std::move(off);
            // With a pending continuation the resume is left to it.
            if (b && building && b->continuations().isEmpty()) {
                auto wake = b->resume(n);
                co_await std::move(wake);
            }
        };
        if (b)
            detach(run(b, building, n), b, QStringLiteral("express unpause"));
    });
    col->addWidget(resume, 0, Qt::AlignLeft);
}

void ExpressBuildStep::otherMachineView(QVBoxLayout *col)
{
    const QString commit = _state.versionFacts().recoveryCommit;
    if (QWidget *notice = ExpressPlanTiles::scopeNotice(_state, _content))
        col->addWidget(notice);
    QLabel *text = line(QStringLiteral("Исполнитель на другой машине. Опубликованная точка восстановления: %1.")
                            .arg(commit.isEmpty() ? QStringLiteral("ожидается") : commit));
    text->setObjectName(QStringLiteral("express.build.other"));
    col->addWidget(text);
    QPushButton *takeover = build::button(build::Button::Outlined, QStringLiteral("Продолжить на этой машине"),
                                          QStringLiteral("express.build.takeover"));
    takeover->setEnabled(_state.busy().isEmpty() && !commit.isEmpty());
    const int n = _state.number();
    const QString attempt = _state.versionFacts().attemptId;
    QPointer<ExpressScreenState> state(&_state);
    connect(takeover, &QPushButton::clicked, this, [this, state, n, attempt, commit] {
        auto run = [](QPointer<QWidget> owner, QPointer<ExpressScreenState> state, int n, QString attempt,
                      QString commit) -> QCoro::Task<void> {
            auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Передать исполнение этой машине?"),
                                        QStringLiteral("Сохраните и опубликуйте изменения на прежней машине. После "
                                                       "передачи её отчёты больше не обновят сборку."),
                                        QMessageBox::NoButton, owner ? owner->window() : nullptr);
            box->setObjectName(QStringLiteral("express.takeover.confirm"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
            QPushButton *pass = box->addButton(QStringLiteral("Передать"), QMessageBox::AcceptRole);
            pass->setObjectName(QStringLiteral("express.takeover.pass"));
            bool yes = false;
            auto wait = awaitDialog(
                box, [&yes, pass](QDialog *d, int) { yes = static_cast<QMessageBox *>(d)->clickedButton() == pass; });
            co_await std::move(wait);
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
    col->addWidget(takeover, 0, Qt::AlignLeft);
}

void ExpressBuildStep::approvalView(QVBoxLayout *col)
{
    ExpressBuildViewState *b = _state.build();
    const std::optional<ExpressPlanReview> review = b->planReview();
    QString message = b->message();
    if (message.isEmpty()) {
        for (const QJsonObject &card : _state.openCards())
            if (json_read::integer(card.value(QLatin1String("version"))) == _state.number()
                && textOf(card, "source") == QLatin1String("environment/start-build")
                && !textOf(card, "detail").isEmpty()) {
                message = textOf(card, "detail");
                break;
            }
    }
    const std::optional<ExpressPlanRepair> repair = review ? review->repair : std::nullopt;
    if (message.isEmpty() && review && !review->valid && !repair)
        message = review->message;
    addPlanTile(col);
    col->addWidget(line(QStringLiteral("Исполнитель: ") + b->agentTune().activityLabel()));
    col->addWidget(
        line(QStringLiteral("Helper проверит доступ к Git и при необходимости сохранит план в локальном коммите.")));
    if (!message.isEmpty())
        col->addWidget(express::banner(message, NolvaTokens::red(), QStringLiteral("express.build.message")));
    if (repair) {
        QLabel *formatted = line(repair->formattedLine(), {}, 12);
        formatted->setTextInteractionFlags(Qt::TextSelectableByMouse);
        formatted->setObjectName(QStringLiteral("express.plan.repair.line"));
        col->addWidget(Card(QStringLiteral("express.plan.repair"))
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
                           .frame());
    }
    const bool launching = _state.busy() == QLatin1String("plan");
    QString label = repair ? QStringLiteral("Исправить план и начать сборку")
                           : (message.isEmpty() ? QStringLiteral("Начать сборку") : QStringLiteral("Повторить запуск"));
    if (launching && !b->stageText().isEmpty())
        label = b->stageText();
    const QString clickId = repair ? QStringLiteral("express.plan.repair") : QStringLiteral("express.plan.start");
    QPushButton *start = build::button(build::Button::Filled, label, QStringLiteral("express.plan.start"));
    express::spinnerOr(start, _state.busy(), QStringLiteral("plan"),
                       repair ? QStringLiteral("auto_fix_high") : QStringLiteral("play_arrow"));
    start->setEnabled(_state.busy().isEmpty());
    QPointer<ExpressScreenState> state(&_state);
    QPointer<ExpressBuildViewState> build(b);
    connect(start, &QPushButton::clicked, this, Telemetry::on(clickId, [state, build, repair] {
                if (!state || !build)
                    return;
                detach(state->act(QStringLiteral("plan"),
                                  [build, repair]() -> QCoro::Task<void> {
                                      auto approve = build->approvePlan(repair);
                                      const bool ok = co_await std::move(approve);
                                      if (!ok)
                                          throw ExpressBuildException(
                                              build && !build->message().isEmpty()
                                                  ? build->message()
                                                  : QStringLiteral("Попытка сборки изменилась. Обновите Экспресс и "
                                                                   "начните сборку снова."));
                                  }),
                       state, QStringLiteral("express plan start"));
            }));
    col->addWidget(start, 0, Qt::AlignLeft);
}

void ExpressBuildStep::planWrittenView(QVBoxLayout *col)
{
    ExpressBuildViewState *b = _state.build();
    auto *bar = new QProgressBar(_content);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    col->addWidget(bar);
    col->addWidget(line(QStringLiteral("Агент готовит план v%1 · %2")
                            .arg(QString::number(_state.number()), b->agentTune().activityLabel())));
    col->addWidget(line(QStringLiteral("Начать сборку можно будет после того, как агент сохранит план.")));
    addContinuation(col);
    // "Пауза" and "Открыть чат сборки" follow in the controls (refreshControls).
}

void ExpressBuildStep::generalView(QVBoxLayout *col)
{
    ExpressBuildViewState *b = _state.build();
    const QJsonObject v = _state.version();
    const ExpressVersionFacts facts = _state.versionFacts();
    const QString vstate = facts.state;
    const int n = _state.number();
    const QJsonObject status = statusMap();
    CodingService *coding = CodingService::of(_state.project());

    QPointer<ExpressBuildViewState> pb(b);
    QPointer<ExpressScreenState> state(&_state);
    if (!b->reconcileNote().isEmpty()) {
        QLabel *note = line(b->reconcileNote() + QStringLiteral("\nЛокальный коммит: ") + b->sourceSha());
        note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        note->setObjectName(QStringLiteral("express.build.reconcile.text"));
        QPushButton *done = build::button(build::Button::Text, QStringLiteral("Бриф и коммит сверены"),
                                          QStringLiteral("express.build.reconcile"));
        done->setEnabled(_state.busy().isEmpty());
        connect(done, &QPushButton::clicked, this, [state, pb] {
            if (state && pb)
                detach(state->act(QStringLiteral("reconcile"),
                                  [pb]() -> QCoro::Task<void> {
                                      auto t = pb->reconcileLegacy();
                                      co_await std::move(t);
                                  }),
                       state, QStringLiteral("express reconcile"));
        });
        col->addWidget(Card(QStringLiteral("express.build.reconcile-card"))
                           .border(NolvaTokens::current().border())
                           .radius(8)
                           .inset(10)
                           .add(line(QStringLiteral("Сверьте предыдущий запуск"), {}, 13, QFont::DemiBold))
                           .add(note)
                           .add(done, 0, Qt::AlignLeft)
                           .frame());
    }
    addContinuation(col);
    if (b->queuedChange()) {
        QLabel *pending = build::icon(QStringLiteral("pending"), 18, NolvaTokens::amber());
        pending->setToolTip(QStringLiteral("Уточнение применится после текущего хода"));
        QPushButton *cancel = build::button(build::Button::Text, QStringLiteral("Отменить ожидание"),
                                            QStringLiteral("express.build.cancel-queued"));
        connect(cancel, &QPushButton::clicked, this, [pb] {
            if (pb)
                pb->cancelQueuedChange();
        });
        auto *rowBox = new QWidget(_content);
        auto *row = new QHBoxLayout(rowBox);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(col->spacing());
        row->addWidget(pending, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(line(QStringLiteral("Уточнение ожидает границы хода"), {}, 13, QFont::DemiBold));
        QLabel *queuedText
            = line(b->message().isEmpty()
                       ? QStringLiteral("После сохранения результата Helper сверит редакцию и обновит план.")
                       : b->message());
        queuedText->setObjectName(QStringLiteral("express.build.queued.text"));
        texts->addWidget(queuedText);
        texts->addWidget(cancel, 0, Qt::AlignLeft);
        row->addLayout(texts, 1);
        col->addWidget(rowBox);
    }
    if (!b->stageText().isEmpty()) {
        auto *rowBox = new QWidget(_content);
        auto *row = new QHBoxLayout(rowBox);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(col->spacing());
        row->addWidget(new ExpressSpinner(16, rowBox));
        row->addWidget(line(b->stageText()), 1);
        col->addWidget(rowBox);
    }
    const QString missing = ExpressStart::missingAgentIn(b->message());
    if (!b->message().isEmpty() && missing.isEmpty())
        col->addWidget(express::banner(b->message(), NolvaTokens::red(), QStringLiteral("express.build.error")));
    if (vstate == QLatin1String("interview") || vstate == QLatin1String("building") || b->running()
        || !missing.isEmpty())
        if (QWidget *card = ExpressStart::agentMissing(_state, missing, _content))
            col->addWidget(card);

    if (!b->foreignAgents().isEmpty()) {
        QPushButton *stopForeign
            = build::button(build::Button::Outlined, QStringLiteral("Остановить агента в папке"),
                            QStringLiteral("express.build.stop-foreign"), QStringLiteral("dangerous"));
        stopForeign->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::red())));
        connect(stopForeign, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.build.stop-foreign"), [pb] {
                    if (pb)
                        detach(pb->stopForeign(), pb, QStringLiteral("express stop foreign"));
                }));
        col->addWidget(stopForeign, 0, Qt::AlignLeft);
    }

    if (vstate == QLatin1String("building") || b->running()) {
        const QString blockingReason = b->blockedReason();
        const bool blocked = textOf(status, "state") == QLatin1String("blocked") || !blockingReason.isEmpty();
        if (QWidget *turn = ExpressTeam::currentTurn(_state, status, _content)) {
            // Its button acts on the status beyond what the box shows.
            turn->setProperty("status", QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Compact)));
            col->addWidget(turn);
        }
        QString text;
        if (blocked)
            text = QStringLiteral("Сборка заблокирована. ")
                + (blockingReason.isEmpty() ? QStringLiteral("Причина указана ниже.") : blockingReason);
        else if (b->running())
            text = QStringLiteral("Исполнитель на этой машине — %1. Код уходит в ветку «%2».")
                       .arg(b->agentTune().activityLabel(), _state.branch());
        else
            text = QStringLiteral("Сборка версии %1 начата, но на этой машине за ней сейчас никто не следит.").arg(n);
        QLabel *who = line(text);
        who->setObjectName(QStringLiteral("express.build.line"));
        col->addWidget(who);
        const int done = int(json_read::integer(status.value(QLatin1String("done"))));
        const int total = int(json_read::integer(status.value(QLatin1String("total"))));
        if (total > 0) {
            auto *bar = new QProgressBar(_content);
            bar->setRange(0, total);
            bar->setValue(std::clamp(done, 0, total));
            bar->setTextVisible(false);
            bar->setFixedHeight(6);
            col->addWidget(bar);
            const bool differs = ExpressPlanTiles::scopeDifference(_state).has_value();
            QLabel *progress
                = line(QStringLiteral("%1 %2 из %3%4")
                           .arg(differs ? QStringLiteral("По рабочему плану сделано") : QStringLiteral("Сделано"),
                                QString::number(done), QString::number(total),
                                ExpressTeam::nowLine(b, status, v.value(QLatin1String("build")).toObject())));
            progress->setObjectName(QStringLiteral("express.build.progress"));
            col->addWidget(progress);
        }
        if (QWidget *notice = ExpressPlanTiles::scopeNotice(_state, _content))
            col->addWidget(notice);
        const QString note = textOf(status, "note");
        if (!note.isEmpty())
            col->addWidget(line(note, NolvaTokens::amber(), 12));
        const QString completion = facts.completionBlock;
        if (!completion.isEmpty() && completion != note)
            col->addWidget(line(completion, NolvaTokens::amber(), 12));
        if (b->running() && !b->team())
            col->addWidget(line(ExpressTeam::agentLine(_state), NolvaTokens::current().muted(), 12));
        if (vstate == QLatin1String("building")) {
            QLabel *mode = line(ExpressTeam::modeLine(facts.agents.value_or(b->agents()), n),
                                NolvaTokens::current().muted(), 12);
            mode->setObjectName(QStringLiteral("express.build.mode-line"));
            col->addWidget(mode);
        }
        if (!b->team() && coding && !coding->limitNote().isEmpty())
            col->addWidget(ExpressTeam::limitCard(_state, _content));
        if (!b->team() && coding && coding->stoppedByHand())
            col->addWidget(ExpressTeam::stoppedCard(_state, _content));
        if (b->team())
            col->addWidget(ExpressTeam::teamPanel(_state, _content));
        else if (v.value(QLatin1String("build")).toObject().value(QLatin1String("lanes")).isArray())
            col->addWidget(ExpressTeam::remoteTeam(
                v.value(QLatin1String("build")).toObject().value(QLatin1String("lanes")).toArray(), _content));

        // The questions block lives across redraws, so an answer being typed keeps its text and focus.
        _questionsSlot = slotIn(col, _content, QStringLiteral("express.build.questions-slot"));
        if (!_questions) {
            _questions = ExpressBlocks::make(ExpressBlock::BuildQuestions, _state, _questionsSlot);
            if (_questions)
                _questionsSlot->layout()->addWidget(_questions);
        }
        if (_questions)
            _questions->setVisible(_questions->property("hasCards").toBool());
        // The row of buttons follows in the controls (refreshControls).
        return;
    }

    if (vstate == QLatin1String("interview")) {
        const QString folder = _state.folder();
        if (n < 2)
            col->addWidget(
                line(QStringLiteral("Агент (%1) соберёт продукт в папке проекта по плану с проверкой каждого "
                                    "пункта: сценариям брифа, проверка командой на каждый пункт, коммит и "
                                    "пуш в ветку «%2», запуск одной командой. Ревью и согласований нет.")
                         .arg(ExpressStart::agentLabel(_state), _state.branch())));
        else
            col->addWidget(
                line(QStringLiteral("Агент наложит правки версии %1 на готовый код: план только по правкам и "
                                    "прогон прежних сценариев.")
                         .arg(n)));
        if (folder.isEmpty()) {
            col->addWidget(
                line(QStringLiteral("Сначала выберите папку проекта — там будет код продукта."), NolvaTokens::amber()));
            QPushButton *files = build::button(build::Button::Text, QStringLiteral("Во «Файлы»"),
                                               QStringLiteral("express.build.to-files"));
            const auto open = _state.callbacks().openFiles;
            files->setEnabled(bool(open));
            connect(files, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("express.build.to-files"), [open] {
                        if (open)
                            open();
                    }));
            col->addWidget(files, 0, Qt::AlignLeft);
        }
        const QString audit = _state.auditBlock();
        const QStringList design = _state.designBlock();
        if (!audit.isEmpty()) {
            QLabel *l = line(auditLine(audit), NolvaTokens::amber());
            l->setObjectName(QStringLiteral("express.build.audit-block"));
            col->addWidget(l);
        }
        if (!design.isEmpty()) {
            QLabel *l = line(designLine(design), NolvaTokens::amber());
            l->setObjectName(QStringLiteral("express.build.design-block"));
            col->addWidget(l);
        }
        col->addWidget(ExpressStart::settingsEntry(_state, _content));
        const bool planningTask = b->hasPlanningTask();
        if (planningTask && b->message().isEmpty())
            col->addWidget(line(QStringLiteral("План этой версии ещё не сохранён. Можно повторить его подготовку.")));
        QPushButton *start = build::button(build::Button::Filled,
                                           planningTask ? QStringLiteral("Повторить подготовку плана")
                                                        : QStringLiteral("Подготовить план"),
                                           QStringLiteral("express.build.start"));
        express::spinnerOr(start, _state.busy(), QStringLiteral("build"), QStringLiteral("rocket_launch"));
        StartInputs s{!_state.busy().isEmpty(),
                      !_state.busyComponents().isEmpty(),
                      _state.next(),
                      !folder.isEmpty(),
                      audit,
                      design};
        start->setEnabled(startEnabled(s));
        connect(start, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("express.build.start"), [this] { ExpressStart::startOrRetry(_state); }));
        col->addWidget(start, 0, Qt::AlignLeft);
        return;
    }

    QLabel *finished
        = line(vstate == QLatin1String("fixed") ? QStringLiteral("Версия %1 собрана и зафиксирована.").arg(n)
                                                : QStringLiteral("Версия %1 собрана.").arg(n));
    finished->setObjectName(QStringLiteral("express.build.finished"));
    col->addWidget(finished);
    addPlanTile(col);
}

void ExpressBuildStep::addPlanTile(QVBoxLayout *col)
{
    _planSlot = slotIn(col, _content, QStringLiteral("express.build.plan-slot"));
    if (!_planTile) {
        _planTile = new PlanTileBox(_state, PlanTileBox::Source::BuildStep, _planSlot);
        _planSlot->layout()->addWidget(_planTile);
    } else {
        _planTile->refresh();
    }
    _planTile->setVisible(_planTile->shows());
}
