#pragma once
// Lets a coroutine wait for a condition that callbacks change: they call
// wake() after each change and the coroutine checks again. Any number of
// wake() calls before the waiter runs resume it once, from the event loop
// (never inside the caller's own signal). Waits run on the installed Clock.
// The context's deletion wakes the waiter too, so a member coroutine can
// notice its object is gone (its CoGuard) instead of hanging.
#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <coroutine>
#include <functional>
#include <optional>

class WakeUp : public QObject
{
    Q_OBJECT
public:
    explicit WakeUp(const QObject *context = nullptr);
    ~WakeUp() override;

    void wake();
    // Completes when condition holds (true) or limit passed (false).
    // Stops waiting when context is gone (condition's answer then).
    QCoro::Task<bool> until(std::function<bool()> condition,
                            std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    struct Awaiter
    {
        WakeUp *wake;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wake->_waiter = waiter; }
        void await_resume() const noexcept {}
    };

    std::coroutine_handle<> _waiter;
    bool _scheduled = false;
    bool _contextGone = false;
};
