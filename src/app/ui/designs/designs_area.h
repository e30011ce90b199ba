#pragma once
// The design half of "Прототип и дизайн": registers the "Дизайн" part.
namespace DesignsArea {
void install();
}
