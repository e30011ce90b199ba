#pragma once
// What the express tab's widgets start on its state and answer with
// dialogs: an action card pressed in "Требует действия", fixing the
// version and the decision on the plan's scope. Dialogs open over the tab
// (never over a block that an update may rebuild).
class ExpressScreenState;
class QWidget;
class QString;

namespace ExpressScreenOps {

// An action card pressed in the pending-actions panel: the step of the
// card unfolds and scrolls into view, and some cards go on by themselves
// ("critic" opens the critic dialog, "run/environment" starts the
// version's launch, "setup/…" makes the agent ready).
void focusAction(ExpressScreenState &state, const QString &key);
// Fixes the current version; its dialogs open over the tab holding `context`.
void fix(ExpressScreenState &state, QWidget *context);
// Opens the decision on the plan's scope when this user builds here and nothing runs.
void reviewPlanScope(ExpressScreenState &state, QWidget *context);
// The widget dialogs of the tab holding `context` open over: the tab itself, else `context`.
QWidget *dialogHost(QWidget *context);

} // namespace ExpressScreenOps
