/*
 * Hands the AiRouting functions to their hooks as capture-less lambdas, so routing is worked out
 * afresh whenever a hook calls them.
 */
#include "services/ai_routing/ai_routing_area.h"

#include "services/agents/agent_launch.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/api_routing_hook.h"

void AiRoutingArea::install()
{
    ApiRoutingHook::setProvider([](const QString &deviceId) { return AiRouting::headers(deviceId); });
    AgentEngines::setNolvaRoute([](const QString &work) { return AiRouting::nolva(work); });
}
