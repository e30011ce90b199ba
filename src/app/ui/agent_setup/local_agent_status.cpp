/*
 * Turns the state of four shared objects into one row of icon, text, button and badge. Each of
 * their change signals leads to the same render pass, which reads everything afresh, so the row
 * keeps no status of its own and the order of signals does not matter. The button always opens the
 * setup window, whatever its label says. When that window is destroyed, the agent is probed again,
 * and the probe's change signal brings the result back into the row.
 */
#include "ui/agent_setup/local_agent_status.h"

#include "core/nolva_theme.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_setup/agent_setup.h"
#include "services/agent_setup/local_agent_probe.h"
#include "ui/agent_setup/agent_setup_window.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The id is taken from the recipe rather than from the argument, so every later lookup and
// comparison uses the recipe's own spelling.
LocalAgentStatus::LocalAgentStatus(const QString &agent, bool titled, QWidget *parent)
    : QWidget(parent), _agent(AgentRecipe::byId(agent).id()), _titled(titled)
{
    setObjectName(QStringLiteral("agents.status.") + _agent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    _icon = new QLabel;
    _icon->setObjectName(QStringLiteral("agents.status.icon"));
    row->addWidget(_icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    _title = build::label(AgentRecipe::byId(_agent).title(), TextStyle::TitleSmall);
    _title->setVisible(titled);
    texts->addWidget(_title);
    _text = build::label(QString(), TextStyle::BodySmall, {}, true);
    _text->setObjectName(QStringLiteral("agents.status.text"));
    _text->setWordWrap(true);
    // Room for two lines and 2 pixels: a long stage text or path is clipped there instead of
    // making the row taller.
    _text->setMaximumHeight(2 * _text->fontMetrics().lineSpacing() + 2);
    texts->addWidget(_text);
    row->addLayout(texts, 1);
    _button = build::button(build::Button::Filled, QString(), QStringLiteral("agents.open"));
    connect(_button, &QPushButton::clicked, this, &LocalAgentStatus::open);
    row->addWidget(_button);
    _badge = build::badge(QStringLiteral("!"), NolvaTokens::amber(), QStringLiteral("agents.open.badge"));
    row->addWidget(_badge);

    connect(AgentSetup::of(_agent), &AgentSetup::changed, this, &LocalAgentStatus::render);
    connect(AgentRunner::instance(), &AgentRunner::changed, this, &LocalAgentStatus::render);
    connect(SetupAttention::instance(), &SetupAttention::changed, this, &LocalAgentStatus::render);
    connect(LocalAgentProbe::instance(), &LocalAgentProbe::changed, this, &LocalAgentStatus::render);
    render();
}

QString LocalAgentStatus::text() const
{
    return _text->text();
}

QString LocalAgentStatus::buttonText() const
{
    return _button->text();
}

void LocalAgentStatus::render()
{
    const AgentSetup *setup = AgentSetup::of(_agent);
    const NolvaTokens t = NolvaTokens::current();
    const QString waiting = SetupAttention::instance()->textOf(_agent);
    const bool working = setup->busy() || setup->signingIn();
    const bool probing = LocalAgentProbe::instance()->probing(_agent);
    QString path = setup->foundPath();
    // While the setup stands idle at its check step, the path comes from the runner's search
    // instead. Any id other than codex and kimi gets binaryPath().
    if (setup->step() == SetupStep::check && !setup->busy()) {
        AgentRunner *runner = AgentRunner::instance();
        path = _agent == QLatin1String("codex") ? runner->codexPath()
            : _agent == QLatin1String("kimi")   ? runner->kimiPath()
                                                : runner->binaryPath();
    }
    // A path alone is not enough: the setup must be past its check step before its sign-in answer
    // is used. A path from the runner therefore ends in the last branch, which shows just the path
    // or a running probe.
    const bool found = setup->step() != SetupStep::check && !path.isEmpty();
    QString icon;
    QColor colour = t.text();
    QString text;
    // The order of the branches is their priority: a request to the user hides everything else,
    // and running work hides what was found. A probe is kept out of the work branch so that the
    // row goes on showing what is known about the path.
    if (!waiting.isEmpty()) {
        icon = QStringLiteral("notifications");
        colour = NolvaTokens::amber();
        text = QStringLiteral("Ждёт вас: ") + waiting;
    } else if (working && !probing) {
        icon = QStringLiteral("downloading");
        text = setup->stage().isEmpty() ? QStringLiteral("Идёт работа…") : setup->stage();
    } else if (path.isEmpty()) {
        icon = QStringLiteral("error_outline");
        colour = NolvaTokens::amber();
        text = QStringLiteral("Не найден на этом компьютере");
    } else if (found && setup->loggedIn() == true) {
        icon = QStringLiteral("check_circle");
        colour = NolvaTokens::green();
        text = setup->account().isEmpty() ? QStringLiteral("Вход выполнен")
                                          : QStringLiteral("Вошёл: ") + setup->account();
    } else if (found && setup->loggedIn() == false) {
        icon = QStringLiteral("login");
        colour = NolvaTokens::amber();
        text = QStringLiteral("Найден, вход не выполнен");
    } else if (found) {
        // Reached when loggedIn() equals neither true nor false, so the sign-in state is unknown.
        icon = QStringLiteral("help_outline");
        text = QStringLiteral("Найден; вход проверить нечем");
    } else {
        icon = QStringLiteral("check_circle_outline");
        text = probing ? QStringLiteral("Найден — проверяю вход…") : QStringLiteral("Найден: ") + path;
    }
    // Replaces the icon chosen above but leaves its colour and text. A probe does so even while
    // the user is awaited; other work only when nobody is.
    if (probing || (working && waiting.isEmpty()))
        icon = QStringLiteral("progress_activity");
    _icon->setText(MaterialIcons::glyph(icon));
    _icon->setFont(MaterialIcons::font(18));
    QPalette iconPalette = _icon->palette();
    iconPalette.setColor(QPalette::WindowText, colour);
    _icon->setPalette(iconPalette);
    _text->setText(text);
    QPalette textPalette = _text->palette();
    // Under a title the text is muted and the icon alone carries the status colour; without a
    // title the text takes that colour too.
    textPalette.setColor(QPalette::WindowText, _titled ? t.muted() : colour);
    _text->setPalette(textPalette);

    QString label;
    bool filled = true;
    // Follows the same priorities as the text. The flat button of the last case covers a signed-in
    // agent, an unknown sign-in and a path not yet checked.
    if (working || !waiting.isEmpty())
        label = QStringLiteral("Открыть");
    else if (path.isEmpty())
        label = QStringLiteral("Подключить");
    else if (found && setup->loggedIn() == false)
        label = QStringLiteral("Войти");
    else {
        label = QStringLiteral("Проверить вход");
        filled = false;
    }
    _button->setText(label);
    _button->setFlat(!filled);
    _badge->setVisible(!waiting.isEmpty());
}

void LocalAgentStatus::open()
{
    AgentSetupWindow *window = AgentSetupWindow::open(_agent, this);
    if (!window)
        return;
    const QString agent = _agent;
    // The probe is the context object, not this row, so the new probe still runs if the row is
    // deleted before the window. For the same reason the lambda holds a copy of the id and never
    // touches this.
    connect(window, &QObject::destroyed, LocalAgentProbe::instance(), [agent] {
        // The id is passed as a parameter because a coroutine copies its parameters into its
        // frame, while captures would die with this temporary lambda at the first suspension.
        // Exceptions end here, as nobody awaits the task.
        [](QString id) -> QCoro::Task<void> {
            try {
                auto probing = LocalAgentProbe::instance()->one(id);
                co_await std::move(probing);
            } catch (...) {
            }
        }(agent);
    });
}
