// test-kind: widget
// The layout sweep over every screen, card and side panel of the registry
// (sweep/sweep_layout.h); windows and dialogs are tst_layout_sweep_dialogs.
#include "sweep/sweep_app.h"
#include "sweep/sweep_layout.h"
#include "sweep/sweep_main.h"
#include "sweep/sweep_test.h"

#include <QtTest>

class TstLayoutSweep : public SweepTest
{
    Q_OBJECT
private Q_SLOTS:
    void fits_data() { SweepLayout::fitsData(SweepLayout::Part::Frames); }
    void fits() { SweepLayout::fits(); }
    void everyTabRegistered() { SweepLayout::everyTabRegistered(); }
};

SWEEP_MAIN(TstLayoutSweep)
#include "tst_layout_sweep.moc"
