#pragma once
// The demo tunnels plug into the exit guard: their work lines warn before
// quitting, and quitting stops every tunnel.
namespace DemoTunnelsArea {
// Registers the work lines (slot DemoTunnels) and the stop step (slot
// StopDemoTunnels). Idempotent.
void install();
} // namespace DemoTunnelsArea
