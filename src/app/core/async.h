#pragma once
// Lifetime rules for coroutines, made structural.
//
// A QCoro task starts at once and runs on when nobody holds it. A member
// coroutine that resumes after its object was deleted reads freed memory, so
// a member coroutine takes a CoGuard before its first suspension and awaits
// only through it: `co_await guard(task)` ends the coroutine with ContextGone
// when the object died meanwhile, whether the awaited work returned or threw.
// Work that must go on without the object awaits through guard.outlive(task)
// and checks the guard before it touches the object again.
// A handler that can catch that ContextGone (`catch (...)`,
// `catch (const std::exception &)`) starts with `guard.check();`, so it never
// runs for a dead object; scripts/check-coroutines refuses any other form.
// Work nobody awaits is started with detach(), never dropped silently.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// The object a coroutine worked for was deleted while the coroutine waited.
// detach() ends such a coroutine quietly.
class ContextGone : public std::exception
{
public:
    const char *what() const noexcept override { return "the coroutine's object was deleted"; }
};

class CoGuard;

namespace async_detail {

// An awaiter awaited where it lies.
template<typename A>
struct AwaiterRef
{
    A *inner;
    bool await_ready() { return inner->await_ready(); }
    template<typename H>
    decltype(auto) await_suspend(H handle)
    {
        return inner->await_suspend(handle);
    }
    decltype(auto) await_resume() { return inner->await_resume(); }
};

// The awaiter of an lvalue awaitable: a task's own, QCoro's for the types it
// wraps (QFuture, QNetworkReply *, ...), or the awaitable itself when it is
// an awaiter.
template<typename A>
auto awaiterOf(A &awaitable)
{
    if constexpr (requires { awaitable.operator co_await(); }) {
        return awaitable.operator co_await();
    } else if constexpr (requires { typename QCoro::detail::awaiter_type<std::remove_cvref_t<A>>::type; }) {
        return typename QCoro::detail::awaiter_type<std::remove_cvref_t<A>>::type{awaitable};
    } else {
        static_assert(
            requires { awaitable.await_ready(); }, "co_await guard(x) needs an awaitable x");
        return AwaiterRef<A>{&awaitable};
    }
}

template<typename Inner>
class GuardedAwait
{
public:
    GuardedAwait(const CoGuard *guard, Inner inner) : _guard(guard), _inner(std::move(inner)) {}
    bool await_ready() { return _inner.await_ready(); }
    template<typename H>
    decltype(auto) await_suspend(H handle)
    {
        return _inner.await_suspend(handle);
    }
    auto await_resume() -> decltype(std::declval<Inner &>().await_resume());

private:
    const CoGuard *_guard;
    Inner _inner;
};

} // namespace async_detail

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
    // `co_await guard(x)`: awaits the local task (future, reply, awaiter) x on
    // behalf of the guarded object. Resumes with x's result while the object
    // lives; ends with ContextGone when it was deleted meanwhile, also when x
    // failed. x must be a named local: a temporary does not bind (GCC 12 may
    // destroy a co_await expression's temporaries twice).
    template<typename A>
    auto operator()(A &awaitable) const
    {
        using Inner = decltype(async_detail::awaiterOf(awaitable));
        return async_detail::GuardedAwait<Inner>(this, async_detail::awaiterOf(awaitable));
    }
    // `co_await guard.outlive(x)`: awaits x for work that goes on when the
    // object is gone (a save or upload already under way). Resumes either
    // way; the code after it checks the guard before it touches the object.
    template<typename A>
    auto outlive(A &awaitable) const
    {
        return async_detail::awaiterOf(awaitable);
    }

private:
    QPointer<const QObject> _context;
};

namespace async_detail {
void report(const QString &what, const QString &error);

template<typename Inner>
auto GuardedAwait<Inner>::await_resume() -> decltype(std::declval<Inner &>().await_resume())
{
    using R = decltype(_inner.await_resume());
    if constexpr (std::is_void_v<R>) {
        try {
            _inner.await_resume();
        } catch (...) {
            _guard->check();
            throw;
        }
        _guard->check();
    } else {
        auto take = [this]() -> R {
            try {
                return _inner.await_resume();
            } catch (...) {
                _guard->check();
                throw;
            }
        };
        R result = take();
        _guard->check();
        return std::forward<R>(result);
    }
}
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
