#pragma once
// The agent setup's screens: its setup window behind the views port (the
// AI settings, coding chats and express screens open it). Called from
// AppEntry::installAreas(); calling it again registers the same again.
namespace AgentSetupViewsArea {
void install();
// Ctrl+Shift+G: the Claude Code setup window (a preview when it is installed).
bool onSetupKey();
} // namespace AgentSetupViewsArea
