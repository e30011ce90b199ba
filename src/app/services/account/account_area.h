#pragma once
// The account's registrations: its refresh among the start-up steps.
namespace AccountArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace AccountArea
