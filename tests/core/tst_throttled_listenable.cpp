// The change throttle: immediate first notice, one per window, last change kept.
#include "core/throttled_listenable.h"
#include "support/spin.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

class Source : public QObject
{
    Q_OBJECT
public:
    void poke() { Q_EMIT changed(); }
Q_SIGNALS:
    void changed();
};

class TestThrottledListenable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void burstGivesOneAtOnceAndOneAtWindowEnd()
    {
        Source a, b;
        ThrottledListenable throttle({&a, &b});
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        throttle.addListener([&] { at << clock.elapsed(); });

        a.poke();
        QCOMPARE(at.size(), 1); // the first change is passed on at once
        b.poke();
        a.poke();
        QCOMPARE(at.size(), 1);
        QVERIFY(spinUntil([&] { return at.size() == 2; }));
        QVERIFY2(at[1] - at[0] >= 200, qPrintable(QString::number(at[1] - at[0])));
        // The second notice opened a window of its own; it closes quietly.
        QVERIFY(spinUntil([&] { return !throttle.windowOpen(); }));
        QCOMPARE(at.size(), 2);
    }

    void singleChangeNotifiesOnce()
    {
        Source a;
        ThrottledListenable throttle({&a});
        int heard = 0;
        throttle.addListener([&] { ++heard; });
        a.poke();
        QVERIFY(throttle.windowOpen());
        QVERIFY(spinUntil([&] { return !throttle.windowOpen(); }));
        QCOMPARE(heard, 1);
        // The next change after a quiet window is passed on at once again.
        a.poke();
        QCOMPARE(heard, 2);
    }

    void steadyStreamKeepsTheLastChange()
    {
        Source a;
        ThrottledListenable throttle({&a});
        int heard = 0;
        throttle.addListener([&] { ++heard; });
        // Changes keep coming until three notices went out.
        while (heard < 3) {
            a.poke();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // The changes made after the third notice are not dropped.
        a.poke();
        const int beforeQuiet = heard;
        QVERIFY(throttle.windowOpen());
        QVERIFY(spinUntil([&] { return heard == beforeQuiet + 1; }));
        QVERIFY(spinUntil([&] { return !throttle.windowOpen(); }));
        QCOMPARE(heard, beforeQuiet + 1);
    }

    void lastListenerGoneStopsEverything()
    {
        Source a;
        ThrottledListenable throttle({&a});
        QVERIFY(!throttle.attached());
        int heard = 0;
        const int id = throttle.addListener([&] { ++heard; });
        QVERIFY(throttle.attached());
        a.poke();
        a.poke(); // pending inside the open window
        throttle.removeListener(id);
        QVERIFY(!throttle.attached());
        QVERIFY(!throttle.windowOpen());
        a.poke();
        QTest::qWait(400);
        QCOMPARE(heard, 1);

        // A new listener attaches again and hears the next change at once.
        throttle.addListener([&] { ++heard; });
        a.poke();
        QCOMPARE(heard, 2);
        throttle.dispose();
        QVERIFY(!throttle.attached());
        a.poke();
        QCOMPARE(heard, 2);
    }

    void listenerMayRemoveItself()
    {
        Source a;
        ThrottledListenable throttle({&a});
        int first = 0, second = 0;
        int firstId = 0;
        firstId = throttle.addListener([&] {
            ++first;
            throttle.removeListener(firstId);
        });
        throttle.addListener([&] { ++second; });
        a.poke();
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
        QVERIFY(throttle.attached());
    }
};

QTEST_GUILESS_MAIN(TestThrottledListenable)
#include "tst_throttled_listenable.moc"
