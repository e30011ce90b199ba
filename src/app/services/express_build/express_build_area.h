#pragma once
// The express build's registrations: the exit guard's work lines and stop
// step of the running builds, the project tabs' work status of a build, and
// a run's environment problem as an action card.
namespace ExpressBuildArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace ExpressBuildArea
