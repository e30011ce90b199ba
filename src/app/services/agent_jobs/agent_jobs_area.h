#pragma once
// The agent jobs area: the service's queued AI jobs answered on this
// computer. Called from AppEntry::installAreas(); calling it again
// registers the same things again.
namespace AgentJobsArea {
// Start-up: the job poller (slot AgentJobPoller). Exit: the running jobs as
// a work line (AgentJobs) and the stop StopAgentJobs.
void install();
} // namespace AgentJobsArea
