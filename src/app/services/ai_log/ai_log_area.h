#pragma once
// The AI log area: its start-up step (open the journal when a service token
// is stored). Called from AppEntry::installAreas(); idempotent.
namespace AiLogArea {
void install();
} // namespace AiLogArea
