#pragma once
// The application shell plugs itself in: the root's first pages (the
// project tabs when a token is stored, else the sign-in screen), the side
// panel host around the page stack, the widget side of usage telemetry and
// the AI log shortcut (Ctrl+Shift+L, in its start-up slot). Called by
// AppEntry::installAreas(); again is harmless.
namespace ShellArea {

void install();

// What Ctrl+Shift+L does: toggles the AI log panel when the settings store
// is open and the AI log is enabled, or becomes enabled when asked to
// re-check its access. False lets the key go on to the focused control.
bool toggleAiLog();

} // namespace ShellArea
