#pragma once
// Telemetry's registrations: the client headers of every request and the
// telemetry shutdown as the first of the last steps of the exit.
namespace TelemetryArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace TelemetryArea
