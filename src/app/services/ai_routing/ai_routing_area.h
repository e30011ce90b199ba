#pragma once
// The AI routing area: what it registers with the rest of the program.
// Called from AppEntry::installAreas(); calling it again registers the same
// things again.
namespace AiRoutingArea {
// The routing headers of every service request and the service-model
// route of the agent engines.
void install();
} // namespace AiRoutingArea
