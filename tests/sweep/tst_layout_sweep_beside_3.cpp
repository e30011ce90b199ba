// test-kind: widget
// The layout sweep over each tab with each side panel open beside it
// (sweep/sweep_layout.h): part 3 of 3, run beside the other parts.
#include "sweep/sweep_app.h"
#include "sweep/sweep_layout.h"
#include "sweep/sweep_main.h"
#include "sweep/sweep_test.h"

#include <QtTest>

class TstLayoutSweepBeside3 : public SweepTest
{
    Q_OBJECT
private Q_SLOTS:
    void fits_data() { SweepLayout::fitsBesideData(2, 3); }
    void fits() { SweepLayout::fits(); }
};

SWEEP_MAIN(TstLayoutSweepBeside3)
#include "tst_layout_sweep_beside_3.moc"
