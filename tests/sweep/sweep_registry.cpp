/*
 * Joins the row lists into one table, built on first use, then filters it, finds rows by name and
 * runs a row's refresh or close. A function set in the row wins; otherwise refresh falls back to
 * SweepProbe and close takes the way out that fits the row's kind. Pointers from find() lead into
 * the static table and stay valid while it lives.
 */
#include "sweep/sweep_registry.h"

#include "sweep/sweep_app.h"
#include "sweep/sweep_probe.h"
#include "sweep/sweep_rows.h"

#include <QApplication>
#include <QDialog>
#include <QRegularExpression>
#include <QTest>

namespace SweepRegistry {

const QList<SweepRow> &all()
{
    static const QList<SweepRow> list = [] {
        QList<SweepRow> rows;
        rows << SweepRows::screens() << SweepRows::cards() << SweepRows::selectionCards() << SweepRows::panels()
             << SweepRows::windows() << SweepRows::dialogs() << SweepRows::namedDialogs() << SweepRows::namedDialogsA()
             << SweepRows::namedDialogsB() << SweepRows::namedDialogsC() << SweepRows::namedDialogsD()
             << SweepRows::namedDialogsE() << SweepRows::namedDialogsF() << SweepRows::namedDialogsG()
             << SweepRows::namedDialogsH() << SweepRows::states();
        return rows;
    }();
    return list;
}

QList<SweepRow> rows()
{
    const QString only = qEnvironmentVariable("NOLVA_SWEEP_ROWS");
    if (only.isEmpty())
        return all();
    // The match is unanchored: "express" also selects "dialog/deploy-dev" only if that name
    // contained it, while "dialog/express" selects "dialog/express-brief".
    const QRegularExpression pattern(only);
    QList<SweepRow> out;
    for (const SweepRow &row : all())
        if (pattern.match(row.name).hasMatch())
            out << row;
    return out;
}

const SweepRow *find(const QString &name)
{
    for (const SweepRow &row : all())
        if (row.name == name)
            return &row;
    return nullptr;
}

void refresh(const SweepRow &row, SweepApp &app, QWidget *shown)
{
    if (row.refresh)
        row.refresh(app, shown);
    else if (shown)
        SweepProbe::refresh(shown);
}

void close(const SweepRow &row, SweepApp &app, QWidget *shown)
{
    if (row.close) {
        row.close(app, shown);
        return;
    }
    switch (row.kind) {
    case SweepKind::Screen:
    case SweepKind::Card:
        // A row that names no project goes back to the projects list instead.
        if (!row.project.isEmpty()) {
            // Another tab of the project takes the tab's place.
            app.selectTab(row.project, app.otherTab(row.project, app.currentTab(row.project)));
            return;
        }
        app.home();
        return;
    case SweepKind::Panel:
        app.closeWindows();
        return;
    case SweepKind::Window:
    case SweepKind::Dialog:
        if (shown && shown->isVisible()) {
            QWidget *window = shown->window();
            // Escape goes to the focused widget, as a real key press would, or to the window when
            // nothing has focus.
            QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
        }
        return;
    }
}

} // namespace SweepRegistry
