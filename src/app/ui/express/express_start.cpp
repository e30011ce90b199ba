#include "ui/express/express_start.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_runs/agent_tune.h"
#include "services/ai_routing/ai_routing.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_build_errors.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString work = QStringLiteral("express_build");

QLabel *line(const QString &t, const QColor &color = {}, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

namespace ExpressStart {

int agentsPick(const ExpressScreenState &state)
{
    if (state.agentsChoice())
        return *state.agentsChoice();
    const QJsonValue agents = state.express().value(QLatin1String("agents"));
    if (agents.isDouble())
        return int(json_read::integer(agents));
    return 1;
}

QWidget *agentsChoiceRow(ExpressScreenState &state, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("express.build.how"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    col->addWidget(line(QStringLiteral("Как собираем"), {}, 13, QFont::DemiBold));
    const int pick = agentsPick(state);
    const bool team = pick > 1;
    const bool inert = !state.busy().isEmpty();
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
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

QWidget *agentMissing(ExpressScreenState &, const QString &force, QWidget *parent)
{
    QString agent = force;
    if (agent.isEmpty())
        if (AgentRunner *runner = AgentRunner::instance())
            agent = runner->missingFor({work});
    if (agent.isEmpty() || agent == QLatin1String("claude") || agent == QLatin1String("claude-server"))
        return nullptr;
    QColor tint = NolvaTokens::amber();
    tint.setAlphaF(0.1);
    QLabel *text = line(AiRouting::missingText(agent) + QStringLiteral("."), NolvaTokens::amber());
    text->setObjectName(QStringLiteral("express.agent-missing.text"));
    Card card(QStringLiteral("express.agent-missing"));
    card.fill(tint).radius(8).inset(12).spacing(8).add(text);
    if (agent == QLatin1String("codex") || agent == QLatin1String("kimi")) {
        // The agent setup window comes with the agent setup area; until then the button is off.
        QPushButton *setup = build::button(build::Button::Outlined,
                                           agent == QLatin1String("codex") ? QStringLiteral("Подключить Codex")
                                                                           : QStringLiteral("Подключить Kimi"),
                                           QStringLiteral("express.agent-setup"), QStringLiteral("download"));
        setup->setEnabled(false);
        setup->setToolTip(QStringLiteral("Подключение агента недоступно в этой сборке программы"));
        card.add(setup, 0, Qt::AlignLeft);
    }
    card.frame()->setParent(parent);
    return card.frame();
}

QString agentLabel(const ExpressScreenState &state)
{
    ExpressBuild *b = state.build();
    return (b ? b->agentTune() : AgentTune::of(work)).label();
}

QCoro::Task<bool> agentReady(ExpressScreenState *state, QString workKey, QString agent)
{
    QPointer<ExpressScreenState> guard(state);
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
            ExpressActions::instance()->report(project, QStringLiteral("setup/") + workKey,
                                               QStringLiteral("Настроить агента"), missing,
                                               QStringLiteral("Требуется подключение агента"), number);
            if (guard && guard->mounted())
                guard->setError(missing);
            co_return false;
        }
    }
    ExpressActions::instance()->resolve(project.id, QStringLiteral("setup/") + workKey);
    co_return true;
}

QCoro::Task<void> retryPlan(ExpressScreenState *state)
{
    QPointer<ExpressScreenState> guard(state);
    ExpressBuild *b = state->build();
    auto ready = agentReady(state, work, b->agentTune().agent());
    const bool ok = co_await std::move(ready);
    if (!ok || !guard || !guard->mounted())
        co_return;
    QPointer<ExpressBuild> build(b);
    auto run = guard->act(QStringLiteral("build"), [build]() -> QCoro::Task<void> {
        if (!build)
            throw ExpressBuildException(QStringLiteral("Не удалось повторить подготовку плана. Проверьте чат сборки."));
        auto prepared = build->planPrepared();
        const bool sent = co_await std::move(prepared);
        if (!sent)
            throw ExpressBuildException(
                build && !build->message.isEmpty()
                    ? build->message
                    : QStringLiteral("Не удалось повторить подготовку плана. Проверьте чат сборки."));
    });
    co_await std::move(run);
}

bool canStartFresh()
{
    return false;
}

void startOrRetry(ExpressScreenState &state)
{
    ExpressBuild *b = state.build();
    if (b && b->hasPlanningTask())
        detach(retryPlan(&state), &state, QStringLiteral("express plan retry"));
}

} // namespace ExpressStart
