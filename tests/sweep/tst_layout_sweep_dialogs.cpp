// test-kind: widget
// The layout sweep over every window and dialog of the registry
// (sweep/sweep_layout.h), and the checks that every dialog of the program
// has its row: by its class, and by the telemetry name it opens under.
#include "sweep/sweep_app.h"
#include "sweep/sweep_layout.h"
#include "sweep/sweep_main.h"

#include <QElapsedTimer>
#include <QtTest>

class TstLayoutSweepDialogs : public QObject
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
    void fits_data() { SweepLayout::fitsData(SweepLayout::Part::Over); }
    void fits() { SweepLayout::fits(); }
    void everyDialogRegistered() { SweepLayout::everyDialogRegistered(); }
    void everyDialogNameOpened() { SweepLayout::everyDialogNameOpened(); }
};

SWEEP_MAIN(TstLayoutSweepDialogs)
#include "tst_layout_sweep_dialogs.moc"
