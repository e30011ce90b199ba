#pragma once
// Turns noisy change sources into calm redraw signals: the first change is
// passed on at once, further changes at most once per 250 ms window, and
// the last change of a burst always follows at the end of its window.
// Listens to its sources only while it has listeners. The window runs on
// the clock (core/clock.h).
#include "core/clock.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

class ThrottledListenable : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds window{250};

    // Each source is observed through its changed() signal.
    explicit ThrottledListenable(QList<QObject *> sources, QObject *parent = nullptr);
    ~ThrottledListenable() override;

    // Registers a listener (attaching to the sources with the first one);
    // returns its id for removeListener.
    int addListener(std::function<void()> listener);
    // Unregisters; with the last listener gone the sources are let go and
    // an open window is dropped without a notification.
    void removeListener(int id);
    // Lets go of the sources and forgets every listener.
    void dispose();

    bool attached() const { return _attached; }
    bool windowOpen() const { return _timer.isActive(); }

Q_SIGNALS:
    // Emitted with every notification of the listeners.
    void changed();

private Q_SLOTS:
    void _sourceChanged();

private:
    void _attach();
    void _detach();
    void _notify();
    void _windowEnded();

    QList<QPointer<QObject>> _sources;
    QList<QMetaObject::Connection> _connections;
    QMap<int, std::function<void()>> _listeners;
    int _nextId = 1;
    ClockTimer _timer;
    bool _pending = false;
    bool _attached = false;
};
