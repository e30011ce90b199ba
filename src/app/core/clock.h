#pragma once
// Time and timers of the program. Every service that waits, polls or stamps
// takes its time and its timers from here, so a test can install a manual
// clock and move time by hand instead of sleeping.
//
// GUI thread only. A ClockTimer belongs to the clock that was installed when
// it was started; installing another clock does not move running timers.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class ClockTimer;

class Clock
{
public:
    virtual ~Clock();

    // Wall-clock time (local time zone).
    virtual QDateTime now() const = 0;
    // Milliseconds since the epoch of now().
    virtual qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    // Monotonic time since an arbitrary start; never goes back.
    virtual std::chrono::milliseconds steady() const = 0;

    // The installed clock: the system clock unless a test installed another.
    static Clock *instance();
    // Installs a clock (tests); nullptr goes back to the system clock. The
    // caller keeps ownership and uninstalls it before deleting it.
    static void install(Clock *clock);

    // Calls fn once after delay, unless context is deleted first.
    static void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn);
    // Completes after delay. A member coroutine guards its object after it.
    static QCoro::Task<void> sleep(std::chrono::milliseconds delay);

protected:
    friend class ClockTimer;
    // Starts or stops the countdown of a timer on this clock.
    virtual void arm(ClockTimer *timer, std::chrono::milliseconds delay) = 0;
    virtual void disarm(ClockTimer *timer) = 0;
    // Time left before an armed timer fires.
    virtual std::chrono::milliseconds remaining(const ClockTimer *timer) const = 0;
    // For clocks that fire timers themselves: the timer's time has come.
    static void fire(ClockTimer *timer);
    // A clock that goes away leaves its armed timers stopped.
    static void forget(ClockTimer *timer);
};

// A timer on the installed clock, shaped like QTimer.
class ClockTimer : public QObject
{
    Q_OBJECT
public:
    explicit ClockTimer(QObject *parent = nullptr);
    ~ClockTimer() override;

    void setInterval(std::chrono::milliseconds interval) { _interval = interval; }
    std::chrono::milliseconds interval() const { return _interval; }
    void setSingleShot(bool singleShot) { _singleShot = singleShot; }
    bool isSingleShot() const { return _singleShot; }

    // (Re)starts the countdown of interval().
    void start();
    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const { return _clock != nullptr; }
    // Time left before timeout(); zero when not active.
    std::chrono::milliseconds remaining() const;

Q_SIGNALS:
    void timeout();

private:
    friend class Clock;
    friend class SystemClock;
    void expired();

    std::chrono::milliseconds _interval{0};
    bool _singleShot = false;
    Clock *_clock = nullptr; // the clock it is armed on
    QTimer _system;          // the countdown on the system clock
};

// Names the system's time zone in TZ when TZ is unset and `localtime` links
// into a zoneinfo folder ("Europe/Moscow"): without TZ the C library reads
// that file again for every local time. Call first thing in main(), before
// any thread starts; children inherit the same zone by name.
void pinLocalTimeZone(const char *localtime = "/etc/localtime");

// Elapsed time on the installed clock, in place of QElapsedTimer.
class Stopwatch
{
public:
    Stopwatch() : _start(Clock::instance()->steady()) {}
    void restart() { _start = Clock::instance()->steady(); }
    std::chrono::milliseconds elapsed() const { return Clock::instance()->steady() - _start; }
    qint64 elapsedMs() const { return elapsed().count(); }

private:
    std::chrono::milliseconds _start;
};
