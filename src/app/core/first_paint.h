#pragma once
// Runs a function once a widget has been painted for the first time, from
// the event loop right after that paint: work the first frame need not
// wait for goes there. Nothing runs when the widget goes first.
#include <functional>

class QObject;

namespace FirstPaint {
void then(QObject *widget, std::function<void()> fn);
} // namespace FirstPaint
