#pragma once
// The git synchronisation's registrations: the project screen's folder
// sync hook (watch, unwatch, poke and the sync alert, over AutoSync).
namespace GitSyncArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace GitSyncArea
