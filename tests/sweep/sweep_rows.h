#pragma once
// The rows of the sweep registry, by kind (sweep_rows_*.cpp), and the small
// helpers they open things with.
#include "core/async.h"
#include "models/project.h"
#include "services/navigation/project_tab.h"
#include "sweep/sweep_registry.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QAbstractButton;
class QDialog;

namespace SweepRows {

QList<SweepRow> screens();
QList<SweepRow> cards();
// Cards whose refresh moves a selection (sweep_rows_selection.cpp).
QList<SweepRow> selectionCards();
QList<SweepRow> panels();
QList<SweepRow> windows();
QList<SweepRow> dialogs();
// The dialogs made by a function from a plain QDialog or a QMessageBox.
QList<SweepRow> namedDialogs();
QList<SweepRow> namedDialogsA();
QList<SweepRow> namedDialogsB();
QList<SweepRow> namedDialogsC();
QList<SweepRow> namedDialogsD();
QList<SweepRow> namedDialogsE();
QList<SweepRow> namedDialogsF();
QList<SweepRow> namedDialogsG();
QList<SweepRow> namedDialogsH();
// Screens and dialogs in the states a failure leaves and with the longest
// texts the service may send.
QList<SweepRow> states();

// The visible, enabled button named `name` under `scope`, waited for.
QAbstractButton *button(QWidget *scope, const QString &name, int timeoutMs = 10000);
// Clicks it; false when there is none.
bool click(QWidget *scope, const QString &name);
// Clicks the button and returns the window named `window` it opens.
QWidget *clickOpen(QWidget *scope, const QString &name, const QString &window);

// The open project `id`.
Project projectOf(const QString &id);
// A file of the project's folder with a little Markdown; its path.
QString folderFile(SweepApp &app, const QString &project, const QString &name);
// The system's file picker set to answer two such notes of p1.
void pickTwoNotes(SweepApp &app);
// The page itself when it is a `Screen`, else the first one in it.
template<typename Screen>
Screen *screenOf(QWidget *page)
{
    auto *screen = qobject_cast<Screen *>(page);
    return screen ? screen : page ? page->findChild<Screen *>() : nullptr;
}
// A dialog opened over a tab: the tab is shown and loaded first, then
// `action` opens the dialog over the tab's page.
SweepRow overTab(const QString &name, const QString &project, ProjectTabId tab, const QString &section,
                 std::function<void(SweepApp &, QWidget *page)> action);
// A dialog opened over the projects list.
SweepRow overList(const QString &name, std::function<void(SweepApp &, QWidget *list)> action);
// Clicks `button` on the page.
std::function<void(SweepApp &, QWidget *)> clicking(const QString &button);
// A dialog made by its constructor, as its opener makes it, shown over `page`.
void shownOver(QDialog *dialog);

// Runs the awaiting call that shows a dialog, detached from the page.
template<typename T>
std::function<void(SweepApp &, QWidget *)> showing(std::function<QCoro::Task<T>(SweepApp &, QWidget *)> show)
{
    return [show](SweepApp &app, QWidget *page) { detach(show(app, page), page, QStringLiteral("sweep: dialog")); };
}

} // namespace SweepRows
