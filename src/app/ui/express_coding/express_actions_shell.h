#pragma once
// The shell's side of the express action queue: its flush hook.
namespace ExpressActionsShellArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace ExpressActionsShellArea
