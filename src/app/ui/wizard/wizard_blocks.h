#pragma once
// The blocks of the wizard's phase card. A small block is built whole when
// its stamp (what it is drawn from) changes; a block with long lists gives
// its keyed items, which the card's KeyedColumn keeps, updates and builds
// again one by one. They keep no state of their own: what they start runs
// through WizardScreen::act, which marks the operation, reports and reloads.
#include "models/wizard_records.h"
#include "ui/wizard/wizard_keyed.h"

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;
class WizardScreen;

namespace WizardColors {
QColor green();  // done and positive marks
QColor blue();   // current and selected
QColor grey();   // secondary, not yet reached
QColor red();    // failures and blocking marks
QColor amber();  // warnings
QColor orange(); // the conclusion's round line and stuck heading
} // namespace WizardColors

namespace WizardBlocks {

// A small fully rounded label: the text at size 12 in the colour, on the
// colour at 12 %.
QLabel *chip(const QString &text, const QColor &color);
// A themed panel with a 12-radius border.
QFrame *card(const QString &objectName);
// A title line at size 16, bold.
QLabel *title(const QString &text);
QWidget *divider(int height = 28);

// The stage gate of a phase; nullptr when it shows nothing.
QWidget *gate(WizardScreen &screen, const WizardPhase &phase, const WizardRecord &wizard);
Stamp gateStamp(WizardScreen &screen, const WizardPhase &phase, const WizardRecord &wizard);
// The state text that follows a gate item's label.
QString gateState(const WizardGateItem &item);
// "черновик" for "draft" and so on; other codes as they come.
QString documentStatus(const QString &code);

QWidget *interview(WizardScreen &screen, const WizardRecord &wizard, const WizardPhase &phase);
Stamp interviewStamp(WizardScreen &screen, const WizardRecord &wizard, const WizardPhase &phase);
QWidget *prep(WizardScreen &screen, const WizardRecord &wizard);
Stamp prepStamp(WizardScreen &screen, const WizardRecord &wizard);
// The one-line description of a preparation run.
QString runLine(const PrepRun &run);

// The development track box.
QWidget *devTrack(WizardScreen &screen, const WizardDevelopment &development);
Stamp trackStamp(WizardScreen &screen, const WizardDevelopment &development);
// "done", "now" or "todo" of the track's step tied to `code`.
QString stepState(const QString &step, const QString &code);
// "Эпики и задачи →".
QWidget *toTasks(WizardScreen &screen);

QList<KeyedItem> documents(WizardScreen &screen, const WizardPhase &phase);
// Runs the document generation of an entry after a confirmation.
void generate(WizardScreen &screen, const WizardDocument &document);

QList<KeyedItem> review(WizardScreen &screen, const WizardRecord &wizard, bool withChanges);
// The full reconciliation's button, following it in place, and the agent's
// output while it runs for the screen's project; nullptr without reviews.
QPushButton *fullReviewButton(WizardScreen &screen);
QWidget *fullReviewOutput(WizardScreen &screen);
QWidget *conclusion(WizardScreen &screen);

QList<KeyedItem> changes(WizardScreen &screen);
// Fetches the full change record, shows its dialog and carries out the result.
void openChange(WizardScreen &screen, const WizardChangeRow &change);

QList<KeyedItem> components(WizardScreen &screen, const WizardRecord &wizard);
QWidget *mockups(WizardScreen &screen, const WizardRecord &wizard);
Stamp mockupsStamp(const WizardRecord &wizard);

} // namespace WizardBlocks
