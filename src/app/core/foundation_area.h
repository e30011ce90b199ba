#pragma once
// The foundation's own registrations: the bench switch shortcut among the
// start-up steps and the settings writes among the last steps of the exit.
namespace FoundationArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace FoundationArea
