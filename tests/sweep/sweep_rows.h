#pragma once
// The rows of the sweep registry, by kind (sweep_rows_*.cpp), and the small
// helpers they open things with.
#include "services/navigation/project_tab.h"
#include "sweep/sweep_registry.h"

#include <QList>
#include <QString>

class QAbstractButton;

namespace SweepRows {

QList<SweepRow> screens();
QList<SweepRow> cards();
QList<SweepRow> panels();
QList<SweepRow> windows();
QList<SweepRow> dialogs();

// The visible, enabled button named `name` under `scope`, waited for.
QAbstractButton *button(QWidget *scope, const QString &name, int timeoutMs = 10000);
// Clicks it; false when there is none.
bool click(QWidget *scope, const QString &name);
// Clicks the button and returns the window named `window` it opens.
QWidget *clickOpen(QWidget *scope, const QString &name, const QString &window);

} // namespace SweepRows
