#pragma once
// The mouse wheel over a closed combo box or a spin box that does not have
// the keyboard focus scrolls the scroll area around it instead of changing
// the value: a user scrolling a panel never changes a setting by passing
// over it. Clicked or tabbed into, the control takes the wheel as usual;
// the wheel alone no longer gives it the focus. One filter for the whole
// application. GUI thread only.
class QWidget;

namespace WheelGuard {

// Installs the filter on the application once; later calls do nothing.
void install();

// The combo box or spin box that a wheel over `widget` would change (the
// control itself or the line edit inside it); null for any other widget.
QWidget *controlOf(QWidget *widget);

} // namespace WheelGuard
