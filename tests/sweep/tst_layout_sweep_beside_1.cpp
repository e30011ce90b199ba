// test-kind: widget
// The layout sweep over each tab with each side panel open beside it
// (sweep/sweep_layout.h): part 1 of 3, run beside the other parts.
#include "sweep/sweep_app.h"
#include "sweep/sweep_layout.h"
#include "sweep/sweep_main.h"
#include "sweep/sweep_test.h"

#include <QtTest>

class TstLayoutSweepBeside1 : public SweepTest
{
    Q_OBJECT
private Q_SLOTS:
    void fits_data() { SweepLayout::fitsBesideData(0, 3); }
    void fits() { SweepLayout::fits(); }
};

SWEEP_MAIN(TstLayoutSweepBeside1)
#include "tst_layout_sweep_beside_1.moc"
