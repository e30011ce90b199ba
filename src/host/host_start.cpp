/*
 * Runs the start-up as one coroutine: it awaits the library's start, then either reports the
 * failure or fills and shows the window. A timer beside it puts up the waiting page if the start
 * is slow. The two share one flag, so a timer that fires after the start has ended, well or badly,
 * does nothing.
 */
#include "host_start.h"

#include <QCoreApplication>

#include "core/clock.h"
#include "core/first_paint.h"
#include "core/startup_trace.h"
#include "main_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <memory>

namespace {

QWidget *waitingPage()
{
    auto *page = new QLabel(QStringLiteral("Nolva Helper запускается…"));
    page->setObjectName(QStringLiteral("host.starting"));
    page->setAlignment(Qt::AlignCenter);
    return page;
}

} // namespace

std::chrono::milliseconds HostStart::waitingPageDelay()
{
    return std::chrono::milliseconds(1500);
}

QCoro::Task<void> HostStart::run(QPointer<MainWindow> window, Steps steps)
{
    // Shared, as the timer can fire after this coroutine has ended. A start of 400 ms sets it
    // before the timer fires at 1500 ms; one of 3 s has the waiting page up from 1.5 s until the
    // root replaces it.
    auto settled = std::make_shared<bool>(false);
    if (window) {
        Clock::singleShot(waitingPageDelay(), window, [window, settled] {
            if (*settled || !window || window->isVisible())
                return;
            window->setRoot(waitingPage());
            window->show();
        });
    }

    QString failure;
    bool failed = false;
    try {
        auto start = steps.start();
        co_await std::move(start);
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
    }
    *settled = true;
    if (failed) {
        if (failure.isEmpty())
            failure = QStringLiteral("Неизвестная ошибка при запуске.");
        if (window)
            window->hide();
        steps.failed(failure);
        co_return;
    }
    if (!window)
        co_return;
    QWidget *root = steps.createRoot();
    window->setRoot(root);
    if (steps.placed)
        steps.placed();
    // Registered before show(), so that the first paint cannot come too early for it.
    if (steps.shown)
        FirstPaint::then(root, std::move(steps.shown));
    window->show();
    StartupTrace::mark("shown");
    qInfo("Nolva Helper %s started", qPrintable(QCoreApplication::applicationVersion()));
}
