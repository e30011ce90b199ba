#pragma once
// The project area: the project screen as the page of every open project
// tab, the account flags it reads, and the resets of its registries.
namespace ProjectArea {
// Installs the area; calling it again installs the same again.
void install();
} // namespace ProjectArea
