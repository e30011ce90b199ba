/*
 * Takes a version from the choice of agent and helper count to a started build, and draws the
 * widgets around that choice. startOrRetry picks the path: a build that already has a planning
 * task goes to retryPlan, any other to startBuild, which first shows the start dialog. Both paths
 * pass through agentReady before running a "build" action on the state, and a failed start or
 * retry leaves that action as an ExpressBuildException. The helper count lives in the screen
 * state, while the dialog's agent, model and effort travel in a StartChoice to this one start. The
 * stamp functions condense what their widgets are drawn from, so each must follow its widget when
 * that gains a new input.
 */
#include "ui/express/express_start.h"
#include "ui/common/telemetry_watch.h"
#include "ui/wizard/wizard_keyed.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_runs/agent_tune.h"
#include "services/agents/agent_launch.h"
#include "services/ai_routing/ai_routing.h"
#include "services/coding/coding_hooks.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"
#include "ui/ports/agent_setup_views.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// One key serves the agent lookup, the tune and the setup card, so the card for this build is
// "setup/express_build". Changing it in one use alone would separate the readiness check from the
// card it raises and resolves.
const QString work = QStringLiteral("express_build");

QLabel *line(const QString &t, const QColor &color = {}, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
    // Plain text keeps folder paths, branch names and agent messages literal; with automatic
    // format detection a string resembling HTML would be rendered as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

namespace ExpressStart {

// A pick held by the state wins even over a different count in the record: with a pick of 3 and a
// recorded 2 the result is 3. With neither present it is 1, which means a single agent.
int agentsPick(const ExpressScreenState &state)
{
    if (state.agentsChoice())
        return *state.agentsChoice();
    return state.recordAgents().value_or(1);
}

// Builds the row from a snapshot of the state. A click only stores the new count through
// setAgentsChoice and does not restyle the buttons here, so the new look depends on the row being
// built again. While the state is busy the buttons are disabled but still show the pick.
QWidget *agentsChoiceRow(ExpressScreenState &state, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("express.build.how"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    col->addWidget(line(QStringLiteral("Как собираем"), {}, 13, QFont::DemiBold));
    const int pick = agentsPick(state);
    // Any count above 1 is team mode. With a pick of 2 the team segment is highlighted although
    // its own value is 3, because both sides are compared as "more than one".
    const bool team = pick > 1;
    const bool inert = !state.busy().isEmpty();
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    // The handlers are bound to the box, so they go away with it, and they reach the state through
    // a guard because the widget may outlive the state.
    QPointer<ExpressScreenState> guard(&state);
    for (const auto &[value, label] : {std::pair{1, QStringLiteral("Один агент — шаг за шагом")},
                                       std::pair{3, QStringLiteral("Команда агентов — быстро")}}) {
        QPushButton *segment = build::button(
            (value > 1) == team ? build::Button::Filled : build::Button::Outlined, label,
            value > 1 ? QStringLiteral("express.build.mode.team") : QStringLiteral("express.build.mode.one"));
        segment->setCheckable(true);
        segment->setChecked((value > 1) == team);
        segment->setEnabled(!inert);
        const int chosen = value;
        // Pressing the team segment sets the count to 3 whatever it was before, so a user who had
        // chosen 2 or 4 helpers is moved to 3.
        QObject::connect(segment, &QPushButton::clicked, box, [guard, chosen] {
            Telemetry::command(QStringLiteral("express.build.mode"), {{QStringLiteral("value"), chosen > 1 ? 3 : 1}});
            if (guard)
                guard->setAgentsChoice(chosen);
        });
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    col->addLayout(segments);
    if (team) {
        auto *chips = new QWidget(box);
        auto *flow = new FlowLayout(chips);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->addWidget(line(QStringLiteral("Помощников одновременно:")));
        // Only 2, 3 and 4 are offered. A recorded count outside that range, such as 6, still gives
        // the team layout but leaves every chip outlined.
        for (int n = 2; n <= 4; ++n) {
            QPushButton *chip = build::button(n == pick ? build::Button::Filled : build::Button::Outlined,
                                              QString::number(n), QStringLiteral("express.build.agents.%1").arg(n));
            chip->setCheckable(true);
            chip->setChecked(n == pick);
            chip->setEnabled(!inert);
            QObject::connect(chip, &QPushButton::clicked, box, [guard, n] {
                Telemetry::command(QStringLiteral("express.build.agents"), {{QStringLiteral("value"), n}});
                if (guard)
                    guard->setAgentsChoice(n);
            });
            flow->addWidget(chip);
        }
        col->addWidget(chips);
    }
    col->addWidget(
        line(team ? QStringLiteral("Главный агент пишет план дорожками, помощники одновременно делают бэкенд, "
                                   "приложение, веб… — каждый в своей копии репозитория. Быстрее, но лимит "
                                   "Claude тратится в разы быстрее.")
                  : QStringLiteral("Один агент идёт по плану пункт за пунктом. Медленнее, но дешевле."),
             NolvaTokens::current().muted()));
    col->addWidget(line(
        QStringLiteral("Способ закрепится за версией %1: сменить его можно со следующей итерации.").arg(state.number()),
        NolvaTokens::current().muted()));
    return box;
}

QString missingAgentIn(const QString &text)
{
    return text.isEmpty() ? QString() : AiRouting::missingAgentIn(text);
}

// Repeats the agent lookup of agentMissing and adds the facts that function branches on: whether
// the agent was forced, whether the setup views exist and whether this agent has a setup. A branch
// added there on some other fact needs a matching entry here, or the card may stay as it was when
// that fact changes.
QByteArray agentMissingStamp(const QString &force)
{
    QString agent = force;
    if (agent.isEmpty())
        if (AgentRunner *runner = AgentRunner::instance())
            agent = runner->missingFor({work});
    return Stamp()
        .add(agent)
        .add(!force.isEmpty())
        .add(bool(Ports::get<AgentSetupViews>()))
        .add(!agent.isEmpty() && AgentSetupViews::setupFor(agent) != nullptr);
}

// A non-empty `force` names the missing agent outright; otherwise the runner is asked which agent
// this work lacks. With no runner, or with nothing missing, the result is nullptr, so callers must
// be ready for no widget at all.
QWidget *agentMissing(ExpressScreenState &, const QString &force, QWidget *parent)
{
    QString agent = force;
    if (agent.isEmpty())
        if (AgentRunner *runner = AgentRunner::instance())
            agent = runner->missingFor({work});
    if (agent.isEmpty())
        return nullptr;
    if (agent == QLatin1String("claude") || agent == QLatin1String("claude-server")) {
        // Claude Code's banner belongs to the agent setup; without it there is none.
        AgentSetupViews *views = Ports::get<AgentSetupViews>();
        return views ? views->claudeMissingBanner({work}, !force.isEmpty(), parent) : nullptr;
    }
    QColor tint = NolvaTokens::amber();
    tint.setAlphaF(0.1);
    QLabel *text = line(AiRouting::missingText(agent) + QStringLiteral("."), NolvaTokens::amber());
    text->setObjectName(QStringLiteral("express.agent-missing.text"));
    Card card(QStringLiteral("express.agent-missing"));
    card.fill(tint).radius(8).inset(12).spacing(8).add(text);
    // Only these two agents get a setup button; for others the card is text alone.
    if (agent == QLatin1String("codex") || agent == QLatin1String("kimi")) {
        QPushButton *setup = build::button(build::Button::Outlined,
                                           agent == QLatin1String("codex") ? QStringLiteral("Подключить Codex")
                                                                           : QStringLiteral("Подключить Kimi"),
                                           QStringLiteral("express.agent-setup"), QStringLiteral("download"));
        // The setup window belongs to the agent setup; without it the button stays off.
        if (AgentSetupViews::setupFor(agent)) {
            QObject::connect(setup, &QPushButton::clicked, setup,
                             Telemetry::on(QStringLiteral("express.agent-setup"), [agent, setup] {
                                 // The views are looked up again on the click rather than
                                 // captured, so the handler does not hold a pointer taken when the
                                 // card was drawn.
                                 if (AgentSetupViews *views = AgentSetupViews::setupFor(agent))
                                     views->setUp(agent, setup);
                             }));
        } else {
            setup->setEnabled(false);
            setup->setToolTip(AgentSetupViews::missingText());
        }
        card.add(setup, 0, Qt::AlignLeft);
    }
    card.frame()->setParent(parent);
    return card.frame();
}

// Prefers the tune held by the build state, which can differ from the general tune for this work;
// the latter serves only when there is no build state.
QString agentLabel(const ExpressScreenState &state)
{
    ExpressBuildViewState *b = state.build();
    return (b ? b->agentTune() : AgentTune::of(work)).label();
}

// Checks one agent and keeps the setup card in step with the answer: absent raises the card,
// present resolves it. An empty `agent` is replaced by the one the work key needs, and if that is
// empty too there is nothing to check, so the card is resolved and the result is true.
QCoro::Task<bool> agentReady(ExpressScreenState *state, QString workKey, QString agent)
{
    QPointer<ExpressScreenState> guard(state);
    // Project and number are copied before the wait because the state may be gone after it. The
    // card calls are static and work from these copies, so the card is raised or resolved even
    // when the tab has been closed.
    const Project project = state->project();
    const int number = state->number();
    if (agent.isEmpty())
        agent = AiRouting::needsAgent(workKey);
    if (!agent.isEmpty()) {
        AgentRunner *runner = AgentRunner::instance();
        auto found = runner->agentFound(agent);
        const bool present = co_await std::move(found);
        if (!present) {
            const QString missing = AiRouting::missingText(agent);
            ExpressScreenState::reportCard(project, number, QStringLiteral("setup/") + workKey,
                                           QStringLiteral("Настроить агента"), missing,
                                           QStringLiteral("Требуется подключение агента"));
            // Showing the reason needs a live, mounted tab, unlike the card above. Agents with a
            // setup window get it opened; the rest, for example "cli" or "remote", have the text
            // set as the state's error.
            if (guard && guard->mounted()) {
                // The server variant is set up through the same program, so "claude-server"
                // becomes "claude" for the setup lookup, while the presence check and the message
                // keep the original id.
                const QString program = agent == QLatin1String("claude-server") ? QStringLiteral("claude") : agent;
                AgentSetupViews *views = program == QLatin1String("claude") || program == QLatin1String("codex")
                        || program == QLatin1String("kimi")
                    ? AgentSetupViews::setupFor(program)
                    : nullptr;
                if (views)
                    views->setUp(program, nullptr);
                else
                    guard->setError(missing);
            }
            co_return false;
        }
    }
    ExpressScreenState::resolveCard(project.id, QStringLiteral("setup/") + workKey);
    co_return true;
}

// Repeats the plan preparation without the start dialog, using the agent from the build state's
// own tune rather than a new choice. The readiness check comes first, so a missing agent ends the
// retry before any action begins.
QCoro::Task<void> retryPlan(ExpressScreenState *state)
{
    QPointer<ExpressScreenState> guard(state);
    ExpressBuildViewState *b = state->build();
    auto ready = agentReady(state, work, b->agentTune().agent());
    const bool ok = co_await std::move(ready);
    // The wait may have ended with the tab closed, so the guard is used from here on instead of
    // the raw `state`.
    if (!ok || !guard || !guard->mounted())
        co_return;
    QPointer<ExpressBuildViewState> build(b);
    auto run = guard->act(QStringLiteral("build"), [build]() -> QCoro::Task<void> {
        if (!build)
            throw ExpressBuildException(QStringLiteral("Не удалось повторить подготовку плана. Проверьте чат сборки."));
        auto prepared = build->planPrepared();
        const bool sent = co_await std::move(prepared);
        // A refused request becomes an exception so that the action does not end as a success. The
        // build state's own message is preferred; the general text covers an empty message or a
        // build state that vanished during the wait.
        if (!sent)
            throw ExpressBuildException(
                build && !build->message().isEmpty()
                    ? build->message()
                    : QStringLiteral("Не удалось повторить подготовку плана. Проверьте чат сборки."));
    });
    co_await std::move(run);
}

// Covers the three values agentsChoiceRow draws from: the pick, whether the state is idle and the
// version number. The open flag is left out because the toggle shows or hides the row directly,
// with no rebuild needed.
QByteArray settingsEntryStamp(const ExpressScreenState &state)
{
    return Stamp().add(agentsPick(state)).add(state.busy().isEmpty()).add(state.number());
}

QWidget *settingsEntry(ExpressScreenState &state, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    QPushButton *toggle = build::button(build::Button::Text, QStringLiteral("Настройки исполнения"),
                                        QStringLiteral("express.build.settings"), QStringLiteral("tune"));
    col->addWidget(toggle, 0, Qt::AlignLeft);
    // The row is built even while collapsed, so opening it is only a change of visibility.
    QWidget *row = agentsChoiceRow(state, box);
    // The entry stays open across redraws while the state lives.
    const bool open = state.property("expressSettingsOpen").toBool();
    row->setVisible(open);
    col->addWidget(row);
    QPointer<ExpressScreenState> guard(&state);
    QObject::connect(toggle, &QPushButton::clicked, box, [guard, row] {
        const bool now = !row->isVisible();
        row->setVisible(now);
        if (guard)
            guard->setProperty("expressSettingsOpen", now);
    });
    return box;
}

// Order is part of the result, since startBuild preselects index 0. For a tune agent of "codex"
// with only `cli` set, the list is codex, claude, kimi, cli: the later "codex" is dropped as a
// repeat. An empty tune agent is skipped, which puts "claude" first.
QStringList offeredAgents(const AgentOffer &offer)
{
    QStringList out;
    auto add = [&out](const QString &id) {
        if (!id.isEmpty() && !out.contains(id))
            out << id;
    };
    add(offer.tuneAgent);
    add(QStringLiteral("claude"));
    add(QStringLiteral("codex"));
    add(QStringLiteral("kimi"));
    if (offer.serverModel)
        add(QStringLiteral("claude-server"));
    if (offer.cli)
        add(QStringLiteral("cli"));
    if (offer.remote)
        add(QStringLiteral("remote"));
    // The express account hides this route even when it is available. The condition governs only
    // this entry: a tune agent of the same id has already been added at the front.
    if (!offer.expressAccount && offer.nolvaRoute)
        add(QStringLiteral("nolva"));
    return out;
}

// A folder that already has the permissions needs no second grant: ticked with a granting folder
// gives false, ticked with a plain folder gives true, and an unticked box gives false in both
// cases.
bool grantFor(bool ticked, bool folderGrants)
{
    return ticked && !folderGrants;
}

// Composes the text from its arguments alone, so the dialog can call it again after each change of
// agent. `helperTicks` matters only below two agents; the team wording ignores it.
QString startSummary(const QString &folder, int agentsPick, const QString &agent, bool helperTicks, int number,
                     const QString &branch)
{
    QString s = QStringLiteral("Выбранный агент подготовит план в папке\n") + folder + QStringLiteral("\n\n");
    s += QStringLiteral("Реализация начнётся после просмотра плана и команды «Начать сборку».\n");
    s += QStringLiteral("• бриф, макеты и черновики требований — в docs/, задание — в .nolva/express/BUILD.md (план, "
                        "решения и отчёт там же — в git, история сборки);\n");
    if (agentsPick < 2)
        s += helperTicks ? QStringLiteral("• один агент, тик за тиком — тики даёт Helper, пока не готовы все пункты "
                                          "плана; ход — здесь;\n")
                         : QStringLiteral("• один агент циклом /loop, пока не готовы все пункты плана; ход — здесь;\n");
    else
        s += QStringLiteral("• командой: главный агент и до %1 помощников одновременно, каждый в своей копии "
                            "репозитория; ход каждого — здесь;\n")
                 .arg(agentsPick);
    if (agent == QLatin1String("kimi"))
        s += QStringLiteral("• Kimi разрешений не спрашивает — всё, кроме запретов самого Kimi, он делает сам;\n");
    if (agent == QLatin1String("codex"))
        s += QStringLiteral("• Codex разрешений не спрашивает: правит файлы и git только в папке проекта, команды и "
                            "сеть — без вопросов;\n");
    s += QStringLiteral("• агент и способ работы закрепляются за версией %1 на этой машине — сменить его можно со "
                        "следующей итерации;\n")
             .arg(number);
    s += QStringLiteral("• основные изменения он пушит в ветку «%1»;\n").arg(branch);
    s += QStringLiteral("• в конце — запуск одной командой и отчёт: адреса, демо-учётки, заглушки.");
    return s;
}

// The tune's model is placed right after the default even if the agent's list does not know it, so
// the current value can be selected. With model "b" and known models a, b, c the result is "", b,
// a, c.
QStringList modelChoices(const AgentTune &tune)
{
    QStringList out{QString()};
    if (!tune.model().isEmpty())
        out << tune.model();
    for (const QString &model : AgentTune::knownModels(tune.agent()))
        if (!out.contains(model))
            out << model;
    return out;
}

QStringList effortChoices(const AgentTune &tune)
{
    const QStringList efforts = AgentTune::efforts(tune.agent());
    // An empty list, without even the default entry, is the signal by which fillTuneRows shows a
    // note instead of a box. A stored effort is ignored in that case.
    if (efforts.isEmpty())
        return {};
    QStringList out{QString()};
    if (!tune.effort().isEmpty())
        out << tune.effort();
    for (const QString &effort : efforts)
        if (!out.contains(effort))
            out << effort;
    return out;
}

namespace {

// Shown in place of the empty value; the item's data stays empty, so the label itself never gets
// into a tune.
const QString defaultChoice = QStringLiteral("По умолчанию агента");

// The start dialog's choices while it is open; the tune goes only into this start.
struct StartChoice
{
    AgentTune tune;
    bool allow = true;
};

QComboBox *choiceBox(const QString &objectName, const QStringList &values, const QString &current, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(objectName);
    for (const QString &value : values)
        box->addItem(value.isEmpty() ? defaultChoice : value, value);
    // indexOf gives -1 for a value that is not listed, and the clamp turns that into the first
    // entry instead of an empty selection.
    box->setCurrentIndex(std::max(0, int(values.indexOf(current))));
    return box;
}

// The model and effort rows of the chosen agent, made again when the agent changes.
void fillTuneRows(QWidget *host, const std::shared_ptr<StartChoice> &choice, const std::function<void()> &changed)
{
    auto *col = static_cast<QVBoxLayout *>(host->layout());
    // takeAt hands over the layout item, which is deleted here at once, while its widget is left
    // to the event loop through deleteLater. Without emptying the layout, rows of the previous
    // agent would stay above the new ones.
    while (QLayoutItem *item = col->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    const AgentTune tune = choice->tune;
    const QString agent = tune.agent();
    if (AgentTune::modelChoice(agent)) {
        col->addWidget(line(QStringLiteral("Модель")));
        QComboBox *model
            = choiceBox(QStringLiteral("build-start.model-") + agent, modelChoices(tune), tune.model(), host);
        QObject::connect(model, &QComboBox::currentIndexChanged, host, [choice, model, changed] {
            // The other two parts are read from the shared choice at the time of the change, not
            // from the `tune` copy above. Picking a model and then an effort therefore keeps both;
            // using the copy would undo the first pick.
            choice->tune = AgentTune(choice->tune.agent(), model->currentData().toString(), choice->tune.effort());
            changed();
        });
        col->addWidget(model);
    } else if (!tune.model().isEmpty()) {
        QLabel *fixed = line(QStringLiteral("Модель из подключения — ") + tune.model(), NolvaTokens::current().muted());
        fixed->setObjectName(QStringLiteral("build-start.model-fixed"));
        col->addWidget(fixed);
    }
    const QStringList efforts = effortChoices(tune);
    if (!efforts.isEmpty()) {
        col->addWidget(line(QStringLiteral("Усилие")));
        QComboBox *effort = choiceBox(QStringLiteral("build-start.effort-") + agent, efforts, tune.effort(), host);
        QObject::connect(effort, &QComboBox::currentIndexChanged, host, [choice, effort, changed] {
            choice->tune = AgentTune(choice->tune.agent(), choice->tune.model(), effort->currentData().toString());
            changed();
        });
        col->addWidget(effort);
    } else {
        QLabel *none = line(QStringLiteral("Усилие отдельно не настраивается"), NolvaTokens::current().muted());
        none->setObjectName(QStringLiteral("build-start.effort-none"));
        col->addWidget(none);
    }
}

// The body of the "build" action. Parameters are taken by value, so the coroutine keeps its own
// guarded pointers and tune across the wait. If either object is gone before the start, it ends
// quietly; a start that reports false throws.
QCoro::Task<void> startVersion(QPointer<ExpressBuildViewState> b, QPointer<ExpressScreenState> s, bool grant,
                               AgentTune tune)
{
    if (!b || !s)
        co_return;
    auto start = b->start(agentsPick(*s), grant, s->number(), tune);
    const bool started = co_await std::move(start);
    if (!started)
        throw ExpressBuildException(b && !b->message().isEmpty()
                                        ? b->message()
                                        : QStringLiteral("Не удалось передать задание агенту. Проверьте чат сборки."));
}

} // namespace

// Runs in four stages: read the state, show the dialog, check the agent, start the version. The
// tab may close during the dialog or the check, so both are followed by a test of the guard, and
// cancelling at either point starts nothing.
QCoro::Task<void> startBuild(ExpressScreenState *state)
{
    QPointer<ExpressScreenState> guard(state);
    const QString folder = state->folder();
    // Permissions are looked up only for a real folder; an empty path counts as not granting.
    const bool folderGrants = !folder.isEmpty() && ExpressBuildViewState::permissionsGranted(folder);
    auto choice = std::make_shared<StartChoice>();
    choice->tune = AgentTune::of(work);
    AppSettings *settings = AppSettings::instance();
    AgentOffer offer;
    offer.tuneAgent = choice->tune.agent();
    // Settings or the runner may be absent; the matching options are then simply not offered.
    offer.serverModel = settings && !settings->agentServerModel().isEmpty();
    offer.cli = settings && !settings->agentCli().isEmpty();
    offer.remote = AgentRunner::instance() && AgentRunner::instance()->hasAgent(QStringLiteral("remote"));
    offer.expressAccount = AiRouting::express();
    offer.nolvaRoute = AiRouting::nolva(work);
    const QStringList agents = offeredAgents(offer);
    const int pick = agentsPick(*state);
    const int number = state->number();
    const QString branch = state->branch();

    auto *dialog = new QDialog(QApplication::activeWindow());
    dialog->setObjectName(QStringLiteral("express.build-start"));
    // The dialog deletes itself on closing, so after the wait only `choice` and the local copies
    // may be read, not its widgets.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Подготовить план версии %1?").arg(number));
    auto *outer = new QVBoxLayout(dialog);
    auto *head = new QHBoxLayout;
    head->addWidget(build::icon(QStringLiteral("rocket_launch"), 22, NolvaTokens::current().primary()));
    head->addWidget(line(dialog->windowTitle(), {}, 16, QFont::DemiBold), 1);
    outer->addLayout(head);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(content);
    // The content scrolls while the buttons are added outside the scroll area, so they stay
    // reachable however long the summary becomes.
    outer->addWidget(scroll, 1);

    auto *agentBox = new QComboBox(content);
    agentBox->setObjectName(QStringLiteral("build-start.agent"));
    for (const QString &id : agents)
        agentBox->addItem(AgentEngines::label(id), id);
    agentBox->setCurrentIndex(0);
    col->addWidget(line(QStringLiteral("Агент")));
    col->addWidget(agentBox);
    auto *tuneRows = new QWidget(content);
    tuneRows->setObjectName(QStringLiteral("build-start.tune"));
    auto *tuneCol = new QVBoxLayout(tuneRows);
    tuneCol->setContentsMargins(0, 0, 0, 0);
    col->addWidget(tuneRows);
    QLabel *summary = line({});
    summary->setObjectName(QStringLiteral("build-start.summary"));
    col->addWidget(summary);
    auto *allow = new QCheckBox(QStringLiteral("Разрешить агенту обычное для сборки без вопросов"), content);
    allow->setObjectName(QStringLiteral("build-start.allow"));
    // For a folder that already grants, the box is shown ticked and locked. It is set before its
    // handler is connected, so this initial state is not recorded as a user's tap.
    allow->setChecked(choice->allow || folderGrants);
    allow->setEnabled(!folderGrants);
    QObject::connect(allow, &QCheckBox::toggled, dialog, [choice](bool on) {
        Telemetry::tap(QStringLiteral("build-start.allow.") + (on ? QStringLiteral("on") : QStringLiteral("off")));
        choice->allow = on;
    });
    col->addWidget(allow);
    col->addWidget(
        line(QStringLiteral("Ставить зависимости (npm, pip, flutter, cargo), собирать и запускать, поднимать "
                            "docker compose, коммитить и пушить в свою ветку, ходить на localhost. Запрещено "
                            "всегда: sudo, push --force, пуш в main/dev/prod. Остальное агент спросит в Helper."),
             NolvaTokens::current().muted(), 12));
    col->addStretch(1);
    // Folder, helper count, number and branch are fixed when the dialog opens; only the agent and
    // its tick mode are read anew from the shared choice on each call.
    auto refreshSummary = [summary, choice, folder, pick, number, branch] {
        summary->setText(startSummary(folder, pick, choice->tune.agent(), choice->tune.helperTicks(), number, branch));
    };
    refreshSummary();
    fillTuneRows(tuneRows, choice, refreshSummary);
    QObject::connect(agentBox, &QComboBox::currentIndexChanged, dialog, [agentBox, choice, tuneRows, refreshSummary] {
        // Replaces the whole tune, so a model or effort picked for the previous agent is not
        // carried over. This must come before the rows and the summary are redone, since both read
        // the shared choice.
        choice->tune = AgentTune::of(work, agentBox->currentData().toString());
        fillTuneRows(tuneRows, choice, refreshSummary);
        refreshSummary();
    });
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("build-start.cancel"));
    QPushButton *confirm = buttons->addButton(QStringLiteral("Подготовить план"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("build-start.confirm"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("build-start.confirm"), [dialog] { dialog->accept(); }));
    outer->addWidget(buttons);
    dialog->resize(560, 620);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("build-start"));
    // Stays false unless the dialog ends as accepted, so any other way of closing it counts as a
    // cancel.
    bool yes = false;
    auto wait = awaitDialog(dialog, [&yes](QDialog *, int code) { yes = code == QDialog::Accepted; });
    co_await std::move(wait);
    if (!yes || !guard || !guard->mounted())
        co_return;
    // The chosen agent, not the one tuned at opening, is what gets checked and started.
    const AgentTune chosen = choice->tune;
    const bool grant = grantFor(choice->allow, folderGrants);
    auto ready = agentReady(guard, work, chosen.agent());
    const bool ok = co_await std::move(ready);
    if (!ok || !guard || !guard->mounted())
        co_return;
    QPointer<ExpressBuildViewState> b(guard->build());
    QPointer<ExpressScreenState> s(guard);
    auto run = guard->act(QStringLiteral("build"), [b, s, grant, chosen] { return startVersion(b, s, grant, chosen); });
    co_await std::move(run);
}

// Returns at once; the chosen coroutine goes on detached. Without a build state there can be no
// planning task, so that case takes the path with the dialog.
void startOrRetry(ExpressScreenState &state)
{
    ExpressBuildViewState *b = state.build();
    if (b && b->hasPlanningTask())
        detach(retryPlan(&state), &state, QStringLiteral("express plan retry"));
    else
        detach(startBuild(&state), &state, QStringLiteral("express build start"));
}

} // namespace ExpressStart
