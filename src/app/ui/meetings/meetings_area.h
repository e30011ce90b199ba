#pragma once
// The meetings area: the local meeting recording, its list and player, and
// the server video views. install() binds Control+Shift+M to the meetings
// dialog of the project in front and stops a running local recording when
// the program quits.
#include <QKeyCombination>

namespace MeetingsArea {
inline constexpr QKeyCombination meetingsKeys{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_M};
void install();
} // namespace MeetingsArea
