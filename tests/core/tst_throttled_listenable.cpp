// The change throttle: immediate first notice, one per window, last change
// kept. Time moves only with the manual clock.
#include "core/throttled_listenable.h"
#include "support/manual_clock.h"

#include <QStandardPaths>
#include <QTest>

using namespace std::chrono_literals;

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
        ManualClock clock;
        Source a, b;
        ThrottledListenable throttle({&a, &b});
        QList<qint64> at;
        const auto start = clock.steady();
        throttle.addListener([&] { at << (clock.steady() - start).count(); });

        a.poke();
        QCOMPARE(at, QList<qint64>{0}); // the first change is passed on at once
        clock.advance(40ms);
        b.poke();
        clock.advance(40ms);
        a.poke();
        QCOMPARE(at.size(), 1);
        clock.advance(169ms);
        QCOMPARE(at.size(), 1);
        clock.advance(1ms);
        QCOMPARE(at, (QList<qint64>{0, 250})); // one for the burst, at the window's end
        // The second notice opened a window of its own; it closes quietly.
        QVERIFY(throttle.windowOpen());
        clock.advance(250ms);
        QVERIFY(!throttle.windowOpen());
        QCOMPARE(at.size(), 2);
    }

    void singleChangeNotifiesOnce()
    {
        ManualClock clock;
        Source a;
        ThrottledListenable throttle({&a});
        int heard = 0;
        throttle.addListener([&] { ++heard; });
        a.poke();
        QVERIFY(throttle.windowOpen());
        clock.advance(ThrottledListenable::window);
        QVERIFY(!throttle.windowOpen());
        QCOMPARE(heard, 1);
        // The next change after a quiet window is passed on at once again.
        a.poke();
        QCOMPARE(heard, 2);
    }

    void steadyStreamKeepsTheLastChange()
    {
        ManualClock clock;
        Source a;
        ThrottledListenable throttle({&a});
        QList<qint64> at;
        const auto start = clock.steady();
        throttle.addListener([&] { at << (clock.steady() - start).count(); });
        // A change every 30 ms for a second: one notice per window.
        for (int i = 0; i < 34; ++i) {
            a.poke();
            clock.advance(30ms);
        }
        QCOMPARE(at, (QList<qint64>{0, 250, 500, 750, 1000}));
        // The changes made after the last notice are not dropped.
        a.poke();
        clock.advance(250ms);
        QCOMPARE(at.last(), 1250);
        clock.advance(250ms);
        QVERIFY(!throttle.windowOpen());
        QCOMPARE(at.size(), 6);
    }

    void lastListenerGoneStopsEverything()
    {
        ManualClock clock;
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
        clock.advance(1s);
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
