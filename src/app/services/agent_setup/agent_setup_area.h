#pragma once
// The agent setup area: its port (sign-in checks, expired sign-ins,
// attention), the exit's work line of running installs and the stop that
// ends running installs and sign-ins with their trees. Called from
// AppEntry::installAreas(); calling it again registers the same things again.
namespace AgentSetupArea {
void install();
} // namespace AgentSetupArea
