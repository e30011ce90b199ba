// test-kind: widget
// The lifetime sweep (sweep/sweep_lifetime.h): part 3 of 3, run beside the
// other parts.
#include "sweep/sweep_app.h"
#include "sweep/sweep_lifetime.h"
#include "sweep/sweep_main.h"
#include "sweep/sweep_test.h"

#include <QtTest>

// Runs the same two lifetime checks over the last share of their rows: the index counts from 0, so
// part 3 passes 2, and both _data slots must name the same total of 3.
class TstLifetimeSweep3 : public SweepTest
{
    Q_OBJECT
private Q_SLOTS:
    void closedWhileLoading_data() { SweepLifetime::closedWhileLoadingData(2, 3); }
    void closedWhileLoading() { SweepLifetime::closedWhileLoading(); }
    void callbacksOutliveTheirScreen_data() { SweepLifetime::callbacksOutliveTheirScreenData(2, 3); }
    void callbacksOutliveTheirScreen() { SweepLifetime::callbacksOutliveTheirScreen(); }
};

SWEEP_MAIN(TstLifetimeSweep3)
#include "tst_lifetime_sweep_3.moc"
