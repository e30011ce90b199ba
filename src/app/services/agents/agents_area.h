#pragma once
// The agents area: what it registers with the rest of the program. Called
// from AppEntry::installAreas(); tests call it for what they need. Calling
// it again registers the same things again (each registration replaces).
namespace AgentsArea {
// Makes the program a child subreaper (a descendant of an agent whose parent
// dies is re-parented to us, so it can still be found and ended), registers
// the reaping of agent processes left by an earlier run as a start-up step,
// and the running agents' work lines and their stop with the exit guard.
void install();
} // namespace AgentsArea
