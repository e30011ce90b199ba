/*
 * Shows one agent's version state as a row of small widgets that are created once and afterwards
 * only shown, hidden or relabelled. The state itself lives in the shared AgentUpdates object: a
 * press of the button goes there, and its changed signal leads back to render, which reads the
 * agent's info afresh and picks between checking, updating and the version line.
 */
#include "ui/agent_setup/agent_update_row.h"

#include "core/nolva_theme.h"
#include "services/agent_setup/agent_updates.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"

#include <QLabel>
#include <QPushButton>

AgentUpdateRow::AgentUpdateRow(const QString &agent, QWidget *parent) : QWidget(parent), _agent(agent)
{
    setObjectName(QStringLiteral("agents.update.") + agent);
    const NolvaTokens tokens = NolvaTokens::current();
    auto *flow = new FlowLayout(this, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    _checking = build::label(QStringLiteral("Проверяю версию…"), TextStyle::BodySmall, tokens.muted());
    _checking->setObjectName(QStringLiteral("agents.update.checking"));
    flow->addWidget(_checking);
    _spinner = new BusySpinner(14, tokens.primary(), this);
    flow->addWidget(_spinner);
    _updating = build::label(QStringLiteral("Обновляю…"), TextStyle::BodySmall, tokens.muted());
    _updating->setObjectName(QStringLiteral("agents.update.updating"));
    flow->addWidget(_updating);
    _button = build::button(build::Button::Outlined, QString(), QStringLiteral("agents.update.button"),
                            QStringLiteral("upgrade"));
    connect(_button, &QPushButton::clicked, this, [this] { AgentUpdates::instance()->updateFromButton(_agent); });
    flow->addWidget(_button);
    _version = build::label(QString(), TextStyle::BodySmall, tokens.muted());
    _version->setObjectName(QStringLiteral("agents.update.version"));
    flow->addWidget(_version);
    _error = build::label(QString(), TextStyle::BodySmall, QColor::fromRgba(0xFFD79628), true);
    _error->setObjectName(QStringLiteral("agents.update.error"));
    _error->setWordWrap(true);
    flow->addWidget(_error);
    connect(AgentUpdates::instance(), &AgentUpdates::changed, this, &AgentUpdateRow::render);
    // The info may be there already, so the first fill does not wait for a signal.
    render();
}

void AgentUpdateRow::render()
{
    const std::optional<AgentVersionInfo> info = AgentUpdates::instance()->info(_agent);
    // Missing info counts as a check under way. Once a version is known, a repeated check keeps
    // the version line instead of swapping it for the checking text.
    const bool checking = !info || (info->checking && info->current.isEmpty());
    const bool updating = info && info->updating;
    // Implies that info holds a value, since missing info sets checking. The reads through info
    // below depend on this: they stand behind line or after the early return.
    const bool line = !checking && !updating;
    _checking->setVisible(checking);
    _spinner->setVisible(updating);
    _spinner->setRunning(updating);
    _updating->setVisible(updating && !checking);
    if (updating && !checking)
        _spinner->setVisible(true);
    const bool offer = line && info->available();
    _button->setVisible(offer);
    _version->setVisible(line);
    _error->setVisible(line && !info->error.isEmpty());
    if (!line)
        return;
    if (offer) {
        _button->setText(QStringLiteral("Обновить до ") + build::literal(info->latest));
        _version->setText(QStringLiteral("у вас ") + info->current);
    } else {
        _version->setText(QStringLiteral("Версия ") + info->current);
    }
    _error->setText(info->error);
}
