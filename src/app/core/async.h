#pragma once
// Lifetime rules for coroutines, made structural.
//
// A QCoro task starts at once and runs on when nobody holds it. A member
// coroutine that resumes after its object was deleted reads freed memory, so
// every suspension of a member coroutine goes through guarded() (or checks a
// CoGuard taken before its first co_await): when the object died meanwhile,
// ContextGone is thrown and the coroutine unwinds without touching it.
// Work nobody awaits is started with detach(), never dropped silently.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

// The object a coroutine worked for was deleted while the coroutine waited.
// detach() ends such a coroutine quietly.
class ContextGone : public std::exception
{
public:
    const char *what() const noexcept override { return "the coroutine's object was deleted"; }
};

// A guard taken at the start of a member coroutine (before any co_await).
class CoGuard
{
public:
    explicit CoGuard(const QObject *context) : _context(context) {}
    bool alive() const { return !_context.isNull(); }
    explicit operator bool() const { return alive(); }
    // Throws ContextGone when the object is gone.
    void check() const
    {
        if (!alive())
            throw ContextGone();
    }

private:
    QPointer<const QObject> _context;
};

namespace async_detail {
void report(const QString &what, const QString &error);
} // namespace async_detail

// Awaits task on behalf of context: resumes with its result while context
// lives, throws ContextGone when context was deleted meanwhile (also when
// the task failed after that). Bind the result task to a local first (GCC 12).
template<typename T>
QCoro::Task<T> guarded(const QObject *context, QCoro::Task<T> task)
{
    const CoGuard guard(context);
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(task);
        } catch (...) {
            guard.check();
            throw;
        }
        guard.check();
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            guard.check();
            throw;
        }
        guard.check();
        co_return std::move(*value);
    }
}

// Runs task to its end without an awaiting caller. Every failure is logged
// once, naming `what`; ContextGone, and failures after context was deleted,
// end quietly. context may be null.
void detach(QCoro::Task<void> task, const QObject *context, const QString &what);

template<typename T>
void detach(QCoro::Task<T> task, const QObject *context, const QString &what)
{
    auto dropValue = [](QCoro::Task<T> inner) -> QCoro::Task<void> { co_await std::move(inner); };
    detach(dropValue(std::move(task)), context, what);
}
