/*
 * Runs timers and waits on whichever clock is installed, or on the system clock when none is.
 * Starting a ClockTimer stores the current clock in _clock and arms the timer there; that pointer
 * is non-null just while the timer runs. Expiry comes back through expired(), which settles the
 * timer's state and then emits timeout. singleShot() and sleep() are built on such a timer.
 * Separately, pinLocalTimeZone() derives TZ from the target of a localtime symlink.
 */
#include "core/clock.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <memory>

class SystemClock final : public Clock
{
public:
    SystemClock() { _steady.start(); }

    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    std::chrono::milliseconds steady() const override { return std::chrono::milliseconds(_steady.elapsed()); }

protected:
    void arm(ClockTimer *timer, std::chrono::milliseconds delay) override
    {
        timer->_system.start(std::max<qint64>(0, delay.count()));
    }
    void disarm(ClockTimer *timer) override { timer->_system.stop(); }
    std::chrono::milliseconds remaining(const ClockTimer *timer) const override
    {
        // QTimer reports -1 when inactive, which becomes 0 here.
        return std::chrono::milliseconds(std::max(0, timer->_system.remainingTime()));
    }

private:
    QElapsedTimer _steady;
};

namespace {

SystemClock &systemClock()
{
    static SystemClock clock;
    return clock;
}

Clock *&installed()
{
    static Clock *clock = nullptr;
    return clock;
}

} // namespace

Clock::~Clock() = default;

Clock *Clock::instance()
{
    Clock *clock = installed();
    return clock ? clock : &systemClock();
}

void Clock::install(Clock *clock)
{
    // Timers already running stay on the clock they started on; a null clock brings back the
    // system clock.
    installed() = clock;
}

void Clock::fire(ClockTimer *timer)
{
    timer->expired();
}

void Clock::forget(ClockTimer *timer)
{
    // With _clock null the timer counts as stopped, and a later stop() returns without calling
    // disarm() on this clock.
    timer->_clock = nullptr;
}

void Clock::singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn)
{
    // The timer is a child of the context, so it dies with it.
    auto *timer = new ClockTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, timer, [timer, fn = std::move(fn)] {
        // Deletion waits for the event loop, so the lambda holding fn outlives the call below.
        timer->deleteLater();
        fn();
    });
    timer->start(delay);
}

QCoro::Task<void> Clock::sleep(std::chrono::milliseconds delay)
{
    auto timer = std::make_unique<ClockTimer>();
    timer->setSingleShot(true);
    timer->start(delay);
    auto wait = qCoro(timer.get(), &ClockTimer::timeout);
    co_await std::move(wait);
}

ClockTimer::ClockTimer(QObject *parent) : QObject(parent)
{
    // Single shot even for a repeating ClockTimer, since expired() arms it again for each round.
    _system.setSingleShot(true);
    _system.setTimerType(Qt::PreciseTimer);
    connect(&_system, &QTimer::timeout, this, &ClockTimer::expired);
}

ClockTimer::~ClockTimer()
{
    stop();
}

void ClockTimer::start()
{
    stop();
    _clock = Clock::instance();
    _clock->arm(this, _interval);
}

void ClockTimer::start(std::chrono::milliseconds interval)
{
    _interval = interval;
    start();
}

void ClockTimer::stop()
{
    if (!_clock)
        return;
    Clock *clock = _clock;
    // Cleared before disarm(), so an expiry arriving from there is ignored by expired().
    _clock = nullptr;
    clock->disarm(this);
}

std::chrono::milliseconds ClockTimer::remaining() const
{
    return _clock ? _clock->remaining(this) : std::chrono::milliseconds(0);
}

void ClockTimer::expired()
{
    if (!_clock)
        return;
    // State is settled before the signal, so a slot can call start() or stop() and have its choice
    // stand.
    if (_singleShot) {
        _clock = nullptr;
    } else {
        // A repeating timer counts on from now, on the clock it runs on.
        _clock->arm(this, _interval);
    }
    Q_EMIT timeout();
}

void pinLocalTimeZone(const char *localtime)
{
    if (std::getenv("TZ"))
        return;
    const QFileInfo link(QString::fromLocal8Bit(localtime));
    if (!link.isSymLink())
        return;
    // Empty for a dangling link, so the search below finds nothing and TZ stays unset.
    const QString target = link.canonicalFilePath();
    const qsizetype at = target.lastIndexOf(QLatin1String("/zoneinfo/"));
    if (at < 0)
        return;
    // sizeof counts the closing NUL, hence the -1: in "/usr/share/zoneinfo/Europe/Moscow" at is
    // 10, and mid(20) gives "Europe/Moscow".
    const QString name = target.mid(at + int(sizeof "/zoneinfo/") - 1);
    // Names such as "Europe/Moscow": segments of letters, digits and "_+-".
    const auto plain = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'+' || c == u'-';
    };
    // One bad segment rejects the whole name: an empty one, or ".." because dots are not allowed.
    for (const QStringView segment : QStringView(name).split(u'/'))
        if (segment.isEmpty() || !std::all_of(segment.begin(), segment.end(), plain))
            return;
    ::setenv("TZ", name.toLatin1().constData(), 0);
}
