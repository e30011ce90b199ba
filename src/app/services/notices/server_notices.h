#pragma once
// The service's own notifications for the signed-in user, fetched every
// 20 s while started, on a live channel's "notification" frame and when the
// notices panel opens; each list goes to the live stand-up check first and
// is then merged into the notification centre. Refreshes never overlap: one
// asked for while another waits is dropped. Failures end a refresh quietly.
//
// Process-wide (instance()), GUI thread only. The timer runs on Clock.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <chrono>
#include <functional>

class ClockTimer;

class ServerNotices : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds interval{20};

    static ServerNotices *instance();
    static void resetForTests();

    // Installs the centre's read-on-the-service hook, (re)starts the timer
    // and refreshes at once.
    void start();
    // Stops the timer (the read hook stays).
    void stop();
    bool running() const;
    bool busy() const { return _busy; }
    // One fetch and merge; never fails.
    QCoro::Task<void> refresh();

private:
    ServerNotices() = default;
    ClockTimer *_timer = nullptr;
    bool _busy = false;
};
