#pragma once
// Ctrl+Shift+L (the Command key of other platforms is Control here; Super
// does not count) opens and closes the AI log panel from anywhere in the
// program. Key-repeat and other combinations pass on to the focused control.
namespace AiLogHotkey {

// Installs the handler once per process; later calls do nothing.
void listen();

// What the key does: with the settings store open and the journal enabled
// (or enabled by a fresh access check), toggles the panel and answers true;
// otherwise answers false and the key goes on.
bool onKey();

} // namespace AiLogHotkey
