#pragma once
// The local data's registrations: the local store's document downloads and
// recording uploads, and the project paths' design ids, over the service.
namespace LocalDataArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace LocalDataArea
