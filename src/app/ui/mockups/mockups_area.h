#pragma once

// Registers the prototype tab as the "Прототип" part of "Прототип и дизайн".
namespace MockupsArea {
void install();
} // namespace MockupsArea
