// test-kind: widget
// The lifetime sweep (sweep/sweep_lifetime.h): part 1 of 3, run beside the
// other parts.
#include "sweep/sweep_app.h"
#include "sweep/sweep_lifetime.h"
#include "sweep/sweep_main.h"
#include "sweep/sweep_test.h"

#include <QtTest>

// Runs two lifetime checks over one share of their rows: each _data slot passes the part's index,
// counted from 0, and the number of parts, so (0, 3) is the first of three.
class TstLifetimeSweep : public SweepTest
{
    Q_OBJECT
private Q_SLOTS:
    void closedWhileLoading_data() { SweepLifetime::closedWhileLoadingData(0, 3); }
    void closedWhileLoading() { SweepLifetime::closedWhileLoading(); }
    void callbacksOutliveTheirScreen_data() { SweepLifetime::callbacksOutliveTheirScreenData(0, 3); }
    void callbacksOutliveTheirScreen() { SweepLifetime::callbacksOutliveTheirScreen(); }
};

SWEEP_MAIN(TstLifetimeSweep)
#include "tst_lifetime_sweep.moc"
