#include "core/async.h"

#include <QDebug>

namespace async_detail {

void report(const QString &what, const QString &error)
{
    qWarning().noquote() << QStringLiteral("%1 failed: %2").arg(what, error);
}

} // namespace async_detail

namespace {

QCoro::Task<void> watch(QCoro::Task<void> task, CoGuard guard, QString what)
{
    try {
        co_await std::move(task);
    } catch (const ContextGone &) {
    } catch (const std::exception &e) {
        if (guard)
            async_detail::report(what, QString::fromUtf8(e.what()));
    } catch (...) {
        if (guard)
            async_detail::report(what, QStringLiteral("unknown error"));
    }
}

} // namespace

void detach(QCoro::Task<void> task, const QObject *context, const QString &what)
{
    // With no context the guard is never "gone": failures are always logged.
    static const QObject always;
    auto watcher = watch(std::move(task), CoGuard(context ? context : &always), what);
    // The watcher runs on by itself; its frame is freed when it ends.
    (void)watcher;
}
