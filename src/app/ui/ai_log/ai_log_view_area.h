#pragma once
// The AI log panel plugs itself in: its page in the shell's side panel and
// its shortcut in the start-up slot AiLogShortcut. Called from
// AppEntry::installAreas(); again is harmless.
namespace AiLogViewArea {
void install();
} // namespace AiLogViewArea
