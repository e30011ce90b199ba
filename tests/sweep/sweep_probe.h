#pragma once
// What the sweeps look at in a widget tree: its controls, its change
// signals and timers, and what a user would see wrong in its layout.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace SweepProbe {

// A widget the user works with: a button, a field, a list, a slider, a
// widget of our own marked pressable (build::pressable), a label showing a
// link (not the scroll bars and inner parts of another control).
bool isControl(const QWidget *widget);
// The controls under `root` shown now.
QList<QWidget *> controls(const QWidget *root);
// "objectName «text»" (or the class for a widget without a name, under its
// nearest named ancestor).
QString describe(const QWidget *widget);

// Emits changed() (or stateChanged()) of every non-widget object under
// `root` that has one: the view states its screens render.
void emitStates(QWidget *root);
// Asks every project tab screen under `root` to load again.
void reloadTabs(QWidget *root);
// Fires every running timer (ClockTimer) under `root` once.
void tickTimers(QWidget *root);
// All three: what a refresh of a screen from outside looks like.
void refresh(QWidget *root);

// Layout faults under `root`, each "<kind>: <widget> — <details>" with kind
// "outside" (a control neither in the visible area nor in a scroll area
// that can reach it), "squeezed" (a control smaller than it needs),
// "overlap" (two sibling widgets of one layout on top of each other) and
// "cut" (a label narrower or lower than its text, not elided).
QStringList layoutFindings(const QWidget *root);
// A window whose frame runs off its screen's available area.
QStringList screenFindings(const QWidget *window);

} // namespace SweepProbe
