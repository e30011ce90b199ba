// test-kind: widget
// The lifetime sweep (sweep/sweep_lifetime.h): part 1 of 3, run beside the
// other parts.
#include "sweep/sweep_app.h"
#include "sweep/sweep_lifetime.h"
#include "sweep/sweep_main.h"

#include <QElapsedTimer>
#include <QtTest>

class TstLifetimeSweep : public QObject
{
    Q_OBJECT
    QElapsedTimer _row;
private Q_SLOTS:
    void init() { _row.start(); }
    void cleanup()
    {
        SweepApp::instance().recover();
        if (_row.elapsed() > 5000)
            qInfo("slow row: %lld ms", _row.elapsed());
    }
    void closedWhileLoading_data() { SweepLifetime::closedWhileLoadingData(0, 3); }
    void closedWhileLoading() { SweepLifetime::closedWhileLoading(); }
    void callbacksOutliveTheirScreen_data() { SweepLifetime::callbacksOutliveTheirScreenData(0, 3); }
    void callbacksOutliveTheirScreen() { SweepLifetime::callbacksOutliveTheirScreen(); }
};

SWEEP_MAIN(TstLifetimeSweep)
#include "tst_lifetime_sweep.moc"
