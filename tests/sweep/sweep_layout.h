#pragma once
// The layout sweep: every row of the registry laid out on the demo data in
// a window of 1000×700 and of 1600×1000 on a screen of that size. Its
// programs share these test bodies: tst_layout_sweep (screens, cards and
// side panels), tst_layout_sweep_dialogs (windows and dialogs) and
// tst_layout_sweep_beside_<n> (each tab with each side panel open beside it).

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace SweepLayout {

enum class Part {
    Frames, // screens, cards and side panels
    Over,   // windows and dialogs
};

// fits(): the data table of the part's rows at both sizes.
void fitsData(Part part);
// fits(): every tab of both demo projects and every card of a tab, with
// each side panel of the registry open beside it, at both sizes; of these
// pairs the ones whose place in the list is `shard` modulo `shards`, so
// that several programs run them side by side.
void fitsBesideData(int shard, int shards);
// One row at one size (with a side panel opened beside it after it is
// shown): each control shown lies in the visible area or in a scroll area
// that can reach it, no two siblings of a layout overlap, no label is cut
// without an ellipsis, a label cut with one carries its whole text in its
// tool tip, no content that cannot scroll sideways goes under its scroll
// area's bar, and a window or dialog stays inside its screen (and is the
// dialog class its row names).
void fits();
// Every tab of both demo projects (and every chats section) has its row.
void everyTabRegistered();
// The dialogs the sources under `root` build (scripts/list-dialogs):
// classes and names with where they are built, the places of dialogs
// without a name, and why the listing failed ("" when it did not).
struct DialogList
{
    QHash<QString, QString> classes;
    QHash<QString, QString> names;
    QStringList unnamed;
    QString failure;
};
DialogList listDialogs(const QString &root);
// What of `list` no row reaches: dialogs without a name, classes not in
// `classes`, names whose layer is not in `layers`.
QStringList unregistered(const DialogList &list, const QSet<QString> &classes, const QSet<QString> &layers);
// The dialog classes the registry's rows name.
QSet<QString> classesNamed();
// Every dialog class of the program has a row naming it.
void everyDialogRegistered();
// Every dialog the sources build has a name, and every name is the telemetry layer of a window a
// row opened in fits() (run after fits() over every row of windows and
// dialogs; skipped otherwise).
void everyDialogNameOpened();

} // namespace SweepLayout
