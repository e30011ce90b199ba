#pragma once
// The express build's registrations: the exit guard's work lines and stop
// step of the running builds, and the project tabs' work status of a build.
namespace ExpressBuildArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace ExpressBuildArea
