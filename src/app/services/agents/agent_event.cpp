/*
 * Names an event by using the variant's index as a position in a table.
 */
#include "services/agents/agent_event.h"

namespace {
template<class... Ts>
struct overloaded : Ts...
{
    using Ts::operator()...;
};
template<class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;
} // namespace

QString agentEventName(const AgentEvent &event)
{
    // The order must be that of the alternatives in AgentEvent; a new alternative needs its name
    // at the same position.
    static const char *const names[]
        = {"AgentStatus",   "AgentText",         "AgentTextDelta",         "AgentToolUse",
           "AgentTurnDone", "AgentExited",       "AgentSessionId",         "AgentModelName",
           "AgentUsage",    "AgentLoginExpired", "AgentPermissionRequest", "AgentPermissionCancelled"};
    return QString::fromLatin1(names[event.index()]);
}
