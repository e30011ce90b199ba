#pragma once
// The agent runs area: what it registers with the rest of the program.
// Called from AppEntry::installAreas(); calling it again registers the same
// things again.
namespace AgentRunsArea {
// Start-up: the usage-limit continuations bound to the settings (slot
// ChatContinuation). Exit: the stops SuspendAgentResume and StopAgentRunner
// (the shared runner).
void install();
} // namespace AgentRunsArea
