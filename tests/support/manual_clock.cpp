/*
 * Armed timers sit in a map ordered by due time on the steady count and then by arming order, so
 * the first entry is the next to fire. advance() walks that map, moving wall and steady time by
 * the same amount, and runs the event loop between timers. Code run there may arm or disarm
 * timers, so the map's head is read afresh on each round.
 */
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QTimeZone>

ManualClock::ManualClock(QDateTime start)
    : _wall(start.isValid() ? start : QDateTime(QDate(2026, 1, 15), QTime(12, 0))), _previous(Clock::instance())
{
    Clock::install(this);
}

ManualClock::~ManualClock()
{
    // Timers still armed here would never fire; they are left disarmed
    // (and no longer point at this clock).
    for (const auto &[due, timer] : _armed)
        Clock::release(timer);
    Clock::install(_previous == this ? nullptr : _previous);
}

void ManualClock::arm(ClockTimer *timer, std::chrono::milliseconds delay)
{
    disarm(timer);
    // A negative delay counts as zero. The sequence number keeps keys unique, so two timers due at
    // the same millisecond both stay in the map.
    _armed.emplace(std::make_pair(_steady.count() + std::max<qint64>(0, delay.count()), ++_sequence), timer);
}

void ManualClock::disarm(ClockTimer *timer)
{
    for (auto it = _armed.begin(); it != _armed.end(); ++it) {
        if (it->second == timer) {
            _armed.erase(it);
            return;
        }
    }
}

std::chrono::milliseconds ManualClock::remaining(const ClockTimer *timer) const
{
    for (const auto &[due, armed] : _armed)
        if (armed == timer)
            return std::chrono::milliseconds(std::max<qint64>(0, due.first - _steady.count()));
    return std::chrono::milliseconds(0);
}

std::chrono::milliseconds ManualClock::nextDue() const
{
    if (_armed.empty())
        return std::chrono::milliseconds(-1);
    return std::chrono::milliseconds(std::max<qint64>(0, _armed.begin()->first.first - _steady.count()));
}

void ManualClock::runEvents()
{
    // Queued calls, deferred deletes and resumed coroutines run now.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const qint64 target = _steady.count() + std::max<qint64>(0, by.count());
    runEvents();
    // From a steady time of 1,000,000, advance(200) with a timer due in 50 ms stops at 1,000,050,
    // fires it, then moves the last 150. A timer armed by that handler also fires here if it falls
    // due by the target.
    while (!_armed.empty() && _armed.begin()->first.first <= target) {
        const auto it = _armed.begin();
        const qint64 due = it->first.first;
        ClockTimer *timer = it->second;
        // The entry goes before the timer fires, so its handler can arm the same timer again.
        _armed.erase(it);
        _wall = _wall.addMSecs(due - _steady.count());
        _steady = std::chrono::milliseconds(due);
        Clock::fire(timer);
        runEvents();
    }
    _wall = _wall.addMSecs(target - _steady.count());
    _steady = std::chrono::milliseconds(target);
    runEvents();
}

bool ManualClock::advanceToNext()
{
    if (_armed.empty())
        return false;
    advance(nextDue());
    return true;
}
