/*
 * Passes on the changed() signals of several sources at a limited rate, to registered callbacks
 * and through its own changed(). The first listener attaches the sources and the removal of the
 * last detaches them. While attached, _timer marks an open window and _pending records that a
 * change arrived during it.
 */
#include "core/throttled_listenable.h"

ThrottledListenable::ThrottledListenable(QList<QObject *> sources, QObject *parent) : QObject(parent)
{
    for (QObject *source : sources)
        if (source)
            _sources.append(source);
    _timer.setSingleShot(true);
    _timer.setInterval(window);
    connect(&_timer, &ClockTimer::timeout, this, &ThrottledListenable::_windowEnded);
}

ThrottledListenable::~ThrottledListenable()
{
    _detach();
}

int ThrottledListenable::addListener(std::function<void()> listener)
{
    const int id = _nextId++;
    _listeners.insert(id, std::move(listener));
    if (!_attached)
        _attach();
    return id;
}

void ThrottledListenable::removeListener(int id)
{
    _listeners.remove(id);
    // Detaching also stops the timer, so a change still pending is not delivered.
    if (_attached && _listeners.isEmpty())
        _detach();
}

void ThrottledListenable::dispose()
{
    if (_attached)
        _detach();
    _listeners.clear();
}

void ThrottledListenable::_attach()
{
    for (const QPointer<QObject> &source : std::as_const(_sources)) {
        if (!source)
            continue;
        // The string form of connect is needed because the sources are known only as QObject,
        // which has no changed() of its own. A source without that signal yields an invalid
        // connection, which is not kept.
        const QMetaObject::Connection connection
            = connect(source.data(), SIGNAL(changed()), this, SLOT(_sourceChanged()));
        if (connection)
            _connections.append(connection);
    }
    _attached = true;
}

void ThrottledListenable::_detach()
{
    for (const QMetaObject::Connection &connection : std::as_const(_connections))
        disconnect(connection);
    _connections.clear();
    _timer.stop();
    _pending = false;
    _attached = false;
}

void ThrottledListenable::_sourceChanged()
{
    if (_timer.isActive()) {
        _pending = true;
        return;
    }
    // The window opens before the listeners run, so a change they cause themselves becomes pending
    // instead of notifying again from inside the call.
    _timer.start();
    _notify();
}

void ThrottledListenable::_windowEnded()
{
    if (!_pending)
        return;
    _pending = false;
    // A delivered change opens a new window. Changes at 0, 100 and 200 ms are notified at 0 and
    // 250 ms, and the next window runs until 500 ms.
    _timer.start();
    _notify();
}

void ThrottledListenable::_notify()
{
    // A listener may remove listeners (itself included) while we call them.
    const QList<int> ids = _listeners.keys();
    for (int id : ids) {
        auto it = _listeners.constFind(id);
        if (it == _listeners.constEnd())
            continue;
        // The copy keeps the callable alive if the listener removes itself while running.
        const std::function<void()> listener = it.value();
        if (listener)
            listener();
    }
    Q_EMIT changed();
}
