#pragma once
// The base of a sweep test: after each row the app is put back as the
// sweep left it, and a row slower than five seconds is named.
#include "sweep/sweep_app.h"

#include <QElapsedTimer>
#include <QObject>

class SweepTest : public QObject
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
};
