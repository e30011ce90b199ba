/*
 * Supplies the whole main() of a sweep program as a macro, so a test source only has to name its
 * test class. It ties together SweepApp, QApplication and QTest in one fixed order of start and
 * end.
 */
#pragma once
// main() of a sweep test: the offscreen screens before the application,
// the one program after the tests.
#include "sweep/sweep_app.h"

#include <QApplication>
#include <QTest>

// The inner braces destroy the test object before SweepApp::exit() runs, and QApplication goes
// last, when main() returns. The status lives outside the braces to survive them: QTest::qExec()
// gives 0 when no test failed, and that becomes the exit code. TestObject must be a QObject with a
// default constructor.
#define SWEEP_MAIN(TestObject)                                                                                         \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        SweepApp::prepareScreens();                                                                                    \
        QApplication app(argc, argv);                                                                                  \
        int status = 0;                                                                                                \
        {                                                                                                              \
            TestObject test;                                                                                           \
            status = QTest::qExec(&test, argc, argv);                                                                  \
        }                                                                                                              \
        SweepApp::exit();                                                                                              \
        return status;                                                                                                 \
    }
