#pragma once
// Lets a coroutine wait for a condition that callbacks change: they call
// wake() after each change and the coroutine checks again. Waits run on the
// installed Clock. The context's deletion wakes the waiter too, so a member
// coroutine can notice its object is gone (its CoGuard) instead of hanging.
#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

class WakeUp : public QObject
{
    Q_OBJECT
public:
    explicit WakeUp(const QObject *context = nullptr);

    void wake() { Q_EMIT woke(); }
    // Completes when condition holds (true) or limit passed (false).
    // Stops waiting when context is gone (condition's answer then).
    QCoro::Task<bool> until(std::function<bool()> condition,
                            std::optional<std::chrono::milliseconds> limit = std::nullopt);

Q_SIGNALS:
    void woke();

private:
    bool _contextGone = false;
};
