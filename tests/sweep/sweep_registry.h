#pragma once
// The registry of the sweep tests: every screen, side panel, card, window
// and dialog of the program, one row each, opened on the demo data from
// where a user opens it. The three sweeps (tst_lifetime_sweep,
// tst_refresh_sweep, tst_layout_sweep) run over every row; a new screen,
// panel or dialog is covered by adding its row here in the same commit.
#include <QString>
#include <QWidget>

#include <functional>

class SweepApp;

enum class SweepKind {
    Screen, // a page of the root or a project tab
    Panel,  // a side panel
    Card,   // a part of a screen with a life of its own (timers, rows)
    Window, // a window over the root (an overlay or a top-level window)
    Dialog,
};

struct SweepRow
{
    QString name; // "tab/p1/files", "panel/settings", "dialog/materials", ...
    SweepKind kind = SweepKind::Screen;
    // Gets to the place it opens from, loaded (nothing: the projects list).
    std::function<void(SweepApp &)> reach;
    // Opens it there as the user does and returns it as soon as it is shown
    // (its loads may still run): the tab's page, the panel, the card, the
    // window or the dialog. Null when it did not open.
    std::function<QWidget *(SweepApp &)> open;
    // Fires its change signal once (nothing: its view states' changed(),
    // its running timers and its tab's load, see SweepProbe::refresh).
    std::function<void(SweepApp &, QWidget *)> refresh;
    // Closes it as the user does while it still loads (nothing: its tab
    // switched away, its panel closed, Escape on its dialog or window).
    std::function<void(SweepApp &, QWidget *)> close;
    // A button under it (its object name, or an expression matching it)
    // that the refresh sweep presses and releases across a refresh for real
    // ("" for none: a press is checked to survive without being released on
    // the button).
    QString press;
    // Widgets under it besides its controls (an expression for their object
    // names) that the refresh sweep holds to the same rule: while their
    // rows stay, they stay the same objects ("" for none).
    QString kept;
    // The project whose tab it lives in ("" for none).
    QString project;
    // The program's QDialog subclass it opens ("" for a plain QDialog or none).
    QString dialogClass;
};

namespace SweepRegistry {

// Every row, screens first, then cards, panels, windows and dialogs; with
// NOLVA_SWEEP_ROWS set, only the rows whose names match that expression
// (to look at a few rows by hand).
QList<SweepRow> rows();
// Every row, whatever NOLVA_SWEEP_ROWS says.
const QList<SweepRow> &all();
const SweepRow *find(const QString &name);

// The row's refresh, or the default one.
void refresh(const SweepRow &row, SweepApp &app, QWidget *shown);
// The row's close, or the default one for its kind.
void close(const SweepRow &row, SweepApp &app, QWidget *shown);

} // namespace SweepRegistry
