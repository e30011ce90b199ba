// Timers on the installed clock: the system clock and a manual one.
#include "core/clock.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/spin.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

using namespace std::chrono_literals;

// Cases that declare a ManualClock run on it until it leaves scope, and there time moves only
// through advance(). The rest use the system clock and really wait.
class TestClock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void manualTimersFireInTimeOrder();
    void repeatingTimerAndStop();
    void singleShotDiesWithContext();
    void sleepOnManualClock();
    void systemClockFires();
    void timerOutlivesManualClock();
    void systemMillisecondsMatchTheLocalTime();
    void pinnedTimeZone_data();
    void pinnedTimeZone();
};

void TestClock::timerOutlivesManualClock()
{
    ClockTimer timer;
    {
        ManualClock clock;
        timer.start(1s);
        QVERIFY(timer.isActive());
    }
    // The clock is gone: the timer is stopped and restarts on the system clock.
    QVERIFY(!timer.isActive());
    timer.setSingleShot(true);
    QSignalSpy spy(&timer, &ClockTimer::timeout);
    timer.start(10ms);
    QVERIFY(spy.wait(5000));
}

void TestClock::manualTimersFireInTimeOrder()
{
    ManualClock clock;
    QStringList fired;
    ClockTimer late, early, same;
    for (auto [timer, name] : {std::pair{&late, "late"}, {&early, "early"}, {&same, "same"}}) {
        timer->setSingleShot(true);
        // fired is captured by reference and declared before the timers, so the timers and their
        // connections are destroyed first.
        connect(timer, &ClockTimer::timeout, this, [&fired, name = QString::fromLatin1(name)] { fired << name; });
    }
    const QDateTime start = clock.now();
    // The latest timer is started first, so starting order alone cannot give the expected result.
    // early and same fall due together, and the tie goes to the one started first.
    late.start(5000ms);
    early.start(1000ms);
    same.start(1000ms);
    QCOMPARE(early.remaining(), 1000ms);

    clock.advance(999ms);
    QVERIFY(fired.isEmpty());
    clock.advance(1ms);
    QCOMPARE(fired, (QStringList{"early", "same"}));
    QVERIFY(!early.isActive());
    QVERIFY(late.isActive());
    QCOMPARE(clock.now(), start.addMSecs(1000));

    // The clock stands at 1 s, so this passes the 5 s of late and ends at 11 s, not at the moment
    // the last timer fired.
    clock.advance(10s);
    QCOMPARE(fired, (QStringList{"early", "same", "late"}));
    QCOMPARE(clock.armedCount(), 0);
    QCOMPARE(clock.now(), start.addSecs(11));
}

void TestClock::repeatingTimerAndStop()
{
    ManualClock clock;
    ClockTimer tick;
    tick.setInterval(15s);
    int count = 0;
    connect(&tick, &ClockTimer::timeout, this, [&] {
        // One minute holds four ticks, at 15, 30, 45 and 60 s. Stopping from inside the third must
        // also keep the fourth from firing within the same advance().
        if (++count == 3)
            tick.stop();
    });
    tick.start();
    clock.advance(1min);
    QCOMPARE(count, 3);
    QVERIFY(!tick.isActive());

    // A timer deleted while armed never fires and leaves nothing armed.
    auto *gone = new ClockTimer;
    gone->start(1s);
    delete gone;
    QCOMPARE(clock.armedCount(), 0);
}

void TestClock::singleShotDiesWithContext()
{
    ManualClock clock;
    int calls = 0;
    auto *context = new QObject;
    Clock::singleShot(2s, context, [&] { ++calls; });
    Clock::singleShot(1s, this, [&] { ++calls; });
    delete context;
    // This passes both due times, 1 s and 2 s, so a count of 1 means the deleted context took its
    // callback with it.
    clock.advance(5s);
    QCOMPARE(calls, 1);
}

void TestClock::sleepOnManualClock()
{
    ManualClock clock;
    bool woke = false;
    // The flag is a parameter because parameters are copied into the coroutine frame, while
    // captures would stay in the lambda object.
    auto sleeper = [](bool *flag) -> QCoro::Task<void> {
        auto pause = Clock::sleep(std::chrono::minutes(5));
        co_await std::move(pause);
        *flag = true;
    };
    // A QCoro task starts running when called, so the five-minute sleep is armed here, before the
    // clock moves: 4 + 1 minutes wake it exactly.
    auto task = sleeper(&woke);
    clock.advance(std::chrono::minutes(4));
    QVERIFY(!woke);
    clock.advance(std::chrono::minutes(1));
    QVERIFY(woke);
}

void TestClock::systemClockFires()
{
    QVERIFY(dynamic_cast<ManualClock *>(Clock::instance()) == nullptr);
    ClockTimer timer;
    timer.setSingleShot(true);
    QSignalSpy spy(&timer, &ClockTimer::timeout);
    const Stopwatch watch;
    timer.start(20ms);
    QVERIFY(spy.wait(5000));
    QVERIFY(watch.elapsed() >= 19ms);
    QVERIFY(!timer.isActive());
}

void TestClock::systemMillisecondsMatchTheLocalTime()
{
    // The readings must be taken in this order: the check expects each to be no earlier than the
    // one before.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 ms = Clock::instance()->nowMs();
    const qint64 local = Clock::instance()->now().toMSecsSinceEpoch();
    QVERIFY(ms >= before && local >= ms && local - ms < 1000);
}

// TZ takes the zone's name only from a link into a zoneinfo folder, and
// never replaces a TZ the user set.
void TestClock::pinnedTimeZone_data()
{
    QTest::addColumn<QString>("target"); // under the temporary folder; "" a plain file
    QTest::addColumn<QByteArray>("preset");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("zone") << "share/zoneinfo/Europe/Moscow" << QByteArray() << QByteArray("Europe/Moscow");
    QTest::newRow("posix zone") << "zoneinfo/posix/Asia/Tokyo" << QByteArray() << QByteArray("posix/Asia/Tokyo");
    QTest::newRow("user's TZ") << "zoneinfo/Europe/Moscow" << QByteArray("Asia/Omsk") << QByteArray("Asia/Omsk");
    QTest::newRow("plain file") << "" << QByteArray() << QByteArray();
    QTest::newRow("not zoneinfo") << "etc/UTC" << QByteArray() << QByteArray();
    QTest::newRow("odd name") << "zoneinfo/Europe/Mos cow;x" << QByteArray() << QByteArray();
}

void TestClock::pinnedTimeZone()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, preset);
    QFETCH(QByteArray, expected);
    const QByteArray saved = qgetenv("TZ");
    // qgetenv() returns an empty array for an unset variable and for an empty one, so
    // std::getenv() decides between restoring and unsetting.
    const bool hadTz = std::getenv("TZ") != nullptr;
    QTemporaryDir dir;
    const QString link = dir.filePath("localtime");
    if (target.isEmpty()) {
        QFile plain(link);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else {
        const QString file = dir.filePath(target);
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile zone(file);
        QVERIFY(zone.open(QIODevice::WriteOnly));
        zone.close();
        // The target file is empty: the name has to come from the link's path, where
        // share/zoneinfo/Europe/Moscow gives Europe/Moscow.
        QVERIFY(QFile::link(file, link));
    }
    if (preset.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", preset);
    pinLocalTimeZone(QFile::encodeName(link).constData());
    const QByteArray got = qgetenv("TZ");
    // TZ is put back before the comparison, since a failing QCOMPARE returns at once and would
    // leave the changed value to later cases.
    if (hadTz)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
