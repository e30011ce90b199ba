/*
 * Looks up the agent setup port and answers null both when it is absent and when it declines the
 * agent.
 */
#include "ui/ports/agent_setup_views.h"

NOLVA_PORT(AgentSetupViews, "agent_setup_views");

AgentSetupViews *AgentSetupViews::setupFor(const QString &agent)
{
    AgentSetupViews *views = Ports::get<AgentSetupViews>();
    return views && views->canSetUp(agent) ? views : nullptr;
}

QString AgentSetupViews::missingText()
{
    return QStringLiteral("Подключение агента недоступно в этой сборке программы");
}
