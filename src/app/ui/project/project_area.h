#pragma once
// The project area: the account flags the project screen reads, and the
// resets of its registries.
namespace ProjectArea {
// Installs the area; calling it again installs the same again.
void install();
} // namespace ProjectArea
