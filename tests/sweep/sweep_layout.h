#pragma once
// The layout sweep: every row of the registry laid out on the demo data in
// a window of 1000×700 and of 1600×1000 on a screen of that size. Its two
// programs share these test bodies: tst_layout_sweep (screens, cards and
// side panels) and tst_layout_sweep_dialogs (windows and dialogs).

namespace SweepLayout {

enum class Part {
    Frames, // screens, cards and side panels
    Over,   // windows and dialogs
};

// fits(): the data table of the part's rows at both sizes.
void fitsData(Part part);
// One row at one size: each control shown lies in the visible area or in
// a scroll area that can reach it, no two siblings of a layout overlap, no
// label is cut without an ellipsis, and a window or dialog stays inside its
// screen (and is the dialog class its row names).
void fits();
// Every tab of both demo projects (and every chats section) has its row.
void everyTabRegistered();
// Every dialog class of the program has a row naming it.
void everyDialogRegistered();
// Every dialog name the sources give is the telemetry layer of a window a
// row opened in fits() (run after fits() over every row of windows and
// dialogs; skipped otherwise).
void everyDialogNameOpened();

} // namespace SweepLayout
