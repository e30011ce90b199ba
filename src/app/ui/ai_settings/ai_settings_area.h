#pragma once
// The AI settings window plugs itself in: its overlay host as the root's
// wrapper between the agent-setup host and the settings side-panel host.
// Called from AppEntry::installAreas(); again is harmless.
namespace AiSettingsArea {
void install();
} // namespace AiSettingsArea
