#pragma once
// Registers the "Промо" tab of the project screen.
namespace PromoArea {
void install();
} // namespace PromoArea
